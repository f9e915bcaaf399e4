/*
 * Sweeps each pixel out and back, holds it at the voltage found from that sweep until its power
 * settles or the time limit comes, and on request tracks the maximum power point from there. run()
 * takes the lock for the whole run and goes through the pixels; the engine does the sweep, and
 * hold() wraps holdAndTrack() so that the outputs are switched off however it ends. Readings go to
 * a callback and, when a folder is given, to a file, while the results collect in the pixel's
 * figures. A stop is looked for between pixels, between readings and during waits.
 */
#include "models/StabilisedPower.h"

#include "models/CallerLock.h"
#include "models/CampaignHold.h"
#include "models/MeasurementFailure.h"
#include "models/StabilisedPowerFile.h"
#include "models/StabilisedPowerRule.h"
#include "util/FileFunctions.h"
#include "util/InstrumentLock.h"
#include "util/Pixgatev2.h"
#include "vantrel/Constants.h"
#include "vantrel/Device.h"
#include "vantrel/Errors.h"
#include "vantrel/TextForm.h"

#include <QDir>

#include <chrono>
#include <cmath>
#include <exception>
#include <optional>
#include <stdexcept>
#include <thread>

using vantrel::CallOptions;
using vantrel::Device;
using vantrel::ReplyValue;

namespace {

constexpr int kHighestRange = 1;  // 200 mA
const QString kBoardFailure = QStringLiteral("Error communicating with system.");
const QString kNoHolder = QStringLiteral("No device holder detected.");
const QString kManualSeveral = QStringLiteral(
    "With manual pixel switching the stabilised power output measures one pixel at a time.");
const QString kUnguarded = QStringLiteral("Other programs are not kept off the instrument during this run. %1");
const QString kLeftOn = QStringLiteral("The last run on this instrument ended without switching it off: its outputs "
                                       "are switched off first.");
const QString kSwitchOffFailed = QStringLiteral("Outputs could not be switched off: %1");
const QString kNoPower = QStringLiteral("Pixel %1 delivered no power in its sweep: nothing to hold.");
const QString kAboveRange = QStringLiteral("The current of pixel %1 at %2 V is above the largest range: the hold ends.");
const QString kFileFailed = QStringLiteral("The readings of pixel %1 cannot be written to %2 (%3); they are still "
                                           "shown.");
const QString kNoVoc = QStringLiteral("The sweep of pixel %1 did not reach its open-circuit voltage: no tracking.");

void pause(double seconds)
{
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

// A command the instrument does not answer, with the pause a late reply needs.
void send(Device &SMU, const QString &channel, const char *what, const QString &value)
{
    SMU[channel]["set"][what](vantrel::Word(value), CallOptions::noResponse());
    pause(vantrel::kNoReplyPause);
}

// Turns a board helper's false into an exception, so that a failed switching step ends the hold
// before an output is enabled.
void checked(bool sent)
{
    if (!sent)
        throw vantrel::ConnectionError(kBoardFailure);
}

// Works on its own copy of the record. The change is made before RunSettings reads it, so the
// point count includes the way back whatever the caller had set.
SettingsRecord outAndBack(SettingsRecord record)
{
    SettingsSection measurement = record.measurement();
    measurement.set(QStringLiteral("hysteresis"), 1);
    record.setSection(SettingsRecord::kMeasurement, measurement);
    return record;
}

}  // namespace

// A refused record or option does not throw: the reason stays in m_problem, and run() returns it
// as a failure before it takes the lock.
StabilisedPower::StabilisedPower(IVMeasurement &engine, const SettingsRecord &record, const SettingsSection &analysis,
                                 const Options &options)
    : m_engine(engine), m_record(outAndBack(record)), m_options(options)
{
    // An analysis section without keys counts as none given; the conditions then come from the
    // record.
    m_conditions = FiguresOfMerit::conditionsFrom(
        analysis.keys().isEmpty() ? record.section(FileFunctions::kAnalysisSection) : analysis);
    // Seconds since construction on a steady clock, so that a change of the computer's time of day
    // cannot shorten or stretch a hold.
    const auto start = std::chrono::steady_clock::now();
    m_clock.now = [start] {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    };
    // True once the time is reached, false as soon as a stop is seen. The wait is cut into slices
    // of at most kStopSlice, so a long reading interval does not delay a stop. The stop is tested
    // first, so it wins even when the time has already passed.
    m_clock.wait_until = [this](double until) {
        for (;;) {
            if (stopRequested())
                return false;
            const double left = until - m_clock.now();
            if (left <= 0.0)
                return true;
            pause(std::min(left, kStopSlice));
        }
    };
    const RunSettings::From read = RunSettings::from(m_record);
    if (!read.settings) {
        m_problem = read.refusal;
        return;
    }
    m_run = *read.settings;
    // Written as "not above zero", which refuses NaN as well. A track time of zero is allowed and
    // means no tracking.
    if (m_run.switching == RunSettings::kManual && m_run.pixels.size() > 1)
        m_problem = kManualSeveral;
    else if (!(m_options.reading_interval > 0.0) || !(m_options.time_limit > 0.0) || m_options.track_time < 0.0)
        m_problem = QStringLiteral("The hold's time limit and reading interval must be above zero.");
}

StabilisedPower::Outcome StabilisedPower::run(const Callbacks &callbacks)
{
    IVMeasurement::NextCallback next = callbacks.next_callback;
    IVMeasurement::DataCallback data = callbacks.data_callback;
    const RunJournalFeed::Scope journaled = m_journal.wrap(next, data, callbacks.journal_failure_callback);

    Outcome outcome;
    const auto message = [&callbacks](const QString &text) {
        if (callbacks.message_callback)
            callbacks.message_callback(text);
    };
    if (!m_problem.isEmpty()) {
        outcome.failed = true;
        outcome.failure = m_problem;
        return outcome;
    }
    m_engine.useSettings(m_run);
    const QVector<int> pixels = m_run.pixels;
    // Kept until run() returns, through sweeps and holds alike. A busy instrument ends the run
    // here; a lock not held for another reason only gives a message below, and the run goes on.
    const InstrumentLock lock(m_run.address, InstrumentLock::kMeasurement);
    if (lock.busy()) {
        outcome.failed = true;
        outcome.failure = lock.error();
        return outcome;
    }
    // Declared after the lock, so it is destroyed before it.
    const CallerLock under_lock(m_engine, m_run.address);
    if (!lock.held())
        message(kUnguarded.arg(lock.error()));
    if (lock.leftByCrash()) {
        message(kLeftOn);
        QString failure;
        if (!m_engine.trySwitchOff(&failure))
            message(kSwitchOffFailed.arg(failure));
    }

    for (int pixel : pixels) {
        if (stopRequested()) {
            outcome.stopped = true;
            break;
        }
        try {
            // The engine gets one pixel at a time, so that each hold follows directly on its own
            // sweep; m_run keeps the full list.
            RunSettings one_pixel = m_run;
            one_pixel.pixels = {pixel};
            const auto [result, completed] = m_engine.measure(
                one_pixel, {callbacks.message_callback, data, {}, next});
            // Stored before the test for completion, so that the points of a broken-off sweep are
            // kept too.
            if (result.contains(pixel))
                outcome.sweeps.set(pixel, result.value(pixel));
            if (!completed) {
                // A stop, or a link failure the engine has told and switched off after.
                if (stopRequested()) {
                    outcome.stopped = true;
                } else {
                    outcome.failed = true;
                    outcome.failure = QStringLiteral("The sweep of pixel %1 could not be completed.").arg(pixel);
                }
                break;
            }
        } catch (const MeasurementFailure &failure) {
            // This failure brings the points measured so far and the result of switching off,
            // which a general exception does not carry.
            if (failure.partialResult().contains(pixel))
                outcome.sweeps.set(pixel, failure.partialResult().value(pixel));
            outcome.failed = true;
            outcome.failure = failure.message();
            outcome.switch_off_failure = failure.switchOffMessage();
            break;
        } catch (const std::exception &failure) {
            outcome.failed = true;
            outcome.failure = QString::fromUtf8(failure.what());
            break;
        }

        StabilisedPowerFigures figures;
        const PointLists points = outcome.sweeps.value(pixel);
        figures.sweep = StabilisedPowerFigures::ofSweep(points.voltage(), points.primaryCurrent(), points.primaryRead());
        // Without a hold voltage only the hold is skipped: the pixel's figures are still delivered
        // and the run goes on to the next pixel.
        if (!figures.sweep.hold_voltage) {
            message(kNoPower.arg(pixel));
        } else {
            try {
                hold(pixel, figures, callbacks, outcome);
            } catch (const vantrel::Cancelled &) {
                // A cancelled command is a stop and not a failure, so outcome.failed stays unset.
                figures.end = StabilisedPowerFigures::End::Stopped;
            } catch (const std::exception &failure) {
                figures.end = StabilisedPowerFigures::End::Failed;
                outcome.failed = true;
                outcome.failure = QString::fromUtf8(failure.what());
            }
        }
        // Reached by each pixel whose sweep completed, also when its hold failed or was stopped:
        // the figures are filled in place and keep what was found until then.
        outcome.figures.append({pixel, figures});
        if (callbacks.figures_callback)
            callbacks.figures_callback(pixel, figures);
        // A stop that comes after the power has settled still ends the run, while the pixel itself
        // keeps its Settled end.
        if (figures.end == StabilisedPowerFigures::End::Stopped || stopRequested())
            outcome.stopped = true;
        if (outcome.failed || outcome.stopped)
            break;
    }
    outcome.completed = !outcome.failed && !outcome.stopped;
    return outcome;
}

// Holds back any exception until the outputs have been switched off, then passes it on for run()
// to sort into stopped or failed. A failed switch-off is recorded and told, but does not replace
// the first failure.
void StabilisedPower::hold(int pixel, StabilisedPowerFigures &figures, const Callbacks &callbacks, Outcome &outcome)
{
    std::exception_ptr failure;
    try {
        holdAndTrack(pixel, figures, callbacks, outcome);
    } catch (...) {
        failure = std::current_exception();
    }
    // Whatever ended the hold: the outputs go off before anything else.
    QString off_failure;
    if (!m_engine.trySwitchOff(&off_failure)) {
        outcome.switch_off_failure = off_failure;
        if (callbacks.message_callback)
            callbacks.message_callback(kSwitchOffFailed.arg(off_failure));
    }
    if (failure)
        std::rethrow_exception(failure);
}

// Sets the pixel up, holds it while StabilisedPowerRule judges the readings, then tracks if asked.
// It returns with the outputs still on, so it must be called through hold(), which switches them
// off.
void StabilisedPower::holdAndTrack(int pixel, StabilisedPowerFigures &figures, const Callbacks &callbacks,
                                   Outcome &outcome)
{
    const auto message = [&callbacks](const QString &text) {
        if (callbacks.message_callback)
            callbacks.message_callback(text);
    };
    const QString &p = m_run.primary.smu;
    const QString &s = m_run.secondary.smu;
    const double hold_v = *figures.sweep.hold_voltage;
    // With automatic ranging the sweep's short-circuit current chooses the first range, or 0 A
    // when the sweep gave none. measure() moves on from there.
    int range = m_run.primary.auto_range ? CampaignHold::rangeFor(figures.sweep.isc.value_or(0.0)) : m_run.primary.range;

    Device SMU = m_engine.openDevice();
    // As the engine sets a pixel up, with the hold's voltage set before the
    // output goes on: the cell sees no other voltage on the way.
    send(SMU, p, "range", QString::number(range));
    send(SMU, p, "osr", QString::number(m_run.primary.osr));
    send(SMU, s, "range", QString::number(m_engine.secondaryRange()));
    send(SMU, s, "osr", QString::number(m_run.secondary.osr));
    if (m_run.hold_secondary)
        send(SMU, s, "voltage", vantrel::textForm(m_run.second_v));
    // The pixel is chosen while the outputs have not yet been enabled here. With manual switching
    // the board is left alone.
    if (m_run.switching == RunSettings::kAutomatic) {
        if (Pixgatev2::getRiserConnected(SMU) == 0)
            throw vantrel::ConnectionError(kNoHolder);
        checked(Pixgatev2::Initialise(SMU));
        checked(Pixgatev2::Pixel(SMU, pixel, true));
    }
    send(SMU, p, "voltage", vantrel::textForm(hold_v));
    send(SMU, p, "enabled", QStringLiteral("1"));
    if (m_run.hold_secondary)
        send(SMU, s, "enabled", QStringLiteral("1"));

    StabilisedPowerFile file;
    // A file that cannot be opened does not end the hold; deliver() writes only while one is open.
    if (!m_options.save_directory.isEmpty()) {
        if (file.open(m_options.save_directory, m_options.device_name, pixel))
            outcome.written_files << file.path();
        else
            message(kFileFailed.arg(pixel).arg(StabilisedPowerFile::fileName(m_options.device_name, pixel),
                                               file.errorString()));
    }

    // One reading at `set_v`; none above the largest range the run may use.
    const auto measure = [&](double set_v) -> std::optional<Reading> {
        // An empty reading is retried one range higher if ranging is automatic: from range 3 it
        // tries 3, 2 and 1, then gives up without a value. The range reached stays for the
        // readings after it, because it is kept outside this function.
        for (;;) {
            // While tracking, this call is the only way a new voltage gets to the instrument.
            const ReplyValue reply = SMU[p]["oneshot"](set_v);
            if (reply.isTable() && !reply.table().isEmpty() && reply.table().first().size() >= 2) {
                Reading reading;
                reading.pixel = pixel;
                reading.voltage = reply.table().first().at(0);
                reading.current = reply.table().first().at(1);
                // A cell that delivers power has a current of the opposite sign to its voltage:
                // 0.9 V and -0.02 A give 0.018 W.
                reading.power = -reading.voltage * reading.current;
                if (!std::isfinite(reading.voltage) || !std::isfinite(reading.current))
                    return std::nullopt;
                return reading;
            }
            // Neither a table nor an empty reading: another range would not help, so the hold
            // fails.
            if (!IVMeasurement::isEmptyReading(reply))
                throw vantrel::ConversionError(
                    QStringLiteral("Unexpected reply to \"%1 oneshot %2\"").arg(p, vantrel::textForm(set_v)));
            if (!m_run.primary.auto_range || range <= kHighestRange)
                return std::nullopt;
            --range;
            send(SMU, p, "range", QString::number(range));
        }
    };
    // One message per pixel is enough. The flag is tested last, so later writes are still tried.
    bool file_failure_told = false;
    const auto deliver = [&](Reading reading) {
        if (callbacks.reading_callback)
            callbacks.reading_callback(reading);
        if (file.isOpen() && !file.write(reading.time, reading.voltage, reading.current, reading.power)
            && !file_failure_told) {
            file_failure_told = true;
            message(kFileFailed.arg(pixel).arg(QDir::toNativeSeparators(file.path()), file.errorString()));
        }
    };

    // Zero of the time axis for both phases, taken after the setup so that its pauses do not
    // count.
    const double start = m_clock.now();
    StabilisedPowerRule rule(m_options.time_limit);
    double next = start;
    // Set in advance, because every way out of the loop without a verdict is a stop. After an
    // exception run() puts Failed or Stopped here.
    figures.end = StabilisedPowerFigures::End::Stopped;
    while (!stopRequested()) {
        const std::optional<Reading> reading = measure(hold_v);
        // With no reading there is nothing to judge, so the hold fails; the tracking below takes
        // the same case as zero power instead.
        if (!reading)
            throw std::runtime_error(kAboveRange.arg(pixel).arg(vantrel::textForm(hold_v)).toStdString());
        Reading r = *reading;
        r.phase = Phase::Hold;
        r.time = m_clock.now() - start;
        deliver(r);
        const StabilisedPowerRule::Verdict verdict = rule.reading(r.time, r.power);
        if (verdict != StabilisedPowerRule::Verdict::Holding) {
            figures.end = verdict == StabilisedPowerRule::Verdict::Settled ? StabilisedPowerFigures::End::Settled
                                                                            : StabilisedPowerFigures::End::TimeLimit;
            break;
        }
        // Paced from the planned time, so a reading's own length does not add to the interval. At
        // 1 s, a reading of 0.3 s is followed by a wait of 0.7 s. One of 1.4 s is followed by
        // none, and the plan starts again from now instead of catching up in a burst.
        next = std::max(next + m_options.reading_interval, m_clock.now());
        if (!m_clock.wait_until(next))
            break;
    }
    figures.hold_time = rule.elapsed();
    figures.drift = rule.drift();
    // A stopped hold keeps its length and drift but gets no stabilised power. At the time limit
    // the rule is still asked, and the efficiency is worked out only if it gives a power.
    if (figures.end != StabilisedPowerFigures::End::Stopped) {
        figures.stabilised_power = rule.stabilisedPower();
        figures.settling_time = rule.settlingTime();
        if (figures.stabilised_power)
            figures.stabilised_efficiency = StabilisedPowerFigures::efficiency(*figures.stabilised_power, m_conditions);
    }
    if (figures.end == StabilisedPowerFigures::End::Stopped || !(m_options.track_time > 0.0))
        return;
    // The tracker needs this voltage as its bound. Without it the results of the hold stand, and
    // the pixel does not count as failed.
    if (!figures.sweep.voc) {
        message(kNoVoc.arg(pixel));
        return;
    }

    // The tracker from the hold's voltage, on the same time axis.
    const std::unique_ptr<PowerTracker> tracker =
        PowerTracker::create(m_options.tracker, hold_v, *figures.sweep.voc);
    const double track_start = m_clock.now() - start;
    const double track_end = track_start + m_options.track_time;
    // Only the end of the track is averaged, and never more than its second half: of 40 s at most
    // the last 20 s, which leaves out the tracker's first steps.
    const double averaged_from = track_end - std::min(kTrackedWindow, m_options.track_time / 2.0);
    double sum = 0.0;
    int count = 0;
    next = m_clock.now();
    while (!stopRequested()) {
        const double set_v = tracker->voltage();
        const std::optional<Reading> reading = measure(set_v);
        const double t = m_clock.now() - start;
        if (reading) {
            Reading r = *reading;
            r.phase = Phase::Track;
            r.time = t;
            deliver(r);
            tracker->reading(t, r.power);
            if (t >= averaged_from) {
                sum += r.power;
                ++count;
            }
        } else {
            tracker->reading(t, 0.0);  // beyond the range: back towards 0 V
        }
        // Tested after the reading, so that the track closes with one taken at its end or just
        // after.
        if (t >= track_end)
            break;
        next = std::max(next + m_options.reading_interval, m_clock.now());
        // The wait is cut short at the end of the track: with 5 s left and an interval of 20 s it
        // lasts 5 s. track_end counts from the hold's start and the clock does not, hence the sum.
        if (!m_clock.wait_until(std::min(next, start + track_end)))
            break;
    }
    // Stays unset after a stop, or when no reading fell into the averaged part. Readings beyond
    // the range enter neither the sum nor the count.
    if (!stopRequested() && count > 0)
        figures.tracked_power = sum / count;
}
