// The history as a save path uses it: a run goes where the history lives,
// the lab's database when one is set, else the local file. When the lab's
// database cannot take it, the run is kept in the local file marked unsent,
// and sent before the next run is recorded or at the next start, by run id,
// so that a repeat never doubles it. Never fails the caller: an outcome says
// what happened, in one line.
#pragma once

#include "history/HistoryLocation.h"
#include "history/RunRecord.h"

#include <QString>

#include <memory>

class HistoryStore;
class LabWatchdog;

class RunHistory
{
public:
    // The first words of every line that tells of a run the history lacks.
    static const QString kNotRecorded;  // "Run not recorded in history: "

    // `watchdog` bounds the lab database's statements (each store its own when none).
    explicit RunHistory(const HistoryLocation &where = HistoryLocation::configured(),
                        const QString &local_path = HistoryLocation::localPath(),
                        std::shared_ptr<LabWatchdog> watchdog = nullptr);
    ~RunHistory();
    RunHistory(const RunHistory &) = delete;
    RunHistory &operator=(const RunHistory &) = delete;

    struct Outcome
    {
        bool recorded = false;     // where the history lives
        bool already = false;      // it was there before: nothing written
        bool kept_unsent = false;  // in the local file, for the lab's database
        bool queued = false;       // in the queue file, recorded when the history takes it
        int sent = 0;              // runs kept earlier, sent on the way
        int caught_up = 0;         // runs of the queue recorded on the way
        QString problem;           // empty when recorded; else the whole line to show
    };
    Outcome record(const RunRecord &run);

    // The file where runs wait that the history could not take.
    static QString queuePath(const QString &local_path);
    // Records the runs of the queue where the history lives (or among the
    // runs kept here for the lab); the number recorded. `problem` tells why
    // some could not be.
    int retryQueued(QString *problem = nullptr);
    // Runs waiting in the queue; 0 when there is none or it cannot be read.
    int queuedCount();
    // While set, a destination that failed once is not tried again: the
    // program is ending, and what is left goes to the queue at once.
    void setHurried(bool hurried);

    // Sends the runs kept for the lab's database; the number sent. `problem`
    // tells why some or all could not be sent.
    int sendUnsent(QString *problem = nullptr);

    // The history holds a run with these points (RunRecord::pointsDigest),
    // in the lab's database or among the runs kept here for it.
    bool knowsPoints(const QString &points_digest);

    const HistoryLocation &location() const { return m_where; }

    // Runs kept here for the lab's database wait to be sent.
    bool hasUnsent();

    // Gives back what the open databases keep cached between runs.
    void releaseMemory();

private:
    HistoryStore *localStore(QString *problem);
    HistoryStore *queueStore(QString *problem);
    bool keepQueued(const RunRecord &run, Outcome &outcome, const QString &problem);
    // Where the history lives, else kept here for the lab, else the queue:
    // true when recorded where it lives.
    bool place(const RunRecord &run, Outcome &outcome);
    // Where the history lives, else kept here for the lab; false, with the
    // problem, when neither takes it.
    bool placeOutOfQueue(const RunRecord &run, Outcome &outcome);
    int drainQueue(bool *blocked, QString *problem);
    HistoryStore *labStore(QString *problem);
    int sendUnsentTo(HistoryStore &lab, QString *problem);

    HistoryLocation m_where;
    QString m_local_path;
    std::unique_ptr<HistoryStore> m_local;
    std::unique_ptr<HistoryStore> m_lab;
    std::unique_ptr<HistoryStore> m_queue;
    std::shared_ptr<LabWatchdog> m_watchdog;
    bool m_hurried = false;
    bool m_local_failed = false;  // while hurried
    bool m_lab_failed = false;    // while hurried
    QString m_local_problem;      // why the destination failed last
    QString m_lab_problem;
};
