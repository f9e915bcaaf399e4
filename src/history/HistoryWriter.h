// Records saved results on a thread of its own, so that the window's thread
// only hands a SavedRun over and goes on: working out the figures, reading
// the small files back and writing to the database (or waiting for a lab
// server) never delay it. Emits its outcomes as signals, which reach
// receivers on other threads queued. Runs handed over before destruction are
// all recorded before the destructor returns.
#pragma once

#include "history/HistoryLocation.h"
#include "history/SavedRun.h"

#include <QObject>
#include <QString>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>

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

private:
    struct Job
    {
        bool send_unsent = false;
        SavedRun saved;
        std::optional<HistoryLocation> move_to;
    };
    void loop(HistoryLocation where, QString local_path);

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_idle;
    std::deque<Job> m_jobs;
    bool m_busy = false;
    bool m_closing = false;
    std::thread m_thread;
};
