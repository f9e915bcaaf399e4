/*
 * Turns a saved result into one entry of the run history. One overload reduces a session's outcome
 * to its result and end state and calls the other. That one builds the entry from the files the
 * save wrote and the start time taken at construction, so the object has to exist before the run
 * begins.
 */
#include "HistoryHook.h"

#include "Console.h"

#include "history/RunHistory.h"
#include "history/SavedRun.h"

HistoryHook::HistoryHook() : m_started(QDateTime::currentDateTime()) {}

void HistoryHook::recordSaved(const MeasureSession::Outcome &outcome, const SettingsRecord &record,
                              const SettingsSection &analysis, const DataSaver::Report &report)
{
    // Lost output is recorded as a failure.
    recordSaved(outcome.result, RunStates::ofEnd(outcome.completed, outcome.failed || outcome.output_lost), record,
                analysis, report);
}

void HistoryHook::recordSaved(const ResultRecord &result, RunState state, const SettingsRecord &record,
                              const SettingsSection &analysis, const DataSaver::Report &report)
{
    if (!report.saved)
        return;
    const SavedRun saved =
        SavedRun::ofSave(DataSaver::resultColumns(result), record, record.saving(), analysis, report.written_files, m_started, state);
    RunHistory history;
    const RunHistory::Outcome recorded = history.record(saved.toRecord());
    if (!recorded.problem.isEmpty())
        Console::instance().error(recorded.problem);
    // Said only once the queue is empty: a partial catch-up stays silent.
    if (recorded.caught_up > 0 && history.queuedCount() == 0)
        Console::instance().information(
            QStringLiteral("The run history has caught up: %1 that could not be recorded at first now recorded.")
                .arg(recorded.caught_up == 1 ? QStringLiteral("1 run") : QStringLiteral("%1 runs").arg(recorded.caught_up)));
}
