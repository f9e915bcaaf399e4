// What a killed or unsaved run left in its journal, made into a result the
// front ends hold or save: the newest journal read back into a result record
// with the message that tells the user what was recovered and how well, and
// the journal let go of once that result is saved or given up. The window
// offers the result at its start; mireth-cli recover saves it. Also lets go
// of a finished run's journal, or says where it is kept.
#pragma once

#include "models/ResultRecord.h"
#include "util/RunJournal.h"
#include "util/SettingsRecord.h"

#include <QDateTime>
#include <QString>
#include <QVector>

#include <memory>

class JournalRecovery
{
public:
    // One line for the user; `error` for what went wrong or was left out.
    struct Line
    {
        QString text;
        bool error = false;
    };

    struct Recovered
    {
        // Journals that could not be read or held no point, then (when a
        // journal was recovered) what was recovered.
        QVector<Line> lines;
        std::shared_ptr<RunJournal> journal;  // null when nothing was recovered
        SettingsRecord settings;              // the run's record, as it was measured with
        ResultRecord result;
        QDateTime started;
    };

    // The newest journal in `folder` that no running program is writing.
    static Recovered recover(const QString &folder);
    // A journal's points as the run's result.
    static ResultRecord resultOf(const RunJournal::Contents &run);
    // The result is saved or given up: the journal is deleted, or set aside
    // when it could not be read completely. What to tell the user.
    static QVector<Line> release(const std::shared_ptr<RunJournal> &journal);
    // A run that wrote `journal` (null: none was opened) is over. Released
    // as above once its points are safe elsewhere or there were none (`keep`
    // false); otherwise closed and left for the next start, and the lines
    // say where it is.
    static QVector<Line> finish(const std::shared_ptr<RunJournal> &journal, bool keep);
};
