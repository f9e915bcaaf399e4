// A stability campaign: rounds of sweeps of every chosen pixel, each swept
// exactly as a measurement sweeps it (the engine itself runs the round),
// with the pixels held between rounds (CampaignHold), until the duration is
// over, every pixel has fallen below a share of its first maximum power, a
// stop is requested, or the instrument stays unreachable (or keeps giving
// replies that cannot be read) for the outage time. An instrument that
// drops out is ridden out: outputs off, attempts to reach it again with
// growing pauses, and the schedule carries on when it answers; a reply that
// cannot be read costs the round or hold under way, not the campaign.
// Everything measured goes to append-only files as it is made
// (CampaignFiles); memory holds a few numbers per pixel however long it
// runs. With a reference cell, it is swept first in every round and never
// held; its short-circuit current gives each round's light (CampaignLight),
// and the lifetimes (CampaignLifetime, also in LABEL Lifetimes.csv after
// every round) follow the maximum power at the first round's light. Each
// pixel's time in each electrical state (CampaignDuty) goes into its trends
// rows. Durations come from a monotonic clock; the wall clock only gives
// the time stamps people read. No widgets: run on a worker thread by
// mireth-cli and the campaign window, which follow it through the
// callbacks (on the campaign's thread) and status(). The instrument and the
// folder are the campaign's from its start to its end: it holds the
// instrument's lock all that time, between rounds too, and the folder's
// lock (CampaignLock) from problem() on. Every start and resume first
// switches the outputs off at 0 V, before the board is touched.
#pragma once

#include "models/CampaignDuty.h"
#include "models/CampaignFiles.h"
#include "models/CampaignHold.h"
#include "models/CampaignLifetime.h"
#include "models/CampaignLight.h"
#include "models/CampaignLock.h"
#include "models/CampaignRound.h"
#include "models/CampaignSettings.h"
#include "models/CampaignStatus.h"
#include "models/CampaignTrendRow.h"
#include "models/IVMeasurement.h"
#include "util/FiguresOfMerit.h"
#include "util/SettingsRecord.h"

#include <QDateTime>
#include <QMap>
#include <QSet>
#include <QString>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>

class Campaign
{
public:
    using MessageCallback = std::function<void(const QString &text, bool error)>;
    using StatusCallback = std::function<void(const CampaignStatus &status)>;
    using TrendCallback = std::function<void(const CampaignTrendRow &row)>;
    using TrackingCallback = std::function<void(const CampaignReading &reading)>;
    using RoundCallback = std::function<void(const CampaignRound &round)>;

    // All called on the campaign's thread, in the order things happen.
    struct Callbacks
    {
        // Outages, resumes, ends, compliance; `error` for what goes wrong.
        MessageCallback message_callback;
        // The round, the activity or the outage state changed.
        StatusCallback status_callback;
        // A pixel's sweep begins (its number), and its points after every step.
        IVMeasurement::NextCallback next_callback;
        IVMeasurement::DataCallback data_callback;
        // Each trends row and each tracker reading, once it is in its file.
        TrendCallback trend_callback;
        TrackingCallback tracking_callback;
        // A round went through: for the run history. Must return at once
        // (hand the round to another thread): the schedule does not wait.
        RoundCallback round_callback;
    };

    enum class End {
        Duration,     // the duration is over
        Until,        // every pixel fell below the fraction of its first Pmax
        Stopped,      // a stop was requested
        Unreachable,  // no round went through for the outage time: the
                      // instrument unreachable, or its replies unreadable
        FilesFailed,  // a file could not be written (a full disk)
        Failed,       // anything else
        Busy,         // never began: another run holds the instrument, or
                      // another campaign the folder
        Unanswered,   // never began: a new campaign's instrument did not answer
    };
    struct Outcome
    {
        End end = End::Failed;
        QString why;                 // as the events file gives it
        QString switch_off_failure;  // empty when the outputs were switched off
        int rounds = 0;              // the number of the last round begun
    };

    // What a campaign names itself in the instrument's lock.
    static const QString kLockPurpose;  // "a campaign"

    // `record`: the run's settings record with the instrument's address; its
    // SAVING section names the campaign's folder and label. `analysis`: the
    // pixel area and irradiance of the figures of merit.
    Campaign(IVMeasurement &engine, const SettingsRecord &record, const SettingsSection &analysis,
             const CampaignSettings &settings);

    // Why the campaign cannot run, or empty; sends nothing to the instrument.
    // `resuming`: the folder holds this campaign already. Takes the folder's
    // lock and keeps it for the campaign: a folder in use is refused, naming
    // who holds it.
    QString problem(bool resuming = false);
    // The refusal of problem() is another campaign holding the folder.
    bool folderInUse() const { return m_folder_lock.busy(); }
    // Why a campaign first started at `started` cannot be resumed (a start
    // in the future), or empty.
    static QString startProblem(const QDateTime &started);

    // A new campaign in its folder / the campaign in its folder resumed,
    // time counted on from its first start. Return when it has ended, with
    // the outputs switched off and the files closed.
    Outcome start(const Callbacks &callbacks);
    Outcome resume(const QDateTime &started, const Callbacks &callbacks);

    // Any thread, any time: ends the campaign at its next check (within
    // milliseconds in a wait, after the step under way in a sweep).
    void setStop();
    // Any thread.
    CampaignStatus status() const;

    QString folder() const;
    QString label() const;

private:
    Outcome run(bool resuming, const QDateTime &started);
    void round();
    void hold(double deadline);
    std::optional<End> rideOutOutage(const QString &reason);
    // Outputs off at 0 V, then an answer: true when the instrument gave one,
    // else *why.
    bool answers(QString *why = nullptr);
    // The round or hold under way gave up after an unreadable reply; empty,
    // or why the outputs could not be switched off (an outage then).
    QString abandon(const QString &reason);
    void roundWentThrough();
    Outcome finish(End end, const QString &failure = QString());
    QString endText(End end, const QString &failure) const;

    // Sweep bookkeeping, from the engine's callbacks.
    void onNext(const QString &pixel);
    void onData(const PointLists &points);
    void onMessage(const QString &text);
    void finishSweep();
    void roundDone(const QDateTime &started, const ResultRecord &result);
    // A sweep's rows, live (`measured`) or read back on resume.
    void addSweep(QVector<CampaignTrendRow> &rows, bool measured = true);
    void writeLifetimes();

    double now() const;
    QDateTime wallTime(double time) const;
    bool waitUntil(double time);
    bool stopping() const;
    void setActivity(CampaignStatus::Activity activity, int pixel = 0);
    void message(const QString &text, bool error = false);
    void event(const QString &text);
    void eventAt(double time, const QString &text);
    CampaignHold::Context holdContext();

    IVMeasurement &m_engine;
    SettingsRecord m_record;
    RunSettings m_run;  // read from m_record at the start
    FiguresOfMerit::Conditions m_conditions;
    SettingsSection m_analysis;
    CampaignSettings m_settings;
    CampaignFiles m_files;
    CampaignLock m_folder_lock;
    Callbacks m_callbacks;
    CampaignLifetime m_lifetime;
    CampaignLight m_light;
    CampaignDuty m_duty;

    // Time: campaign seconds = offset + monotonic seconds since the clock start.
    std::chrono::steady_clock::time_point m_clock_start;
    double m_offset = 0.0;
    QDateTime m_wall_start;

    std::atomic<bool> m_stop{false};
    mutable std::mutex m_wait_mutex;
    std::condition_variable m_wake;

    // Guarded by m_status_mutex: what status() reports.
    mutable std::mutex m_status_mutex;
    CampaignStatus m_status;
    std::optional<double> m_next_round_at;

    int m_round = 0;
    double m_next_round = 0.0;  // campaign time the next round is due
    bool m_back_to_back_told = false;
    bool m_round_completed = false;  // the last round ended with the outputs off
    bool m_instrument_used = false;  // a command was tried
    bool m_reached = false;          // the instrument answered in this run
    bool m_in_round = false;
    // Since when no round went through (an outage or unreadable replies),
    // campaign time; the outage time counts from it.
    std::optional<double> m_failing_since;
    bool m_failing_unreadable = false;  // the last failure was an unreadable reply
    bool m_abandoned = false;           // until the next round: outputs off, nothing sent
    double m_retry_pause = 0.0;         // before the round after an abandoned one
    QSet<int> m_told_without_pmax;      // pixels said to give no first Pmax yet
    int m_hold_cursor = 0;
    QString m_engine_failure;   // the engine's message of a set-up that failed

    // Where each pixel's tracking starts, from its latest complete sweep.
    QMap<int, CampaignHold::Target> m_targets;

    // The sweep under way.
    int m_sweep_pixel = 0;
    PointLists m_sweep_points;
    QVector<double> m_sweep_times;  // campaign time of each point
    QStringList m_round_files;      // the round's sweep files so far
    int m_sweep_written = 0;
    int m_points_per_pixel = 0;
};
