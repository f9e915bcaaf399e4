// One pixel's measured points: "voltage", "primary_current" and, when the
// second channel is measured, "secondary_current", in measuring order. The
// columns are implicitly shared, so a copy handed to another thread is O(1)
// and never changes after it was taken. Used by the engine, plot and saving.
//
// A step recorded without a reading (a current above the range, a reply that
// is no number) holds 0 A, as the data files do; primaryRead() and
// secondaryRead() mark it, so that analysis never takes it as measured.
#pragma once

#include <QMetaType>
#include <QString>
#include <QStringList>
#include <QVector>

class PointLists
{
public:
    static const QString kVoltage;
    static const QString kPrimaryCurrent;
    static const QString kSecondaryCurrent;

    explicit PointLists(bool with_secondary = false);

    // The keys in column order; "secondary_current" only when it is measured.
    QStringList keys() const;
    bool hasSecondary() const { return m_with_secondary; }
    bool contains(const QString &key) const;
    int size() const { return m_voltage.size(); }
    bool isEmpty() const { return m_voltage.isEmpty(); }

    // The column under key; empty for a key the lists do not hold.
    QVector<double> value(const QString &key) const;
    const QVector<double> &voltage() const { return m_voltage; }
    const QVector<double> &primaryCurrent() const { return m_primary_current; }
    const QVector<double> &secondaryCurrent() const { return m_secondary_current; }

    // Per step: false where the current is no reading. The data files ignore them.
    const QVector<bool> &primaryRead() const { return m_primary_read; }
    const QVector<bool> &secondaryRead() const { return m_secondary_read; }

    // One step; the secondary current is kept only when it is measured.
    void append(double voltage, double primary_current, double secondary_current = 0.0, bool primary_read = true,
                bool secondary_read = true);

    bool operator==(const PointLists &other) const;
    bool operator!=(const PointLists &other) const { return !(*this == other); }

private:
    bool m_with_secondary;
    QVector<double> m_voltage;
    QVector<double> m_primary_current;
    QVector<double> m_secondary_current;
    QVector<bool> m_primary_read;
    QVector<bool> m_secondary_read;
};

Q_DECLARE_METATYPE(PointLists)
