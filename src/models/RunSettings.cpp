/*
 * Turns a settings record into one checked RunSettings value, or into the text that says why it is
 * refused. from() calls take(), which reads the sections in turn, checks the values and then
 * builds the voltage list. The helpers leave take() by throwing Refused at the first fault, and
 * from() turns that into the refusal text, so a caller tests the result instead of catching.
 */
#include "models/RunSettings.h"

#include "util/RunProgress.h"
#include "vantrel/Constants.h"

#include <cmath>
#include <stdexcept>

namespace {

const QString kRejectZeroIncrement = QStringLiteral("Voltage increment cannot be zero.");
const QString kRejectEqualVoltages = QStringLiteral("Start and end voltage cannot be equal.");

constexpr int kOsrChoices = 9;  // sampling choices 0..8
// A sweep longer than this cannot come from the panels and would only exhaust memory.
constexpr double kMaxPoints = 10'000'000;

// Carries the refusal text up to from(). It has no base class, so a handler for std::exception
// would not catch it.
struct Refused
{
    QString text;
};

template <typename T>
T read(const SettingsRecord &record, const QString &section, const QString &key)
{
    if (!record.contains(section))
        throw Refused{QStringLiteral("Settings have no %1 section.").arg(section)};
    const SettingsSection values = record.section(section);
    if (!values.contains(key))
        throw Refused{QStringLiteral("Settings have no %1.").arg(key)};
    const SettingValue value = values.value(key);
    // A whole number stored as int is accepted where a double is asked for: an end voltage of 1
    // reads as 1.0. The reverse is refused as the wrong kind.
    if constexpr (std::is_same_v<T, double>) {
        if (const int *n = std::get_if<int>(&value))
            return *n;
    }
    if (const T *v = std::get_if<T>(&value))
        return *v;
    throw Refused{QStringLiteral("Setting %1 has the wrong kind.").arg(key)};
}

// Current range setting: 0 automatic (starting at the highest range), 1..5 fixed.
void takeRange(int setting, ChannelSettings &channel)
{
    // Ranges are numbered downwards, so kLowestRange is the largest number accepted.
    if (setting < 0 || setting > ChannelSettings::kLowestRange)
        throw Refused{QStringLiteral("Invalid current range.")};
    channel.auto_range = setting == 0;
    channel.range = channel.auto_range ? ChannelSettings::kHighestRange : setting;
}

int takeOsr(int setting)
{
    // The record counts the choices from 0 and the channel from 1: choice 0 becomes 1, choice 8
    // becomes 9.
    if (setting < 0 || setting >= kOsrChoices)
        throw Refused{QStringLiteral("Invalid sampling rate.")};
    return setting + 1;
}

RunSettings take(const SettingsRecord &r)
{
    RunSettings s;
    s.address = read<QString>(r, "SYSTEM", "address");
    s.port = RunSettings::isSerialAddress(s.address) ? 0 : vantrel::kInstrumentPort;
    // 0 gives the sweep to smu1, any other number to smu2; the secondary takes the one left over,
    // so the channels never share one.
    const bool first_sweeps = read<int>(r, "SYSTEM", "primary_smu_no") == 0;
    s.primary.smu = first_sweeps ? QStringLiteral("smu1") : QStringLiteral("smu2");
    s.secondary.smu = first_sweeps ? QStringLiteral("smu2") : QStringLiteral("smu1");
    // Kept aside, not checked yet: a bad range or sampling rate is to be refused only after the
    // faults of the sweep.
    const int range_setting = read<int>(r, "SYSTEM", "i_range");
    const int osr_setting = read<int>(r, "SYSTEM", "osr");

    s.start_v = read<double>(r, "MEASUREMENT", "start_v");
    s.end_v = read<double>(r, "MEASUREMENT", "end_v");
    s.inc_v = read<double>(r, "MEASUREMENT", "inc_v");
    s.settle_time = read<double>(r, "MEASUREMENT", "settle_time");
    s.hysteresis = read<int>(r, "MEASUREMENT", "hysteresis") != 0;

    s.switching = read<int>(r, "DEVICE", "switching");
    s.pixels = read<IntList>(r, "DEVICE", "pixel_list");

    s.hold_secondary = read<bool>(r, "SECONDARY", "secondary_smu");
    s.second_v = read<double>(r, "SECONDARY", "second_v");
    s.measure_secondary = read<bool>(r, "SECONDARY", "second_i");
    const int second_range_setting = read<int>(r, "SECONDARY", "second_i_range");
    const int second_osr_setting = read<int>(r, "SECONDARY", "second_osr");

    // The order of the checks decides which refusal a record with several
    // faults gets; stored runs and scripts rely on it.
    if (s.inc_v == 0.0)
        throw Refused{kRejectZeroIncrement};
    if (s.start_v == s.end_v)
        throw Refused{kRejectEqualVoltages};
    // NaN compares unequal to everything and so passes the two tests above. It has to be stopped
    // here, because a NaN count would also pass the limit below.
    if (!std::isfinite(s.start_v) || !std::isfinite(s.end_v) || !std::isfinite(s.inc_v)
        || !std::isfinite(s.second_v) || std::isnan(s.settle_time))
        throw Refused{QStringLiteral("Invalid sweep settings.")};
    // Tested before the list takes its memory: 0 V to 1 V by 1e-8 V would ask for about 100
    // million points.
    if (std::fabs(1.0 + (s.end_v - s.start_v) / s.inc_v) > kMaxPoints)
        throw Refused{QStringLiteral("Voltage increment is too small.")};
    takeRange(range_setting, s.primary);
    takeRange(second_range_setting, s.secondary);
    s.primary.osr = takeOsr(osr_setting);
    s.secondary.osr = takeOsr(second_osr_setting);
    if (s.address.isEmpty())
        throw Refused{QStringLiteral("No instrument address.")};

    // Needs the checks above: voltageList() divides by the increment and casts the count to an
    // integer.
    s.voltages = RunSettings::voltageList(s.start_v, s.end_v, s.inc_v);
    // Where the data goes is not the engine's concern: a record without it still runs.
    if (r.contains(QStringLiteral("SAVING"))) {
        const SettingsSection saving = r.section(QStringLiteral("SAVING"));
        if (saving.contains(QStringLiteral("save_directory")))
            s.save_folder = saving.toText(QStringLiteral("save_directory"));
        if (saving.contains(QStringLiteral("device_name")))
            s.label = saving.toText(QStringLiteral("device_name"));
    }
    return s;
}

}  // namespace

RunSettings::From RunSettings::from(const SettingsRecord &record)
{
    try {
        return From{take(record), QString()};
    } catch (const Refused &refused) {
        return From{std::nullopt, refused.text};
    }
}

bool RunSettings::isSerialAddress(const QString &address)
{
    // Windows port names; on Linux and macOS a serial port is a device path.
    return address.contains(QStringLiteral("COM")) || address.startsWith(QLatin1Char('/'));
}

int RunSettings::pointsPerPixel() const
{
    // The list holds the way out only; the flag adds the way back.
    return RunProgress::pointsPerPixel(voltages.size(), hysteresis);
}

QVector<double> RunSettings::voltageList(double start, double end, double inc)
{
    // 1 V to 0 V by 0.1 is taken as -0.1 and counts 11 points; without the turn it would count 9.
    if ((start < end && inc < 0) || (start > end && inc > 0))
        inc = -inc;
    const double count = std::fabs(1.0 + (end - start) / inc);
    // The fraction is dropped and the points are spread anew over the whole span: 0 to 1 by 0.3
    // counts 4.33, so 4 points 1/3 V apart. An increment longer than the span leaves the start
    // alone.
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
        // For a span so small that the spacing underflows to zero, the ratio is taken first;
        // otherwise these points would all fall on the start.
        out << (step == 0.0 ? kk / div * delta : kk * step) + start;
    }
    out << end;
    return out;
}
