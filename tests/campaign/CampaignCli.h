// What the tests of mireth-cli campaign share: the campaign's settings
// written as a settings file, and the files of a campaign folder checked
// for whole lines.
#pragma once

#include "CliHarness.h"

#include "models/CampaignTrendRow.h"
#include "util/FileFunctions.h"

#include <QtTest>

namespace CampaignCli {

using namespace CliHarness;

// A sweep of 0 V to 1.05 V in 50 mV steps of pixels 1 and 2, through the board.
inline SettingsRecord campaignRecord(const QString &address, const QString &folder)
{
    SettingsRecord record = baseRecord(folder);
    setValue(record, "SYSTEM", "address", address);
    setValue(record, "SYSTEM", "i_range", 3);
    setValue(record, "MEASUREMENT", "end_v", 1.05);
    setValue(record, "MEASUREMENT", "inc_v", 0.05);
    setValue(record, "SAVING", "device_name", QStringLiteral("Cell"));
    return record;
}

inline QString writeSettings(const CliHome &home, const SettingsRecord &record)
{
    const QString path = home.filePath(QStringLiteral("campaign.ini"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return QString();
    file.write(*FileFunctions::configText(record));
    return path;
}

inline QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Every file of a campaign folder but its report ends with a whole line (or is empty),
// and every trends and tracking line reads as one.
inline bool wholeLines(const QString &folder, QString *why)
{
    const QMap<QString, QByteArray> files = filesUnder(folder);
    for (auto it = files.cbegin(); it != files.cend(); ++it) {
        if (it.key().endsWith(QLatin1String(".pdf")))
            continue;  // the report, made at the end: no lines
        if (!it.value().isEmpty() && !it.value().endsWith("\r\n")) {
            *why = it.key() + QStringLiteral(" ends inside a line");
            return false;
        }
        QList<QByteArray> lines = it.value().split('\n');
        lines.removeLast();
        if (lines.isEmpty())
            continue;
        lines.removeFirst();  // the heading
        for (const QByteArray &line : lines) {
            bool ok = true;
            if (it.key().endsWith(QLatin1String(" Trends.csv")))
                ok = CampaignTrendRow::fromLine(line).has_value();
            else if (it.key().endsWith(QLatin1String(" Tracking.csv")) || it.key().startsWith(QLatin1String("Sweeps/"))) {
                for (const QByteArray &field : line.trimmed().split(','))
                    ok = ok && SettingsText::readDecimal(QString::fromLatin1(field)).has_value();
            }
            if (!ok) {
                *why = it.key() + QStringLiteral(": ") + QString::fromLatin1(line);
                return false;
            }
        }
    }
    return true;
}

}  // namespace CampaignCli
