// A campaign against the simulated instrument with seconds where a lab uses
// hours: the lifetime (T80) of an ageing pixel against the simulator's own
// model of it, and pixels dark at the start, which have no first maximum
// power to fall from.
#include "CampaignRig.h"

#include "DiodeModel.h"

#include <QtTest>

#include <algorithm>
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

    // Light off (a shutter closed) at the start: no pixel has a first Pmax,
    // so none has fallen below a share of it; said once per pixel, and the
    // first valid Pmax, once the light is on, is the first.
    void darkPixelsDoNotEndItAsFallen()
    {
        CampaignRig rig(QStringLiteral("127.0.7.30"));
        rig.options.dark = true;
        rig.options.noise = false;
        QVERIFY(rig.startSim());
        CampaignSettings settings;
        settings.every = 0.0;
        settings.hold = CampaignSettings::Hold::OpenCircuit;
        settings.until = 0.8;
        settings.duration = 90.0;
        QVERIFY(rig.start(rig.record({1, 2}, false, 0.05), settings));
        QVERIFY(rig.waitFor([&] { return !rig.rows.isEmpty() && rig.rows.last().round >= 3; }));
        rig.sim->setLight(true);
        QVERIFY(rig.waitFor([&] {
            return std::any_of(rig.rows.cbegin(), rig.rows.cend(),
                               [](const CampaignTrendRow &row) { return row.pixel == 2 && row.relative_pmax; });
        }));
        rig.campaign->setStop();
        QVERIFY(rig.waitForEnd());
        QCOMPARE(int(rig.outcome.end), int(Campaign::End::Stopped));
        const QStringList told = rig.messages.filter(QStringLiteral("gave no maximum power"));
        QCOMPARE(told.size(), 2);
        QVERIFY(told.first().startsWith(QStringLiteral("Pixel 1 gave no maximum power in round 1")));
        QVERIFY(told.last().startsWith(QStringLiteral("Pixel 2 gave no maximum power in round 1")));
        const CampaignLifetime lifetime = rig.fileLifetime();
        QVERIFY(lifetime.pixel(2).first_pmax);
        QVERIFY(*lifetime.pixel(2).ratio() > 0.8);
    }
};

QTEST_GUILESS_MAIN(TestCampaignLifetime)
#include "tst_campaign_lifetime.moc"
