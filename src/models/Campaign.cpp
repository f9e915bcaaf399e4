#include "models/Campaign.h"

#include "models/CallerLock.h"
#include "models/CampaignLifetimeFile.h"
#include "models/MeasurementFailure.h"
#include "util/DataSaver.h"
#include "util/FileFunctions.h"
#include "util/InstrumentLock.h"
#include "util/RunProgress.h"
#include "util/TimeText.h"
#include "vantrel/Device.h"
#include "vantrel/Errors.h"
#include "vantrel/TextForm.h"

#include <QDir>

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace {

const QString kCompliance = QStringLiteral("Current compliance reached.");
const QString kMeasuringPixel = QStringLiteral("Measuring pixel ");
const QString kRoundIncomplete = QStringLiteral("The round ended before every pixel was measured.");
const QString kUnguarded = QStringLiteral("Other programs are not kept off the instrument during this campaign. %1");
const QString kFolderUnguarded = QStringLiteral("Other campaigns are not kept out of this folder. %1");
// A wait never sleeps past this at once, so a clock that lost its place cannot hang it.
constexpr double kLongestWait = 3600.0;
// A first start this far ahead of the clock is no clock difference
// between two computers sharing the folder: the clock or the file is wrong.
constexpr qint64 kClockSlackSeconds = 60;

}  // namespace

const QString Campaign::kLockPurpose = QStringLiteral("a campaign");

Campaign::Campaign(IVMeasurement &engine, const SettingsRecord &record, const SettingsSection &analysis,
                   const CampaignSettings &settings)
    : m_engine(engine)
    , m_record(record)
    , m_conditions(FiguresOfMerit::conditionsFrom(analysis))
    , m_analysis(analysis)
    , m_settings(settings)
    , m_files(record.saveFolder(), record.label())
    , m_lifetime(settings.reference_pixel)
    , m_light(settings.reference_pixel, settings.reference_isc)
    , m_duty(IntList(), settings.reference_pixel)
{
    // The reference is swept first in every round: its light is known before
    // any other pixel's figures are.
    SettingsSection device = m_record.device();
    if (settings.reference_pixel > 0 && device.contains(QStringLiteral("pixel_list"))) {
        device.set(QStringLiteral("pixel_list"), settings.sweepOrder(device.toIntList(QStringLiteral("pixel_list"))));
        m_record.setSection(SettingsRecord::kDevice, device);
    }
    if (device.contains(QStringLiteral("pixel_list")))
        m_duty = CampaignDuty(device.toIntList(QStringLiteral("pixel_list")), settings.reference_pixel);
}

QString Campaign::folder() const
{
    return m_files.folder();
}

QString Campaign::label() const
{
    return m_files.label();
}

QString Campaign::problem(bool resuming)
{
    // Rejects a zero increment or equal start and end voltages; sends nothing.
    const RunSettings::From read = RunSettings::from(m_record);
    if (!read.settings)
        return read.refusal;
    QString refusal = CampaignSettings::recordProblem(m_record);
    if (refusal.isEmpty())
        refusal = m_settings.problem();
    if (refusal.isEmpty())
        refusal = m_settings.referenceProblem(m_record);
    if (!refusal.isEmpty())
        return refusal;
    // Before the folder's contents: a folder in use says who uses it.
    if (!m_folder_lock.held()) {
        m_folder_lock = CampaignLock(m_files.folder());
        if (m_folder_lock.busy())
            return m_folder_lock.error();
    }
    if (!resuming)
        return CampaignFiles::folderProblem(m_files.folder(), m_files.label());
    refusal = CampaignFiles::namesProblem(m_files.folder(), m_files.label());
    if (!refusal.isEmpty())
        return refusal;
    const CampaignFiles::Stored stored = CampaignFiles::load(m_files.folder());
    if (!stored.problem.isEmpty())
        return stored.problem;
    return startProblem(stored.started);
}

QString Campaign::startProblem(const QDateTime &started)
{
    if (QDateTime::currentDateTime().secsTo(started) > kClockSlackSeconds)
        return QStringLiteral("The campaign's first start, %1, lies in the future: this computer's clock or the "
                              "campaign's settings file is wrong.")
            .arg(TimeText::isoTimestamp(started));
    return QString();
}

Campaign::Outcome Campaign::start(const Callbacks &callbacks)
{
    m_callbacks = callbacks;
    const Outcome outcome = run(false, QDateTime::currentDateTime());
    // Also when it never began: the folder is free for the next try.
    m_folder_lock.release();
    return outcome;
}

Campaign::Outcome Campaign::resume(const QDateTime &started, const Callbacks &callbacks)
{
    m_callbacks = callbacks;
    const Outcome outcome = run(true, started);
    m_folder_lock.release();
    return outcome;
}

void Campaign::setStop()
{
    m_stop = true;
    {
        // Taking the lock orders the flag before a waiter's next look at it.
        std::lock_guard<std::mutex> lock(m_wait_mutex);
    }
    m_wake.notify_all();
    m_engine.setStop();
}

bool Campaign::stopping() const
{
    return m_stop || m_files.failed();
}

// ---- Time ---------------------------------------------------------------

double Campaign::now() const
{
    return m_offset + std::chrono::duration<double>(std::chrono::steady_clock::now() - m_clock_start).count();
}

QDateTime Campaign::wallTime(double time) const
{
    return m_wall_start.addMSecs(std::llround((time - m_offset) * 1000.0));
}

bool Campaign::waitUntil(double time)
{
    std::unique_lock<std::mutex> lock(m_wait_mutex);
    for (;;) {
        if (m_stop)
            return false;
        const double left = time - now();
        if (!(left > 0.0))
            return true;
        m_wake.wait_for(lock, std::chrono::duration<double>(std::min(left, kLongestWait)));
    }
}

// ---- Status and reports ---------------------------------------------------

CampaignStatus Campaign::status() const
{
    std::lock_guard<std::mutex> lock(m_status_mutex);
    CampaignStatus status = m_status;
    if (status.activity == CampaignStatus::Activity::Starting)
        return status;
    status.elapsed = now();
    const bool between_rounds = status.activity != CampaignStatus::Activity::Sweeping
                                && status.activity != CampaignStatus::Activity::Ended;
    if (between_rounds && m_next_round_at)
        status.next_round_in = std::max(0.0, *m_next_round_at - status.elapsed);
    if (m_settings.duration && status.activity != CampaignStatus::Activity::Ended) {
        status.time_left = std::max(0.0, *m_settings.duration - status.elapsed);
        // A round under way is finished, whatever the duration says.
        status.finishing_round = status.activity == CampaignStatus::Activity::Sweeping && *status.time_left <= 0.0;
    }
    return status;
}

void Campaign::setActivity(CampaignStatus::Activity activity, int pixel)
{
    {
        std::lock_guard<std::mutex> lock(m_status_mutex);
        m_status.activity = activity;
        m_status.pixel = pixel;
        m_status.round = m_round;
        m_status.hold_voltage = m_settings.hold_voltage;
        m_next_round_at = m_round > 0 || m_next_round > 0.0 ? std::optional<double>(m_next_round) : std::nullopt;
    }
    m_duty.enter(activity, pixel, now());
    if (m_callbacks.status_callback)
        m_callbacks.status_callback(status());
}

void Campaign::message(const QString &text, bool error)
{
    if (m_callbacks.message_callback)
        m_callbacks.message_callback(text, error);
}

void Campaign::event(const QString &text)
{
    eventAt(now(), text);
}

void Campaign::eventAt(double time, const QString &text)
{
    m_files.appendEvent(time, wallTime(time), text);
}

// ---- The run ----------------------------------------------------------------

Campaign::Outcome Campaign::run(bool resuming, const QDateTime &started)
{
    // m_stop is not cleared: a stop asked for before the start still counts.
    const RunSettings::From read = RunSettings::from(m_record);
    if (!read.settings) {
        // problem() says so before a start; nothing was sent or written.
        return Outcome{End::Failed, read.refusal, QString(), 0};
    }
    m_run = *read.settings;
    m_engine.useSettings(m_run);
    if (resuming) {
        const QString refusal = startProblem(started);
        if (!refusal.isEmpty()) {
            message(refusal, true);
            return Outcome{End::Failed, refusal, QString(), 0};
        }
    }
    m_points_per_pixel = m_run.pointsPerPixel();

    // Before anything is made or sent: an instrument another run holds is
    // refused as the engine refuses it, and so is a folder another campaign
    // holds.
    const InstrumentLock lock(m_run.address, kLockPurpose);
    if (lock.busy()) {
        message(lock.error(), true);
        return Outcome{End::Busy, lock.error(), QString(), 0};
    }
    if (!m_folder_lock.held()) {
        m_folder_lock = CampaignLock(m_files.folder());
        if (m_folder_lock.busy()) {
            message(m_folder_lock.error(), true);
            return Outcome{End::Busy, m_folder_lock.error(), QString(), 0};
        }
    }
    const CallerLock under_lock(m_engine, m_run.address);
    if (!lock.held())
        message(kUnguarded.arg(lock.error()), true);
    if (!m_folder_lock.held())
        message(kFolderUnguarded.arg(m_folder_lock.error()), true);
    // A stop asked for before the start still counts; one the engine kept
    // from an earlier run does not.
    m_engine.clearStop();
    if (m_stop)
        m_engine.setStop();

    CampaignFiles::Progress progress;
    double gap = 0.0;
    const auto startClock = [this] {
        std::lock_guard<std::mutex> lock(m_status_mutex);
        m_wall_start = QDateTime::currentDateTime();
        m_clock_start = std::chrono::steady_clock::now();
        m_offset = 0.0;
    };
    m_retry_pause = m_settings.retry_first;

    // A known state before the board is touched: an earlier run, or this
    // campaign before a crash, may have left an output driving a pixel.
    // A new campaign sends that first, and begins once it is done; a resume
    // once its files are read.
    QString unanswered;
    if (!resuming) {
        if (!answers(&unanswered) && !m_stop) {
            // Nothing to ride out: the instrument never answered. Nothing made.
            const QString why = QStringLiteral("the instrument at %1 does not answer: %2")
                                    .arg(m_run.address, unanswered);
            message(QStringLiteral("The campaign cannot start: %1").arg(why), true);
            return Outcome{End::Unanswered, why, QString(), 0};
        }
        startClock();

        SettingsRecord stored = m_record;
        // Written in the board's order, as a profile holds pixels: the sweep
        // order with the reference first is the campaign's own, and a resume
        // must read the list back unchanged.
        SettingsSection device = stored.device();
        if (device.contains(QStringLiteral("pixel_list"))) {
            IntList pixels = device.toIntList(QStringLiteral("pixel_list"));
            std::sort(pixels.begin(), pixels.end());
            device.set(QStringLiteral("pixel_list"), pixels);
            stored.setSection(SettingsRecord::kDevice, device);
        }
        stored.setSection(FileFunctions::kAnalysisSection, m_analysis);
        stored.setSection(CampaignSettings::kSection, m_settings.toSection(m_wall_start));
        stored.setSection(CampaignConditions::kSection, m_settings.conditions.toSection());
        if (!m_files.create(stored))
            return finish(End::FilesFailed);
        event(QStringLiteral("Started"));
        message(QStringLiteral("Campaign started in %1.").arg(QDir::toNativeSeparators(m_files.folder())));
    } else {
        startClock();
        if (!m_files.resume([this](QVector<CampaignTrendRow> &rows) { addSweep(rows, false); }, progress))
            return finish(End::FilesFailed);
        writeLifetimes();
        // Time goes on from the first start: by the wall clock, but never
        // back behind what the files hold already.
        const double since_start = started.msecsTo(m_wall_start) / 1000.0;
        {
            std::lock_guard<std::mutex> lock(m_status_mutex);
            m_offset = std::max(progress.last_time, since_start);
        }
        // Down since the last point measured, not since the last line
        // written (an end or a stop is no measurement).
        double last_point = progress.last_point;
        if (progress.last_sweep_written.isValid())
            last_point = std::max(last_point, started.msecsTo(progress.last_sweep_written) / 1000.0);
        gap = std::max(0.0, m_offset - std::min(last_point, m_offset));
        m_round = progress.last_round;
        // A round at once: after a gap of unknown length the pixels are
        // swept before they are held again.
        m_next_round = m_offset;
        event(QStringLiteral("Resumed after a gap of %1").arg(TimeText::durationText(gap)));
        for (const QString &name : progress.cut_files)
            event(QStringLiteral("Removed the unfinished last line of %1").arg(name));
        message(QStringLiteral("Campaign resumed in %1 after a gap of %2.")
                    .arg(QDir::toNativeSeparators(m_files.folder()), TimeText::durationText(gap)));
        if (progress.damaged_lines > 0)
            message(QStringLiteral("%1 damaged lines of the trends file were left out.").arg(progress.damaged_lines),
                    true);
        answers(&unanswered);
    }
    if (m_settings.hold == CampaignSettings::Hold::MaximumPower)
        message(QStringLiteral("Tracking the maximum power point: %1.").arg(m_settings.trackerDescription()));
    if (m_settings.reference_pixel > 0)
        message(QStringLiteral("Pixel %1 holds the reference cell: it is swept first in every round and never held, "
                               "and the figures are normalised to the first round's light.")
                    .arg(m_settings.reference_pixel));

    try {
        // A resumed campaign whose instrument is away rides it out.
        if (!unanswered.isEmpty() && !m_stop) {
            if (const std::optional<End> end = rideOutOutage(unanswered))
                return finish(*end);
        }
        for (;;) {
            if (m_files.failed())
                return finish(End::FilesFailed);
            if (m_stop)
                return finish(End::Stopped);
            if (m_settings.until && m_lifetime.allBelow(*m_settings.until))
                return finish(End::Until);
            const double t = now();
            if (m_settings.duration && t >= *m_settings.duration)
                return finish(End::Duration);
            if (m_failing_since && t - *m_failing_since >= m_settings.outage)
                return finish(End::Unreachable);
            QString lost;
            try {
                if (t >= m_next_round) {
                    round();
                    continue;
                }
                double deadline = m_next_round;
                if (m_settings.duration)
                    deadline = std::min(deadline, *m_settings.duration);
                if (m_failing_since)
                    deadline = std::min(deadline, *m_failing_since + m_settings.outage);
                hold(deadline);
            } catch (const CampaignLinkFailure &failure) {
                lost = failure.reason();
            } catch (const CampaignReplyFailure &failure) {
                lost = abandon(failure.reason());
            }
            if (!lost.isEmpty()) {
                m_files.endTracking();
                m_files.endSweep();
                if (const std::optional<End> end = rideOutOutage(lost))
                    return finish(*end);
            }
        }
    } catch (const vantrel::Cancelled &) {
        // A stop request ended a wait for a reply.
        return finish(m_files.failed() ? End::FilesFailed : End::Stopped);
    } catch (const std::exception &failure) {
        return finish(End::Failed, QString::fromUtf8(failure.what()));
    }
}

QString Campaign::endText(End end, const QString &failure) const
{
    switch (end) {
    case End::Duration:
        return QStringLiteral("the duration of %1 is over").arg(TimeText::durationText(m_settings.duration.value_or(0.0)));
    case End::Until:
        return QStringLiteral("every pixel's Pmax is below %1 of its first")
            .arg(vantrel::textForm(m_settings.until.value_or(0.0)));
    case End::Stopped:
        return QStringLiteral("stopped");
    case End::Unreachable:
        if (m_failing_unreadable)
            return QStringLiteral("the instrument's replies could not be read for %1")
                .arg(TimeText::durationText(m_settings.outage));
        return QStringLiteral("the instrument was unreachable for %1").arg(TimeText::durationText(m_settings.outage));
    case End::FilesFailed:
        return QStringLiteral("the files cannot be written: ") + m_files.errorString();
    case End::Busy:
    case End::Failed:
    case End::Unanswered:
        break;
    }
    return QStringLiteral("failure: ") + failure;
}

void Campaign::round()
{
    m_instrument_used = true;
    ++m_round;
    const double began = now();
    m_next_round = began + m_settings.every;
    m_engine_failure.clear();
    m_round_files.clear();
    m_abandoned = false;
    m_in_round = true;
    setActivity(CampaignStatus::Activity::Sweeping);
    m_round_completed = false;
    const QDateTime started = QDateTime::currentDateTime();

    std::pair<ResultRecord, bool> outcome;
    try {
        IVMeasurement::Callbacks callbacks;
        callbacks.message_callback = [this](const QString &text) { onMessage(text); };
        callbacks.data_callback = [this](const PointLists &points) { onData(points); };
        callbacks.next_callback = [this](const QString &pixel) { onNext(pixel); };
        outcome = m_engine.measure(m_run, callbacks);
    } catch (const MeasurementFailure &failure) {
        finishSweep();
        // The link is ridden out, and an unreadable reply costs the round;
        // a setting or a file ends the campaign.
        if (failure.kind() == MeasurementFailure::Kind::Link)
            throw CampaignLinkFailure(failure.message());
        if (failure.kind() == MeasurementFailure::Kind::Instrument)
            throw CampaignReplyFailure(failure.message());
        throw;
    }
    finishSweep();
    m_in_round = false;
    if (stopping())
        return;
    if (!outcome.second)
        throw CampaignLinkFailure(m_engine_failure.isEmpty() ? kRoundIncomplete : m_engine_failure);
    m_round_completed = true;
    roundWentThrough();
    writeLifetimes();
    roundDone(started, outcome.first);
    if (now() > m_next_round && !m_back_to_back_told) {
        m_back_to_back_told = true;
        message(QStringLiteral("A round takes longer than the time between rounds (%1): rounds run back to back.")
                    .arg(TimeText::durationText(m_settings.every)));
    }
}

void Campaign::roundWentThrough()
{
    m_reached = true;
    m_failing_since.reset();
    m_failing_unreadable = false;
    m_retry_pause = m_settings.retry_first;
}

void Campaign::hold(double deadline)
{
    m_in_round = false;
    if (m_abandoned) {
        // After a reply that could not be read: outputs off, nothing sent
        // until the next round.
        setActivity(CampaignStatus::Activity::Waiting);
        waitUntil(deadline);
        return;
    }
    m_instrument_used = true;
    CampaignHold holder(m_engine, m_settings, holdContext());
    switch (m_settings.hold) {
    case CampaignSettings::Hold::OpenCircuit:
        // A completed round leaves the outputs off and the board idle.
        holder.openCircuit(deadline, m_round_completed);
        m_round_completed = false;
        return;
    case CampaignSettings::Hold::Voltage: {
        // The reference cell stays open: it is kept as it was.
        IntList held;
        for (int pixel : m_run.pixels) {
            if (pixel != m_settings.reference_pixel)
                held << pixel;
        }
        holder.holdVoltage(held, deadline);
        return;
    }
    case CampaignSettings::Hold::MaximumPower:
        break;
    }
    QVector<CampaignHold::Target> targets;
    for (int pixel : m_run.pixels) {
        if (m_targets.contains(pixel) && pixel != m_settings.reference_pixel)
            targets << m_targets.value(pixel);
    }
    holder.track(targets, m_hold_cursor, deadline);
}

QString Campaign::abandon(const QString &reason)
{
    const bool in_round = std::exchange(m_in_round, false);
    m_files.endTracking();
    m_files.endSweep();
    m_round_completed = false;
    // The engine tried after a round; a hold leaves it to us.
    QString failure;
    if (!m_engine.trySwitchOff(&failure))
        return failure;
    const QString what = in_round ? QStringLiteral("round %1 abandoned").arg(m_round)
                                  : QStringLiteral("the hold after round %1 abandoned").arg(m_round);
    const QString text = QStringLiteral("Unreadable reply (%1): %2").arg(reason, what);
    event(text);
    if (!m_failing_since)
        m_failing_since = now();
    m_failing_unreadable = true;
    // Not sooner than the pause an outage would make: an instrument that
    // keeps failing is not asked back to back.
    m_next_round = std::max(m_next_round, now() + m_retry_pause);
    m_retry_pause = std::min(m_retry_pause * 2.0, m_settings.retry_longest);
    m_abandoned = true;
    message(QStringLiteral("%1. The outputs are switched off; the campaign goes on at the next round, and ends when "
                           "no round has gone through for %2.")
                .arg(text, TimeText::durationText(m_settings.outage)),
            true);
    setActivity(CampaignStatus::Activity::Waiting);
    return QString();
}

CampaignHold::Context Campaign::holdContext()
{
    CampaignHold::Context context;
    context.now = [this] { return now(); };
    context.wait_until = [this](double t) { return waitUntil(t); };
    context.stop_requested = [this] { return stopping(); };
    context.activity = [this](CampaignStatus::Activity activity, int pixel) { setActivity(activity, pixel); };
    context.begin_tracking = [this](int pixel) { return m_files.beginTracking(pixel); };
    context.end_tracking = [this] { m_files.endTracking(); };
    context.reading = [this](const CampaignReading &taken) {
        CampaignReading reading = taken;
        reading.time = CampaignFiles::fileTime(taken.time);
        if (!m_files.appendTracking(reading.time, reading.voltage, reading.current, reading.power))
            return false;
        if (m_callbacks.tracking_callback)
            m_callbacks.tracking_callback(reading);
        return true;
    };
    return context;
}

// ---- Outages ------------------------------------------------------------------

std::optional<Campaign::End> Campaign::rideOutOutage(const QString &reason)
{
    const double began = now();
    if (!m_failing_since)
        m_failing_since = began;
    m_failing_unreadable = false;
    QString ignored;
    m_engine.trySwitchOff(&ignored);  // as far as it can: the instrument may be gone
    event(QStringLiteral("Outage began: ") + reason);
    // Counted from the first failure since the last round that went through.
    const double limit = *m_failing_since + m_settings.outage;
    message(QStringLiteral("Instrument unreachable: %1 The outputs are switched off as far as possible; trying again "
                           "after %2, then less often (at most every %3). The campaign ends after %4 without it.")
                .arg(reason.endsWith(QLatin1Char('.')) ? reason : reason + QLatin1Char('.'),
                     TimeText::durationText(m_settings.retry_first), TimeText::durationText(m_settings.retry_longest),
                     TimeText::durationText(m_settings.outage)),
            true);
    {
        // Since it went away, through every attempt that finds it still away.
        std::lock_guard<std::mutex> lock(m_status_mutex);
        m_status.unreachable_since = wallTime(began);
    }
    setActivity(CampaignStatus::Activity::Unreachable);

    double pause = m_settings.retry_first;
    double next_try = began + pause;
    for (;;) {
        if (m_files.failed())
            return End::FilesFailed;
        double wake = std::min(next_try, limit);
        if (m_settings.duration)
            wake = std::min(wake, *m_settings.duration);
        if (!waitUntil(wake))
            return End::Stopped;
        if (m_settings.duration && now() >= *m_settings.duration)
            return End::Duration;
        if (answers()) {
            // Back when it answered; the outage is over once a round goes
            // through too, which also shows what the gap did to the pixels.
            // A fault the answer does not show (a holder taken out) stays
            // one outage.
            const double answered = now();
            try {
                round();
                const QString lasted = TimeText::durationText(answered - began);
                eventAt(answered, QStringLiteral("Outage ended after %1: the instrument answers again").arg(lasted));
                message(QStringLiteral("The instrument answers again after %1; the campaign carries on.").arg(lasted));
                if (!stopping())
                    event(QStringLiteral("Round %1 went through: the campaign is back on its rounds").arg(m_round));
                return std::nullopt;
            } catch (const CampaignLinkFailure &) {
                m_files.endSweep();
            } catch (const CampaignReplyFailure &failure) {
                const QString lost = abandon(failure.reason());
                Q_UNUSED(lost);  // still in this outage either way
                m_abandoned = false;
            }
            setActivity(CampaignStatus::Activity::Unreachable);
        }
        if (now() >= limit)
            return End::Unreachable;
        pause = std::min(pause * 2.0, m_settings.retry_longest);
        next_try = now() + pause;
    }
}

bool Campaign::answers(QString *why)
{
    m_instrument_used = true;
    try {
        // A known state first (outputs off at 0 V, board idle), then an answer.
        m_engine.switchOff();
        vantrel::Device SMU = m_engine.openDevice();
        SMU[m_run.primary.smu]["get"]["error"]();
        m_reached = true;
        return true;
    } catch (const std::exception &failure) {
        if (why)
            *why = QString::fromUtf8(failure.what());
        return false;
    }
}

Campaign::Outcome Campaign::finish(End end, const QString &failure)
{
    m_files.endTracking();
    m_files.endSweep();
    Outcome outcome;
    outcome.end = end;
    outcome.why = endText(end, failure);
    outcome.rounds = m_round;
    // Only what was used is switched off: a campaign that could not even
    // make its files has sent nothing. A connection that never existed has
    // no switch-off that failed.
    if (m_instrument_used) {
        QString switch_off_failure;
        m_engine.trySwitchOff(&switch_off_failure);
        if (m_reached)
            outcome.switch_off_failure = switch_off_failure;
    }
    setActivity(CampaignStatus::Activity::Ended);
    // Also after a file failed: the events file may still take it.
    event(QStringLiteral("Ended: ") + outcome.why);
    m_files.close();
    m_folder_lock.release();
    const bool fault = end == End::Unreachable || end == End::FilesFailed || end == End::Failed;
    message(QStringLiteral("Campaign ended: %1.").arg(outcome.why), fault);
    if (!outcome.switch_off_failure.isEmpty())
        message(QStringLiteral("Outputs could not be switched off: ") + outcome.switch_off_failure, true);
    return outcome;
}

// ---- The sweeps ---------------------------------------------------------------

void Campaign::onNext(const QString &pixel)
{
    finishSweep();
    // The last pixel's trends could not be written: no next pixel.
    if (m_files.failed())
        m_engine.setStop();
    m_sweep_pixel = pixel.toInt();
    setActivity(CampaignStatus::Activity::Sweeping, m_sweep_pixel);
    if (m_callbacks.next_callback)
        m_callbacks.next_callback(pixel);
}

void Campaign::onData(const PointLists &points)
{
    const double t = now();
    while (m_sweep_times.size() < points.size())
        m_sweep_times << t;
    m_sweep_points = points;
    if (m_sweep_written == 0 && points.size() > 0) {
        if (!m_files.beginSweep(m_sweep_pixel, m_round, DataSaver::dataHeadings(m_record))) {
            m_engine.setStop();
            return;
        }
        m_round_files << m_files.sweepPath();
    }
    for (; m_sweep_written < points.size(); ++m_sweep_written) {
        QVector<double> values;
        for (const QString &key : points.keys())
            values << points.value(key).at(m_sweep_written);
        if (!m_files.appendSweepPoint(values)) {
            m_engine.setStop();
            return;
        }
    }
    if (m_callbacks.data_callback)
        m_callbacks.data_callback(points);
}

void Campaign::onMessage(const QString &text)
{
    if (text.startsWith(kMeasuringPixel))
        return;  // the status says it
    if (text == kCompliance) {
        message(QStringLiteral("Pixel %1: %2").arg(m_sweep_pixel).arg(text), true);
        return;
    }
    // A set-up that failed: the outage that follows tells it.
    m_engine_failure = text;
}

void Campaign::finishSweep()
{
    const int pixel = m_sweep_pixel;
    const PointLists points = m_sweep_points;
    const QVector<double> times = m_sweep_times;
    m_files.endSweep();
    m_sweep_pixel = 0;
    m_sweep_points = PointLists();
    m_sweep_times.clear();
    m_sweep_written = 0;
    // Only a whole sweep gives figures to follow.
    if (pixel == 0 || points.size() != m_points_per_pixel || m_files.failed())
        return;

    QVector<CampaignTrendRow> rows;
    // A point above the range holds 0 A but is no reading: left out, as the
    // results of a measurement leave it out.
    const auto branches = FiguresOfMerit::rowsOf(pixel, points.voltage(), points.primaryCurrent(),
                                                 m_run.hysteresis, points.primaryRead());
    int base = 0;  // the branch's first point within the sweep
    for (const FiguresOfMerit::Row &branch : branches) {
        CampaignTrendRow row;
        row.round = m_round;
        row.pixel = pixel;
        row.sweep = branch.sweep;
        row.figures = branch.figures(m_conditions);
        // When the maximum power was read; the branch's end without one.
        int at = branch.voltage.size() - 1;
        if (row.figures.pmax) {
            for (int k = 0; k < branch.voltage.size(); ++k) {
                if (branch.voltage.at(k) == *row.figures.vmpp && branch.current.at(k) == *row.figures.impp) {
                    at = k;
                    break;
                }
            }
        }
        row.time = CampaignFiles::fileTime(times.value(std::min(base + at, times.size() - 1), now()));
        const int last = std::min(base + int(branch.voltage.size()) - 1, int(times.size()) - 1);
        if (last > base && times.at(last) > times.at(base))
            row.sweep_speed = std::fabs(branch.voltage.last() - branch.voltage.first()) / (times.at(last) - times.at(base));
        row.timestamp = wallTime(row.time);
        rows << row;
        base += branch.voltage.size() - 1;  // the turning point is shared
    }
    addSweep(rows);
    for (const CampaignTrendRow &row : rows) {
        if (!m_files.appendTrend(row))
            return;
        if (m_callbacks.trend_callback)
            m_callbacks.trend_callback(row);
    }
}

void Campaign::roundDone(const QDateTime &started, const ResultRecord &result)
{
    if (!m_callbacks.round_callback)
        return;
    CampaignRound round;
    round.campaign = CampaignFiles::campaignId(m_files.folder());
    round.round = m_round;
    round.started = started;
    round.ended = QDateTime::currentDateTime();
    round.result = result;
    round.run = m_record;
    round.saving = m_record.saving();
    round.analysis = m_analysis;
    round.written_files = m_round_files;
    round.written_files << CampaignFiles::settingsCsvPath(m_files.folder(), m_files.label());
    m_callbacks.round_callback(round);
}

void Campaign::writeLifetimes()
{
    m_files.writeLifetimes(CampaignLifetimeFile::text(m_lifetime));
}

void Campaign::addSweep(QVector<CampaignTrendRow> &rows, bool measured)
{
    if (rows.isEmpty())
        return;
    m_light.addSweep(rows);
    const int number = rows.first().pixel;
    if (measured) {
        const CampaignDuty::Times duty = m_duty.times(number, now());
        for (CampaignTrendRow &row : rows)
            row.duty = duty;
    } else if (rows.last().duty) {
        m_duty.restore(number, *rows.last().duty);
    }
    m_lifetime.addSweep(rows);
    if (m_settings.until && number != m_settings.reference_pixel && !m_lifetime.pixel(number).first_pmax && !m_told_without_pmax.contains(number)) {
        // Dark, or a shutter closed at the start: nothing to fall from yet.
        m_told_without_pmax.insert(number);
        message(QStringLiteral("Pixel %1 gave no maximum power in round %2: it does not count for stopping below %3 "
                               "of its first Pmax until it gives one.")
                    .arg(number)
                    .arg(rows.first().round)
                    .arg(vantrel::textForm(*m_settings.until)),
                true);
    }
    // The tracker starts where the best direction had its maximum.
    const CampaignTrendRow *best = nullptr;
    for (const CampaignTrendRow &row : rows) {
        if (row.figures.pmax && (!best || *row.figures.pmax > *best->figures.pmax))
            best = &row;
    }
    const int pixel = rows.first().pixel;
    if (!best) {
        m_targets.remove(pixel);
        return;
    }
    CampaignHold::Target target;
    target.pixel = pixel;
    target.vmpp = *best->figures.vmpp;
    target.isc = best->figures.isc.value_or(*best->figures.impp);
    // Without an open-circuit voltage in the sweep: as far as it went that way.
    double farthest = target.vmpp;
    for (double v : m_run.voltages) {
        if (v * target.vmpp > 0.0 && std::fabs(v) > std::fabs(farthest))
            farthest = v;
    }
    target.voc = best->figures.voc.value_or(farthest);
    m_targets.insert(pixel, target);
}
