// Nothing a campaign keeps grows with its length: the resident memory of a
// campaign tracking as fast as the simulator answers (run as a process of
// its own, so that its command log is not counted) stays put from its
// first thousands of readings on. The full run is bench/campaign-memory.
#include "SimProcess.h"

#include "models/Campaign.h"
#include "models/IVMeasurement.h"
#include "util/FileFunctions.h"

#include <QTemporaryDir>
#include <QtTest>

#include <unistd.h>

namespace {

double residentMiB()
{
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return -1.0;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.size() > 1 ? fields[1].toDouble() * ::sysconf(_SC_PAGESIZE) / (1024.0 * 1024.0) : -1.0;
}

}  // namespace

class TestCampaignMemory : public QObject
{
    Q_OBJECT

private slots:
    void residentMemoryStaysPut()
    {
        if (residentMiB() < 0.0)
            QSKIP("the resident memory is read from /proc");
        QTemporaryDir dir;
        e2e::SimProcess sim(QStringLiteral("127.0.0.237"), dir.path());
        QVERIFY(sim.start({QStringLiteral("--no-tcp"), QStringLiteral("--no-udp")}));

        SettingsRecord record = SettingsRecord::firstRun();
        const auto set = [&record](const char *section, const char *key, const SettingValue &value) {
            SettingsSection s = record.section(QLatin1String(section));
            s.set(QLatin1String(key), value);
            record.setSection(QLatin1String(section), s);
        };
        set("SYSTEM", "address", sim.ptyLink());
        set("SYSTEM", "i_range", 3);
        set("MEASUREMENT", "end_v", 1.1);
        set("MEASUREMENT", "inc_v", 0.1);
        set("DEVICE", "pixel_list", IntList{1, 2});
        set("SAVING", "save_directory", dir.filePath(QStringLiteral("campaign")));
        set("SAVING", "device_name", QStringLiteral("Cell"));
        CampaignSettings settings;
        settings.every = 1.0e6;
        settings.dwell = 2.0;  // both pixels in turn: a file opened and closed at each turn
        settings.sample = 0.0;

        constexpr int kWarm = 1500;
        constexpr int kReadings = 7000;
        IVMeasurement engine;
        Campaign campaign(engine, record, FileFunctions::analysisDefaults(), settings);
        QCOMPARE(campaign.problem(), QString());
        int count = 0;
        double warm = 0.0;
        double last = 0.0;
        Campaign::Callbacks callbacks;
        callbacks.tracking_callback = [&](const CampaignReading &) {
            ++count;
            if (count == kWarm)
                warm = residentMiB();
            if (count == kReadings) {
                last = residentMiB();
                campaign.setStop();
            }
        };
        const Campaign::Outcome outcome = campaign.start(callbacks);
        QCOMPARE(int(outcome.end), int(Campaign::End::Stopped));
        QCOMPARE(count, kReadings);
        // 5500 readings: even 48 bytes kept per reading would show.
        QVERIFY2(last - warm < 0.25, qPrintable(QString("%1 MiB, then %2 MiB").arg(warm).arg(last)));
        qInfo("resident %.2f MiB after %d readings, %.2f MiB after %d", warm, kWarm, last, kReadings);
    }
};

QTEST_GUILESS_MAIN(TestCampaignMemory)
#include "tst_campaign_memory.moc"
