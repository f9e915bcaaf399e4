// A campaign under a lamp that drifts, against the simulated instrument:
// with a reference cell swept first in every round, a pixel that does not
// age keeps its maximum power at the first round's light, while its raw
// maximum power follows the lamp; and the lamp's fall is no lifetime. The
// lamp falls by its whole drift over the campaign but holds still during a
// round (the simulator's clock moves on between rounds), as a lamp drifting
// over hours does during a round of minutes.
#include "CampaignRig.h"

#include <QtTest>

#include <algorithm>
#include <atomic>
#include <cmath>

namespace {

constexpr int kReference = 1;
constexpr int kStable = 3;
constexpr double kDrift = 0.05;          // the lamp's fall, a fraction
constexpr double kPeriod = 8.0 * 3600.0;  // s: the rounds span half of it, full light to the lowest
constexpr int kRounds = 8;
constexpr double kConstantWithin = 0.005;

}  // namespace

class TestCampaignLight : public QObject
{
    Q_OBJECT

private slots:
    void normalisedPowerOfAStablePixelStaysUnderADriftingLamp()
    {
        CampaignRig rig(QStringLiteral("127.0.33.11"));
        rig.options.lamp_drift = kDrift;
        rig.options.lamp_period = kPeriod;
        rig.options.stable_pixel = kStable;
        QVERIFY(rig.startSim());
        std::atomic<double> lamp_time{0.0};
        rig.sim->setClock([&lamp_time] { return lamp_time.load(); });
        std::atomic<int> rounds{0};
        rig.on_round = [&](const CampaignRound &) {
            const int done = ++rounds;
            lamp_time = 0.5 * kPeriod * done / (kRounds - 1);
            if (done == kRounds)
                rig.campaign->setStop();
        };
        CampaignSettings settings;
        settings.every = 0.0;  // back to back
        settings.hold = CampaignSettings::Hold::MaximumPower;  // the reference is never held
        settings.dwell = 1.0;
        settings.sample = 0.1;
        settings.reference_pixel = kReference;
        // The reference is not among the pixels: the campaign adds it, first.
        QVERIFY(rig.start(rig.record({kStable, 5}, false, 0.1), settings));
        QVERIFY(rig.waitForEnd());
        QCOMPARE(int(rig.outcome.end), int(Campaign::End::Stopped));

        const QVector<CampaignTrendRow> rows = rig.fileRows();
        QCOMPARE(rows.size(), 3 * kRounds);
        double raw_low = 1.0, raw_high = 0.0, norm_low = 2.0, norm_high = 0.0;
        int last_round = 0;
        for (const CampaignTrendRow &row : rows) {
            if (row.pixel == kReference) {
                // Swept first in its round, no lifetime of its own.
                QVERIFY(row.round > last_round);
                last_round = row.round;
                continue;
            }
            QCOMPARE(row.round, last_round);
            QVERIFY(row.light);
            if (row.pixel != kStable)
                continue;
            QVERIFY(row.relative_pmax && row.relative_normalised_pmax);
            raw_low = std::min(raw_low, *row.relative_pmax);
            raw_high = std::max(raw_high, *row.relative_pmax);
            norm_low = std::min(norm_low, *row.relative_normalised_pmax);
            norm_high = std::max(norm_high, *row.relative_normalised_pmax);
        }
        qInfo("%d rounds; pixel %d: Pmax %.4f to %.4f of its first, at the first round's light %.4f to %.4f", last_round,
              kStable, raw_low, raw_high, norm_low, norm_high);
        // The lamp did drift, by most of its fall ...
        QVERIFY2(raw_low < 1.0 - 0.8 * kDrift, qPrintable(QString::number(raw_low)));
        // ... and it is taken out.
        QVERIFY2(norm_high - norm_low <= kConstantWithin,
                 qPrintable(QStringLiteral("%1 to %2").arg(norm_low).arg(norm_high)));

        // The lifetimes file, as the campaign wrote it: no row for the
        // reference, and no T95 for a pixel whose raw Pmax fell 5 %.
        const QList<QByteArray> lines = rig.file(QStringLiteral("Cell Lifetimes.csv")).split('\n');
        QCOMPARE(lines.size(), 4);  // the heading, pixels 3 and 5, and the end
        for (const QByteArray &line : lines.mid(1, 2)) {
            const QList<QByteArray> fields = line.trimmed().split(',');
            QVERIFY(fields.at(0) != QByteArray::number(kReference));
            QCOMPARE(fields.at(4), QByteArray());  // T95 (h)
            QCOMPARE(fields.at(15), QByteArray("Pmax norm"));
        }
        QVERIFY(!rig.sim->channelState(1).enabled);
    }
};

QTEST_GUILESS_MAIN(TestCampaignLight)
#include "tst_campaign_light.moc"
