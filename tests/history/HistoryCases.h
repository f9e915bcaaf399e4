// What the run-history tests share: generated runs (a solar cell's curve per
// pixel, with whatever special values a case needs), the comparison of a run
// read back with the one written, bit for bit, and the files a save wrote.
#pragma once

#include "history/RunRecord.h"
#include "util/DataSaver.h"
#include "util/SettingsRecord.h"

#include <QtTest>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QSqlDatabase>
#include <QSqlQuery>

#include <cmath>
#include <cstring>

namespace HistoryCases {

inline void setValue(SettingsRecord &record, const char *section, const char *key, const SettingValue &value)
{
    SettingsSection s = record.section(QLatin1String(section));
    s.set(QLatin1String(key), value);
    record.setSection(QLatin1String(section), s);
}

// A lit cell's curve from 0 V to 1 V: current into the device positive, so
// that the cell delivers power below its open-circuit voltage.
inline DataSaver::PixelColumns cellCurve(int pixel, int points, bool secondary = false, bool reverse = false)
{
    DataSaver::PixelColumns out;
    out.pixel = pixel;
    QVector<double> v, i, i2;
    const auto add = [&](int k) {
        const double volts = double(k) / double(qMax(1, points - 1));
        v << volts;
        i << -0.02 + 1e-9 * (std::exp(volts / 0.05) - 1.0) * (1.0 + 0.01 * pixel);
        i2 << 1e-6 * volts;
    };
    for (int k = 0; k < points; ++k)
        add(k);
    if (reverse) {
        for (int k = points - 2; k >= 0; --k)
            add(k);
    }
    out.columns << v << i;
    if (secondary)
        out.columns << i2;
    return out;
}

inline SettingsRecord runSettings(const QString &folder, const QString &label, const IntList &pixels,
                                  bool secondary = false, bool hysteresis = false)
{
    SettingsRecord record = SettingsRecord::firstRun();
    setValue(record, "SYSTEM", "address", QStringLiteral("127.0.5.1"));
    setValue(record, "MEASUREMENT", "hysteresis", hysteresis ? 1 : 0);
    setValue(record, "SECONDARY", "second_i", secondary);
    setValue(record, "DEVICE", "pixel_list", pixels);
    setValue(record, "SAVING", "save_directory", folder);
    setValue(record, "SAVING", "device_name", label);
    return record;
}

inline SettingsSection analysis(double area, double irradiance = 100.0)
{
    SettingsSection s;
    s.set(QStringLiteral("pixel_area"), area);
    s.set(QStringLiteral("irradiance"), irradiance);
    return s;
}

// A run as a save records it, without files.
inline RunRecord makeRun(const QString &label, int pixels = 12, int points = 201, bool secondary = false)
{
    RunRecord run;
    run.run_id = RunRecord::newRunId();
    run.started = QDateTime(QDate(2024, 5, 1), QTime(14, 30), Qt::OffsetFromUTC, 7200);
    run.ended = run.started.addSecs(95);
    run.state = RunState::Completed;
    run.address = QStringLiteral("COM3");
    run.serial = InstrumentSerial{77, 5, 24, 2, 3};
    run.riser_id = 71;
    run.device_label = label;
    IntList list;
    for (int p = 1; p <= pixels; ++p) {
        run.pixels << cellCurve(p, points, secondary);
        list << p;
    }
    run.settings = RunRecord::profileText(runSettings(QStringLiteral("/data"), label, list, secondary));
    run.pixel_area = 0.1;
    run.irradiance = 100.0;
    FiguresOfMerit::Conditions conditions;
    conditions.pixel_area = run.pixel_area;
    run.figures = RunRecord::figuresOf(run.pixels, false, conditions);
    return run;
}

inline bool sameReal(const std::optional<double> &a, const std::optional<double> &b)
{
    if (a.has_value() != b.has_value())
        return false;
    return !a || std::memcmp(&*a, &*b, sizeof(double)) == 0;
}

// Every field, doubles bit for bit; the first difference in `why`.
inline bool sameRun(const RunRecord &a, const RunRecord &b, QString *why)
{
    const auto differ = [why](const char *field) {
        *why = QLatin1String(field);
        return false;
    };
    if (a.run_id != b.run_id)
        return differ("run_id");
    if (a.started != b.started || a.started.offsetFromUtc() != b.started.offsetFromUtc())
        return differ("started");
    if (a.ended != b.ended || a.ended.offsetFromUtc() != b.ended.offsetFromUtc())
        return differ("ended");
    if (a.state != b.state)
        return differ("state");
    if (a.address != b.address)
        return differ("address");
    if (a.serial != b.serial)
        return differ("serial");
    if (a.riser_id != b.riser_id)
        return differ("riser_id");
    if (a.device_label != b.device_label)
        return differ("device_label");
    if (a.settings != b.settings)
        return differ("settings");
    if (!sameReal(a.pixel_area, b.pixel_area) || !sameReal(a.irradiance, b.irradiance))
        return differ("conditions");
    if (!samePoints(a.pixels, b.pixels))
        return differ("points");
    if (a.figures.size() != b.figures.size())
        return differ("figures");
    for (int k = 0; k < a.figures.size(); ++k) {
        const FiguresOfMerit &x = a.figures[k].values;
        const FiguresOfMerit &y = b.figures[k].values;
        if (a.figures[k].pixel != b.figures[k].pixel || a.figures[k].sweep != b.figures[k].sweep
            || !sameReal(x.isc, y.isc) || !sameReal(x.voc, y.voc) || !sameReal(x.pmax, y.pmax)
            || !sameReal(x.vmpp, y.vmpp) || !sameReal(x.impp, y.impp) || !sameReal(x.fill_factor, y.fill_factor)
            || !sameReal(x.rs, y.rs) || !sameReal(x.rsh, y.rsh) || !sameReal(x.jsc, y.jsc)
            || !sameReal(x.efficiency, y.efficiency))
            return differ("figures");
    }
    if (a.files != b.files)
        return differ("files");
    if (a.campaign != b.campaign || a.campaign_round != b.campaign_round)
        return differ("campaign");
    return true;
}

// Every file under a folder: relative path to its bytes.
inline QMap<QString, QByteArray> filesUnder(const QString &folder)
{
    QMap<QString, QByteArray> files;
    QDirIterator it(folder, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile file(path);
        if (file.open(QIODevice::ReadOnly))
            files.insert(QDir(folder).relativeFilePath(path), file.readAll());
    }
    return files;
}

// Another program's write transaction on a SQLite history, held until destroyed.
class SqliteLock
{
public:
    explicit SqliteLock(const QString &path) : m_name(QStringLiteral("lock-%1").arg(quintptr(this)))
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_name);
        db.setDatabaseName(path);
        m_held = db.open() && QSqlQuery(db).exec(QStringLiteral("BEGIN EXCLUSIVE"));
    }
    ~SqliteLock()
    {
        {
            QSqlDatabase db = QSqlDatabase::database(m_name, false);
            QSqlQuery(db).exec(QStringLiteral("ROLLBACK"));
            db.close();
        }
        QSqlDatabase::removeDatabase(m_name);
    }
    bool held() const { return m_held; }

private:
    QString m_name;
    bool m_held = false;
};

}  // namespace HistoryCases
