// A stored profile turned into the settings record that the panels report
// after loading it, without any widget: the same kinds, clamping to the
// boxes' ranges and decimals, defaults for absent keys, required keys and
// the secondary channel's reset. Used by the command-line runner; the panels
// apply the same rules to their controls.
#pragma once

#include "util/SettingsRecord.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace ProfileSettings {

// Each section as its panel reports it after applying the stored section;
// nullopt where the panel's load stops (a required key missing, or a text
// that is not of the key's kind). `changes`, when given, receives one line
// for each stored value the panel's rules change: a real rounded to the
// box's decimals or held to its range, a box index outside the box's list,
// an On/Off text other than True and False. The pixel list is not among
// them (see measuredPixels).
std::optional<SettingsSection> systemSection(const StoredSection &stored, QStringList *changes = nullptr);
std::optional<SettingsSection> measurementSection(const StoredSection &stored, QStringList *changes = nullptr);
std::optional<SettingsSection> secondarySection(const StoredSection &stored, QStringList *changes = nullptr);
std::optional<SettingsSection> deviceSection(const StoredSection &stored, QStringList *changes = nullptr);
std::optional<SettingsSection> savingSection(const StoredSection &stored, QStringList *changes = nullptr);

struct Conversion
{
    std::optional<SettingsRecord> record;  // absent when the load fails
    QString failed_section;                // where it stopped: a section name
    QStringList changes;                   // the values changed, in the panels' order
};

// The whole record, sections in record order, applied in the panels' order
// (SYSTEM, MEASUREMENT, DEVICE, SECONDARY, SAVING) and refused as a whole at
// the first missing section or failing section. The address is not applied:
// the record's address is empty (see storedAddress).
Conversion toSettingsRecord(const StoredProfile &profile);

// The pixels a run measures when the settings come from outside the panels
// (the command line): each pixel the switching mode offers, once. Through the
// board (`switching` 0) the pixels 1 to 12 of the list in ascending order, as
// the ticked boxes; by hand pixels 1 to N, N being the number of different
// pixels from 1 to 200 in the list. `change` names the stored list when the
// pixels differ from it; `refusal` says why there are none.
struct Pixels
{
    IntList pixels;
    QString change;
    QString refusal;
};
Pixels measuredPixels(const IntList &stored, int switching);

// The profile's instrument address as stored; empty when there is none.
QString storedAddress(const StoredProfile &profile);

// A real as a spin box with this range and number of decimals holds it:
// rounded to the decimals, then clamped.
double spinValue(double value, double minimum, double maximum, int decimals);

}  // namespace ProfileSettings
