// A campaign against the simulated instrument with seconds where a lab uses
// hours: the lifetime (T80) of an ageing pixel against the simulator's own
// model of it.
#include "CampaignRig.h"

#include "DiodeModel.h"

#include <QtTest>

#include <cmath>

namespace {

// The campaign's T80 as the simulator's model gives it: the time (campaign
// seconds) at which the pixel's true maximum power has fallen to 80 % of
// what it was at `first` (campaign seconds), `offset` being the simulator's
// time at the campaign's start.
double modelT80(const smusim::DiodeModel &cell, double tau, double first, double offset)
{
    const auto power = [&](double campaign_time) {
        return cell.maximumPowerPoint(std::exp(-(campaign_time + offset) / tau)).power;
    };
    const double target = 0.8 * power(first);
    double lo = first;
    double hi = first + 5.0 * tau;
    for (int i = 0; i < 100; ++i) {
        const double mid = 0.5 * (lo + hi);
        (power(mid) > target ? lo : hi) = mid;
    }
    return 0.5 * (lo + hi);
}

}  // namespace

class TestCampaignLifetime : public QObject
{
    Q_OBJECT

private slots:
    void t80OfAnAgeingPixelAsTheModelGivesIt_data()
    {
        QTest::addColumn<int>("pixel");
        QTest::addColumn<bool>("hysteresis");
        QTest::addColumn<QString>("address");
        QTest::newRow("pixel 3") << 3 << false << "127.0.0.221";
        QTest::newRow("pixel 8, both directions") << 8 << true << "127.0.0.222";
    }
    void t80OfAnAgeingPixelAsTheModelGivesIt()
    {
        QFETCH(int, pixel);
        QFETCH(bool, hysteresis);
        QFETCH(QString, address);
        CampaignRig rig(address);
        rig.options.ageing = 30.0;  // noise stays on
        QVERIFY(rig.startSim());
        CampaignSettings settings;
        settings.every = 0.0;  // back to back
        settings.hold = CampaignSettings::Hold::OpenCircuit;
        settings.until = 0.75;
        settings.duration = 60.0;
        QVERIFY(rig.start(rig.record({pixel}, hysteresis), settings));
        QVERIFY(rig.waitForEnd());
        QCOMPARE(int(rig.outcome.end), int(Campaign::End::Until));

        const QVector<CampaignTrendRow> rows = rig.fileRows();
        QCOMPARE(rows.size(), rig.rows.size());
        const CampaignLifetime lifetime = rig.fileLifetime();
        const CampaignLifetime::Pixel aged = lifetime.pixel(pixel);
        QVERIFY(aged.t80);
        // The first sweep's time: that of its best direction's maximum.
        double first = rows.first().time;
        double best = 0.0;
        for (const CampaignTrendRow &row : rows) {
            if (row.round == rows.first().round && row.figures.pmax && *row.figures.pmax > best) {
                best = *row.figures.pmax;
                first = row.time;
            }
        }
        const double expected = modelT80(rig.sim->pixelModel(pixel), rig.sim->ageingTime(pixel), first,
                                         rig.sim_time_at_start);
        QVERIFY2(std::fabs(*aged.t80 - expected) <= 0.02 * expected,
                 qPrintable(QString("T80 %1 s, the model's %2 s").arg(*aged.t80).arg(expected)));
        // Rounds ran back to back, and it was said once.
        QCOMPARE(rig.messages.filter(QStringLiteral("back to back")).size(), 1);
        QVERIFY(!rig.sim->channelState(1).enabled);
    }

};

QTEST_GUILESS_MAIN(TestCampaignLifetime)
#include "tst_campaign_lifetime.moc"
