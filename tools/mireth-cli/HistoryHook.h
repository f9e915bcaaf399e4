// mireth-cli measure's (and spo's) part in the run history: notes when the run begins,
// and records the run once its result is saved. A failure of the history is
// one line on standard error; it never changes the exit status nor the files.
#pragma once

#include "MeasureSession.h"

#include "history/RunRecord.h"
#include "util/DataSaver.h"
#include "util/SettingsRecord.h"

#include <QDateTime>

class HistoryHook
{
public:
    HistoryHook();  // the run begins

    void recordSaved(const MeasureSession::Outcome &outcome, const SettingsRecord &record,
                     const SettingsSection &analysis, const DataSaver::Report &report);
    // Any other run's saved result (mireth-cli spo's sweeps).
    void recordSaved(const ResultRecord &result, RunState state, const SettingsRecord &record,
                     const SettingsSection &analysis, const DataSaver::Report &report);

private:
    QDateTime m_started;
};
