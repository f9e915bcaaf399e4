// Writes the files of recorded runs again, byte for byte as they were saved:
// the data files from the points, the results and settings files as kept.
// Used by `mireth-cli export` and the History window's "Export…".
#pragma once

#include "history/RunRecord.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

namespace HistoryExport {

// A data file's bytes: the heading line and one line per point, as saving
// writes them.
QByteArray dataFileBytes(const DataSaver::PixelColumns &pixel);

// The bytes of a recorded file; nullopt when they cannot be made again (a
// results or settings file that could not be read back when recorded).
std::optional<QByteArray> fileBytes(const RunRecord &run, const RunRecord::File &file);

struct Report
{
    QStringList written;   // in the order written
    QStringList problems;  // one line each; the run's other files are still written
};

// The run's files in `folder` under the names they were saved with (the
// settings file in its "Settings" sub-folder); a name that is taken gets
// " (2)", " (3)" as saving does: nothing is overwritten. A run recorded
// without files gets a data file per pixel named from its label.
Report exportRun(const RunRecord &run, const QString &folder);

}  // namespace HistoryExport
