/*
 * Runs one worker thread that takes jobs from a mutex-guarded queue in the order they were handed
 * over and carries each out on a RunHistory that only this thread touches. A job is a run to
 * record, a request to send kept runs, or a move to another location. After each round the worker
 * checks whether runs still wait; if so it sleeps only until the next retry time, otherwise until
 * a job or the closing flag wakes it. The mutex is held just to take a job or change the flags, so
 * callers are not held up by database work.
 */
#include "history/HistoryWriter.h"

#include "history/LabWatchdog.h"
#include "history/RunHistory.h"

#include <QFileInfo>

#include <algorithm>
#include <chrono>
#include <memory>

// The thread starts in the constructor's body, when the members declared before it, mutex, queue
// and watchdog, exist for loop() to use.
HistoryWriter::HistoryWriter(const HistoryLocation &where, const QString &local_path, QObject *parent)
    : QObject(parent), m_watchdog(std::make_shared<LabWatchdog>())
{
    m_thread = std::thread([this, where, local_path] { loop(where, local_path); });
}

// The flag is set under the mutex so that the worker cannot miss it between testing its condition
// and going to sleep. The watchdog is hurried before the join, because the worker may be inside a
// lab statement that would otherwise hold the join for the full bound.
HistoryWriter::~HistoryWriter()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_closing = true;
    }
    m_watchdog->hurry();
    m_wake.notify_all();
    m_thread.join();
}

void HistoryWriter::submit(const SavedRun &saved)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_jobs.push_back(Job{false, saved, std::nullopt});
    }
    m_wake.notify_one();
}

void HistoryWriter::sendUnsent()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_jobs.push_back(Job{true, SavedRun(), std::nullopt});
    }
    m_wake.notify_one();
}

void HistoryWriter::setLocation(const HistoryLocation &where)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_jobs.push_back(Job{false, SavedRun(), where});
    }
    m_wake.notify_one();
}

bool HistoryWriter::waitIdle(int timeout_ms)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    // An empty queue is not enough: a job leaves m_jobs before it is carried out, and m_busy
    // covers that time. Runs waiting for a retry do not count as work here.
    return m_idle.wait_for(lock, std::chrono::milliseconds(timeout_ms), [this] { return m_jobs.empty() && !m_busy; });
}

namespace {

QString runsText(int count)
{
    return count == 1 ? QStringLiteral("1 run") : QStringLiteral("%1 runs").arg(count);
}

}  // namespace

void HistoryWriter::loop(HistoryLocation where, QString local_path)
{
    // The database connections belong to this thread: made and closed here.
    auto history = std::make_unique<RunHistory>(where, local_path, m_watchdog);
    // Runs left waiting when the program last ended are tried at once.
    bool backlog = QFileInfo::exists(RunHistory::queuePath(local_path));
    int retry_ms = 0;
    int late = 0;  // runs recorded from the queue, told when it is empty
    // Adds up over several rounds and reports once. If 3 runs leave the queue now and 2 on a later
    // try that empties it, a single notice names 5 runs.
    const auto retried = [&](int recorded) {
        late += recorded;
        if (history->queuedCount() > 0)
            return;
        if (late > 0)
            emit notice_signal(QStringLiteral("The run history has caught up: %1 recorded that could not be at first.")
                                   .arg(runsText(late)));
        late = 0;
    };
    const auto sent = [&](int count) {
        if (count <= 0)
            return;
        emit sent_signal(count);
        emit notice_signal(QStringLiteral("%1 kept on this computer reached the lab database.").arg(runsText(count)));
    };
    auto next_retry = std::chrono::steady_clock::now();
    bool hurried = false;
    for (;;) {
        Job job;
        bool retry = false;
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            const auto ready = [this] { return !m_jobs.empty() || m_closing; };
            // With a backlog the wait also ends at next_retry; without one there is no time limit.
            if (backlog)
                m_wake.wait_until(lock, next_retry, ready);
            else
                m_wake.wait(lock, ready);
            // Passed on once, by the worker itself, since RunHistory has no lock of its own.
            if (m_closing && !hurried) {
                hurried = true;
                history->setHurried(true);
            }
            if (m_jobs.empty() && !m_closing) {
                retry = true;  // the time to try again came
            } else if (m_jobs.empty()) {
                // Closing: one last try for what waits, bounded as hurried.
                retry = backlog;
                backlog = false;
                if (!retry)
                    break;
            } else {
                // While closing, jobs still in the queue are taken first; the loop ends only when
                // none is left.
                job = std::move(m_jobs.front());
                m_jobs.pop_front();
            }
            m_busy = true;
        }
        if (retry) {
            QString problem;
            retried(history->retryQueued(&problem));
            // Runs kept in the local file for the lab follow only when the queue is empty, and not
            // while closing.
            if (history->location().isLab() && !hurried && history->queuedCount() == 0)
                sent(history->sendUnsent());
        } else if (job.move_to) {
            // A local history is the file named; a lab's keeps its unsent runs here.
            history = std::make_unique<RunHistory>(*job.move_to, job.move_to->isLab() ? local_path : job.move_to->path(),
                                                   m_watchdog);
            // The new object starts unhurried, so a move carried out during closing has to be told
            // again.
            history->setHurried(hurried);
            if (job.move_to->isLab())
                job.send_unsent = true;
        }
        if (!retry && job.send_unsent) {
            QString problem;
            sent(history->sendUnsent(&problem));
            if (!problem.isEmpty())
                emit failed_signal(QStringLiteral("Runs kept on this computer not yet sent to the lab database: ")
                                   + problem + QLatin1Char('.'));
        } else if (!retry && !job.move_to) {
            const RunRecord record = job.saved.toRecord();
            const RunHistory::Outcome outcome = history->record(record);
            sent(outcome.sent);
            // The runs counted here left the queue inside record(), which drains it before placing
            // the new run.
            if (outcome.caught_up > 0)
                retried(outcome.caught_up);
            if (outcome.recorded)
                emit recorded_signal(record.run_id);
            else
                emit failed_signal(outcome.problem);
        }
        // Tried again while anything waits: sooner at first, then at the
        // longest interval; anything new recorded starts the count again.
        if (!hurried) {
            const bool waiting = history->queuedCount() > 0 || (history->location().isLab() && history->hasUnsent());
            if (waiting) {
                // Doubles only when a retry leaves something waiting: 2000, 4000, 8000, 16000,
                // 32000, then 60000 ms, as 64000 is cut to the last interval. After any other job
                // it is 2000 again.
                retry_ms = backlog && retry ? std::clamp(retry_ms * 2, kFirstRetryMs, kLastRetryMs) : kFirstRetryMs;
                next_retry = std::chrono::steady_clock::now() + std::chrono::milliseconds(retry_ms);
            }
            backlog = waiting;
        }
        // Writing gains nothing from the pages a run leaves cached; kept,
        // they would add up with every run to the cache's bound.
        history->releaseMemory();
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_busy = false;
            if (m_jobs.empty())
                m_idle.notify_all();
        }
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    m_idle.notify_all();
}
