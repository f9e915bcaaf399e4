// A run's points into its journal: opens the journal, makes the run's next
// and data callbacks write every point to it on the engine's thread before
// the caller sees the point (a pixel's points on disk before the next pixel
// begins), says once that the journal failed, and closes it when the run is
// over, however it ended. MeasurementRun and StabilisedPower feed their
// journals through it; one run at a time.
#pragma once

#include "models/IVMeasurement.h"

#include <QString>

#include <functional>
#include <memory>

class RunJournal;
class SettingsRecord;

class RunJournalFeed
{
public:
    using FailureCallback = std::function<void(const QString &text)>;

    // Closes the feed's journal when it goes, however the run ends.
    class Scope
    {
    public:
        explicit Scope(RunJournalFeed &feed) : m_feed(feed) {}
        ~Scope() { m_feed.close(); }
        Scope(const Scope &) = delete;
        Scope &operator=(const Scope &) = delete;

    private:
        RunJournalFeed &m_feed;
    };

    RunJournalFeed() = default;
    ~RunJournalFeed();  // closes; the file stays
    RunJournalFeed(const RunJournalFeed &) = delete;
    RunJournalFeed &operator=(const RunJournalFeed &) = delete;

    // Opens a journal of `record` in `folder`. Empty, or the warning that
    // crash protection is off for this run.
    QString open(const QString &folder, const SettingsRecord &record);
    // Open, or after the run closed it (its file still there); null when it could not be opened.
    std::shared_ptr<RunJournal> journal() const { return m_journal; }

    // Makes `next` and `data` journal each point before they pass it on;
    // `failure` hears once that the journal cannot be written from some
    // point on. The callbacks refer to this feed, which outlives the run;
    // the returned scope closes the journal.
    [[nodiscard]] Scope wrap(IVMeasurement::NextCallback &next, IVMeasurement::DataCallback &data,
                             FailureCallback failure);
    // Everything journaled on disk and the file closed; the file stays.
    void close();

private:
    std::shared_ptr<RunJournal> m_journal;
    // Kept by the engine's thread during the run.
    int m_pixel = 0;
    bool m_failure_told = false;
};
