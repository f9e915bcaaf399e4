// Records saved results on a thread of its own, so that the window's thread
// only hands a SavedRun over and goes on: working out the figures, reading
// the small files back and writing to the database (or waiting for a lab
// server) never delay it. Emits its outcomes as signals, which reach
// receivers on other threads queued. A run that the history cannot take
// waits in its queue and is tried again, sooner at first, then every minute,
// until the history has caught up (said with notice_signal). Runs handed over
// before destruction are all recorded, or queued, before the destructor
// returns; once it is called no lab statement waits longer than
// LabWatchdog::kHurriedBoundMs, and a destination that failed is not tried
// again, so that it returns within a few seconds.
#pragma once

#include "history/HistoryLocation.h"
#include "history/SavedRun.h"

#include <QObject>
#include <QString>

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

class LabWatchdog;

class HistoryWriter : public QObject
{
    Q_OBJECT

public:
    explicit HistoryWriter(const HistoryLocation &where = HistoryLocation::configured(),
                           const QString &local_path = HistoryLocation::localPath(), QObject *parent = nullptr);
    ~HistoryWriter() override;

    // Returns at once.
    void submit(const SavedRun &saved);
    // Sends runs kept for the lab's database by earlier sessions.
    void sendUnsent();
    // Runs handed over from now on go to `where` (with its session
    // password); those handed over before still go where they were headed.
    void setLocation(const HistoryLocation &where);
    // Waits until everything handed over is done; false when `timeout_ms` passed first.
    bool waitIdle(int timeout_ms);

signals:
    void recorded_signal(const QString &run_id);
    // A whole line for the message box, "Run not recorded in history: ...".
    void failed_signal(const QString &message);
    void sent_signal(int count);
    // A whole line for people, not a fault: the history caught up, or runs
    // kept on this computer reached the lab database.
    void notice_signal(const QString &text);

private:
    struct Job
    {
        bool send_unsent = false;
        SavedRun saved;
        std::optional<HistoryLocation> move_to;
    };
    // First retry after a run could not be recorded, doubling up to the last.
    static constexpr int kFirstRetryMs = 2000;
    static constexpr int kLastRetryMs = 60000;

    void loop(HistoryLocation where, QString local_path);

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_idle;
    std::deque<Job> m_jobs;
    bool m_busy = false;
    bool m_closing = false;
    std::shared_ptr<LabWatchdog> m_watchdog;
    std::thread m_thread;
};
