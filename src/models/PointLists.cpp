/*
 * Stores a pixel's steps as parallel columns that append() lengthens together, so that one index
 * means the same step in each column in use. Whether there is a secondary current is fixed at
 * construction, and keys(), contains() and value() all follow that choice.
 */
#include "models/PointLists.h"

const QString PointLists::kVoltage = QStringLiteral("voltage");
const QString PointLists::kPrimaryCurrent = QStringLiteral("primary_current");
const QString PointLists::kSecondaryCurrent = QStringLiteral("secondary_current");

PointLists::PointLists(bool with_secondary)
    : m_with_secondary(with_secondary)
{
}

QStringList PointLists::keys() const
{
    QStringList out{kVoltage, kPrimaryCurrent};
    if (m_with_secondary)
        out << kSecondaryCurrent;
    return out;
}

bool PointLists::contains(const QString &key) const
{
    return key == kVoltage || key == kPrimaryCurrent || (m_with_secondary && key == kSecondaryCurrent);
}

QVector<double> PointLists::value(const QString &key) const
{
    if (key == kVoltage)
        return m_voltage;
    if (key == kPrimaryCurrent)
        return m_primary_current;
    if (m_with_secondary && key == kSecondaryCurrent)
        return m_secondary_current;
    // A column without points is empty too; contains() tells the two apart.
    return {};
}

void PointLists::append(double voltage, double primary_current, double secondary_current, bool primary_read,
                        bool secondary_read)
{
    m_voltage.append(voltage);
    m_primary_current.append(primary_current);
    m_primary_read.append(primary_read);
    // Without a second channel both secondary columns stay empty, whatever the caller passes.
    if (m_with_secondary) {
        m_secondary_current.append(secondary_current);
        m_secondary_read.append(secondary_read);
    }
}

bool PointLists::operator==(const PointLists &other) const
{
    // Values are compared exactly, without a tolerance. The read marks count, so a measured 0 A
    // differs from a 0 A recorded without a reading.
    return m_with_secondary == other.m_with_secondary && m_voltage == other.m_voltage
        && m_primary_current == other.m_primary_current
        && m_secondary_current == other.m_secondary_current && m_primary_read == other.m_primary_read
        && m_secondary_read == other.m_secondary_read;
}
