// The engine tests' settings: the record of a first start with an instrument
// address, a short sweep and the test's own changes put in.
#pragma once

#include "util/SettingsRecord.h"

#include <QMetaType>
#include <QString>
#include <QVector>

#include <tuple>

using Change = std::tuple<QString, QString, SettingValue>;
Q_DECLARE_METATYPE(QVector<Change>)

inline SettingsRecord changedRecord(const QString &address, const QVector<Change> &changes)
{
    SettingsRecord record = SettingsRecord::firstRun();
    QVector<Change> all{{"SYSTEM", "address", address}, {"MEASUREMENT", "end_v", 0.2}};
    all += changes;
    for (const auto &[section, key, value] : all) {
        SettingsSection s = record.section(section);
        s.set(key, value);
        record.setSection(section, s);
    }
    return record;
}
