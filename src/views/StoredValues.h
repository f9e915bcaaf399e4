// Reading a panel's keys from a stored profile section: the key's value, its
// default when the key is absent, or nothing when the text is not of the
// kind required (the load then stops at that key).
#pragma once

#include "util/SettingsRecord.h"

#include <optional>

class QComboBox;

namespace StoredValues {

std::optional<int> integer(const StoredSection &section, const QString &key, int absent);
std::optional<double> decimal(const StoredSection &section, const QString &key, double absent);
// A stored index outside the box's list selects the nearest entry, so the box
// always shows and reports an entry it has.
void setIndexClamped(QComboBox *box, int index);

}  // namespace StoredValues
