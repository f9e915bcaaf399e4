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

class RunHistory
{
public:
    // The first words of every line that tells of a run the history lacks.
    static const QString kNotRecorded;  // "Run not recorded in history: "

    explicit RunHistory(const HistoryLocation &where = HistoryLocation::configured(),
                        const QString &local_path = HistoryLocation::localPath());
    ~RunHistory();
    RunHistory(const RunHistory &) = delete;
    RunHistory &operator=(const RunHistory &) = delete;

    struct Outcome
    {
        bool recorded = false;     // where the history lives
        bool already = false;      // it was there before: nothing written
        bool kept_unsent = false;  // in the local file, for the lab's database
        int sent = 0;              // runs kept earlier, sent on the way
        QString problem;           // empty when recorded; else the whole line to show
    };
    Outcome record(const RunRecord &run);

    // Sends the runs kept for the lab's database; the number sent. `problem`
    // tells why some or all could not be sent.
    int sendUnsent(QString *problem = nullptr);

    // The history holds a run with these points (RunRecord::pointsDigest),
    // in the lab's database or among the runs kept here for it.
    bool knowsPoints(const QString &points_digest);

    const HistoryLocation &location() const { return m_where; }

    // Gives back what the open databases keep cached between runs.
    void releaseMemory();

private:
    HistoryStore *localStore(QString *problem);
    HistoryStore *labStore(QString *problem);
    bool hasUnsent();
    int sendUnsentTo(HistoryStore &lab, QString *problem);

    HistoryLocation m_where;
    QString m_local_path;
    std::unique_ptr<HistoryStore> m_local;
    std::unique_ptr<HistoryStore> m_lab;
};
