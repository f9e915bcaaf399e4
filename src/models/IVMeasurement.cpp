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

const QString kSerialFailure = QStringLiteral("Error communicating with system.");
const QString kNoHolder = QStringLiteral("No device holder detected.");
const QString kCompliance = QStringLiteral("Current compliance reached.");
const QString kSecondaryUnread = QStringLiteral("Secondary current could not be read at %1 of pixel %2: recorded as 0 A.");
const QString kSwitchOffFailed = QStringLiteral("Outputs could not be switched off: %1");
const QString kUnguarded = QStringLiteral("Other programs are not kept off the instrument during this run. %1");
const QString kLeftOn = QStringLiteral("The last run on this instrument ended without switching it off: its outputs "
                                       "are switched off first.");

constexpr int kHighestRange = ChannelSettings::kHighestRange;
constexpr int kLowestRange = ChannelSettings::kLowestRange;
constexpr double kSettleSlice = 0.001;
constexpr double kInitialiseSettle = 1.0;  // outputs on, before the first reading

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

QString failureText(const std::exception &e)
{
    return QString::fromUtf8(e.what());
}

}  // namespace


const double IVMeasurement::limit_i_up[6] = {0.22, 0.22, 0.015, 0.0015, 0.00015, 1.5e-05};
const double IVMeasurement::limit_i_down[6] = {0.1, 0.1, 0.01, 0.001, 0.0001, 1e-05};

IVMeasurement::IVMeasurement(QObject *parent)
    : QObject(parent)
{
    m_primary.read_at_start = [this](Device &SMU) -> std::optional<double> {
        const Oneshot reading = oneshot(SMU, m_settings.primary.smu, m_settings.start_v, true);
        return reading.has_row ? std::optional<double>(reading.current) : std::nullopt;
    };
    m_secondary.read_at_start = [this](Device &SMU) { return measureCurrent(SMU, m_settings.secondary.smu); };
    m_secondary.reread_after_flag = true;
    useSettings(m_settings);
}

IVMeasurement::~IVMeasurement() = default;

void IVMeasurement::useSettings(const RunSettings &settings)
{
    m_settings = settings;
    m_primary.channel = &m_settings.primary;
    m_primary.range = m_settings.primary.range;
    m_secondary.channel = &m_settings.secondary;
    m_secondary.range = m_settings.secondary.range;
}

Device IVMeasurement::openDevice()
{
    Device device = openSwitchOffDevice();
    using Clock = std::chrono::steady_clock;
    device.setCancelCheck([this, seen = std::optional<Clock::time_point>()]() mutable {
        if (!m_stop)
            return false;
        if (!seen)
            seen = Clock::now();
        return std::chrono::duration<double>(Clock::now() - *seen).count() >= kStopGrace;
    });
    return device;
}

Device IVMeasurement::openSwitchOffDevice()
{
    Device device = m_device_factory ? m_device_factory(m_settings.address, m_settings.port)
                                     : Device(m_settings.address, m_settings.port);
    m_connected = true;
    return device;
}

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

void IVMeasurement::setStop()
{
    m_stop = true;
    {
        // Taking the lock orders the flag before a waiter's next check.
        std::lock_guard<std::mutex> lock(m_wait_mutex);
    }
    m_wait.notify_all();
}

void IVMeasurement::clearStop()
{
    m_stop = false;
}

void IVMeasurement::setCallerLock(const QString &address, bool left_by_crash)
{
    m_caller_lock = address.isEmpty() ? QString() : InstrumentLock::key(address);
    m_caller_left_by_crash = !address.isEmpty() && left_by_crash;
}

void IVMeasurement::setSwitchClicked()
{
    m_switch_clicked = true;
    {
        std::lock_guard<std::mutex> lock(m_wait_mutex);
    }
    m_wait.notify_all();
}

bool IVMeasurement::waitForSwitch()
{
    std::unique_lock<std::mutex> lock(m_wait_mutex);
    m_wait.wait(lock, [this] { return m_switch_clicked.load() || m_stop.load(); });
    return !m_stop.load();
}

std::pair<ResultRecord, bool> IVMeasurement::measureRunner(const SettingsRecord &set_dict,
                                                           MessageCallback message_callback,
                                                           DataCallback data_callback,
                                                           SwitchCallback switch_callback,
                                                           NextCallback next_callback)
{
    const RunSettings::From read = RunSettings::from(set_dict);
    if (!read.settings) {
        m_stop = true;
        throw std::invalid_argument(read.refusal.toStdString());
    }
    return measure(*read.settings, Callbacks{std::move(message_callback), std::move(data_callback),
                                             std::move(switch_callback), std::move(next_callback)});
}

std::pair<ResultRecord, bool> IVMeasurement::measure(const RunSettings &settings, const Callbacks &callbacks)
{
    useSettings(settings);
    const RunSettings &s = m_settings;
    // Held until the run has switched off: a second run, a search or a riser
    // lookup, here or in another program, does not touch the instrument.
    // Under a caller's lock the caller has seen to all of that.
    const bool under_caller_lock = !m_caller_lock.isEmpty() && InstrumentLock::key(s.address) == m_caller_lock;
    InstrumentLock lock;
    if (!under_caller_lock) {
        lock = InstrumentLock(s.address, InstrumentLock::kMeasurement);
        if (lock.busy()) {
            m_stop = true;
            throw InstrumentBusy(lock.error());
        }
    }
    m_connected = false;

    const auto message = [&](const QString &text) {
        if (callbacks.message_callback)
            callbacks.message_callback(text);
    };
    if (!under_caller_lock && !lock.held())
        message(kUnguarded.arg(lock.error()));
    // A run that crashed may have left an output on: off at 0 V before the
    // board connects a pixel to it.
    bool switch_off_first = under_caller_lock ? m_caller_left_by_crash : lock.leftByCrash();
    if (switch_off_first)
        message(kLeftOn);
    ResultRecord result;
    bool primary_compliance = false;
    bool secondary_compliance = false;
    int sweeping_pixel = 0;  // the pixel whose sweep is under way, 0 between sweeps
    const bool prompt = s.switching == RunSettings::kManual && s.pixels.size() > 1;

    try {
        for (int pixel : s.pixels) {
            if (m_stop) {
                switchOff();
                return {result, false};
            }
            if (callbacks.next_callback)
                callbacks.next_callback(QString::number(pixel));
            if (prompt) {
                m_switch_clicked = false;
                if (callbacks.switch_callback)
                    callbacks.switch_callback(pixel);
                if (!waitForSwitch()) {
                    switchOff();
                    return {result, false};
                }
            }

            try {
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
                if (m_connected)
                    switchOff();
                return {result, false};
            }

            // A fixed range starts every pixel clear of the last one's compliance.
            primary_compliance = s.primary.auto_range && resetRange(m_primary);
            if (s.measure_secondary && s.secondary.auto_range)
                secondary_compliance = resetRange(m_secondary);
            if (primary_compliance || secondary_compliance)
                message(kCompliance);

            message(QStringLiteral("Measuring pixel %1").arg(pixel));
            sweeping_pixel = pixel;
            const SweepResult sweep = sweepVoltage(callbacks.data_callback);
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
        QString failure;
        switchOffIfUsed(&failure);
        throw MeasurementFailure(failureText(e), partial, failure, kind);
    }
    return {result, !m_stop};
}

bool IVMeasurement::switchOffIfUsed(QString *failure)
{
    failure->clear();
    // Nothing can have been switched on without a connection.
    if (!m_connected)
        return true;
    return trySwitchOff(failure);
}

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

void IVMeasurement::initialiseDevice(int pixel)
{
    const RunSettings &s = m_settings;
    Device SMU = openDevice();
    sendSetting(SMU, s.primary.smu, "range", m_primary.range);
    sendSetting(SMU, s.primary.smu, "osr", s.primary.osr);
    sendSetting(SMU, s.secondary.smu, "range", m_secondary.range);
    sendSetting(SMU, s.secondary.smu, "osr", s.secondary.osr);
    if (s.hold_secondary)
        SMU[s.secondary.smu]["set"]["voltage"](s.second_v, CallOptions::noResponse());
    if (s.switching == RunSettings::kAutomatic) {
        if (Pixgatev2::getRiserConnected(SMU) == 0)
            throw vantrel::ConnectionError(kNoHolder);
        Pixgatev2::Initialise(SMU);
        Pixgatev2::Pixel(SMU, pixel, true);
    }
    sendSetting(SMU, s.primary.smu, "enabled", 1);
    if (s.hold_secondary)
        SMU[s.secondary.smu]["set"]["enabled"](1, CallOptions::noResponse());
    pause(kInitialiseSettle);
}

void IVMeasurement::switchOff()
{
    const RunSettings &s = m_settings;
    Device SMU = openSwitchOffDevice();
    sendSetting(SMU, s.primary.smu, "enabled", false);
    sendSetting(SMU, s.secondary.smu, "enabled", false);
    sendSetting(SMU, s.primary.smu, "voltage", 0);
    sendSetting(SMU, s.secondary.smu, "voltage", 0);
    if (s.switching == RunSettings::kAutomatic)
        Pixgatev2::Initialise(SMU);
}

IVMeasurement::SweepResult IVMeasurement::sweepVoltage(const DataCallback &data_callback)
{
    SweepResult result;
    m_current_points = PointLists(m_settings.measure_secondary);
    bool finished = runSteps(m_settings.voltages, data_callback, result);
    if (finished && m_settings.hysteresis) {
        // Back to the start; the turning point is measured once.
        QVector<double> back(m_settings.voltages.crbegin() + 1, m_settings.voltages.crend());
        finished = runSteps(back, data_callback, result);
    }
    result.points = m_current_points;
    if (finished)
        switchOff();
    return result;
}

bool IVMeasurement::runSteps(const QVector<double> &voltages, const DataCallback &data_callback,
                             SweepResult &result)
{
    const RunSettings &s = m_settings;
    for (double set_v : voltages) {
        if (m_stop)
            return false;
        const StepRecord step = measureIV(set_v);
        // Never measured: recording it would invent a point.
        if (step.stopped)
            return false;
        m_current_points.append(step.voltage, step.primary_current, step.secondary_current, step.primary_read,
                                step.secondary_read);
        if (s.measure_secondary && step.primary_read && !step.secondary_read)
            ++result.secondary_unread;
        if (data_callback)
            data_callback(m_current_points);
        if (s.primary.auto_range)
            result.primary_compliance = autoRange(m_primary, step.primary_current);
        else if (step.compliance)
            result.primary_compliance = true;  // a fixed range has no next step to recover it
        if (s.measure_secondary && s.secondary.auto_range)
            result.secondary_compliance = autoRange(m_secondary, step.secondary_current);
    }
    return true;
}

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
    while (elapsed < m_settings.settle_time) {
        pause(kSettleSlice);
        elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        if (m_stop) {
            StepRecord stopped;
            stopped.stopped = true;
            return stopped;
        }
        if (over)
            return untouched;
    }

    StepRecord step{set_v, 0.0, 0.0};
    const Oneshot reading = oneshot(SMU, m_settings.primary.smu, set_v);
    if (reading.has_row) {
        step.voltage = reading.voltage;
        step.primary_current = reading.current;
    } else {
        step.primary_read = false;
        step.compliance = true;
    }
    if (m_settings.measure_secondary) {
        const std::optional<double> secondary = measureSecondary(SMU);
        step.secondary_current = secondary.value_or(0.0);
        step.secondary_read = secondary.has_value();
    }
    return step;
}

std::pair<double, bool> IVMeasurement::setVoltage(Device &SMU, double set_v)
{
    for (;;) {
        const Oneshot reading = oneshot(SMU, m_settings.primary.smu, set_v);
        if (reading.has_row)
            return {reading.current, false};
        if (!m_settings.primary.auto_range || changeRangeUp(SMU, m_primary))
            return {0.0, true};
    }
}

bool IVMeasurement::checkCompliance(Device &SMU, double set_v, double current)
{
    if (!m_settings.primary.auto_range)
        return false;
    bool compliance = false;
    std::optional<double> reading = current;
    // No reading at all means the current is above the range.
    while (!reading || *reading >= limit_i_up[m_primary.range]) {
        compliance = changeRangeUp(SMU, m_primary);
        if (compliance || m_stop)
            break;
        const Oneshot again = oneshot(SMU, m_settings.primary.smu, set_v);
        reading = again.has_row ? std::optional<double>(again.current) : std::nullopt;
    }
    return compliance;
}

std::optional<double> IVMeasurement::measureSecondary(Device &SMU)
{
    const QString &smu = m_settings.secondary.smu;
    std::optional<double> current = measureCurrent(SMU, smu);
    if (m_settings.secondary.auto_range) {
        // Inside a step the half-scale value already moves the range up.
        while (!current || *current >= limit_i_down[m_secondary.range]) {
            if (changeRangeUp(SMU, m_secondary) || m_stop)
                break;
            current = measureCurrent(SMU, smu);
        }
    }
    return current;
}

bool IVMeasurement::changeRangeUp(Device &SMU, Ranging &ranging)
{
    if (ranging.range == 0)
        return true;
    ranging.range -= 1;
    if (ranging.range == 0)
        return true;
    setRange(SMU, ranging.channel->smu, ranging.range);
    return false;
}

void IVMeasurement::setRange(Device &SMU, const QString &smu_no, int range)
{
    sendSetting(SMU, smu_no, "range", range);
}

bool IVMeasurement::autoRange(Ranging &ranging, double current)
{
    Device SMU = openDevice();
    const bool error = errorFlag(SMU, ranging.channel->smu);
    if (std::fabs(current) > limit_i_up[ranging.range] || error)
        return changeRangeUp(SMU, ranging);
    if (ranging.range != kLowestRange && std::fabs(current) < limit_i_down[ranging.range + 1]) {
        ranging.range += 1;
        setRange(SMU, ranging.channel->smu, ranging.range);
    }
    return false;
}

bool IVMeasurement::resetRange(Ranging &ranging)
{
    ranging.range = kHighestRange;
    std::optional<double> current;
    {
        Device SMU = openDevice();
        setRange(SMU, ranging.channel->smu, ranging.range);
        current = ranging.read_at_start(SMU);
        if (errorFlag(SMU, ranging.channel->smu))
            return true;
        if (ranging.reread_after_flag)
            current = ranging.read_at_start(SMU);
    }
    // A missing reading means the start voltage drives more current than the
    // range holds: go up until it reads, or until no range is left.
    bool moved_up = false;
    for (;;) {
        if (!current) {
            Device SMU = openDevice();
            if (changeRangeUp(SMU, ranging))
                return true;
            current = ranging.read_at_start(SMU);
            moved_up = true;
            continue;
        }
        if (moved_up || ranging.range == kLowestRange || !(std::fabs(*current) < limit_i_down[ranging.range + 1]))
            return false;
        if (autoRange(ranging, *current))
            return true;
        Device SMU = openDevice();
        current = ranging.read_at_start(SMU);
    }
}
