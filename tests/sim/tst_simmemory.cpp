// The simulated cells with memory (--memory TAU[,AMPLITUDE]): the current
// after a voltage step against the exponential, forward and reverse sweeps
// that differ when fast and agree when slow, and the steady-state curve and
// maximum power point that every point held until settled gives. Time is the
// instrument's own clock, run on by the test: no test here sleeps.

#include "DeviceSet.h"
#include "DiodeModel.h"
#include "Instrument.h"
#include "SimOptions.h"

#include <QtTest>

#include <cmath>

using namespace smusim;

namespace {

// One pixel of a hysteretic substrate on the sweeping channel, output on,
// with a clock the test moves.
class MemoryCell
{
public:
    MemoryCell(double tau, double amplitude = SimOptions::kDefaultMemoryAmplitude, int pixel = 1)
        : options_(quiet(tau, amplitude)), devices_(options_), smu_(options_, &devices_), pixel_(pixel)
    {
        smu_.setClock([this] { return now_; });
        smu_.execute("pixgateio set value pin " + QByteArray::number(pixel - 1) + " True");
        smu_.execute("smu1 set enabled 1");
    }

    const DiodeModel& model() const { return devices_.pixel(pixel_); }
    double tau() const { return Instrument::memoryTimes(options_).at(pixel_ - 1); }
    void wait(double seconds) { now_ += seconds; }
    // Sets `voltage` and reads the current there at once (A).
    double oneshot(double voltage) { return current(smu_.execute("smu1 oneshot " + QByteArray::number(voltage, 'g', 17))); }
    double measure() { return current(smu_.execute("smu1 measurei")); }
    void setVoltage(double voltage) { smu_.execute("smu1 set voltage " + QByteArray::number(voltage, 'g', 17)); }
    std::optional<PowerPoint> loggedPowerPoint() { return smu_.execute("smu1 measurei").mpp; }

private:
    static SimOptions quiet(double tau, double amplitude)
    {
        SimOptions o;
        o.noise = false;
        o.memory = tau;
        o.memory_amplitude = amplitude;
        return o;
    }
    static double current(const Instrument::Outcome& outcome)
    {
        const QList<QByteArray> parts = outcome.reply.trimmed().mid(1).chopped(1).split(',');
        return parts.last().toDouble();
    }

    SimOptions options_;
    DeviceSet devices_;
    Instrument smu_;
    int pixel_;
    double now_ = 0.0;
};

// Replies carry seven significant digits.
constexpr double kReplyPrecision = 1e-6;
// Held this many time constants a state is settled to within e^-20.
constexpr double kSettled = 20.0;

struct Sweep
{
    double forward = 0.0;  // largest power, W
    double reverse = 0.0;
    double hysteresis() const { return (reverse - forward) / reverse; }
};

// Forward (0 V up) and reverse (1.1 V down) in 10 mV steps, taking `seconds`
// each way, each direction started from a state settled at its first voltage.
Sweep sweep(MemoryCell& cell, double seconds)
{
    constexpr int kPoints = 111;
    constexpr double kStep = 0.01;
    Sweep result;
    for (bool reverse : {false, true}) {
        const double first = reverse ? (kPoints - 1) * kStep : 0.0;
        cell.oneshot(first);
        cell.wait(kSettled * cell.tau());
        double best = 0.0;
        for (int k = 0; k < kPoints; ++k) {
            const double v = reverse ? (kPoints - 1 - k) * kStep : k * kStep;
            // Set, then read at the end of the point's time, as a sweep with a delay does.
            cell.setVoltage(v);
            cell.wait(seconds / kPoints);
            best = std::max(best, -v * cell.measure());
        }
        (reverse ? result.reverse : result.forward) = best;
    }
    return result;
}

} // namespace

class TestSimMemory : public QObject
{
    Q_OBJECT

private slots:
    void currentRelaxesExponentiallyAfterAStep_data()
    {
        QTest::addColumn<double>("tau");
        QTest::addColumn<double>("amplitude");
        QTest::addColumn<int>("pixel");
        QTest::addColumn<double>("from");
        QTest::addColumn<double>("to");
        QTest::newRow("1 s, down towards the maximum") << 1.0 << 0.3 << 1 << 0.95 << 0.8;
        QTest::newRow("10 s, up towards the maximum") << 10.0 << 0.3 << 4 << 0.5 << 0.85;
        QTest::newRow("30 s, a small step") << 30.0 << 0.3 << 7 << 0.86 << 0.87;
        QTest::newRow("30 s, a strong memory, to short circuit") << 30.0 << 1.0 << 12 << 0.7 << 0.0;
    }
    void currentRelaxesExponentiallyAfterAStep()
    {
        QFETCH(double, tau);
        QFETCH(double, amplitude);
        QFETCH(int, pixel);
        QFETCH(double, from);
        QFETCH(double, to);
        MemoryCell cell(tau, amplitude, pixel);
        cell.oneshot(from);
        cell.wait(kSettled * cell.tau());
        const double before = cell.measure();
        QVERIFY(std::fabs(before - cell.model().currentUnder(from, 1.0)) <= kReplyPrecision * std::fabs(before));

        const double first = cell.oneshot(to);
        const double settled = cell.model().currentUnder(to, 1.0);
        // The state lags: coming down the cell delivers more than it will, going up less.
        QVERIFY(std::fabs(first - settled) > 1e-3 * std::fabs(settled));
        QCOMPARE(first < settled, to < from);
        const double taken = cell.tau();
        for (int k = 1; k <= 12; ++k) {
            cell.wait(taken / 4.0);
            const double expected = settled + (first - settled) * std::exp(-k / 4.0);
            const double measured = cell.measure();
            QVERIFY2(std::fabs(measured - expected) <= kReplyPrecision * std::fabs(expected) + 1e-12,
                     qPrintable(QString("after %1 tau: %2 A, the exponential %3 A").arg(k / 4.0).arg(measured).arg(expected)));
        }
    }

    void hysteresisGrowsWithSweepSpeedAndVanishesWhenSlow_data()
    {
        QTest::addColumn<double>("tau");
        QTest::newRow("1 s") << 1.0;
        QTest::newRow("30 s") << 30.0;
    }
    void hysteresisGrowsWithSweepSpeedAndVanishesWhenSlow()
    {
        QFETCH(double, tau);
        MemoryCell cell(tau);
        const double truth = cell.model().maximumPowerPoint().power;
        // Sweeps taking a hundredth, one and a thousand time constants.
        const Sweep fast = sweep(cell, 0.01 * tau);
        const Sweep medium = sweep(cell, tau);
        const Sweep slow = sweep(cell, 1000.0 * tau);
        const QString figures = QString("hysteresis fast %1, medium %2, slow %3")
                                    .arg(fast.hysteresis()).arg(medium.hysteresis()).arg(slow.hysteresis());
        QVERIFY2(fast.reverse > fast.forward && medium.reverse > medium.forward, qPrintable(figures));
        QVERIFY2(fast.hysteresis() > 0.2, qPrintable(figures));
        QVERIFY2(fast.hysteresis() > medium.hysteresis() && medium.hysteresis() > 10.0 * std::fabs(slow.hysteresis()),
                 qPrintable(figures));
        QVERIFY2(std::fabs(slow.hysteresis()) < 2e-3, qPrintable(figures));
        // Swept slowly both ways find the true maximum (on the 10 mV grid).
        QVERIFY(slow.forward <= truth * (1.0 + kReplyPrecision) && slow.forward > 0.995 * truth);
        QVERIFY(slow.reverse <= truth * (1.0 + kReplyPrecision) && slow.reverse > 0.995 * truth);
        // A fast reverse sweep shows more than the cell can hold, a fast forward one less.
        QVERIFY(fast.reverse > truth && fast.forward < truth);
    }

    void steadyStateCurveIsTheModelsCurve_data()
    {
        QTest::addColumn<double>("tau");
        QTest::addColumn<int>("pixel");
        QTest::newRow("1 s, pixel 2") << 1.0 << 2;
        QTest::newRow("30 s, pixel 9") << 30.0 << 9;
    }
    void steadyStateCurveIsTheModelsCurve()
    {
        QFETCH(double, tau);
        QFETCH(int, pixel);
        MemoryCell cell(tau, SimOptions::kDefaultMemoryAmplitude, pixel);
        const PowerPoint truth = cell.model().maximumPowerPoint();
        PowerPoint best;
        for (double v = 0.0; v <= 1.1; v += 0.005) {
            cell.oneshot(v);
            // The maximum logged with each reading is the steady one, however far the state lags.
            const std::optional<PowerPoint> logged = cell.loggedPowerPoint();
            QVERIFY(logged);
            // (within the bus's own leakage)
            QVERIFY(std::fabs(logged->voltage - truth.voltage) < 1e-6);
            QVERIFY(std::fabs(logged->power - truth.power) < 1e-6 * truth.power);
            cell.wait(kSettled * cell.tau());
            const double i = cell.measure();
            QVERIFY(std::fabs(i - cell.model().currentUnder(v, 1.0)) <= kReplyPrecision * std::fabs(i) + 1e-12);
            if (-v * i > best.power)
                best = {v, -v * i};
        }
        QVERIFY(std::fabs(best.voltage - truth.voltage) <= 0.005);
        QVERIFY(best.power <= truth.power * (1.0 + kReplyPrecision) && best.power > 0.999 * truth.power);
    }

    void withoutMemoryTheCurrentFollowsAtOnce()
    {
        SimOptions o;
        o.noise = false;
        const DeviceSet devices(o);
        Instrument smu(o, &devices);
        double now = 0.0;
        smu.setClock([&now] { return now; });
        QVERIFY(!smu.memory(1));
        smu.execute("pixgateio set value pin 0 True");
        smu.execute("smu1 set enabled 1");
        smu.execute("smu1 oneshot 0.2");
        now += 100.0;
        const QByteArray reply = smu.execute("smu1 oneshot 0.85").reply;
        const double i = reply.trimmed().mid(1).chopped(1).split(',').last().toDouble();
        QVERIFY(std::fabs(i - devices.pixel(1).currentUnder(0.85, 1.0)) <= kReplyPrecision * std::fabs(i));
    }

    void anOpenPixelSettlesAtItsOpenCircuitVoltage()
    {
        // Before it is routed, and after the output is switched off.
        SimOptions o;
        o.memory = 10.0;
        const DeviceSet devices(o);
        Instrument smu(o, &devices);
        double now = 0.0;
        smu.setClock([&now] { return now; });
        const double voc = devices.pixel(3).openCircuitVoltage();
        QVERIFY(std::fabs(smu.memory(3)->state() - voc) < 1e-9);
        smu.execute("pixgateio set value pin 2 True");
        smu.execute("smu1 set enabled 1");
        smu.execute("smu1 oneshot 0.3");
        now += 200.0;
        smu.execute("smu1 set enabled 0");
        QVERIFY(std::fabs(smu.memory(3)->state() - 0.3) < 1e-3);
        now += 400.0;
        smu.execute("smu1 measurei");
        QVERIFY(std::fabs(smu.memory(3)->state() - voc) < 1e-3);
    }

    void options_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<double>("tau");
        QTest::addColumn<double>("amplitude");
        QTest::newRow("seconds") << QStringList{"--memory", "30"} << true << 30.0 << 0.3;
        QTest::newRow("minutes with an amplitude") << QStringList{"--memory=2m,0.5"} << true << 120.0 << 0.5;
        QTest::newRow("the largest amplitude") << QStringList{"--memory", "1s,1"} << true << 1.0 << 1.0;
        QTest::newRow("no time") << QStringList{"--memory", "0"} << false << 0.0 << 0.0;
        QTest::newRow("amplitude above one") << QStringList{"--memory", "10,1.5"} << false << 0.0 << 0.0;
        QTest::newRow("amplitude zero") << QStringList{"--memory", "10,0"} << false << 0.0 << 0.0;
        QTest::newRow("three parts") << QStringList{"--memory", "10,0.2,3"} << false << 0.0 << 0.0;
    }
    void options()
    {
        QFETCH(QStringList, arguments);
        QFETCH(bool, ok);
        QFETCH(double, tau);
        QFETCH(double, amplitude);
        SimOptions o;
        bool help = false;
        QString error;
        QCOMPARE(SimOptions::parse(arguments, &o, &help, &error), ok);
        if (!ok)
            return;
        QCOMPARE(o.memory, tau);
        QCOMPARE(o.memory_amplitude, amplitude);
    }

    void timeConstantsSpreadAroundTheOneGiven()
    {
        SimOptions o;
        o.memory = 10.0;
        const QVector<double> taus = Instrument::memoryTimes(o);
        QCOMPARE(taus.size(), DeviceSet::kPixelCount);
        const auto [lowest, highest] = std::minmax_element(taus.begin(), taus.end());
        QVERIFY(*lowest >= 8.0 && *highest <= 12.0);
        QVERIFY2(*highest - *lowest > 1.0, "the pixels should not all remember alike");
        QCOMPARE(Instrument::memoryTimes(o), taus);
        o.seed = 2;
        QVERIFY(Instrument::memoryTimes(o) != taus);
        QVERIFY(Instrument::memoryTimes(SimOptions()).isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestSimMemory)
#include "tst_simmemory.moc"
