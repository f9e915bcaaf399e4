/*
 * Looks a key up and tells a missing one, which yields the default, from unreadable text, which
 * yields an empty optional.
 */
#include "views/StoredValues.h"

#include <QComboBox>

#include <algorithm>

namespace StoredValues {

std::optional<int> integer(const StoredSection &section, const QString &key, int absent)
{
    const auto it = section.constFind(key);
    if (it == section.constEnd())
        return absent;
    return SettingsText::readInteger(*it);
}

std::optional<double> decimal(const StoredSection &section, const QString &key, double absent)
{
    const auto it = section.constFind(key);
    if (it == section.constEnd())
        return absent;
    return SettingsText::readDecimal(*it);
}

void setIndexClamped(QComboBox *box, int index)
{
    // An empty box has no valid entry, and std::clamp needs its upper bound not below 0. With six
    // entries, 9 selects entry 5 and -1 entry 0.
    if (box->count() == 0)
        return;
    box->setCurrentIndex(std::clamp(index, 0, box->count() - 1));
}

}  // namespace StoredValues
