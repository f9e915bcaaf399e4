// The run history from the command line: list the runs ("history"), write a
// run's files again ("export") and bring old saved files into the history
// ("import"). Each takes the command's arguments and returns the exit status.
#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <optional>

namespace HistoryCommands {

extern const char kHistoryHelp[];
extern const char kExportHelp[];
extern const char kImportHelp[];

int history(const QStringList &arguments);
int exportRuns(const QStringList &arguments);
int importFolders(const QStringList &arguments);

// A date (YYYY-MM-DD, local time: its first or, with `end_of_day`, its last
// millisecond) or a date and time in ISO 8601, with or without an offset.
std::optional<QDateTime> parseDate(const QString &text, bool end_of_day);

}  // namespace HistoryCommands
