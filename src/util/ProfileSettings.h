// A stored profile turned into the settings record that the panels report
// after loading it, without any widget: the same kinds, clamping to the
// boxes' ranges and decimals, defaults for absent keys, required keys and
// the secondary channel's reset. Used by the command-line runner; the panels
// apply the same rules to their controls.
#pragma once

#include "util/SettingsRecord.h"

#include <QString>

#include <optional>

namespace ProfileSettings {

// Each section as its panel reports it after applying the stored section;
// nullopt where the panel's load stops (a required key missing, or a text
// that is not of the key's kind).
std::optional<SettingsSection> systemSection(const StoredSection &stored);
std::optional<SettingsSection> measurementSection(const StoredSection &stored);
std::optional<SettingsSection> secondarySection(const StoredSection &stored);
std::optional<SettingsSection> deviceSection(const StoredSection &stored);
std::optional<SettingsSection> savingSection(const StoredSection &stored);

struct Conversion
{
    std::optional<SettingsRecord> record;  // absent when the load fails
    QString failed_section;                // where it stopped: a section name
};

// The whole record, sections in record order, applied in the panels' order
// (SYSTEM, MEASUREMENT, DEVICE, SECONDARY, SAVING) and refused as a whole at
// the first missing section or failing section. The address is not applied:
// the record's address is empty (see storedAddress).
Conversion toSettingsRecord(const StoredProfile &profile);

// The profile's instrument address as stored; empty when there is none.
QString storedAddress(const StoredProfile &profile);

// A real as a spin box with this range and number of decimals holds it:
// rounded to the decimals, then clamped.
double spinValue(double value, double minimum, double maximum, int decimals);

}  // namespace ProfileSettings
