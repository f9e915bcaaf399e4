/*
 * Runs current-voltage sweeps over a list of pixels on a two-channel instrument. measureRunner()
 * stores and checks the settings, takes the instrument's lock, then connects, ranges and sweeps
 * one pixel after another. runSteps() takes each voltage through measureIV() and then lets the
 * ranging methods choose the range for the next. i_range and second_i_range carry the ranges from
 * step to step, and m_current_points holds the sweep under way so that a failure can still hand it
 * over. Another thread reaches a run through setStop() and setSwitchClicked().
 */
#include "models/IVMeasurement.h"

#include "util/InstrumentLock.h"
#include "util/Pixgatev2.h"
#include "vantrel/Constants.h"
#include "vantrel/Device.h"
#include "vantrel/Errors.h"

#include <chrono>
#include <cmath>
#include <stdexcept>
#include <thread>
#include <variant>

using vantrel::CallOptions;
using vantrel::Device;
using vantrel::ReplyValue;

namespace {

const QString kRejectZeroIncrement = QStringLiteral("Voltage increment cannot be zero.");
const QString kRejectEqualVoltages = QStringLiteral("Start and end voltage cannot be equal.");
const QString kSerialFailure = QStringLiteral("Error communicating with system.");
const QString kNoHolder = QStringLiteral("No device holder detected.");
const QString kCompliance = QStringLiteral("Current compliance reached.");
const QString kSecondaryUnread = QStringLiteral("Secondary current could not be read at %1 of pixel %2: recorded as 0 A.");
const QString kSwitchOffFailed = QStringLiteral("Outputs could not be switched off: %1");
const QString kUnguarded = QStringLiteral("Other programs are not kept off the instrument during this run. %1");
const QString kLeftOn = QStringLiteral("The last run on this instrument ended without switching it off: its outputs "
                                       "are switched off first.");

constexpr int kHighestRange = 1;   // 200 mA
constexpr int kLowestRange = 5;    // 20 uA
constexpr int kOsrChoices = 9;     // sampling choices 0..8
// Length in seconds of one sleep while a step settles, which is also how often a stop is looked
// for there.
constexpr double kSettleSlice = 0.001;
constexpr double kInitialiseSettle = 1.0;  // outputs on, before the first reading
// A sweep longer than this cannot come from the panels and would only exhaust memory.
constexpr double kMaxPoints = 10'000'000;

void pause(double seconds)
{
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

// A command the instrument does not answer; over USB a late reply would be
// read as the reply to the next command, hence the pause after it.
template <typename... Args>
void sendSetting(Device &SMU, const QString &ch, const char *what, Args &&...args)
{
    SMU[ch]["set"][what](std::forward<Args>(args)..., CallOptions::noResponse());
    pause(vantrel::kNoReplyPause);
}

QString describe(const ReplyValue &reply)
{
    // Plain text: whoever shows it escapes it for its display.
    return reply.isText() ? QStringLiteral("\"%1\"").arg(reply.text()) : reply.describe();
}

// A "oneshot" reading: voltage and current from the first row, or none when
// the current is above the range (the instrument sends "[]").
struct Oneshot
{
    bool has_row = false;
    double voltage = 0.0;
    double current = 0.0;
};

// `lenient`: a reply in any other form counts as no reading instead of failing.
Oneshot oneshot(Device &SMU, const QString &ch, double set_v, bool lenient = false)
{
    const ReplyValue reply = SMU[ch]["oneshot"](set_v);
    Oneshot out;
    // The current is the second value of the first row, so a row with a single value is no
    // reading; unless lenient, it ends in the ConversionError below.
    if (reply.isTable() && !reply.table().isEmpty() && reply.table().first().size() >= 2) {
        out.has_row = true;
        out.voltage = reply.table().first().at(0);
        out.current = reply.table().first().at(1);
        return out;
    }
    if (lenient || IVMeasurement::isEmptyReading(reply))
        return out;
    throw vantrel::ConversionError(QStringLiteral("Unexpected reply to \"%1 oneshot %2\": %3")
                                       .arg(ch, vantrel::textForm(set_v), describe(reply)));
}

// "measurei": the first element of the list; none for any other reply.
std::optional<double> measureCurrent(Device &SMU, const QString &ch)
{
    // A bare number or the first cell of a table is accepted too. Text, or an empty list or table,
    // gives none, which automatic ranging takes as a current above the range.
    const ReplyValue reply = SMU[ch]["measurei"]();
    if (reply.isList() && !reply.list().isEmpty())
        return reply.list().first();
    if (reply.isNumber())
        return reply.number();
    if (reply.isTable() && !reply.table().isEmpty() && !reply.table().first().isEmpty())
        return reply.table().first().first();
    return std::nullopt;
}

// The error flag is set only by the exact reply "true" and one NUL.
bool errorFlag(Device &SMU, const QString &ch)
{
    static const QString kSet = QStringLiteral("true") + QChar(0);
    const ReplyValue reply = SMU[ch]["get"]["error"]();
    return reply.isText() && reply.text() == kSet;
}

bool isSerialAddress(const QString &address)
{
    // Windows port names; on Linux and macOS a serial port is a device path.
    return address.contains(QStringLiteral("COM")) || address.startsWith(QLatin1Char('/'));
}

template <typename T>
T read(const SettingsRecord &record, const QString &section, const QString &key)
{
    if (!record.contains(section))
        throw std::invalid_argument(QStringLiteral("Settings have no %1 section.").arg(section).toStdString());
    const SettingsSection values = record.section(section);
    if (!values.contains(key))
        throw std::invalid_argument(QStringLiteral("Settings have no %1.").arg(key).toStdString());
    const SettingValue value = values.value(key);
    // A whole number may stand where a real is asked for: a start_v stored as the int 1 reads as
    // 1.0. The other way round is refused as the wrong kind.
    if constexpr (std::is_same_v<T, double>) {
        if (const int *n = std::get_if<int>(&value))
            return *n;
    }
    if (const T *v = std::get_if<T>(&value))
        return *v;
    throw std::invalid_argument(QStringLiteral("Setting %1 has the wrong kind.").arg(key).toStdString());
}

// Current range setting: 0 automatic (starting at the highest range), 1..5 fixed.
void takeRange(int setting, bool &automatic, int &range)
{
    if (setting < 0 || setting > kLowestRange)
        throw std::invalid_argument(QStringLiteral("Invalid current range.").toStdString());
    // Setting 0 gives automatic ranging that starts at range 1; setting 3 gives range 3, kept for
    // the whole run.
    automatic = setting == 0;
    range = automatic ? kHighestRange : setting;
}

int takeOsr(int setting)
{
    if (setting < 0 || setting >= kOsrChoices)
        throw std::invalid_argument(QStringLiteral("Invalid sampling rate.").toStdString());
    // The choices count from 0 and the instrument's settings from 1: choice 5 is sent as 6.
    return setting + 1;
}

QString failureText(const std::exception &e)
{
    return QString::fromUtf8(e.what());
}

}  // namespace

// Both tables are in amperes and indexed by range number. Range n is left upwards above
// limit_i_up[n] and entered from n - 1 below limit_i_down[n]. The gap between them keeps the range
// from flipping: 12 mA stays on range 2, being under 15 mA, and stays on range 1 as well, being
// over 10 mA. Index 0 stands for having gone past the highest range.
const double IVMeasurement::limit_i_up[6] = {0.22, 0.22, 0.015, 0.0015, 0.00015, 1.5e-05};
const double IVMeasurement::limit_i_down[6] = {0.1, 0.1, 0.01, 0.001, 0.0001, 1e-05};

IVMeasurement::IVMeasurement(QObject *parent)
    : QObject(parent)
{
}

IVMeasurement::~IVMeasurement() = default;

Device IVMeasurement::openDevice()
{
    Device device = openSwitchOffDevice();
    using Clock = std::chrono::steady_clock;
    // The clock starts at the first check that finds stop set, and the wait is cancelled only
    // kStopGrace seconds later, which leaves time for a reply already on its way. `seen` lives in
    // the lambda, so each Device counts its own grace.
    device.setCancelCheck([this, seen = std::optional<Clock::time_point>()]() mutable {
        if (!stop)
            return false;
        if (!seen)
            seen = Clock::now();
        return std::chrono::duration<double>(Clock::now() - *seen).count() >= kStopGrace;
    });
    return device;
}

// Leaves out the cancel check, so that switching off can wait for the instrument even though stop
// is already set. If opening throws, m_connected keeps its value, and switchOffIfUsed() goes by
// that.
Device IVMeasurement::openSwitchOffDevice()
{
    Device device = device_factory ? device_factory(address, port) : Device(address, port);
    m_connected = true;
    return device;
}

// Decides by the kind of reply: a table without a first value, an empty list and blank text are
// empty readings, which oneshot() reports as having no row. A number is never empty.
bool IVMeasurement::isEmptyReading(const ReplyValue &reply)
{
    switch (reply.kind()) {
    case ReplyValue::Kind::Table:
        return reply.table().isEmpty() || reply.table().first().isEmpty();
    case ReplyValue::Kind::List:
        return reply.list().isEmpty();
    case ReplyValue::Kind::Text:
        return reply.text().trimmed().isEmpty();
    default:
        return false;
    }
}

QVector<double> IVMeasurement::voltageList(double start, double end, double inc)
{
    // Turns the increment to point from start to end, so that 1 to 0 by 0.1 runs downwards. An
    // increment of 0 must be refused beforehand, as updateSettings() does.
    if ((start < end && inc < 0) || (start > end && inc > 0))
        inc = -inc;
    // The count is cut to a whole number and the points are then spread evenly, so the spacing can
    // differ from inc: 0 to 1 by 0.3 gives 4.33, hence 4 points about 0.333 apart that still end
    // at 1.
    const double count = std::fabs(1.0 + (end - start) / inc);
    const long long n = count >= 1.0 ? static_cast<long long>(count) : 1;
    if (n == 1)
        return {start};

    // Evenly spread: point k is k times the spacing plus the start, the last
    // exactly the end (0 to 1 by 0.1 gives 0.30000000000000004 as the fourth).
    const double delta = end - start;
    const double div = static_cast<double>(n - 1);
    const double step = delta / div;
    QVector<double> out;
    out.reserve(static_cast<int>(n));
    for (long long k = 0; k < n - 1; ++k) {
        const double kk = static_cast<double>(k);
        // Should the spacing underflow to 0, the fraction of the way is formed first and then
        // scaled by delta, so the points need not all fall on the start.
        out << (step == 0.0 ? kk / div * delta : kk * step) + start;
    }
    out << end;
    return out;
}

// Copies most settings into the members as it reads them and checks them afterwards, so after a
// throw the members can be a mix of old and new values; measureRunner() gives up the run in that
// case. When it returns at all, it returns false.
bool IVMeasurement::updateSettings(const SettingsRecord &settings_dict)
{
    const auto &r = settings_dict;
    address = read<QString>(r, "SYSTEM", "address");
    port = isSerialAddress(address) ? 0 : vantrel::kInstrumentPort;
    // Setting 0 makes smu1 the sweeping channel and any other number smu2; the secondary is the
    // one that is left.
    const bool first_sweeps = read<int>(r, "SYSTEM", "primary_smu_no") == 0;
    primary_smu_no = first_sweeps ? QStringLiteral("smu1") : QStringLiteral("smu2");
    secondary_smu_no = first_sweeps ? QStringLiteral("smu2") : QStringLiteral("smu1");
    const int range_setting = read<int>(r, "SYSTEM", "i_range");
    const int osr_setting = read<int>(r, "SYSTEM", "osr");

    start_v = read<double>(r, "MEASUREMENT", "start_v");
    end_v = read<double>(r, "MEASUREMENT", "end_v");
    inc_v = read<double>(r, "MEASUREMENT", "inc_v");
    settle_time = read<double>(r, "MEASUREMENT", "settle_time");
    hysteresis = read<int>(r, "MEASUREMENT", "hysteresis");

    switching = read<int>(r, "DEVICE", "switching");
    pixel_list = read<IntList>(r, "DEVICE", "pixel_list");

    use_secondary = read<bool>(r, "SECONDARY", "secondary_smu");
    second_v = read<double>(r, "SECONDARY", "second_v");
    plot_secondary = read<bool>(r, "SECONDARY", "second_i");
    const int second_range_setting = read<int>(r, "SECONDARY", "second_i_range");
    const int second_osr_setting = read<int>(r, "SECONDARY", "second_osr");

    // The checks from here on come before voltageList(), which divides by inc_v and reserves
    // memory for the number of points.
    if (inc_v == 0.0)
        throw std::invalid_argument(kRejectZeroIncrement.toStdString());
    if (start_v == end_v)
        throw std::invalid_argument(kRejectEqualVoltages.toStdString());
    // NaN gets past the two comparisons above, since it equals nothing, and is caught here.
    if (!std::isfinite(start_v) || !std::isfinite(end_v) || !std::isfinite(inc_v)
        || !std::isfinite(second_v) || std::isnan(settle_time))
        throw std::invalid_argument("Invalid sweep settings.");
    if (std::fabs(1.0 + (end_v - start_v) / inc_v) > kMaxPoints)
        throw std::invalid_argument("Voltage increment is too small.");
    takeRange(range_setting, auto_range, i_range);
    takeRange(second_range_setting, second_auto_range, second_i_range);
    osr = takeOsr(osr_setting);
    second_osr = takeOsr(second_osr_setting);
    if (address.isEmpty())
        throw std::invalid_argument("No instrument address.");

    volt_list = voltageList(start_v, end_v, inc_v);
    return false;
}

// For use from another thread during a run. The flag is looked at before each step and while a
// step settles, the notification wakes waitForSwitch(), and the cancel check set in openDevice()
// ends a wait for a reply.
void IVMeasurement::setStop()
{
    stop = true;
    {
        // Taking the lock orders the flag before a waiter's next check.
        std::lock_guard<std::mutex> lock(m_wait_mutex);
    }
    m_wait.notify_all();
}

// measureRunner() does not clear the flag, and sets it itself when it refuses the settings or
// finds the instrument busy. Without this call, a run after a stop ends before its first pixel is
// measured.
void IVMeasurement::clearStop()
{
    stop = false;
}

// Keeps the lock's key for the address, the form measureRunner() compares with. An empty address
// ends the arrangement, and the next run takes its own lock again.
void IVMeasurement::setCallerLock(const QString &address)
{
    m_caller_lock = address.isEmpty() ? QString() : InstrumentLock::key(address);
}

void IVMeasurement::setSwitchClicked()
{
    switch_clicked = true;
    {
        std::lock_guard<std::mutex> lock(m_wait_mutex);
    }
    m_wait.notify_all();
}

// Blocks without a time limit until a click or a stop. When both are set the stop wins, so the
// caller switches off instead of going on.
bool IVMeasurement::waitForSwitch()
{
    std::unique_lock<std::mutex> lock(m_wait_mutex);
    m_wait.wait(lock, [this] { return switch_clicked.load() || stop.load(); });
    return !stop.load();
}

// Returns the points by pixel, and whether the whole list was run without a stop. Refused settings
// and a busy instrument throw before anything is sent. An error during a sweep throws
// MeasurementFailure, which carries the points taken so far. A stop, a missing holder or a serial
// failure while a pixel is being connected returns the result so far with false.
std::pair<ResultRecord, bool> IVMeasurement::measureRunner(const SettingsRecord &set_dict,
                                                           MessageCallback message_callback,
                                                           DataCallback data_callback,
                                                           SwitchCallback switch_callback,
                                                           NextCallback next_callback)
{
    try {
        updateSettings(set_dict);
    } catch (...) {
        stop = true;
        throw;
    }
    // Held until the run has switched off: a second run, a search or a riser
    // lookup, here or in another program, does not touch the instrument.
    // Under a caller's lock the caller has seen to all of that.
    const bool under_caller_lock = !m_caller_lock.isEmpty() && InstrumentLock::key(address) == m_caller_lock;
    InstrumentLock lock;
    if (!under_caller_lock) {
        lock = InstrumentLock(address, InstrumentLock::kMeasurement);
        if (lock.busy()) {
            stop = true;
            throw InstrumentBusy(lock.error());
        }
    }
    // Every run starts as not connected, so that a failure before the first successful open does
    // not lead to attempts at switching off an instrument this run never reached.
    m_connected = false;

    const auto message = [&](const QString &text) {
        if (message_callback)
            message_callback(text);
    };
    if (!under_caller_lock && !lock.held())
        message(kUnguarded.arg(lock.error()));
    // A run that crashed may have left an output on: off at 0 V before the
    // board connects a pixel to it.
    bool switch_off_first = lock.leftByCrash();
    if (switch_off_first)
        message(kLeftOn);
    ResultRecord result;
    bool primary_compliance = false;
    bool secondary_compliance = false;
    int sweeping_pixel = 0;  // the pixel whose sweep is under way, 0 between sweeps
    // Somebody is asked to switch only when switching is 1 and there are several pixels; a single
    // pixel is taken as already connected.
    const bool prompt = switching == 1 && pixel_list.size() > 1;

    try {
        for (int pixel : pixel_list) {
            if (stop) {
                switchOff();
                return {result, false};
            }
            if (next_callback)
                next_callback(QString::number(pixel));
            if (prompt) {
                // Cleared before the callback and not after it: an earlier click must not count
                // for this pixel, but one made while the callback runs must.
                switch_clicked = false;
                if (switch_callback)
                    switch_callback(pixel);
                if (!waitForSwitch()) {
                    switchOff();
                    return {result, false};
                }
            }

            try {
                // The exchange clears the flag as it reads it, so this happens once, ahead of the
                // first pixel's connection.
                if (std::exchange(switch_off_first, false))
                    switchOff();
                initialiseDevice(pixel);
            } catch (const vantrel::SerialError &) {
                message(kSerialFailure);
                // The port failed part way: an output may already be on.
                QString failure;
                if (!switchOffIfUsed(&failure))
                    message(kSwitchOffFailed.arg(failure));
                return {result, false};
            } catch (const vantrel::ConnectionError &e) {
                message(failureText(e));
                // A missing holder arrives here with the instrument already open. If switchOff()
                // throws, the outer handler takes over and the run ends as a MeasurementFailure.
                if (m_connected)
                    switchOff();
                return {result, false};
            }

            // A fixed range starts every pixel clear of the last one's compliance.
            primary_compliance = auto_range && resetRange();
            if (plot_secondary && second_auto_range)
                secondary_compliance = resetRangeSecondary();
            // Compliance is reported but does not end the run: the sweep goes ahead, and steps
            // above the range are recorded as unread.
            if (primary_compliance || secondary_compliance)
                message(kCompliance);

            message(QStringLiteral("Measuring pixel %1").arg(pixel));
            // Stays non-zero until the points are filed in the result, which tells the handlers
            // below that m_current_points belongs to this pixel and still has to be saved.
            sweeping_pixel = pixel;
            const SweepResult sweep = sweepVoltage(data_callback);
            result.set(pixel, sweep.points);
            sweeping_pixel = 0;
            primary_compliance = sweep.primary_compliance;
            secondary_compliance = sweep.secondary_compliance;
            if (primary_compliance || secondary_compliance)
                message(kCompliance);
            if (sweep.secondary_unread > 0)
                message(kSecondaryUnread
                            .arg(sweep.secondary_unread == 1 ? QStringLiteral("1 point")
                                                             : QStringLiteral("%1 points").arg(sweep.secondary_unread))
                            .arg(pixel));
        }
        // A finished sweep has already switched off in sweepVoltage(). This call also covers a
        // last sweep that was cut short by a stop.
        switchOff();
    } catch (const vantrel::Cancelled &) {
        // A stop ended a wait for a reply: the run stops as at any stop.
        if (sweeping_pixel != 0)
            result.set(sweeping_pixel, m_current_points);
        QString failure;
        if (!switchOffIfUsed(&failure))
            message(kSwitchOffFailed.arg(failure));
        return {result, false};
    } catch (const std::exception &e) {
        // Keep what was measured, and try not to leave the outputs on.
        ResultRecord partial = result;
        if (sweeping_pixel != 0)
            partial.set(sweeping_pixel, m_current_points);
        // A failed attempt travels with the failure: the caller reports both.
        const MeasurementFailure::Kind kind = MeasurementFailure::kindOf(e);
        // Stays empty when switching off worked or nothing had been opened, so a text in it means
        // that the outputs may still be on.
        QString failure;
        switchOffIfUsed(&failure);
        throw MeasurementFailure(failureText(e), partial, failure, kind);
    }
    // A stop during the last pixel comes through here too, so reaching the end of the loop does
    // not by itself mean that the list is complete.
    return {result, !stop};
}

bool IVMeasurement::switchOffIfUsed(QString *failure)
{
    failure->clear();
    // Nothing can have been switched on without a connection.
    if (!m_connected)
        return true;
    return trySwitchOff(failure);
}

// Calls switchOff() up to kSwitchOffAttempts times, opening the device anew each time and pausing
// between attempts but not after the last. `failure` must not be null; it is empty on success and
// otherwise holds the error of the last attempt.
bool IVMeasurement::trySwitchOff(QString *failure)
{
    failure->clear();
    for (int attempt = 1; attempt <= kSwitchOffAttempts; ++attempt) {
        try {
            switchOff();
            failure->clear();
            return true;
        } catch (const std::exception &e) {
            *failure = failureText(e);
        }
        if (attempt < kSwitchOffAttempts)
            pause(kSwitchOffRetryPause);
    }
    return false;
}

// The order matters: ranges and sampling are set and the board connects the pixel before this
// method enables an output. The pause at the end gives the outputs time to settle before the first
// reading.
void IVMeasurement::initialiseDevice(int pixel)
{
    Device SMU = openDevice();
    sendSetting(SMU, primary_smu_no, "range", i_range);
    sendSetting(SMU, primary_smu_no, "osr", osr);
    sendSetting(SMU, secondary_smu_no, "range", second_i_range);
    sendSetting(SMU, secondary_smu_no, "osr", second_osr);
    if (use_secondary)
        SMU[secondary_smu_no]["set"]["voltage"](second_v, CallOptions::noResponse());
    if (switching == 0) {
        // Checked only when the board does the switching, and before it is told to connect a
        // pixel. The error is caught in measureRunner(), which shows its text and ends the run.
        if (Pixgatev2::getRiserConnected(SMU) == 0)
            throw vantrel::ConnectionError(kNoHolder);
        Pixgatev2::Initialise(SMU);
        Pixgatev2::Pixel(SMU, pixel, true);
    }
    sendSetting(SMU, primary_smu_no, "enabled", 1);
    if (use_secondary)
        SMU[secondary_smu_no]["set"]["enabled"](1, CallOptions::noResponse());
    pause(kInitialiseSettle);
}

// Both outputs are disabled first, then set to 0 V, and the board is initialised last, when
// nothing drives the pixels. It opens a Device of its own and so does not depend on one that may
// have failed in the middle of a step.
void IVMeasurement::switchOff()
{
    Device SMU = openSwitchOffDevice();
    sendSetting(SMU, primary_smu_no, "enabled", false);
    sendSetting(SMU, secondary_smu_no, "enabled", false);
    sendSetting(SMU, primary_smu_no, "voltage", 0);
    sendSetting(SMU, secondary_smu_no, "voltage", 0);
    if (switching == 0)
        Pixgatev2::Initialise(SMU);
}

// Runs through volt_list, with hysteresis also back again, and then switches off. A stopped sweep
// returns the points it has with the outputs still on, and measureRunner() switches them off.
IVMeasurement::SweepResult IVMeasurement::sweepVoltage(const DataCallback &data_callback)
{
    SweepResult result;
    // The points go into a member and not a local, so that they outlive an exception thrown in the
    // middle of the sweep.
    m_current_points = PointLists(plot_secondary);
    bool finished = runSteps(volt_list, data_callback, result);
    if (finished && hysteresis != 0) {
        // Back to the start; the turning point is measured once.
        QVector<double> back(volt_list.crbegin() + 1, volt_list.crend());
        // With a volt_list of 0, 0.5 and 1 the way back is 0.5 and 0.
        finished = runSteps(back, data_callback, result);
    }
    result.points = m_current_points;
    if (finished)
        switchOff();
    return result;
}

// Returns false when a stop ended it and true when all voltages were taken. Each step is measured,
// recorded and reported before the range is adjusted, so a change of range applies to the next
// step.
bool IVMeasurement::runSteps(const QVector<double> &voltages, const DataCallback &data_callback,
                             SweepResult &result)
{
    for (double set_v : voltages) {
        if (stop)
            return false;
        const StepRecord step = measureIV(set_v);
        // Never measured: recording it would invent a point.
        if (step.stopped)
            return false;
        m_current_points.append(step.voltage, step.primary_current, step.secondary_current, step.primary_read,
                                step.secondary_read);
        // A step without a primary reading is not counted: above the range, measureIV() returns
        // before it asks for the secondary current.
        if (plot_secondary && step.primary_read && !step.secondary_read)
            ++result.secondary_unread;
        if (data_callback)
            data_callback(m_current_points);
        // With automatic ranging the flag follows the latest step, so a sweep that recovers ends
        // without it. On a fixed range it stays set once any step has set it.
        if (auto_range)
            result.primary_compliance = autoRange(step.primary_current);
        else if (step.compliance)
            result.primary_compliance = true;  // a fixed range has no next step to recover it
        if (plot_secondary && second_auto_range)
            result.secondary_compliance = autoRangeSecondary(step.secondary_current);
    }
    return true;
}

// Sets the voltage, looks for a range that can read it, waits the settle time and reads again. The
// current from setVoltage() serves only the choice of range; the one recorded is taken after
// settling.
IVMeasurement::StepRecord IVMeasurement::measureIV(double set_v)
{
    // The set voltage with 0 A and no reading: what a step above the range records.
    StepRecord untouched{set_v, 0.0, 0.0};
    untouched.primary_read = false;
    untouched.secondary_read = false;
    untouched.compliance = true;
    Device SMU = openDevice();
    const auto [current, compliance] = setVoltage(SMU, set_v);
    if (compliance)
        return untouched;
    const bool over = checkCompliance(SMU, set_v, current);

    const auto started = std::chrono::steady_clock::now();
    double elapsed = 0.0;
    // The elapsed time is measured and not added up from the slices, because a sleep can last
    // longer than asked for.
    while (elapsed < settle_time) {
        pause(kSettleSlice);
        elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        if (stop) {
            StepRecord stopped;
            stopped.stopped = true;
            return stopped;
        }
        if (over)
            return untouched;
    }

    StepRecord step{set_v, 0.0, 0.0};
    // The voltage recorded is the one the instrument reports; set_v is kept only when there is no
    // row.
    const Oneshot reading = oneshot(SMU, primary_smu_no, set_v);
    if (reading.has_row) {
        step.voltage = reading.voltage;
        step.primary_current = reading.current;
    } else {
        step.primary_read = false;
        step.compliance = true;
    }
    if (plot_secondary) {
        const std::optional<double> secondary = measureSecondary(SMU);
        step.secondary_current = secondary.value_or(0.0);
        step.secondary_read = secondary.has_value();
    }
    return step;
}

// Repeats the same voltage, one range higher each time, until a reading comes back. Returns its
// current with false, or 0 A with true when the range is fixed or no higher one is left.
std::pair<double, bool> IVMeasurement::setVoltage(Device &SMU, double set_v)
{
    for (;;) {
        const Oneshot reading = oneshot(SMU, primary_smu_no, set_v);
        if (reading.has_row)
            return {reading.current, false};
        if (!auto_range || changeRangeUp(SMU))
            return {0.0, true};
    }
}

// Moves up until the reading fits the range, and returns true when no range is left. For example,
// 18 mA on range 2 is over 15 mA, so range 1 is set and the voltage read again; there 18 mA is
// under 220 mA and the loop ends. A fixed range is not judged here.
bool IVMeasurement::checkCompliance(Device &SMU, double set_v, double current)
{
    if (!auto_range)
        return false;
    bool compliance = false;
    std::optional<double> reading = current;
    // No reading at all means the current is above the range.
    while (!reading || *reading >= limit_i_up[i_range]) {
        compliance = changeRangeUp(SMU);
        if (compliance || stop)
            break;
        const Oneshot again = oneshot(SMU, primary_smu_no, set_v);
        reading = again.has_row ? std::optional<double>(again.current) : std::nullopt;
    }
    return compliance;
}

// A lower number is a larger range. Returns true when none is left: from 1 the index goes to 0,
// which is not sent from here and only marks that the 200 mA range was exceeded, and at 0 it
// stays. The limit tables have an entry for 0, so lookups remain valid.
bool IVMeasurement::changeRangeUp(Device &SMU)
{
    if (i_range == 0)
        return true;
    i_range -= 1;
    if (i_range == 0)
        return true;
    setRange(SMU, primary_smu_no, i_range);
    return false;
}

// The result is false in every case: the command has no reply to judge by.
bool IVMeasurement::setRange(Device &SMU, const QString &smu_no, int range)
{
    sendSetting(SMU, smu_no, "range", range);
    return false;
}

// Chooses the range for the next step, at most one away from the present one, and returns true
// when no higher range is left. With 5 mA on range 1 the current is under limit_i_down[2], 10 mA,
// so range 2 is set. From index 0, a current under 100 mA brings range 1 back.
bool IVMeasurement::autoRange(double current)
{
    Device SMU = openDevice();
    const bool error = errorFlag(SMU, primary_smu_no);
    if (std::fabs(current) > limit_i_up[i_range] || error)
        return changeRangeUp(SMU);
    // The lowest range must be ruled out first, since at range 5 the index i_range + 1 would lie
    // past the end of the table.
    if (i_range != kLowestRange && std::fabs(current) < limit_i_down[i_range + 1]) {
        i_range += 1;
        setRange(SMU, primary_smu_no, i_range);
    }
    return false;
}

// Finds the range for the start voltage by stepping down from the highest; true means compliance.
// With 0.5 mA, being under 10 mA leads to range 2 and being under 1 mA to range 3, where it stays
// because it is not under 0.1 mA.
bool IVMeasurement::resetRange()
{
    i_range = kHighestRange;
    std::optional<double> current;
    {
        Device SMU = openDevice();
        setRange(SMU, primary_smu_no, i_range);
        // Read leniently: while the range is being looked for, a reply of unexpected form counts
        // as no reading and does not end the run.
        const Oneshot reading = oneshot(SMU, primary_smu_no, start_v, true);
        if (reading.has_row)
            current = reading.current;
        if (errorFlag(SMU, primary_smu_no))
            return true;
    }
    // A missing reading means the start voltage drives more current than the
    // range holds: go up until it reads, or until no range is left.
    bool moved_up = false;
    for (;;) {
        if (!current) {
            Device SMU = openDevice();
            if (changeRangeUp(SMU))
                return true;
            const Oneshot reading = oneshot(SMU, primary_smu_no, start_v, true);
            if (reading.has_row)
                current = reading.current;
            moved_up = true;
            continue;
        }
        // After a move up the search is over; otherwise it could step back down to the range that
        // had just failed to give a reading.
        if (moved_up || i_range == kLowestRange || !(std::fabs(*current) < limit_i_down[i_range + 1]))
            return false;
        if (autoRange(*current))
            return true;
        Device SMU = openDevice();
        const Oneshot reading = oneshot(SMU, primary_smu_no, start_v, true);
        current = reading.has_row ? std::optional<double>(reading.current) : std::nullopt;
    }
}

// Returns the last reading even when the ranges run out: 0.15 A on range 1 is over the 0.1 A
// limit, the index goes to 0, and the loop ends with 0.15 A kept. On a fixed range there is a
// single attempt, and none means that it could not be read.
std::optional<double> IVMeasurement::measureSecondary(Device &SMU)
{
    std::optional<double> current = measureCurrent(SMU, secondary_smu_no);
    if (second_auto_range) {
        // Inside a step the half-scale value already moves the range up.
        while (!current || *current >= limit_i_down[second_i_range]) {
            if (changeRangeUpSecondary(SMU) || stop)
                break;
            current = measureCurrent(SMU, secondary_smu_no);
        }
    }
    return current;
}

// Follows the rules of changeRangeUp() for the secondary channel, with index 0 again marking that
// the highest range was passed.
bool IVMeasurement::changeRangeUpSecondary(Device &SMU)
{
    if (second_i_range == 0)
        return true;
    second_i_range -= 1;
    if (second_i_range == 0)
        return true;
    setRange(SMU, secondary_smu_no, second_i_range);
    return false;
}

// The counterpart of autoRange(), working on the secondary's own range and error flag with the
// same limits. It too moves by one range at most per call.
bool IVMeasurement::autoRangeSecondary(double current)
{
    Device SMU = openDevice();
    const bool error = errorFlag(SMU, secondary_smu_no);
    if (std::fabs(current) > limit_i_up[second_i_range] || error)
        return changeRangeUpSecondary(SMU);
    if (second_i_range != kLowestRange && std::fabs(current) < limit_i_down[second_i_range + 1]) {
        second_i_range += 1;
        setRange(SMU, secondary_smu_no, second_i_range);
    }
    return false;
}

// The counterpart of resetRange(), except that measurei is given no voltage: the current is read
// at whatever the channel is set to, which is second_v when initialiseDevice() has set it.
bool IVMeasurement::resetRangeSecondary()
{
    second_i_range = kHighestRange;
    std::optional<double> current;
    {
        Device SMU = openDevice();
        setRange(SMU, secondary_smu_no, second_i_range);
        current = measureCurrent(SMU, secondary_smu_no);
        // The flag is asked for between two readings. The search below starts from the second one,
        // which replaces the first.
        if (errorFlag(SMU, secondary_smu_no))
            return true;
        current = measureCurrent(SMU, secondary_smu_no);
    }
    bool moved_up = false;
    for (;;) {
        if (!current) {
            Device SMU = openDevice();
            if (changeRangeUpSecondary(SMU))
                return true;
            current = measureCurrent(SMU, secondary_smu_no);
            moved_up = true;
            continue;
        }
        // The same end conditions as in resetRange(): a secondary current of 50 mA stays on range
        // 1, for instance, as it is not under the 10 mA needed to enter range 2.
        if (moved_up || second_i_range == kLowestRange
            || !(std::fabs(*current) < limit_i_down[second_i_range + 1]))
            return false;
        if (autoRangeSecondary(*current))
            return true;
        Device SMU = openDevice();
        current = measureCurrent(SMU, secondary_smu_no);
    }
}
