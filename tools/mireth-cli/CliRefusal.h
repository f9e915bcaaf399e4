// How a command refuses what it was given, before anything is sent to an
// instrument: the problem on standard error, exit status 2.
#pragma once

#include <QString>
#include <QStringList>

#include <optional>

class CliArguments;

namespace CliRefusal {

// The problem, then the command's usage text.
int usageError(const QString &problem, const char *help);

// Each line that is not empty.
int rejected(const QStringList &lines);

// What every command does first: the help on --help (status 0), a usage
// error for a malformed option or a wrong count of arguments (`positional`
// of them; none: any count). Nullopt when the command goes on.
std::optional<int> handleUsage(const CliArguments &args, const char *help, std::optional<int> positional = 0);

// Each setting taken otherwise than it was written, "Setting changed: ...",
// on standard error (also with --quiet).
void sayChanges(const QStringList &changes);

}  // namespace CliRefusal
