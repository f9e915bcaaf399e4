/*
 * Keeps the id, start, end, state and riser of the current run and joins them to a saved result,
 * which goes to the history writer as a SavedRun. runStarted() or runRecovered() resets these
 * notes, runEnded() completes them and recordSaved() reads them, so a save made before runEnded()
 * carries an unknown state and no end. Campaign rounds and runs tracked elsewhere bypass the notes
 * and go straight to the writer.
 */
#include "presenters/RunRecorder.h"

#include "history/HistoryWriter.h"
#include "history/SavedRun.h"
#include "util/DataSaver.h"

RunRecorder::RunRecorder(QObject *parent)
    : RunRecorder(HistoryLocation::configured(), HistoryLocation::localPath(), parent)
{
}

RunRecorder::RunRecorder(const HistoryLocation &where, const QString &local_path, QObject *parent)
    : QObject(parent), m_writer(new HistoryWriter(where, local_path, this))
{
    connect(m_writer, &HistoryWriter::failed_signal, this, &RunRecorder::error_signal);
    connect(m_writer, &HistoryWriter::recorded_signal, this, &RunRecorder::recorded_signal);
    connect(m_writer, &HistoryWriter::notice_signal, this, &RunRecorder::notice_signal);
    if (where.isLab())
        m_writer->sendUnsent();
}

// The writer is a child object, so QObject's destructor deletes it, after this class's own members
// are gone.
RunRecorder::~RunRecorder() = default;

void RunRecorder::setLocation(const HistoryLocation &where)
{
    m_writer->setLocation(where);
}

void RunRecorder::runStarted(const QString &address)
{
    m_run_id = RunRecord::newRunId();
    m_started = QDateTime::currentDateTime();
    m_ended = QDateTime();
    m_state = RunState::Unknown;
    // The riser is credited to the run when it was found at the same address; for another
    // instrument the field stays empty rather than naming the wrong board.
    m_run_riser.reset();
    if (address == m_riser_address)
        m_run_riser = m_riser_id;
}

void RunRecorder::runEnded(RunState state)
{
    m_ended = QDateTime::currentDateTime();
    m_state = state;
}

void RunRecorder::runRecovered(const QDateTime &started)
{
    m_run_id = RunRecord::newRunId();
    m_started = started;
    // The end stays null, since the recovered data brings a start time but no end.
    m_ended = QDateTime();
    m_state = RunState::Failed;
    m_run_riser.reset();
}

void RunRecorder::riserFound(const QString &address, int riser_id)
{
    m_riser_address = address;
    m_riser_id = riser_id;
}

void RunRecorder::recordSaved(const ResultRecord &result, const SettingsRecord &run, const SettingsSection &saving,
                              const SettingsSection &analysis, const QStringList &written_files)
{
    SavedRun saved = SavedRun::ofSave(DataSaver::resultColumns(result), run, saving, analysis, written_files, m_started, m_state);
    saved.ended = m_ended;
    saved.riser_id = m_run_riser;
    // The held result keeps its id until the next run: saved again, it is
    // the same run.
    if (m_run_id.isEmpty())
        m_run_id = RunRecord::newRunId();
    saved.run_id = m_run_id;
    m_writer->submit(saved);
}

void RunRecorder::recordRun(const SavedRun &saved)
{
    m_writer->submit(saved);
}

void RunRecorder::recordCampaignRound(const CampaignRound &round)
{
    m_writer->submit(SavedRun::campaignRound(round));
}
