// The stabilised power output of one or several pixels, a measurement of its
// own: for each pixel a sweep out and back with the run's settings (through
// the engine, as an ordinary sweep), then a hold at the voltage of the
// sweep's maximum power until StabilisedPowerRule says the power has stopped
// drifting or the time limit is reached, then, when asked, the tracker from
// there for a set time. Runs on the caller's thread (the worker's, or the
// command line's measurement thread) under one instrument lock for the whole
// run; the engine's stop request ends it at the next reading, and the outputs
// are switched off at the end of every hold, whatever ended it. The sweep's
// points go to the run's journal (once opened) and then to the data callback
// as the engine gives them, the hold's readings to the reading callback and,
// with a save folder, to "LABEL Pixel N Stabilised.csv", one line per reading
// as it comes. What it keeps per pixel is bounded (the rule's window).
#pragma once

#include "models/IVMeasurement.h"
#include "models/PowerTracker.h"
#include "models/ResultRecord.h"
#include "models/RunJournalFeed.h"
#include "models/RunSettings.h"
#include "models/StabilisedPowerFigures.h"
#include "util/FiguresOfMerit.h"
#include "util/SettingsRecord.h"

#include <QString>
#include <QVector>

#include <functional>
#include <memory>

class StabilisedPower
{
public:
    struct Options
    {
        double time_limit = 600.0;      // s a hold may last at most
        double track_time = 0.0;        // s of tracking after the hold; 0: none
        double reading_interval = 0.2;  // s between two readings of the hold
        PowerTracker::Choice tracker;
        // Where "LABEL Pixel N Stabilised.csv" goes; empty: no file.
        QString save_directory;
        QString device_name;
    };

    enum class Phase { Hold, Track };
    struct Reading
    {
        int pixel = 0;
        Phase phase = Phase::Hold;
        double time = 0.0;  // s since the hold began
        double voltage = 0.0;
        double current = 0.0;
        double power = 0.0;  // W delivered: -V * I
    };

    struct Callbacks
    {
        IVMeasurement::MessageCallback message_callback;
        IVMeasurement::DataCallback data_callback;  // the sweep's points, as the engine's
        IVMeasurement::NextCallback next_callback;  // a pixel's sweep begins
        std::function<void(const Reading &reading)> reading_callback;
        std::function<void(int pixel, const StabilisedPowerFigures &figures)> figures_callback;
        // The journal could not be written from some point on; once per run.
        RunJournalFeed::FailureCallback journal_failure_callback;
    };

    // The hold's clock and its waits; by default the steady clock, and a wait
    // that the engine's stop request ends within kStopSlice.
    struct Clock
    {
        std::function<double()> now;
        std::function<bool(double until)> wait_until;  // false: a stop was requested
    };
    static constexpr double kStopSlice = 0.01;  // s

    struct Outcome
    {
        ResultRecord sweeps;  // also what a stopped or failed run swept
        QVector<QPair<int, StabilisedPowerFigures>> figures;  // in measuring order
        bool completed = false;
        bool stopped = false;
        bool failed = false;
        QString failure;
        QString switch_off_failure;
        QStringList written_files;  // the Stabilised files
    };

    // `analysis` holds the pixel area and irradiance (as the results file's).
    StabilisedPower(IVMeasurement &engine, const SettingsRecord &record, const SettingsSection &analysis,
                    const Options &options);

    // Why the run cannot start, before anything is sent; empty when it can.
    QString problem() const { return m_problem; }
    // The record the sweeps run with: the settings, out and back.
    const SettingsRecord &record() const { return m_record; }
    void setClock(Clock clock) { m_clock = std::move(clock); }

    // Opens the run's journal of the sweeps' points in `folder`. Empty, or
    // the warning that crash protection is off for this run.
    QString openJournal(const QString &folder) { return m_journal.open(folder, m_record); }
    // Open, or closed once the run ended (its file still there); null when it could not be opened.
    std::shared_ptr<RunJournal> journal() const { return m_journal.journal(); }

    // Runs every pixel. An instrument another run holds ends it as a failure
    // before anything is sent. The journal is closed however the run ends.
    Outcome run(const Callbacks &callbacks);

    // The tracking's power is its mean over this last share of it (s at most).
    static constexpr double kTrackedWindow = 60.0;

private:
    // The hold (and the tracking) of one pixel; switches the outputs off
    // before it returns or throws.
    void hold(int pixel, StabilisedPowerFigures &figures, const Callbacks &callbacks, Outcome &outcome);
    // The instrument's part of it, on a handle of its own that is closed
    // before the switch-off.
    void holdAndTrack(int pixel, StabilisedPowerFigures &figures, const Callbacks &callbacks, Outcome &outcome);
    bool stopRequested() const { return m_engine.stopRequested(); }

    IVMeasurement &m_engine;
    SettingsRecord m_record;
    RunSettings m_run;  // read from m_record
    FiguresOfMerit::Conditions m_conditions;
    Options m_options;
    Clock m_clock;
    QString m_problem;
    RunJournalFeed m_journal;
};
