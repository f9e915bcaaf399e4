/*
 * Converts the text of a stored profile into typed settings sections and gathers them into one
 * record. toSettingsRecord runs the five section readers in a fixed order and stops at the first
 * that yields nullopt. The readers rest on small helpers that supply defaults, hold values to the
 * limits of the boxes and append a line to the shared `changes` list for values they alter.
 * measuredPixels and storedAddress stand apart: the first works out the pixels to run from a list,
 * the second fetches the address that the record leaves empty.
 */
#include "util/ProfileSettings.h"

#include "util/PanelLimits.h"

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
using namespace PanelLimits;

// Defaults for keys a profile does not hold.
constexpr int kAbsentSmu = 0;
constexpr int kAbsentRange = 0;
// Item i of the oversampling box reads 2^(i+7), so 5 is "4096", the entry that box starts at.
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

// Only a missing key takes the default. A key whose text cannot be read as an integer gives
// nullopt, and that fails the caller's whole section.
std::optional<int> integer(const StoredSection &stored, const char *key, int absent)
{
    const auto it = stored.constFind(QLatin1String(key));
    if (it == stored.constEnd())
        return absent;
    return SettingsText::readInteger(*it);
}

// Unlike integer(), a missing key is a failure here, the same as unreadable text.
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
    // With the 6 range entries, 9 becomes 5 and -2 becomes 0. There must be at least one choice,
    // since std::clamp needs its lower bound not to exceed its upper one.
    return std::clamp(index, 0, choices - 1);
}

void note(QStringList *changes, const QString &section, const char *key, const QString &stored,
          const QString &used, const QString &why)
{
    // The texts are filled in by a single arg() call, so a stored text that itself contains "%1"
    // is not substituted again.
    if (changes)
        *changes << QStringLiteral("%1 %2 = %3 is taken as %4 (%5).")
                        .arg(section, QLatin1String(key), stored.trimmed(), used, why);
}

// A box index read from the section (or its default), noted when it is not
// one of the box's entries.
std::optional<int> boxChoice(const StoredSection &stored, const char *key, int absent, int choices,
                             const QString &section, QStringList *changes)
{
    const auto index = integer(stored, key, absent);
    if (!index)
        return std::nullopt;
    const int used = boxIndex(*index, choices);
    // The defaults passed in lie inside their lists, so a difference arises only for a key that is
    // stored, and stored.value finds its text.
    if (used != *index)
        note(changes, section, key, stored.value(QLatin1String(key)), QString::number(used),
             QStringLiteral("the choices are 0 to %1").arg(choices - 1));
    return used;
}

// An On/Off key: only the exact text False is Off; any other stored text but
// True is noted.
bool onOff(const StoredSection &stored, const char *key, const QString &section, QStringList *changes)
{
    const QString name = QLatin1String(key);
    const bool on = SettingsText::readOnUnlessFalse(stored, name);
    // A missing key is left out of the notes, and the test of `on` keeps out False, which is taken
    // as written.
    if (stored.contains(name) && stored.value(name) != QLatin1String("True") && on)
        note(changes, section, key, stored.value(name), settingText(true), QStringLiteral("only False is Off"));
    return on;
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
    // Bounding comes last because rounding can step over the limit: with two decimals and a
    // maximum of 10.5, 10.506 rounds to 10.51 and is then held to 10.5.
    return std::clamp(rounded, minimum, maximum);
}

namespace {

// A real as its spin box holds it, noted when that is not the stored value.
std::optional<double> spinChoice(const StoredSection &stored, const char *key, double absent, double minimum,
                                 double maximum, int decimals, const QString &section, QStringList *changes)
{
    const auto value = decimal(stored, key, absent);
    if (!value)
        return std::nullopt;
    const double used = spinValue(*value, minimum, maximum, decimals);
    // An exact comparison is enough: 0.25 at two decimals becomes the text "0.25" and reads back
    // as the same double, so nothing is noted.
    if (used != *value) {
        // The range is named first when both reasons apply: 10.504 lies above 10.5 and also has
        // too many decimals, and is reported as out of range.
        const QString why = *value < minimum || *value > maximum
                                ? QStringLiteral("the range is %1 to %2").arg(settingText(minimum), settingText(maximum))
                                : QStringLiteral("rounded to %1 decimals").arg(decimals);
        note(changes, section, key, stored.value(QLatin1String(key)), settingText(used), why);
    }
    return used;
}

}  // namespace

std::optional<SettingsSection> systemSection(const StoredSection &stored, QStringList *changes)
{
    const QString name = QStringLiteral("SYSTEM");
    // The keys are read in this order, which is also the order of their lines in `changes`. Lines
    // already added stay there when a later key fails the section.
    const auto smu = boxChoice(stored, "primary_smu_no", kAbsentSmu, kSmuChoices, name, changes);
    if (!smu)
        return std::nullopt;
    const auto range = boxChoice(stored, "i_range", kAbsentRange, kRangeChoices, name, changes);
    if (!range)
        return std::nullopt;
    const auto osr = boxChoice(stored, "osr", kAbsentOsr, kOsrChoices, name, changes);
    if (!osr)
        return std::nullopt;

    SettingsSection section;
    // The key is set, but empty, whatever the profile holds; a caller that needs the stored
    // address takes it from storedAddress.
    section.set(QStringLiteral("address"), QString());
    section.set(QStringLiteral("primary_smu_no"), *smu);
    section.set(QStringLiteral("i_range"), *range);
    section.set(QStringLiteral("osr"), *osr);
    return section;
}

std::optional<SettingsSection> measurementSection(const StoredSection &stored, QStringList *changes)
{
    // One row per real, read in this order. The increment keeps three decimals, so 0.012 stays
    // 0.012 as inc_v but becomes 0.01 as start_v.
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
        const auto value = spinChoice(stored, field.key, field.absent, field.minimum, field.maximum, field.decimals,
                                      QStringLiteral("MEASUREMENT"), changes);
        if (!value)
            return std::nullopt;
        section.set(QLatin1String(field.key), *value);
    }
    // The four reals have defaults, but hysteresis must be stored. Any number other than 0 is
    // recorded as 1, without a line in `changes`.
    const auto hysteresis = requiredInteger(stored, "hysteresis");
    if (!hysteresis)
        return std::nullopt;
    section.set(QStringLiteral("hysteresis"), *hysteresis != 0 ? 1 : 0);
    return section;
}

std::optional<SettingsSection> secondarySection(const StoredSection &stored, QStringList *changes)
{
    const QString name = QStringLiteral("SECONDARY");
    const bool source_on = onOff(stored, "secondary_smu", name, changes);
    const auto volt = spinChoice(stored, "second_v", kAbsentSecondVoltage, -kVoltLimit, kVoltLimit, kVoltDecimals,
                                 name, changes);
    if (!volt)
        return std::nullopt;
    const bool measure_on = onOff(stored, "second_i", name, changes);
    // With "Measure Current" Off the boxes are reset and their values unused:
    // nothing to name.
    QStringList *box_changes = measure_on ? changes : nullptr;
    // Both texts are read even with measuring Off, so one that is not a whole number still fails
    // the section although its value would be replaced below.
    const auto range = boxChoice(stored, "second_i_range", kAbsentRange, kRangeChoices, name, box_changes);
    if (!range)
        return std::nullopt;
    const auto osr = boxChoice(stored, "second_osr", kAbsentOsr, kOsrChoices, name, box_changes);
    if (!osr)
        return std::nullopt;

    SettingsSection section;
    section.set(QStringLiteral("secondary_smu"), source_on);
    section.set(QStringLiteral("second_v"), *volt);
    section.set(QStringLiteral("second_i"), measure_on);
    section.set(QStringLiteral("second_i_range"), measure_on ? *range : kSecondaryOffRange);
    section.set(QStringLiteral("second_osr"), measure_on ? *osr : kSecondaryOffOsr);
    return section;
}

std::optional<SettingsSection> deviceSection(const StoredSection &stored, QStringList *changes)
{
    // This test makes the key required: without it boxChoice would take a missing key as 0, the
    // automated mode.
    if (!stored.contains(QStringLiteral("switching")))
        return std::nullopt;
    const auto switching =
        boxChoice(stored, "switching", 0, kSwitchingChoices, QStringLiteral("DEVICE"), changes);
    if (!switching)
        return std::nullopt;
    const auto it = stored.constFind(QStringLiteral("pixel_list"));
    if (it == stored.constEnd())
        return std::nullopt;
    const auto pixels = SettingsText::readIntegerList(*it);
    if (!pixels)
        return std::nullopt;

    const int index = *switching;
    IntList pixel_list;
    // Automated mode keeps the box numbers found in the list, so 5, 3, 3, 14 becomes 3, 5; the
    // result is empty when none matches.
    if (index == kAutomated) {
        // The ticked boxes, in box order.
        for (int n = 1; n <= kPixelBoxes; ++n) {
            if (pixels->contains(n))
                pixel_list << n;
        }
    } else {
        // By hand only the number of stored entries matters, not their values: four entries give
        // pixels 1 to 4, and an empty list still gives pixel 1. Repeated entries count here,
        // whereas measuredPixels counts different pixels.
        const int count = std::clamp(pixels->size(), kMinPixelCount, kMaxPixelCount);
        for (int n = 1; n <= count; ++n)
            pixel_list << n;
    }
    SettingsSection section;
    section.set(QStringLiteral("switching"), index);
    section.set(QStringLiteral("pixel_list"), pixel_list);
    return section;
}

std::optional<SettingsSection> savingSection(const StoredSection &stored, QStringList *)
{
    // Any number other than 0 is recorded as 1.
    const auto auto_save = integer(stored, "auto_save", kAbsentAutoSave);
    if (!auto_save)
        return std::nullopt;
    SettingsSection section;
    section.set(QStringLiteral("auto_save"), *auto_save != 0 ? 1 : 0);
    // The fallback applies only when the key is missing; a stored empty text is kept as it is. The
    // same holds for the device name.
    section.set(QStringLiteral("save_directory"), stored.value(QStringLiteral("save_directory"), homeFolder()));
    section.set(QStringLiteral("device_name"),
                stored.value(QStringLiteral("device_name"), QString::fromLatin1(kAbsentDeviceName)));
    return section;
}

Conversion toSettingsRecord(const StoredProfile &profile)
{
    using Reader = std::optional<SettingsSection> (*)(const StoredSection &, QStringList *);
    // The order decides how the lines in `changes` follow each other and which section is reported
    // when several would fail.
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
        // A missing section counts as a failure and is not filled with defaults, even where the
        // reader has a default for each of its keys.
        const auto section = stored == profile.constEnd() ? std::nullopt : step.read(*stored, &out.changes);
        if (!section) {
            // The record stays unset on this path, while `changes` keeps the lines gathered up to
            // here.
            out.failed_section = name;
            return out;
        }
        sections.insert(name, *section);
    }
    SettingsRecord record;
    // The sections were read in the panels' order; they go into the record in the order that
    // SettingsRecord gives.
    for (const QString &name : SettingsRecord::sectionOrder())
        record.setSection(name, sections.value(name));
    out.record = record;
    return out;
}

Pixels measuredPixels(const IntList &stored, int switching)
{
    // Any value other than 0 is treated as switching by hand.
    const bool automated = switching == kAutomated;
    const int highest = automated ? kPixelBoxes : kMaxPixelCount;
    IntList distinct;
    // Drops repeats and numbers outside the mode's range. Stored 3, 1, 3, 15 leaves 3, 1 through
    // the board, which is sorted to 1, 3; by hand it leaves 3, 1, 15, and those three different
    // pixels become 1, 2, 3.
    for (int pixel : stored) {
        if (pixel >= 1 && pixel <= highest && !distinct.contains(pixel))
            distinct << pixel;
    }

    Pixels out;
    const QString stored_text = settingText(stored);
    // The refusal returns before any pixel is set, so callers get either a refusal or at least one
    // pixel.
    if (distinct.isEmpty()) {
        out.refusal = QStringLiteral("No pixel to measure: DEVICE pixel_list = %1 holds none of the pixels 1 to %2.")
                          .arg(stored_text)
                          .arg(highest);
        return out;
    }
    if (automated) {
        out.pixels = distinct;
        std::sort(out.pixels.begin(), out.pixels.end());
    } else {
        for (int n = 1; n <= distinct.size(); ++n)
            out.pixels << n;
    }
    // Order and repeats count in this comparison: stored 2, 1 is noted because it is measured as
    // 1, 2, while stored 1, 2 gives no change text.
    if (out.pixels != stored) {
        const QString why = automated
                                ? QStringLiteral("through the board each of the pixels 1 to 12 once, in order")
                                : QStringLiteral("by hand pixels 1 to N for N different pixels from 1 to %1")
                                      .arg(kMaxPixelCount);
        // A temporary list lets note() word this line like the other changes; value(0) then takes
        // the single line out.
        QStringList change;
        note(&change, QStringLiteral("DEVICE"), "pixel_list", stored_text, settingText(out.pixels), why);
        out.change = change.value(0);
    }
    return out;
}

QString storedAddress(const StoredProfile &profile)
{
    // value() on a missing section gives an empty one, so a missing section and a missing key both
    // end as an empty string.
    return profile.value(QStringLiteral("SYSTEM")).value(QStringLiteral("address"));
}

}  // namespace ProfileSettings
