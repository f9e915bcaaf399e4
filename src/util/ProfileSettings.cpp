#include "util/ProfileSettings.h"

#include <QDir>

#include <algorithm>

namespace ProfileSettings {

namespace {

// The boxes of the panels: choices, ranges and decimals.
constexpr int kSmuChoices = 2;        // "SMU 1", "SMU 2"
constexpr int kRangeChoices = 6;      // "Autorange", "200 mA" .. "20 μA"
constexpr int kOsrChoices = 9;        // "128" .. "32768"
constexpr int kSwitchingChoices = 2;  // "Automated", "Manual"
constexpr int kAutomated = 0;
constexpr int kPixelBoxes = 12;
constexpr int kMinPixelCount = 1;
constexpr int kMaxPixelCount = 200;
constexpr double kVoltLimit = 10.5;
constexpr int kVoltDecimals = 2;
constexpr int kIncrementDecimals = 3;
constexpr double kSettleMaximum = 100.0;
constexpr int kSettleDecimals = 3;

// Defaults for keys a profile does not hold.
constexpr int kAbsentSmu = 0;
constexpr int kAbsentRange = 0;
constexpr int kAbsentOsr = 5;
constexpr double kAbsentStart = 0.0;
constexpr double kAbsentEnd = 1.0;
constexpr double kAbsentIncrement = 0.01;
constexpr double kAbsentSettle = 0.0;
constexpr double kAbsentSecondVoltage = 0.0;
constexpr int kAbsentAutoSave = 1;
const char kAbsentDeviceName[] = "Device 1";

// With "Measure Current" Off the second channel's boxes go to "200 mA" and "4096".
constexpr int kSecondaryOffRange = 1;
constexpr int kSecondaryOffOsr = 5;

std::optional<int> integer(const StoredSection &stored, const char *key, int absent)
{
    const auto it = stored.constFind(QLatin1String(key));
    if (it == stored.constEnd())
        return absent;
    return SettingsText::readInteger(*it);
}

std::optional<int> requiredInteger(const StoredSection &stored, const char *key)
{
    const auto it = stored.constFind(QLatin1String(key));
    if (it == stored.constEnd())
        return std::nullopt;
    return SettingsText::readInteger(*it);
}

std::optional<double> decimal(const StoredSection &stored, const char *key, double absent)
{
    const auto it = stored.constFind(QLatin1String(key));
    if (it == stored.constEnd())
        return absent;
    return SettingsText::readDecimal(*it);
}

// A stored index outside a box's list selects the nearest entry.
int boxIndex(int index, int choices)
{
    return std::clamp(index, 0, choices - 1);
}

QString homeFolder()
{
    return QDir::toNativeSeparators(QDir::homePath());
}

}  // namespace

double spinValue(double value, double minimum, double maximum, int decimals)
{
    // The spin box rounds through its own text form, then bounds the result.
    const double rounded = QString::number(value, 'f', decimals).toDouble();
    return std::clamp(rounded, minimum, maximum);
}

std::optional<SettingsSection> systemSection(const StoredSection &stored)
{
    const auto smu = integer(stored, "primary_smu_no", kAbsentSmu);
    if (!smu)
        return std::nullopt;
    const auto range = integer(stored, "i_range", kAbsentRange);
    if (!range)
        return std::nullopt;
    const auto osr = integer(stored, "osr", kAbsentOsr);
    if (!osr)
        return std::nullopt;

    SettingsSection section;
    section.set(QStringLiteral("address"), QString());
    section.set(QStringLiteral("primary_smu_no"), boxIndex(*smu, kSmuChoices));
    section.set(QStringLiteral("i_range"), boxIndex(*range, kRangeChoices));
    section.set(QStringLiteral("osr"), boxIndex(*osr, kOsrChoices));
    return section;
}

std::optional<SettingsSection> measurementSection(const StoredSection &stored)
{
    const struct
    {
        const char *key;
        double absent;
        double minimum;
        double maximum;
        int decimals;
    } reals[] = {
        {"start_v", kAbsentStart, -kVoltLimit, kVoltLimit, kVoltDecimals},
        {"end_v", kAbsentEnd, -kVoltLimit, kVoltLimit, kVoltDecimals},
        {"inc_v", kAbsentIncrement, -kVoltLimit, kVoltLimit, kIncrementDecimals},
        {"settle_time", kAbsentSettle, 0.0, kSettleMaximum, kSettleDecimals},
    };
    SettingsSection section;
    for (const auto &field : reals) {
        const auto value = decimal(stored, field.key, field.absent);
        if (!value)
            return std::nullopt;
        section.set(QLatin1String(field.key), spinValue(*value, field.minimum, field.maximum, field.decimals));
    }
    const auto hysteresis = requiredInteger(stored, "hysteresis");
    if (!hysteresis)
        return std::nullopt;
    section.set(QStringLiteral("hysteresis"), *hysteresis != 0 ? 1 : 0);
    return section;
}

std::optional<SettingsSection> secondarySection(const StoredSection &stored)
{
    const bool source_on = SettingsText::readOnUnlessFalse(stored, QStringLiteral("secondary_smu"));
    const auto volt = decimal(stored, "second_v", kAbsentSecondVoltage);
    if (!volt)
        return std::nullopt;
    const bool measure_on = SettingsText::readOnUnlessFalse(stored, QStringLiteral("second_i"));
    const auto range = integer(stored, "second_i_range", kAbsentRange);
    if (!range)
        return std::nullopt;
    const auto osr = integer(stored, "second_osr", kAbsentOsr);
    if (!osr)
        return std::nullopt;

    SettingsSection section;
    section.set(QStringLiteral("secondary_smu"), source_on);
    section.set(QStringLiteral("second_v"), spinValue(*volt, -kVoltLimit, kVoltLimit, kVoltDecimals));
    section.set(QStringLiteral("second_i"), measure_on);
    section.set(QStringLiteral("second_i_range"), measure_on ? boxIndex(*range, kRangeChoices) : kSecondaryOffRange);
    section.set(QStringLiteral("second_osr"), measure_on ? boxIndex(*osr, kOsrChoices) : kSecondaryOffOsr);
    return section;
}

std::optional<SettingsSection> deviceSection(const StoredSection &stored)
{
    const auto switching = requiredInteger(stored, "switching");
    if (!switching)
        return std::nullopt;
    const auto it = stored.constFind(QStringLiteral("pixel_list"));
    if (it == stored.constEnd())
        return std::nullopt;
    const auto pixels = SettingsText::readIntegerList(*it);
    if (!pixels)
        return std::nullopt;

    const int index = boxIndex(*switching, kSwitchingChoices);
    IntList pixel_list;
    if (index == kAutomated) {
        // The ticked boxes, in box order.
        for (int n = 1; n <= kPixelBoxes; ++n) {
            if (pixels->contains(n))
                pixel_list << n;
        }
    } else {
        const int count = std::clamp(pixels->size(), kMinPixelCount, kMaxPixelCount);
        for (int n = 1; n <= count; ++n)
            pixel_list << n;
    }
    SettingsSection section;
    section.set(QStringLiteral("switching"), index);
    section.set(QStringLiteral("pixel_list"), pixel_list);
    return section;
}

std::optional<SettingsSection> savingSection(const StoredSection &stored)
{
    const auto auto_save = integer(stored, "auto_save", kAbsentAutoSave);
    if (!auto_save)
        return std::nullopt;
    SettingsSection section;
    section.set(QStringLiteral("auto_save"), *auto_save != 0 ? 1 : 0);
    section.set(QStringLiteral("save_directory"), stored.value(QStringLiteral("save_directory"), homeFolder()));
    section.set(QStringLiteral("device_name"),
                stored.value(QStringLiteral("device_name"), QString::fromLatin1(kAbsentDeviceName)));
    return section;
}

Conversion toSettingsRecord(const StoredProfile &profile)
{
    using Reader = std::optional<SettingsSection> (*)(const StoredSection &);
    const struct
    {
        const char *name;
        Reader read;
    } steps[] = {
        {"SYSTEM", &systemSection},
        {"MEASUREMENT", &measurementSection},
        {"DEVICE", &deviceSection},
        {"SECONDARY", &secondarySection},
        {"SAVING", &savingSection},
    };

    QMap<QString, SettingsSection> sections;
    Conversion out;
    for (const auto &step : steps) {
        const QString name = QLatin1String(step.name);
        const auto stored = profile.constFind(name);
        const auto section = stored == profile.constEnd() ? std::nullopt : step.read(*stored);
        if (!section) {
            out.failed_section = name;
            return out;
        }
        sections.insert(name, *section);
    }
    SettingsRecord record;
    for (const QString &name : SettingsRecord::sectionOrder())
        record.setSection(name, sections.value(name));
    out.record = record;
    return out;
}

QString storedAddress(const StoredProfile &profile)
{
    return profile.value(QStringLiteral("SYSTEM")).value(QStringLiteral("address"));
}

}  // namespace ProfileSettings
