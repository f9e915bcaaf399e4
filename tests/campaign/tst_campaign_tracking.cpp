// The maximum power point tracker of a campaign on the simulated
// instrument, scored reading by reading against the true maximum that the
// simulator logs with each reading, under constant and stepping light.
#include "CampaignRig.h"

#include <QtTest>

namespace {

// An entry is a tracker reading when its command begins with "smu1 oneshot " and the simulator
// stored a true maximum with it. The second condition is what lets the test dereference mpp on
// accepted entries.
bool isReading(const smusim::LoggedCommand &entry)
{
    return entry.cmd.startsWith(QLatin1String("smu1 oneshot ")) && entry.mpp.has_value();
}

// -V * I of a logged "[v,i]" reply.
double deliveredPower(const smusim::LoggedCommand &entry)
{
    // For "[-0.5,0.02]", mid(1) drops the opening bracket and chopped(1) the closing one, leaving
    // -0.5 and 0.02, so 0.01 is delivered. Trimming comes first, or chopped(1) could take a line
    // ending instead of the bracket.
    const QList<QByteArray> parts = entry.reply.trimmed().mid(1).chopped(1).split(',');
    // A reply that does not split into two values counts as no power, so it pulls the efficiency
    // down and is not left out.
    return parts.size() == 2 ? -parts[0].toDouble() * parts[1].toDouble() : 0.0;
}

}  // namespace

class TestCampaignTracking : public QObject
{
    Q_OBJECT

private slots:
    void trackerEfficiencyOnTheInstrument_data()
    {
        QTest::addColumn<QString>("schedule");
        QTest::addColumn<double>("floor");
        QTest::addColumn<QString>("address");
        QTest::newRow("static light") << "" << 0.997 << "127.0.0.223";
        // The schedule is a list of time:fraction pairs, here with changes at 4.5, 6 and 7.5 s.
        // The floor is lower because power is lost while the tracker finds each new maximum.
        QTest::newRow("light stepping 1 - 0.5 - 1") << "0:1,4.5:0.5,6:1,7.5:0.5" << 0.990 << "127.0.0.224";
    }
    void trackerEfficiencyOnTheInstrument()
    {
        QFETCH(QString, schedule);
        QFETCH(double, floor);
        QFETCH(QString, address);
        CampaignRig rig(address);
        if (!schedule.isEmpty())
            QVERIFY(smusim::SimOptions::parseIrradiance(schedule.toLatin1(), &rig.options.irradiance));
        QVERIFY(rig.startSim());
        // The tracker's stretch of the command log.
        std::atomic<int> tracking_from{-1};
        rig.on_status = [&](const CampaignStatus &status) {
            // The test for a negative value keeps the first index: later Tracking statuses must
            // not move the start of the stretch forward.
            if (status.activity == CampaignStatus::Activity::Tracking && tracking_from < 0)
                tracking_from = rig.sim->commandCount();
        };
        CampaignSettings settings;
        // Interval and dwell both exceed the 9 s duration, so the campaign ends by Duration while
        // still on its first round.
        settings.every = 60.0;
        settings.dwell = 60.0;
        settings.sample = 0.02;
        settings.duration = 9.0;
        QVERIFY(rig.start(rig.record({5}), settings));
        QVERIFY(rig.waitForEnd());
        QCOMPARE(int(rig.outcome.end), int(Campaign::End::Duration));
        QVERIFY(tracking_from >= 0);

        const QVector<smusim::LoggedCommand> log = rig.sim->commandLog();
        double delivered = 0.0;
        double available = 0.0;
        QVector<smusim::LoggedCommand> readings;
        for (int i = tracking_from; i < log.size(); ++i) {
            if (!isReading(log[i]))
                continue;
            readings << log[i];
            delivered += deliveredPower(log[i]);
            available += log[i].mpp->power;
        }
        QVERIFY2(readings.size() >= 100, qPrintable(QString("%1 readings").arg(readings.size())));
        QCOMPARE(rig.readings.size(), readings.size());
        const double efficiency = delivered / available;
        // This is a ratio of sums, so bright readings weigh more than dim ones.
        QVERIFY2(efficiency >= floor, qPrintable(QString("efficiency %1").arg(efficiency, 0, 'f', 5)));

        // After each step of the light: within 1 % of the new maximum for
        // good within 10 readings.
        const double origin = rig.sim->options().clock_origin;
        for (const auto &[at, fraction] : rig.options.irradiance) {
            Q_UNUSED(fraction);
            int first = 0;
            // Subtracting the origin puts log times on the schedule's clock; first becomes the
            // first reading at or after the step.
            while (first < readings.size() && readings[first].t - origin < at)
                ++first;
            if (first == 0 || first == readings.size())
                continue;  // before the tracking began or after it ended
            int settled = first;
            for (int k = first; k < readings.size(); ++k) {
                const double t = readings[k].t - origin;
                bool later_step = false;
                for (const auto &step : rig.options.irradiance)
                    later_step = later_step || (step.first > at && t >= step.first);
                if (later_step)
                    break;
                // The last poor reading decides. With first = 40 and readings 40 to 43 poor,
                // settled is 44 and the count 4; another dip at reading 60 makes it 21 and fails.
                if (deliveredPower(readings[k]) < 0.99 * readings[k].mpp->power)
                    settled = k + 1;
            }
            QVERIFY2(settled - first <= 10,
                     qPrintable(QString("after the step at %1 s: %2 readings").arg(at).arg(settled - first)));
        }
        // The tracking file has every reading.
        const QByteArray tracking = rig.file(QStringLiteral("Cell Pixel 5 Tracking.csv"));
        // One line more than the readings, for the header.
        QCOMPARE(tracking.count("\r\n"), readings.size() + 1);
    }

};

QTEST_GUILESS_MAIN(TestCampaignTracking)
#include "tst_campaign_tracking.moc"
