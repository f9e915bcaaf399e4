// The simulated cells' light and age: the true maximum power point, each
// pixel's photocurrent decaying with its own time constant, the irradiance
// schedule, and the maximum power point carried by every reading of the
// routed pixels, so that a tracker can be scored against the truth.

#include "CommandLog.h"
#include "DeviceSet.h"
#include "DiodeModel.h"
#include "Instrument.h"
#include "SimOptions.h"

#include <QtTest>

#include <cmath>

using namespace smusim;

namespace {

// The largest power by brute force on a fine grid.
PowerPoint gridMaximum(const DiodeModel& model, double illumination)
{
    PowerPoint best;
    // The step of 1e-5 V sets how closely the grid can place the maximum, and the voltage
    // tolerance in the comparison below depends on it.
    for (double v = 0.0; v < 1.2; v += 1e-5) {
        // A cell that delivers power has a negative current at a positive voltage, so the minus
        // sign makes delivered power positive.
        const double p = -v * model.currentUnder(v, illumination);
        if (p > best.power)
            best = {v, p};
    }
    return best;
}

// Default options without noise, so results can be compared with computed values almost to the
// last digit.
SimOptions quiet()
{
    SimOptions o;
    o.noise = false;
    return o;
}

} // namespace

// Works on the models directly, with no sockets or simulator thread. Time is a plain argument or a
// clock set by the test, so ageing over many seconds is checked at once. An Instrument is given a
// pointer to its DeviceSet, so the set is declared first and outlives it.
class TestSimLight : public QObject
{
    Q_OBJECT

private slots:
    void maximumPowerPointIsTheTrueMaximum_data()
    {
        QTest::addColumn<int>("pixel");
        QTest::addColumn<double>("illumination");
        QTest::newRow("pixel 1, full light") << 1 << 1.0;
        QTest::newRow("pixel 5, half light") << 5 << 0.5;
        QTest::newRow("pixel 9, a fifth") << 9 << 0.2;
        QTest::newRow("pixel 12, aged to a tenth") << 12 << 0.1;
    }
    void maximumPowerPointIsTheTrueMaximum()
    {
        QFETCH(int, pixel);
        QFETCH(double, illumination);
        const DeviceSet devices(quiet());
        const DiodeModel& model = devices.pixel(pixel);
        const PowerPoint found = model.maximumPowerPoint(illumination);
        const PowerPoint grid = gridMaximum(model, illumination);
        // Needs no tolerance: the true maximum cannot lie below a sampled point of the same curve.
        QVERIFY2(found.power >= grid.power, qPrintable(QString("%1 below the grid's %2").arg(found.power).arg(grid.power)));
        // Two grid steps: the best sampled point lies next to the true maximum, not on it.
        QVERIFY(std::fabs(found.voltage - grid.voltage) < 2e-5);
        QCOMPARE(found.power, -found.voltage * model.currentUnder(found.voltage, illumination));
        // At the open-circuit voltage the current is zero and so is the power, so the maximum must
        // come before it.
        QVERIFY(found.voltage < model.openCircuitVoltageUnder(illumination));
    }

    void noPowerPointInTheDarkOrForAShort_data()
    {
        QTest::addColumn<bool>("shorted");
        QTest::addColumn<double>("illumination");
        QTest::newRow("dark cell") << false << 0.0;
        QTest::newRow("shorted pixel under light") << true << 1.0;
    }
    void noPowerPointInTheDarkOrForAShort()
    {
        QFETCH(bool, shorted);
        QFETCH(double, illumination);
        const DeviceSet devices(quiet());
        const DiodeModel model = shorted ? DiodeModel::shorted() : devices.pixel(2);
        const PowerPoint found = model.maximumPowerPoint(illumination);
        // The fuzzy comparison of doubles is relative, so against 0.0 it accepts nothing but an
        // exact zero. The voltage is left unchecked, as it has no meaning without power.
        QCOMPARE(found.power, 0.0);
    }

    void ageingTimesSpreadAroundTheDuration()
    {
        SimOptions o = quiet();
        o.ageing = 1000.0;
        const QVector<double> taus = Instrument::ageingTimes(o);
        QCOMPARE(taus.size(), DeviceSet::kPixelCount);
        double lowest = taus.first();
        double highest = taus.first();
        for (double tau : taus) {
            // Each time constant stays within 20 % of the requested one: 1000 s gives 800 to 1200
            // s.
            QVERIFY2(tau >= 800.0 && tau <= 1200.0, qPrintable(QString::number(tau)));
            lowest = std::min(lowest, tau);
            highest = std::max(highest, tau);
        }
        QVERIFY2(highest - lowest > 100.0, "the pixels should not all age alike");
        // The same options give the same times again, so other tests can call ageingTimes() to
        // learn what an Instrument uses.
        QCOMPARE(Instrument::ageingTimes(o), taus);  // from the seed
        o.seed = 2;
        QVERIFY(Instrument::ageingTimes(o) != taus);
        // The pixels themselves stay as they are without ageing.
        const DeviceSet aged(o);
        SimOptions fresh = quiet();
        fresh.seed = 2;
        // Both sets use seed 2 and differ in ageing alone, so equal photocurrents show that asking
        // for ageing does not disturb how the pixels are drawn.
        QCOMPARE(aged.pixel(4).parameters().photo_current, DeviceSet(fresh).pixel(4).parameters().photo_current);
        // Without ageing the list is empty, so code that indexes it must check the option first.
        QVERIFY(Instrument::ageingTimes(quiet()).isEmpty());
    }

    void illuminationFollowsAgeAndSchedule_data()
    {
        QTest::addColumn<double>("ageing");
        QTest::addColumn<QByteArray>("schedule");
        QTest::addColumn<double>("t");
        QTest::addColumn<double>("irradiance");
        QTest::newRow("fresh at the start") << 100.0 << QByteArray() << 0.0 << 1.0;
        // The -1 is a marker: the time constant depends on the seed and is not known here, so the
        // test puts it in later.
        QTest::newRow("one time constant on") << 100.0 << QByteArray() << -1.0 << 1.0;
        // Until its first entry a schedule leaves the light at full.
        QTest::newRow("before the first entry") << 0.0 << QByteArray("10:0.5") << 5.0 << 1.0;
        // A step counts from its own time on: at exactly 60 s the light is already 0.5.
        QTest::newRow("at a step") << 0.0 << QByteArray("0:1,60:0.5,120:1") << 60.0 << 0.5;
        QTest::newRow("between steps") << 0.0 << QByteArray("0:1,60:0.5,120:1") << 90.0 << 0.5;
        QTest::newRow("after the last") << 0.0 << QByteArray("0:1,60:0.5,120:1") << 500.0 << 1.0;
        QTest::newRow("aged and dimmed") << 100.0 << QByteArray("0:0.5") << 50.0 << 0.5;
    }
    void illuminationFollowsAgeAndSchedule()
    {
        QFETCH(double, ageing);
        QFETCH(QByteArray, schedule);
        QFETCH(double, t);
        QFETCH(double, irradiance);
        SimOptions o = quiet();
        o.ageing = ageing;
        // The parser rejects an empty schedule, so rows without one skip it and keep the default.
        if (!schedule.isEmpty())
            QVERIFY(SimOptions::parseIrradiance(schedule, &o.irradiance));
        const DeviceSet devices(o);
        const Instrument smu(o, &devices);
        const int pixel = 3;
        // Pixels are numbered from 1 and the list from 0, so pixel 3 is entry 2.
        const double tau = ageing > 0.0 ? Instrument::ageingTimes(o).at(pixel - 1) : 0.0;
        if (t < 0.0)
            t = tau;  // one time constant
        QCOMPARE(smu.irradiance(t), irradiance);
        // Schedule and ageing multiply. At 0.5 light and one time constant, for example, the
        // result would be 0.5 x 0.368 = 0.184.
        const double expected = irradiance * (ageing > 0.0 ? std::exp(-t / tau) : 1.0);
        QVERIFY(std::fabs(smu.illumination(pixel, t) - expected) < 1e-12);
    }

    void lampDriftAndStablePixel_data()
    {
        QTest::addColumn<double>("drift");   // fraction
        QTest::addColumn<double>("period");  // s
        QTest::addColumn<int>("pixel");
        QTest::addColumn<double>("t");
        QTest::addColumn<double>("lamp");    // the lamp's factor at t
        QTest::addColumn<bool>("ages");
        QTest::newRow("full at the start") << 0.05 << 100.0 << 3 << 0.0 << 1.0 << true;
        QTest::newRow("lowest half a period on") << 0.05 << 100.0 << 3 << 50.0 << 0.95 << true;
        // A quarter of the way through the period half of the 5 % is lost: 1 - 0.025 = 0.975.
        QTest::newRow("halfway down") << 0.05 << 100.0 << 3 << 25.0 << 0.975 << true;
        QTest::newRow("back after a period") << 0.05 << 100.0 << 3 << 100.0 << 1.0 << true;
        // Pixel 7 is the one the test names as stable, so its light follows the lamp alone even
        // though ageing is on in all rows.
        QTest::newRow("the stable pixel drifts but does not age") << 0.05 << 100.0 << 7 << 50.0 << 0.95 << false;
        QTest::newRow("no drift") << 0.0 << 100.0 << 7 << 50.0 << 1.0 << false;
    }
    void lampDriftAndStablePixel()
    {
        QFETCH(double, drift);
        QFETCH(double, period);
        QFETCH(int, pixel);
        QFETCH(double, t);
        QFETCH(double, lamp);
        QFETCH(bool, ages);
        SimOptions o = quiet();
        o.ageing = 200.0;
        o.lamp_drift = drift;
        o.lamp_period = period;
        o.stable_pixel = 7;
        const DeviceSet devices(o);
        const Instrument smu(o, &devices);
        QVERIFY(std::fabs(smu.irradiance(t) - lamp) < 1e-12);
        // The list keeps an entry for the stable pixel too, so the index needs no shift; the value
        // is simply not used when the pixel does not age.
        const double tau = Instrument::ageingTimes(o).at(pixel - 1);
        const double expected = lamp * (ages ? std::exp(-t / tau) : 1.0);
        QVERIFY(std::fabs(smu.illumination(pixel, t) - expected) < 1e-12);
        // The reference photodiode follows the lamp.
        Instrument lit(o, &devices);
        // deviceCurrent() takes no time, so the clock is pinned to t. The expected current uses
        // the lamp factor alone, which means that the photodiode does not age.
        lit.setClock([t] { return t; });
        const double photodiode = lit.deviceCurrent(2, 0.0);
        QVERIFY(std::fabs(photodiode - devices.reference().currentUnder(0.0, lamp)) < 1e-15);
    }

    void options_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<double>("ageing");
        QTest::addColumn<int>("steps");
        QTest::newRow("ageing in hours") << QStringList{"--ageing", "2.5h"} << true << 9000.0 << 0;
        QTest::newRow("ageing in seconds") << QStringList{"--ageing", "90s"} << true << 90.0 << 0;
        QTest::newRow("ageing of a day") << QStringList{"--ageing=1d"} << true << 86400.0 << 0;
        QTest::newRow("no ageing time") << QStringList{"--ageing", "0s"} << false << 0.0 << 0;
        QTest::newRow("ageing unit unknown") << QStringList{"--ageing", "5y"} << false << 0.0 << 0;
        QTest::newRow("schedule") << QStringList{"--irradiance", "0:1,60:0.5,120:1"} << true << 0.0 << 3;
        // Only the number of steps is compared, not the times they were parsed to.
        QTest::newRow("schedule in minutes") << QStringList{"--irradiance", "0:1,1m:0.5"} << true << 0.0 << 2;
        QTest::newRow("times must rise") << QStringList{"--irradiance", "60:0.5,0:1"} << false << 0.0 << 0;
        QTest::newRow("negative light") << QStringList{"--irradiance", "0:-1"} << false << 0.0 << 0;
        QTest::newRow("no fraction") << QStringList{"--irradiance", "0"} << false << 0.0 << 0;
        QTest::newRow("empty") << QStringList{"--irradiance", ""} << false << 0.0 << 0;
        QTest::newRow("lamp drift") << QStringList{"--lamp-drift", "5"} << true << 0.0 << 0;
        QTest::newRow("lamp drift with a period") << QStringList{"--lamp-drift", "5,2h"} << true << 0.0 << 0;
        // A drift of 120 % would take the light to 1 - 1.2 = -0.2 at its lowest.
        QTest::newRow("lamp drift above 100 %") << QStringList{"--lamp-drift", "120"} << false << 0.0 << 0;
        QTest::newRow("lamp drift of no period") << QStringList{"--lamp-drift", "5,0s"} << false << 0.0 << 0;
        QTest::newRow("stable pixel") << QStringList{"--stable-pixel", "3"} << true << 0.0 << 0;
        QTest::newRow("stable pixel out of range") << QStringList{"--stable-pixel", "13"} << false << 0.0 << 0;
    }
    void options()
    {
        QFETCH(QStringList, arguments);
        QFETCH(bool, ok);
        QFETCH(double, ageing);
        QFETCH(int, steps);
        SimOptions o;
        bool help = false;
        QString error;
        QCOMPARE(SimOptions::parse(arguments, &o, &help, &error), ok);
        // A rejected value must be named in the message; the options are not looked at after a
        // failure.
        if (!ok) {
            QVERIFY(error.contains(QStringLiteral("bad value")));
            return;
        }
        QCOMPARE(o.ageing, ageing);
        QCOMPARE(o.irradiance.size(), steps);
        if (arguments.first() == QLatin1String("--lamp-drift")) {
            // The argument is in percent and the stored value a fraction: 5 becomes 0.05. The
            // period is optional; 2h gives 7200 s, and leaving it out gives the default.
            QCOMPARE(o.lamp_drift, 0.05);
            QCOMPARE(o.lamp_period, arguments.last().endsWith(QLatin1String("2h")) ? 7200.0
                                                                                   : SimOptions::kDefaultLampPeriod);
        }
        if (arguments.first() == QLatin1String("--stable-pixel"))
            QCOMPARE(o.stable_pixel, 3);
    }

    void readingsCarryTheRoutedPixelsPowerPoint_data()
    {
        QTest::addColumn<QList<int>>("routed");
        QTest::addColumn<QByteArray>("reading");
        QTest::addColumn<bool>("carries");
        QTest::newRow("one pixel") << QList<int>{1} << QByteArray("smu1 oneshot 0.8") << true;
        QTest::newRow("two pixels in parallel") << QList<int>{1, 2} << QByteArray("smu1 oneshot 0.8") << true;
        QTest::newRow("measurei") << QList<int>{4} << QByteArray("smu1 measurei") << true;
        QTest::newRow("no pixel routed") << QList<int>{} << QByteArray("smu1 oneshot 0.8") << false;
        QTest::newRow("the reference channel") << QList<int>{1} << QByteArray("smu2 oneshot 0") << false;
    }
    void readingsCarryTheRoutedPixelsPowerPoint()
    {
        QFETCH(QList<int>, routed);
        QFETCH(QByteArray, reading);
        QFETCH(bool, carries);
        const SimOptions o = quiet();
        const DeviceSet devices(o);
        Instrument smu(o, &devices);
        // Pins count from 0 and pixels from 1, so pixel 4 is switched by pin 3.
        for (int pixel : routed)
            QVERIFY(smu.execute("pixgateio set value pin " + QByteArray::number(pixel - 1) + " True").known);
        QVERIFY(smu.execute("smu1 set enabled 1").known);
        const Instrument::Outcome outcome = smu.execute(reading);
        QCOMPARE(outcome.mpp.has_value(), carries);
        LoggedCommand entry;
        entry.cmd = QString::fromLatin1(reading);
        entry.reply = outcome.reply;
        entry.mpp = outcome.mpp;
        const QByteArray line = CommandLog::toJsonLine(entry);
        // The log line must follow the optional value: both keys appear when a power point was
        // carried and neither when it was not.
        QCOMPARE(line.contains("\"mpp_v\": "), carries);
        QCOMPARE(line.contains("\"mpp_w\": "), carries);
        // Stops here because the power point is empty in these rows and is dereferenced below.
        if (!carries)
            return;
        // The parallel pixels' own maximum, no more than the sum of theirs.
        double sum = 0.0;
        for (int pixel : routed)
            sum += devices.pixel(pixel).maximumPowerPoint(1.0).power;
        // Parallel pixels share one voltage and cannot all sit at their own best, so the sum is an
        // upper bound; the 1e-9 allows for rounding. Falling more than 2 % short would mean that a
        // pixel was left out or weighted wrongly.
        QVERIFY(outcome.mpp->power <= sum * (1.0 + 1e-9));
        QVERIFY(outcome.mpp->power > 0.98 * sum);
        // For a single pixel there is nothing to share, so the voltage must be the pixel's own.
        if (routed.size() == 1) {
            const PowerPoint own = devices.pixel(routed.first()).maximumPowerPoint(1.0);
            QVERIFY(std::fabs(outcome.mpp->voltage - own.voltage) < 1e-6);
        }
    }
};

// Needs an application object but no display, as nothing here draws.
QTEST_GUILESS_MAIN(TestSimLight)
#include "tst_simlight.moc"
