// One journaled measurement run, the same for the window and mireth-cli:
// opens the run's journal, runs the engine with every point written to the
// journal on the engine's thread before the caller sees it, closes the
// journal however the run ends, says once that the journal failed, and hands
// back a typed outcome. Made on the caller's thread just before the run's
// thread starts; run() on that thread; stop() and confirmSwitch() from any.
#pragma once

#include "models/IVMeasurement.h"
#include "models/ResultRecord.h"
#include "models/RunJournalFeed.h"
#include "models/RunSettings.h"
#include "util/InstrumentLock.h"
#include "util/SettingsRecord.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>

class RunJournal;

class MeasurementRun
{
public:
    enum class End {
        Completed,
        Stopped,  // ended early without a failure: a stop, or a set-up the engine gave up and said why
        Failed,   // the run failed; the result holds what it measured before
        Refused,  // the settings were refused before any command
        Busy,     // another run holds the instrument; nothing was sent
    };

    struct Outcome
    {
        End end = End::Failed;
        ResultRecord result;  // also what a stopped or failed run measured
        QString failure;      // why it failed, was refused or busy
        QString switch_off_failure;  // the outputs may still be on when not empty
        bool completed() const { return end == End::Completed; }
    };

    struct Callbacks
    {
        IVMeasurement::Callbacks engine;
        // The journal could not be written from some point on; once per run.
        std::function<void(const QString &text)> journal_failure_callback;
    };

    // Clears the engine's stop request: a stop from here on ends the run,
    // also one that comes before the run's thread has begun. Takes the
    // instrument's lock: from here until the run has switched off, the
    // instrument is this run's (InstrumentLock::inUseHere).
    MeasurementRun(IVMeasurement &engine, const SettingsRecord &record);
    ~MeasurementRun();
    MeasurementRun(const MeasurementRun &) = delete;
    MeasurementRun &operator=(const MeasurementRun &) = delete;

    // Opens the run's journal in `folder`. Empty, or the warning that crash
    // protection is off for this run.
    QString openJournal(const QString &folder);
    // Open, or after the run closed (its file still there); null when it could not be opened.
    std::shared_ptr<RunJournal> journal() const { return m_journal.journal(); }

    Outcome run(const Callbacks &callbacks);
    void stop();
    void confirmSwitch();

    // "Outputs could not be switched off: ..." as both front ends say it.
    static QString switchOffText(const QString &failure);

private:
    IVMeasurement &m_engine;
    const SettingsRecord m_record;
    RunJournalFeed m_journal;
    std::optional<RunSettings> m_settings;
    QString m_refusal;
    InstrumentLock m_lock;
};
