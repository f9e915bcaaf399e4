// The window's part in the run history: notes when each run begins and how
// it ends, and hands every saved result to the history's writer thread, so
// that saving never waits for the database. At start it sends runs kept on
// this computer for the lab's database. A run the history cannot take is one
// red line in the message box (error_signal); the files are saved all the same.
#pragma once

#include "history/HistoryLocation.h"
#include "history/RunRecord.h"
#include "models/CampaignRound.h"
#include "models/ResultRecord.h"
#include "util/SettingsRecord.h"

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QStringList>

#include <optional>

class HistoryWriter;
struct SavedRun;

class RunRecorder : public QObject
{
    Q_OBJECT

public:
    // Where the settings name it (HistoryLocation::configured()).
    explicit RunRecorder(QObject *parent = nullptr);
    RunRecorder(const HistoryLocation &where, const QString &local_path, QObject *parent = nullptr);
    ~RunRecorder() override;  // records what was handed over first

    void runStarted(const QString &address);
    void runEnded(RunState state);
    // A run's data recovered from its journal: it ended with the program.
    void runRecovered(const QDateTime &started);
    // The riser board found on the instrument at `address`.
    void riserFound(const QString &address, int riser_id);

    // A result has just been saved: `written_files` as DataSaver reports them.
    // Saving the same run's result again records nothing more.
    void recordSaved(const ResultRecord &result, const SettingsRecord &run, const SettingsSection &saving,
                     const SettingsSection &analysis, const QStringList &written_files);
    // A saved run the window's own runs do not track (a stabilised power
    // output's sweeps).
    void recordRun(const SavedRun &saved);
    // A campaign's round went through: recorded as a run of its own. Any
    // thread (the campaign's callback); returns at once.
    void recordCampaignRound(const CampaignRound &round);

    // Runs saved from now on go to `where` (the History window's choice).
    void setLocation(const HistoryLocation &where);

    HistoryWriter *writer() const { return m_writer; }

signals:
    void error_signal(const QString &text);
    // The history caught up with runs it could not take at first, or runs
    // kept here reached the lab database: one line of information.
    void notice_signal(const QString &text);
    void recorded_signal(const QString &run_id);

private:
    HistoryWriter *m_writer;
    QString m_run_id;
    QDateTime m_started;
    QDateTime m_ended;
    RunState m_state = RunState::Unknown;
    QString m_riser_address;
    int m_riser_id = 0;
    std::optional<int> m_run_riser;
};
