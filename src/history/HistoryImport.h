// Finds the files that the application saved in folders (data files
// "LABEL Pixel N.csv", results "LABEL Results.csv", settings
// "Settings/LABEL Settings.csv", each also numbered " (2)", " (3)"...) and
// makes a run of every save: each settings file (else each results file)
// marks one save and names its pixels, and a save numbers each file on its
// own, so a pixel's files are handed to the saves in turn, checked against
// the times they were written. Pixel numbers outside 1 to 12 are refused. A
// run's id comes from its points, and a save whose points the
// history holds already is left out, so that importing the same files again,
// or a copy of them, never doubles a run. Used by `mireth-cli import`.
#pragma once

#include "history/RunRecord.h"

#include <QString>
#include <QStringList>
#include <QVector>

#include <functional>

namespace HistoryImport {

struct Found
{
    QVector<RunRecord> runs;
    QStringList unreadable;    // "path: why", each file left out
    QStringList without_data;  // settings files no data file belongs to
    QStringList known;         // first data file of each save already in the history
};

// `known` tells whether the history holds a run with these points
// (RunRecord::pointsDigest); such a save is left out.
Found scan(const QStringList &folders, const std::function<bool(const QString &points_digest)> &known = {});

}  // namespace HistoryImport
