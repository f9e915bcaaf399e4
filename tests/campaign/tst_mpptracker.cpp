// The maximum power point tracker against the simulator's own cell model,
// reading by reading with noise on: its efficiency under constant and
// stepping light, how quickly it finds a new maximum, the interval it keeps
// to and how its step adapts.
#include "DeviceSet.h"
#include "DiodeModel.h"
#include "SimOptions.h"

#include "models/MppTracker.h"

#include <QtTest>

#include <cmath>
#include <random>

namespace {

// Current noise of a reading at the range a 1 mA cell is tracked on, and
// the voltage noise, both at the default oversampling.
constexpr double kCurrentNoise = 2.5e-9;  // A
constexpr double kVoltageNoise = 2.5e-6;  // V

struct Score
{
    double efficiency = 0.0;
    int slowest_recovery = 0;  // readings after a step until within 1 % for good
    double lowest_v = 1e9;
    double highest_v = -1e9;
    int settled_at = 0;  // the reading from which it stays within 1 % (constant light)
};

// `polarity` -1 turns the cell round, so that it delivers power at negative voltages.
Score track(const smusim::DiodeModel &cell, double start_v, int readings, int segment, double dimmed,
            double noise_scale, int polarity = 1)
{
    std::mt19937_64 rng(7);
    std::normal_distribution<double> normal(0.0, 1.0);
    const double voc = cell.openCircuitVoltage() * polarity;
    MppTracker tracker(start_v, voc);
    Score score;
    double delivered = 0.0;
    double available = 0.0;
    int since_step = 0;
    int within_since = 0;  // first reading of the current run within 1 %
    bool within = false;
    double light = 1.0;
    for (int k = 0; k < readings; ++k) {
        const double now_light = segment > 0 && (k / segment) % 2 == 1 ? dimmed : 1.0;
        if (now_light != light) {
            score.slowest_recovery = std::max(score.slowest_recovery, within ? within_since : segment);
            light = now_light;
            since_step = 0;
            within = false;
        }
        const double v = tracker.voltage();
        score.lowest_v = std::min(score.lowest_v, v);
        score.highest_v = std::max(score.highest_v, v);
        const double i = polarity * cell.currentUnder(polarity * v, light) + normal(rng) * kCurrentNoise * noise_scale;
        const double measured_v = v + normal(rng) * kVoltageNoise * noise_scale;
        const double power = -measured_v * i;
        const double best = cell.maximumPowerPoint(light).power;
        delivered += power;
        available += best;
        const bool close = power >= 0.99 * best;
        if (close && !within) {
            within_since = since_step;
            score.settled_at = k;
        }
        within = close;
        ++since_step;
        tracker.reading(power);
    }
    score.efficiency = delivered / available;
    return score;
}

}  // namespace

class TestMppTracker : public QObject
{
    Q_OBJECT

private slots:
    void efficiencyAboveTheFloors_data()
    {
        QTest::addColumn<int>("pixel");
        QTest::addColumn<double>("start_v");
        QTest::addColumn<int>("segment");
        QTest::addColumn<double>("noise_scale");
        QTest::addColumn<double>("floor");
        // Ten minutes at one reading a second, from the maximum as a sweep in
        // 0.1 V steps finds it; the light steps every 60 s.
        QTest::newRow("static, grid point above") << 1 << 0.9 << 0 << 1.0 << 0.997;
        QTest::newRow("static, grid point below") << 7 << 0.8 << 0 << 1.0 << 0.997;
        QTest::newRow("static, noisy readings") << 10 << 0.9 << 0 << 50.0 << 0.997;
        QTest::newRow("dynamic, 1 - 0.5 - 1") << 1 << 0.9 << 60 << 1.0 << 0.990;
        QTest::newRow("dynamic, another cell") << 12 << 0.8 << 60 << 1.0 << 0.990;
        QTest::newRow("dynamic, noisy readings") << 3 << 0.8 << 60 << 50.0 << 0.990;
    }
    void efficiencyAboveTheFloors()
    {
        QFETCH(int, pixel);
        QFETCH(double, start_v);
        QFETCH(int, segment);
        QFETCH(double, noise_scale);
        QFETCH(double, floor);
        const smusim::DeviceSet cells(smusim::SimOptions{});
        const Score score = track(cells.pixel(pixel), start_v, 600, segment, 0.5, noise_scale);
        QVERIFY2(score.efficiency >= floor, qPrintable(QString("efficiency %1").arg(score.efficiency, 0, 'f', 5)));
        if (segment > 0)
            QVERIFY2(score.slowest_recovery <= 10, qPrintable(QString("%1 readings").arg(score.slowest_recovery)));
    }

    void findsTheMaximumFromAnywhereWithinTheInterval_data()
    {
        QTest::addColumn<double>("start_v");
        QTest::addColumn<int>("polarity");
        QTest::newRow("from 0 V") << 0.0 << 1;
        QTest::newRow("from half way") << 0.5 << 1;
        QTest::newRow("from beyond open circuit") << 1.5 << 1;
        QTest::newRow("from below 0 V") << -0.3 << 1;
        QTest::newRow("a cell the other way round") << -0.9 << -1;
        QTest::newRow("the other way round, from the wrong side") << 0.4 << -1;
    }
    void findsTheMaximumFromAnywhereWithinTheInterval()
    {
        QFETCH(double, start_v);
        QFETCH(int, polarity);
        const smusim::DeviceSet cells(smusim::SimOptions{});
        const smusim::DiodeModel &cell = cells.pixel(2);
        const double voc = cell.openCircuitVoltage() * polarity;
        const Score score = track(cell, start_v, 300, 0, 1.0, 1.0, polarity);
        QVERIFY(score.lowest_v >= std::min(0.0, voc));
        QVERIFY(score.highest_v <= std::max(0.0, voc));
        QVERIFY2(score.settled_at <= 20, qPrintable(QString("within 1 %% for good from reading %1").arg(score.settled_at)));
    }

    void stepIsLargeAfterAChangeAndSmallAtSteadyState()
    {
        const smusim::DeviceSet cells(smusim::SimOptions{});
        const smusim::DiodeModel &cell = cells.pixel(5);
        const double voc = cell.openCircuitVoltage();
        MppTracker tracker(0.85, voc);
        const auto power = [&](double light) { return -tracker.voltage() * cell.currentUnder(tracker.voltage(), light); };
        for (int k = 0; k < 50; ++k)
            tracker.reading(power(1.0));
        int shortest = 0;
        for (int k = 0; k < 20; ++k) {
            tracker.reading(power(1.0));
            shortest += std::fabs(tracker.step() - MppTracker::kShortestStep * voc) < 1e-12 ? 1 : 0;
        }
        QVERIFY2(shortest >= 15, qPrintable(QString("%1 of 20 steps the shortest").arg(shortest)));
        tracker.reading(power(0.5));  // the light halves
        QCOMPARE(tracker.step(), MppTracker::kLongestStep * voc);
    }

    void aFixedStepStaysFixed()
    {
        const smusim::DeviceSet cells(smusim::SimOptions{});
        const smusim::DiodeModel &cell = cells.pixel(4);
        MppTracker tracker(0.6, cell.openCircuitVoltage(), 0.004);
        double last = tracker.voltage();
        for (int k = 0; k < 200; ++k) {
            tracker.reading(-tracker.voltage() * cell.currentUnder(tracker.voltage(), 1.0));
            QVERIFY(std::fabs(std::fabs(tracker.voltage() - last) - 0.004) < 1e-12);
            last = tracker.voltage();
        }
        // It still finds the maximum, dithering one step about it.
        QVERIFY(std::fabs(tracker.voltage() - cell.maximumPowerPoint().voltage) <= 0.0081);
    }

    void aRescaledComparisonSeesTheStepAlone()
    {
        // Climbing towards the maximum while the light halves: scaled by the
        // light's change the power still rose, so the direction holds.
        const smusim::DeviceSet cells(smusim::SimOptions{});
        const smusim::DiodeModel &cell = cells.pixel(6);
        const auto power = [&](double v, double light) { return -v * cell.currentUnder(v, light); };
        for (bool rescaled : {false, true}) {
            MppTracker tracker(0.6, cell.openCircuitVoltage());
            tracker.reading(power(tracker.voltage(), 1.0));
            const double before = tracker.voltage();
            tracker.reading(power(tracker.voltage(), 1.0));
            const double direction = tracker.voltage() - before;
            if (rescaled)
                tracker.rescale(0.5);
            const double at = tracker.voltage();
            tracker.reading(power(at, 0.5));
            QCOMPARE((tracker.voltage() - at) * direction > 0.0, rescaled);
        }
        // A shift moves the voltage, within the interval, and the next
        // reading compares with nothing: a fall in power turns nothing round.
        MppTracker tracker(0.5, 1.0);
        tracker.reading(1.0);  // towards 0 V first
        tracker.shift(0.2);
        const double at = tracker.voltage();
        QVERIFY(std::fabs(at - 0.69) < 1e-12);
        tracker.reading(0.1);
        QVERIFY(tracker.voltage() < at);
        tracker.shift(5.0);
        QCOMPARE(tracker.voltage(), 1.0);
        tracker.shift(qQNaN());
        QVERIFY(std::isfinite(tracker.voltage()));
    }

    void badReadingsDoNotLeaveTheInterval()
    {
        MppTracker tracker(0.5, 1.0);
        for (double power : {qQNaN(), qInf(), -qInf(), 0.0, 1e300, -1e300, 0.0})
            tracker.reading(power);
        QVERIFY(std::isfinite(tracker.voltage()));
        QVERIFY(tracker.voltage() >= 0.0 && tracker.voltage() <= 1.0);
        MppTracker flat(0.2, 0.0);  // no interval at all: stays at 0 V
        flat.reading(1.0);
        flat.reading(2.0);
        QCOMPARE(flat.voltage(), 0.0);
    }
};

QTEST_GUILESS_MAIN(TestMppTracker)
#include "tst_mpptracker.moc"
