// The settling-aware tracker against the simulator's hysteretic cells,
// reading by reading with noise on and the instrument's clock run by the
// test: it reaches the steady-state maximum where perturb and observe does
// not, learns the cell's time constant (none without memory), keeps a fixed
// step and delay when given them, rides out changing light, and stays in
// its interval whatever the readings.
#include "DeviceSet.h"
#include "Instrument.h"
#include "SimOptions.h"

#include "models/PowerTracker.h"
#include "models/SettlingTracker.h"

#include <QtTest>

#include <cmath>
#include <memory>

namespace {

// One pixel on the simulated instrument, read once a second, as a
// campaign's hold reads it.
class Rig
{
public:
    Rig(double tau, double amplitude, int pixel, const QByteArray &schedule = QByteArray())
        : m_options(options(tau, amplitude, pixel, schedule)), m_devices(m_options), m_smu(m_options, &m_devices), m_pixel(pixel)
    {
        m_smu.setClock([this] { return m_now; });
        m_smu.execute("smu1 set range 3");
        m_smu.execute("pixgateio set value pin " + QByteArray::number(pixel - 1) + " True");
        m_smu.execute("smu1 set enabled 1");
    }

    const smusim::DiodeModel &cell() const { return m_devices.pixel(m_pixel); }
    double tau() const { return m_options.memory > 0.0 ? smusim::Instrument::memoryTimes(m_options).at(m_pixel - 1) : 0.0; }
    // Held at `voltage` until settled, as after a hold.
    void settleAt(double voltage)
    {
        m_smu.execute("smu1 set voltage " + QByteArray::number(voltage, 'g', 10));
        m_now += kSettling * tau();
        m_origin = m_now;
    }
    double elapsed() const { return m_now - m_origin; }

    struct Reading
    {
        double voltage = 0.0;
        double power = 0.0;  // delivered, W
        double best = 0.0;   // the steady-state maximum then, W
    };
    Reading read(PowerTracker &tracker)
    {
        const smusim::Instrument::Outcome outcome =
            m_smu.execute("smu1 oneshot " + QByteArray::number(tracker.voltage(), 'g', 10));
        const QList<QByteArray> parts = outcome.reply.trimmed().mid(1).chopped(1).split(',');
        Reading r;
        r.voltage = parts.value(0).toDouble();
        r.power = -r.voltage * parts.value(1).toDouble();
        r.best = outcome.mpp ? outcome.mpp->power : 0.0;
        tracker.reading(elapsed(), r.power);
        m_now += 1.0;
        return r;
    }

private:
    // The light's schedule counts from the end of settleAt().
    static smusim::SimOptions options(double tau, double amplitude, int pixel, const QByteArray &schedule)
    {
        smusim::SimOptions o;
        o.memory = tau;
        o.memory_amplitude = amplitude;
        QVector<QPair<double, double>> light;
        if (!schedule.isEmpty() && smusim::SimOptions::parseIrradiance(schedule, &light)) {
            const double settling = tau > 0.0 ? kSettling * smusim::Instrument::memoryTimes(o).at(pixel - 1) : 0.0;
            o.irradiance = {{0.0, light.first().second}};
            for (const auto &entry : light)
                o.irradiance.append({settling + entry.first, entry.second});
        }
        return o;
    }

    static constexpr double kSettling = 20.0;  // time constants

    smusim::SimOptions m_options;
    smusim::DeviceSet m_devices;
    smusim::Instrument m_smu;
    int m_pixel;
    double m_now = 0.0;
    double m_origin = 0.0;
};

// The delivered power over the last `tail` of `readings` readings, as a
// share of the steady-state maximum.
double heldShare(Rig &rig, PowerTracker &tracker, int readings, int tail)
{
    double delivered = 0.0;
    double best = 0.0;
    for (int k = 0; k < readings; ++k) {
        const Rig::Reading r = rig.read(tracker);
        if (k >= readings - tail) {
            delivered += r.power;
            best += r.best;
        }
    }
    return delivered / best;
}

}  // namespace

class TestSettlingTracker : public QObject
{
    Q_OBJECT

private slots:
    void reachesTheSteadyStateMaximumOnACellWithMemory_data()
    {
        QTest::addColumn<double>("tau");
        QTest::addColumn<double>("amplitude");
        QTest::addColumn<int>("pixel");
        QTest::addColumn<double>("start_v");
        QTest::addColumn<bool>("plain_falls_short");  // perturb and observe stays 1 % or more below
        QTest::newRow("1 s, strong, from above") << 1.0 << 1.0 << 1 << 0.9 << true;
        QTest::newRow("10 s, strong, from above") << 10.0 << 1.0 << 4 << 0.9 << true;
        QTest::newRow("30 s, strong, from below") << 30.0 << 1.0 << 7 << 0.8 << true;
        QTest::newRow("30 s, the default, from above") << 30.0 << 0.3 << 12 << 0.9 << false;
    }
    void reachesTheSteadyStateMaximumOnACellWithMemory()
    {
        QFETCH(double, tau);
        QFETCH(double, amplitude);
        QFETCH(int, pixel);
        QFETCH(double, start_v);
        QFETCH(bool, plain_falls_short);
        // Ten minutes; the last two count.
        for (PowerTracker::Algorithm algorithm : {PowerTracker::Algorithm::Settling, PowerTracker::Algorithm::PerturbObserve}) {
            Rig rig(tau, amplitude, pixel);
            rig.settleAt(start_v);
            PowerTracker::Choice choice;
            choice.algorithm = algorithm;
            const auto tracker = PowerTracker::create(choice, start_v, rig.cell().openCircuitVoltage());
            const double share = heldShare(rig, *tracker, 600, 120);
            const QString said = QString("%1 of the maximum").arg(share, 0, 'f', 5);
            if (algorithm == PowerTracker::Algorithm::Settling) {
                QVERIFY2(share >= 0.99, qPrintable(said));
                QVERIFY2(std::fabs(tracker->voltage() - rig.cell().maximumPowerPoint().voltage) < 0.02, qPrintable(said));
            } else if (plain_falls_short) {
                QVERIFY2(share < 0.99, qPrintable("perturb and observe: " + said));
            }
        }
    }

    void learnsTheTimeConstantAndNoneWithoutMemory_data()
    {
        QTest::addColumn<double>("tau");
        QTest::newRow("no memory") << 0.0;
        QTest::newRow("1 s") << 1.0;
        QTest::newRow("10 s") << 10.0;
        QTest::newRow("30 s") << 30.0;
    }
    void learnsTheTimeConstantAndNoneWithoutMemory()
    {
        QFETCH(double, tau);
        Rig rig(tau, 1.0, 2);
        rig.settleAt(0.9);
        SettlingTracker tracker(0.9, rig.cell().openCircuitVoltage());
        constexpr int kReadings = 600;
        for (int k = 0; k < kReadings; ++k)
            rig.read(tracker);
        if (tau == 0.0) {
            QCOMPARE(tracker.timeConstant(), 0.0);
            QCOMPARE(tracker.delay(), 0.0);
            // A step at every reading but for the looks every kProbeEvery steps.
            QVERIFY2(tracker.steps() > kReadings * 3 / 4, qPrintable(QString::number(tracker.steps())));
            return;
        }
        const QString said = QString("learned %1 s for %2 s").arg(tracker.timeConstant()).arg(rig.tau());
        QVERIFY2(tracker.timeConstant() > rig.tau() / 2.0 && tracker.timeConstant() < rig.tau() * 2.0, qPrintable(said));
        QCOMPARE(tracker.delay(), SettlingTracker::kHoldShare * tracker.timeConstant());
        // Each voltage held about that long, not a step per reading.
        QVERIFY2(tracker.steps() < kReadings / std::max(1.0, 0.5 * tracker.delay()), qPrintable(QString::number(tracker.steps())));
    }

    void ridesOutChangingLight_data()
    {
        QTest::addColumn<double>("tau");
        QTest::addColumn<QByteArray>("schedule");
        // Half the light and back, in steps and in ramps of 1 % a second.
        QTest::newRow("no memory, steps") << 0.0 << QByteArray("0:1,120:0.5,240:1");
        QTest::newRow("10 s, steps") << 10.0 << QByteArray("0:1,120:0.5,240:1");
        QByteArray ramps("0:1");
        for (int k = 1; k <= 50; ++k)
            ramps += QByteArray(",") + QByteArray::number(120 + k) + ':' + QByteArray::number(1.0 - 0.01 * k);
        for (int k = 1; k <= 50; ++k)
            ramps += QByteArray(",") + QByteArray::number(300 + k) + ':' + QByteArray::number(0.5 + 0.01 * k);
        QTest::newRow("30 s, ramps") << 30.0 << ramps;
    }
    void ridesOutChangingLight()
    {
        QFETCH(double, tau);
        QFETCH(QByteArray, schedule);
        Rig rig(tau, 1.0, 3, schedule);
        const double maximum = rig.cell().maximumPowerPoint().voltage;
        // Settled at the maximum: the schedule counts from there.
        rig.settleAt(maximum);
        SettlingTracker tracker(maximum, rig.cell().openCircuitVoltage());
        double lowest = 1e9;
        double highest = -1e9;
        double delivered = 0.0;
        double best = 0.0;
        for (int k = 0; k < 600; ++k) {
            const Rig::Reading r = rig.read(tracker);
            lowest = std::min(lowest, r.voltage);
            highest = std::max(highest, r.voltage);
            delivered += r.power;
            best += r.best;
        }
        const QString said = QString("%1 of the maximum's energy, %2 V ... %3 V").arg(delivered / best).arg(lowest).arg(highest);
        QVERIFY2(delivered / best >= 0.985, qPrintable(said));
        // Never far off: half the light moves the maximum by about 30 mV.
        QVERIFY2(lowest > maximum - 0.1 && highest < maximum + 0.05, qPrintable(said));
    }

    void keepsAFixedStepAndDelay()
    {
        Rig rig(10.0, 0.3, 5);
        rig.settleAt(0.8);
        constexpr double kStep = 0.005;
        constexpr double kDelay = 7.0;
        SettlingTracker tracker(0.8, rig.cell().openCircuitVoltage(), kStep, kDelay);
        double last_v = tracker.voltage();
        double held_since = 0.0;
        for (int k = 0; k < 200; ++k) {
            const double t = rig.elapsed();
            rig.read(tracker);
            if (tracker.voltage() != last_v) {
                QVERIFY2(t - held_since >= kDelay, qPrintable(QString("moved after %1 s").arg(t - held_since)));
                QVERIFY(std::fabs(std::fabs(tracker.voltage() - last_v) - kStep) < 1e-12);
                last_v = tracker.voltage();
                held_since = t + 1.0;
            }
        }
        QCOMPARE(tracker.delay(), kDelay);
        QVERIFY(tracker.steps() >= 200 / 8 - 1);
    }

    void badReadingsDoNotLeaveTheInterval()
    {
        SettlingTracker tracker(0.5, 1.0);
        double t = 0.0;
        for (int round = 0; round < 20; ++round) {
            for (double power : {qQNaN(), qInf(), -qInf(), 0.0, 1e300, -1e300, 0.0, 1e-3}) {
                tracker.reading(t, power);
                t += round % 3 == 0 ? -5.0 : 1.0;  // time going back is taken as standing still
                QVERIFY(std::isfinite(tracker.voltage()));
                QVERIFY(tracker.voltage() >= 0.0 && tracker.voltage() <= 1.0);
            }
        }
        tracker.reading(qQNaN(), 1e-3);
        QVERIFY(std::isfinite(tracker.voltage()));
        SettlingTracker flat(0.2, 0.0);  // no interval: stays at 0 V
        for (int k = 0; k < 10; ++k)
            flat.reading(k, 1.0 + k);
        QCOMPARE(flat.voltage(), 0.0);
    }

    void aLongHoldKeepsItsReadingsBounded()
    {
        // A hundred readings a second of a slow relaxation, which a tracker
        // that knows no memory yet watches until it bends: what it keeps
        // stays bounded, and the hold ends in time.
        SettlingTracker tracker(0.8, 1.0);
        double t = 0.0;
        int largest = 0;
        double first_step = -1.0;
        for (int k = 0; k < 3000; ++k) {
            tracker.reading(t, 1e-3 * (1.0 + 0.01 * std::exp(-t / 30.0)));
            largest = std::max(largest, tracker.heldReadings());
            if (first_step < 0.0 && tracker.steps() > 0)
                first_step = t;
            t += 0.01;
        }
        QVERIFY2(largest <= SettlingTracker::kHeldReadings, qPrintable(QString::number(largest)));
        QVERIFY(largest > SettlingTracker::kHeldReadings / 2);
        // Held until the relaxation has run about kHoldShare of its 30 s.
        QVERIFY2(first_step >= SettlingTracker::kShortestLook && first_step <= 30.0, qPrintable(QString::number(first_step)));
    }
};

QTEST_GUILESS_MAIN(TestSettlingTracker)
#include "tst_settlingtracker.moc"
