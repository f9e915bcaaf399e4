#include "history/HistoryWriter.h"

#include "history/RunHistory.h"

#include <chrono>
#include <memory>

HistoryWriter::HistoryWriter(const HistoryLocation &where, const QString &local_path, QObject *parent)
    : QObject(parent)
{
    m_thread = std::thread([this, where, local_path] { loop(where, local_path); });
}

HistoryWriter::~HistoryWriter()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_closing = true;
    }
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
    return m_idle.wait_for(lock, std::chrono::milliseconds(timeout_ms), [this] { return m_jobs.empty() && !m_busy; });
}

void HistoryWriter::loop(HistoryLocation where, QString local_path)
{
    // The database connections belong to this thread: made and closed here.
    auto history = std::make_unique<RunHistory>(where, local_path);
    for (;;) {
        Job job;
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_wake.wait(lock, [this] { return !m_jobs.empty() || m_closing; });
            if (m_jobs.empty())
                break;  // closing, and everything handed over is done
            job = std::move(m_jobs.front());
            m_jobs.pop_front();
            m_busy = true;
        }
        if (job.move_to) {
            // A local history is the file named; a lab's keeps its unsent runs here.
            history = std::make_unique<RunHistory>(*job.move_to,
                                                   job.move_to->isLab() ? local_path : job.move_to->path());
            if (job.move_to->isLab())
                job.send_unsent = true;
        }
        if (job.send_unsent) {
            QString problem;
            const int sent = history->sendUnsent(&problem);
            if (sent > 0)
                emit sent_signal(sent);
            if (!problem.isEmpty())
                emit failed_signal(QStringLiteral("Runs kept on this computer not yet sent to the lab database: ")
                                   + problem + QLatin1Char('.'));
        } else if (!job.move_to) {
            const RunRecord record = job.saved.toRecord();
            const RunHistory::Outcome outcome = history->record(record);
            if (outcome.sent > 0)
                emit sent_signal(outcome.sent);
            if (outcome.recorded)
                emit recorded_signal(record.run_id);
            else
                emit failed_signal(outcome.problem);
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
