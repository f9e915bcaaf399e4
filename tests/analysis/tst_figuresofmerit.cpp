// Figures of merit: a hand-made curve with known answers, the curves that
// cannot give some figures, the branches of a reverse sweep, and whole runs
// of the simulated cells (127.0.0.100) against their single-diode models.
#include "InProcessSim.h"

#include "models/IVMeasurement.h"
#include "util/FiguresOfMerit.h"

#include <QTemporaryDir>
#include <QtTest>

#include <cmath>
#include <limits>
#include <optional>

Q_DECLARE_METATYPE(SettingValue)

namespace {

using Figure = std::optional<double> FiguresOfMerit::*;
const double kNan = std::numeric_limits<double>::quiet_NaN();
const double kAny = std::numeric_limits<double>::infinity();

// A lit cell drawn by hand (V, mA): Isc -10 mA at 0 V, the power point at
// 0.6 V and -8 mA (4.8 mW), Voc halfway between 0.8 V and 0.9 V, a straight
// 1 mA/V (1 kOhm) near 0 V and 40 mA/V (25 Ohm) around Voc.
const QVector<double> kCellV{0.0, 0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8, 0.9, 1.0};
const QVector<double> kCellMilliAmps{-10.0, -9.9, -9.8, -9.7, -9.6, -9.0, -8.0, -6.0, -2.0, 2.0, 6.0};

QVector<double> amps(const QVector<double> &milli)
{
    QVector<double> out;
    for (double m : milli)
        out << m * 1e-3;
    return out;
}

QVector<double> reversed(QVector<double> v)
{
    std::reverse(v.begin(), v.end());
    return v;
}

QVector<double> negated(QVector<double> v)
{
    for (double &x : v)
        x = -x;
    return v;
}

bool close(double a, double b, double relative = 1e-9)
{
    return std::fabs(a - b) <= relative * std::max(std::fabs(a), std::fabs(b)) + 1e-18;
}

QString describe(const std::optional<double> &value)
{
    return value ? QString::number(*value, 'g', 12) : QStringLiteral("absent");
}

// Checks a figure: `expected` NaN means the figure must be absent, infinity
// that it is not looked at.
void checkFigure(const char *name, const std::optional<double> &value, double expected, double relative = 1e-9)
{
    if (std::isinf(expected))
        return;
    if (std::isnan(expected)) {
        QVERIFY2(!value, qPrintable(QString("%1 should be absent, is %2").arg(name, describe(value))));
        return;
    }
    QVERIFY2(value && close(*value, expected, relative),
             qPrintable(QString("%1: %2, expected %3").arg(name, describe(value)).arg(expected, 0, 'g', 12)));
}

const FiguresOfMerit::Conditions kHalfSquareCentimetre{0.5, 100.0};

struct Sim
{
    QTemporaryDir dir;
    std::unique_ptr<smusim::SmuSimulator> sim;

    bool start(const smusim::SimOptions &base)
    {
        smusim::SimOptions options = base;
        options.udp = false;
        options.pty_link = dir.filePath("smu");
        sim = startInProcessSim(options);
        return sim != nullptr;
    }
};

// A sweep from 0 V over the pseudo-terminal, which answers faster than TCP,
// on the 200 mA range: its noise is far below what the figures need, and
// without automatic ranging every step costs the same.
SettingsRecord sweep(const Sim &sim, double end, double inc, const IntList &pixels, int hysteresis = 0)
{
    SettingsRecord record = SettingsRecord::firstRun();
    SettingsSection system = record.section("SYSTEM");
    system.set("address", sim.sim->options().pty_link);
    system.set("i_range", 1);
    record.setSection("SYSTEM", system);
    SettingsSection measurement = record.section("MEASUREMENT");
    measurement.set("start_v", 0.0);
    measurement.set("end_v", end);
    measurement.set("inc_v", inc);
    measurement.set("hysteresis", hysteresis);
    record.setSection("MEASUREMENT", measurement);
    SettingsSection device = record.section("DEVICE");
    device.set("switching", 0);
    device.set("pixel_list", pixels);
    record.setSection("DEVICE", device);
    return record;
}

// The model's maximum power point: golden-section search of -V I(V) over
// 0 V to Voc, where the delivered power has a single maximum.
std::pair<double, double> modelPowerPoint(const smusim::DiodeModel &model)
{
    const double golden = (std::sqrt(5.0) - 1.0) / 2.0;
    double a = 0.0;
    double b = model.openCircuitVoltage();
    const auto power = [&](double v) { return -v * model.current(v, true); };
    while (b - a > 1e-9) {
        const double c = b - golden * (b - a);
        const double d = a + golden * (b - a);
        if (power(c) > power(d))
            b = d;
        else
            a = c;
    }
    const double v = (a + b) / 2.0;
    return {v, power(v)};
}

}  // namespace

class TestFiguresOfMerit : public QObject
{
    Q_OBJECT

private slots:
    void handMadeCellGivesKnownFigures_data();
    void handMadeCellGivesKnownFigures();
    void curvesThatCannotGiveAFigure_data();
    void curvesThatCannotGiveAFigure();
    void areaAndIrradianceGiveJscAndEfficiency_data();
    void areaAndIrradianceGiveJscAndEfficiency();
    void unreadablePointsAreLeftOut();
    void pointsWithoutAReadingAreLeftOut_data();
    void pointsWithoutAReadingAreLeftOut();
    void branchesKeepTheirReadingMarks();
    void reverseSweepGivesTwoBranches_data();
    void reverseSweepGivesTwoBranches();
    void conditionsFromStoredForms_data();
    void conditionsFromStoredForms();
    void simulatedCellsMatchTheirModels_data();
    void simulatedCellsMatchTheirModels();
    void simulatedDarkCurveHasNoPowerPoint();
    void simulatedHysteresisBranchesAgree();
};

void TestFiguresOfMerit::handMadeCellGivesKnownFigures_data()
{
    QTest::addColumn<QVector<double>>("v");
    QTest::addColumn<QVector<double>>("i");
    QTest::addColumn<double>("sign");  // -1: a cell wired the other way round

    QTest::newRow("forward") << kCellV << amps(kCellMilliAmps) << 1.0;
    QTest::newRow("swept downwards") << reversed(kCellV) << reversed(amps(kCellMilliAmps)) << 1.0;
    QTest::newRow("reversed polarity") << negated(kCellV) << negated(amps(kCellMilliAmps)) << -1.0;
}

void TestFiguresOfMerit::handMadeCellGivesKnownFigures()
{
    QFETCH(QVector<double>, v);
    QFETCH(QVector<double>, i);
    QFETCH(double, sign);

    const FiguresOfMerit f = FiguresOfMerit::of(v, i, kHalfSquareCentimetre);
    checkFigure("isc", f.isc, sign * -10e-3);
    checkFigure("voc", f.voc, sign * 0.85);
    checkFigure("pmax", f.pmax, 4.8e-3);
    checkFigure("vmpp", f.vmpp, sign * 0.6);
    checkFigure("impp", f.impp, sign * -8e-3);
    checkFigure("fill_factor", f.fill_factor, 4.8e-3 / (0.85 * 10e-3));
    checkFigure("rs", f.rs, 25.0);
    checkFigure("rsh", f.rsh, 1000.0);
    checkFigure("jsc", f.jsc, sign * -20.0);  // mA/cm²
    checkFigure("efficiency", f.efficiency, 9.6);  // 4.8 mW of 50 mW
}

void TestFiguresOfMerit::curvesThatCannotGiveAFigure_data()
{
    QTest::addColumn<QVector<double>>("v");
    QTest::addColumn<QVector<double>>("i");
    // isc, voc, pmax, fill factor, rs, rsh; NaN: absent
    QTest::addColumn<QVector<double>>("expected");

    QVector<double> dark_v;
    QVector<double> dark_i;
    QVector<double> noisy_i;
    for (int k = 0; k <= 20; ++k) {
        const double volts = k * 0.05;
        dark_v << volts;
        dark_i << volts / 1000.0 + 1e-9 * std::expm1(volts / 0.05);
        // A reading that seems to deliver power is noise next to the
        // current the curve reaches.
        noisy_i << dark_i.last() + (k == 1 ? -6e-5 : 0.0);
    }
    QTest::newRow("dark curve") << dark_v << dark_i
                                << QVector<double>{0.0, kNan, kNan, kNan, kNan, 1000.0};
    QTest::newRow("dark curve, noise below 0.1 V")
        << dark_v << noisy_i << QVector<double>{0.0, kNan, kNan, kNan, kNan, kAny};

    // No zero crossing of V: no Isc, so no fill factor and no shunt.
    QTest::newRow("sweep from 0.2 V")
        << kCellV.mid(2) << amps(kCellMilliAmps).mid(2) << QVector<double>{kNan, 0.85, 4.8e-3, kNan, 25.0, kNan};
    // Ends before Voc, the power point inside: Pmax but no Voc.
    QTest::newRow("sweep to 0.7 V")
        << kCellV.mid(0, 8) << amps(kCellMilliAmps).mid(0, 8)
        << QVector<double>{-10e-3, kNan, 4.8e-3, kNan, kNan, 1000.0};
    // Ends at the best reading so far: the maximum may lie beyond it.
    QTest::newRow("sweep to 0.6 V")
        << kCellV.mid(0, 7) << amps(kCellMilliAmps).mid(0, 7)
        << QVector<double>{-10e-3, kNan, kNan, kNan, kNan, 1000.0};
    QTest::newRow("single point at 0 V") << QVector<double>{0.0} << QVector<double>{-10e-3}
                                         << QVector<double>{-10e-3, kNan, kNan, kNan, kNan, kNan};
    QTest::newRow("single point at 0.5 V") << QVector<double>{0.5} << QVector<double>{-9e-3}
                                           << QVector<double>{kNan, kNan, kNan, kNan, kNan, kNan};
    QTest::newRow("no points") << QVector<double>{} << QVector<double>{}
                               << QVector<double>{kNan, kNan, kNan, kNan, kNan, kNan};
    // An open circuit: nothing flows, nothing rises.
    QTest::newRow("open circuit") << kCellV << QVector<double>(kCellV.size(), 0.0)
                                  << QVector<double>{0.0, kNan, kNan, kNan, kNan, kNan};
}

void TestFiguresOfMerit::curvesThatCannotGiveAFigure()
{
    QFETCH(QVector<double>, v);
    QFETCH(QVector<double>, i);
    QFETCH(QVector<double>, expected);

    const FiguresOfMerit f = FiguresOfMerit::of(v, i, kHalfSquareCentimetre);
    // The dark diode adds a little to the slope near 0 V.
    const double tolerance = 1e-3;
    checkFigure("isc", f.isc, expected[0], tolerance);
    checkFigure("voc", f.voc, expected[1], tolerance);
    checkFigure("pmax", f.pmax, expected[2], tolerance);
    checkFigure("fill_factor", f.fill_factor, expected[3], tolerance);
    checkFigure("rs", f.rs, expected[4], tolerance);
    checkFigure("rsh", f.rsh, expected[5], tolerance);
    // Vmpp and Impp come with Pmax, efficiency with Pmax and the area.
    QCOMPARE(f.vmpp.has_value(), f.pmax.has_value());
    QCOMPARE(f.impp.has_value(), f.pmax.has_value());
    QCOMPARE(f.efficiency.has_value(), f.pmax.has_value());
    QCOMPARE(f.jsc.has_value(), f.isc.has_value());
}

void TestFiguresOfMerit::areaAndIrradianceGiveJscAndEfficiency_data()
{
    QTest::addColumn<double>("area");
    QTest::addColumn<double>("irradiance");
    QTest::addColumn<double>("jsc");
    QTest::addColumn<double>("efficiency");

    QTest::newRow("no area") << 0.0 << 100.0 << kNan << kNan;
    QTest::newRow("0.1 cm², one sun") << 0.1 << 100.0 << -100.0 << 48.0;
    QTest::newRow("0.5 cm², half a sun") << 0.5 << 50.0 << -20.0 << 19.2;
    QTest::newRow("no light entered") << 0.5 << 0.0 << -20.0 << kNan;
}

void TestFiguresOfMerit::areaAndIrradianceGiveJscAndEfficiency()
{
    QFETCH(double, area);
    QFETCH(double, irradiance);
    QFETCH(double, jsc);
    QFETCH(double, efficiency);
    const FiguresOfMerit f = FiguresOfMerit::of(kCellV, amps(kCellMilliAmps), {area, irradiance});
    checkFigure("jsc", f.jsc, jsc);
    checkFigure("efficiency", f.efficiency, efficiency);
}

void TestFiguresOfMerit::unreadablePointsAreLeftOut()
{
    QVector<double> v = kCellV;
    QVector<double> i = amps(kCellMilliAmps);
    v.insert(3, kNan);
    i.insert(3, -9.75e-3);
    v.insert(8, 0.65);
    i.insert(8, std::numeric_limits<double>::infinity());
    const FiguresOfMerit f = FiguresOfMerit::of(v, i, kHalfSquareCentimetre);
    checkFigure("isc", f.isc, -10e-3);
    checkFigure("voc", f.voc, 0.85);
    checkFigure("pmax", f.pmax, 4.8e-3);
}

void TestFiguresOfMerit::pointsWithoutAReadingAreLeftOut_data()
{
    QTest::addColumn<int>("points");      // of the hand-made cell, from 0 V
    QTest::addColumn<int>("standIn");     // the step recorded without a reading, 0 A
    // isc, voc, pmax; NaN: absent
    QTest::addColumn<QVector<double>>("expected");

    // Above the range at 0.7 V: taken as 0 A it would be Voc.
    QTest::newRow("compliance near open circuit") << 11 << 7 << QVector<double>{-10e-3, 0.85, 4.8e-3};
    // A sweep that ended there (a stop, a failure): no Voc at all, not 0.5 V.
    QTest::newRow("last step of a sweep cut short") << 6 << 5 << QVector<double>{-10e-3, kNan, kNan};
    // Isc is unknown, not 0.
    QTest::newRow("compliance at short circuit") << 11 << 0 << QVector<double>{kNan, 0.85, 4.8e-3};
    QTest::newRow("compliance at the power point") << 11 << 6 << QVector<double>{-10e-3, 0.85, 4.5e-3};
}

// A point without a reading counts as if it had not been measured.
void TestFiguresOfMerit::pointsWithoutAReadingAreLeftOut()
{
    QFETCH(int, points);
    QFETCH(int, standIn);
    QFETCH(QVector<double>, expected);
    const QVector<double> v = kCellV.mid(0, points);
    QVector<double> i = amps(kCellMilliAmps).mid(0, points);
    i[standIn] = 0.0;
    QVector<bool> read(points, true);
    read[standIn] = false;

    const FiguresOfMerit f = FiguresOfMerit::of(v, i, kHalfSquareCentimetre, read);
    checkFigure("isc", f.isc, expected[0]);
    checkFigure("voc", f.voc, expected[1]);
    checkFigure("pmax", f.pmax, expected[2]);
    QVector<double> measured_v = v;
    QVector<double> measured_i = i;
    measured_v.remove(standIn);
    measured_i.remove(standIn);
    const FiguresOfMerit without = FiguresOfMerit::of(measured_v, measured_i, kHalfSquareCentimetre);
    for (const Figure figure : {&FiguresOfMerit::isc, &FiguresOfMerit::voc, &FiguresOfMerit::pmax,
                                &FiguresOfMerit::vmpp, &FiguresOfMerit::impp, &FiguresOfMerit::fill_factor,
                                &FiguresOfMerit::rs, &FiguresOfMerit::rsh, &FiguresOfMerit::jsc,
                                &FiguresOfMerit::efficiency})
        QCOMPARE(f.*figure, without.*figure);
}

// Each branch of a reverse sweep takes its own points' marks.
void TestFiguresOfMerit::branchesKeepTheirReadingMarks()
{
    const QVector<double> v{0.0, 0.5, 1.0, 0.5, 0.0};
    const QVector<double> i{-1e-3, -0.5e-3, 0.0, -0.5e-3, -1e-3};
    const QVector<FiguresOfMerit::Row> rows =
        FiguresOfMerit::rowsOf(3, v, i, true, QVector<bool>{true, true, true, false, true});
    QCOMPARE(rows.size(), 2);
    QCOMPARE(rows[0].read, (QVector<bool>{true, true, true}));
    QCOMPARE(rows[1].read, (QVector<bool>{true, false, true}));
    // All readings: no marks to carry.
    QVERIFY(FiguresOfMerit::rowsOf(3, v, i, true, QVector<bool>(5, true)).at(1).read.isEmpty());
}

void TestFiguresOfMerit::reverseSweepGivesTwoBranches_data()
{
    QTest::addColumn<int>("measured");  // readings so far of 0, 0.5, 1, 0.5, 0 V
    QTest::addColumn<bool>("hysteresis");
    QTest::addColumn<QVector<int>>("forward");  // first and last index
    QTest::addColumn<QVector<int>>("reverse");  // empty: no reverse row

    QTest::newRow("whole hysteresis sweep") << 5 << true << QVector<int>{0, 2} << QVector<int>{2, 4};
    QTest::newRow("way back begun") << 4 << true << QVector<int>{0, 2} << QVector<int>{2, 3};
    QTest::newRow("at the turning point") << 3 << true << QVector<int>{0, 2} << QVector<int>{};
    QTest::newRow("without hysteresis") << 5 << false << QVector<int>{0, 4} << QVector<int>{};
    QTest::newRow("one reading") << 1 << true << QVector<int>{0, 0} << QVector<int>{};
}

void TestFiguresOfMerit::reverseSweepGivesTwoBranches()
{
    QFETCH(int, measured);
    QFETCH(bool, hysteresis);
    QFETCH(QVector<int>, forward);
    QFETCH(QVector<int>, reverse);

    const QVector<double> v = QVector<double>{0.0, 0.5, 1.0, 0.5, 0.0}.mid(0, measured);
    const QVector<double> i = QVector<double>{-1.0, -0.5, 1.0, -0.4, -0.9}.mid(0, measured);
    const QVector<FiguresOfMerit::Row> rows = FiguresOfMerit::rowsOf(7, v, i, hysteresis);
    QCOMPARE(rows.size(), reverse.isEmpty() ? 1 : 2);
    QCOMPARE(rows[0].pixel, 7);
    QCOMPARE(rows[0].sweep, FiguresOfMerit::Sweep::Forward);
    QCOMPARE(rows[0].voltage, v.mid(forward[0], forward[1] - forward[0] + 1));
    QCOMPARE(rows[0].current, i.mid(forward[0], forward[1] - forward[0] + 1));
    if (!reverse.isEmpty()) {
        QCOMPARE(rows[1].sweep, FiguresOfMerit::Sweep::Reverse);
        QCOMPARE(rows[1].voltage, v.mid(reverse[0], reverse[1] - reverse[0] + 1));
        QCOMPARE(rows[1].current, i.mid(reverse[0], reverse[1] - reverse[0] + 1));
    }
    QVERIFY(FiguresOfMerit::rowsOf(7, {}, {}, hysteresis).isEmpty());
}

void TestFiguresOfMerit::conditionsFromStoredForms_data()
{
    QTest::addColumn<SettingValue>("area");
    QTest::addColumn<SettingValue>("irradiance");
    QTest::addColumn<double>("expected_area");
    QTest::addColumn<double>("expected_irradiance");

    QTest::newRow("reals") << SettingValue(0.25) << SettingValue(80.0) << 0.25 << 80.0;
    QTest::newRow("integers") << SettingValue(2) << SettingValue(100) << 2.0 << 100.0;
    // A recovered journal gives its values back as text.
    QTest::newRow("texts") << SettingValue(QString("0.0256")) << SettingValue(QString("1e2")) << 0.0256 << 100.0;
    QTest::newRow("unreadable") << SettingValue(QString("big")) << SettingValue(true) << 0.0 << 100.0;
}

void TestFiguresOfMerit::conditionsFromStoredForms()
{
    QFETCH(SettingValue, area);
    QFETCH(SettingValue, irradiance);
    QFETCH(double, expected_area);
    QFETCH(double, expected_irradiance);
    SettingsSection section;
    section.set("pixel_area", area);
    section.set("irradiance", irradiance);
    const FiguresOfMerit::Conditions c = FiguresOfMerit::conditionsFrom(section);
    QCOMPARE(c.pixel_area, expected_area);
    QCOMPARE(c.irradiance, expected_irradiance);
    const FiguresOfMerit::Conditions none = FiguresOfMerit::conditionsFrom(SettingsSection());
    QCOMPARE(none.pixel_area, 0.0);
    QCOMPARE(none.irradiance, 100.0);
}

void TestFiguresOfMerit::simulatedCellsMatchTheirModels_data()
{
    QTest::addColumn<bool>("noise");
    QTest::addColumn<int>("pixel");
    QTest::addColumn<QString>("host");
    QTest::newRow("with noise") << true << 1 << "127.0.0.100";
    QTest::newRow("exact readings") << false << 12 << "127.0.0.103";
}

void TestFiguresOfMerit::simulatedCellsMatchTheirModels()
{
    QFETCH(bool, noise);
    QFETCH(int, pixel);
    QFETCH(QString, host);
    smusim::SimOptions options;
    options.address = host;
    options.noise = noise;
    Sim sim;
    if (!sim.start(options))
        QSKIP("the simulator could not start here");

    IVMeasurement engine;
    const auto [result, completed] = engine.measureRunner(sweep(sim, 1.1, 0.01, {pixel}));
    QVERIFY(completed);

    const smusim::DiodeModel &model = sim.sim->pixelModel(pixel);
    const double voc = model.openCircuitVoltage();
    const double isc = model.shortCircuitCurrent();
    const auto [vmpp, pmax] = modelPowerPoint(model);
    const double fill_factor = pmax / (voc * -isc);
    const FiguresOfMerit::Conditions conditions{0.25, 100.0};
    const double efficiency = pmax * 1000.0 / (conditions.pixel_area * conditions.irradiance) * 100.0;

    const PointLists lists = result.value(pixel);
    const FiguresOfMerit f = FiguresOfMerit::of(lists.voltage(), lists.primaryCurrent(), conditions);
    checkFigure("voc", f.voc, voc, 0.01);
    checkFigure("isc", f.isc, isc, 0.01);
    checkFigure("fill_factor", f.fill_factor, fill_factor, 0.01);
    checkFigure("efficiency", f.efficiency, efficiency, 0.01);
    QVERIFY2(f.vmpp && std::fabs(*f.vmpp - vmpp) <= 0.011, qPrintable(describe(f.vmpp)));
    if (noise)
        return;  // the 200 mA range's noise is too coarse for the slopes

    // The inverse slopes of the model itself, near 0 V and at Voc.
    const auto inverseSlope = [&](double v) {
        const double h = 1e-4;
        return 2 * h / (model.current(v + h, true) - model.current(v - h, true));
    };
    checkFigure("rsh", f.rsh, inverseSlope(0.0), 0.02);
    checkFigure("rs", f.rs, inverseSlope(voc), 0.05);
}

void TestFiguresOfMerit::simulatedDarkCurveHasNoPowerPoint()
{
    smusim::SimOptions options;
    options.address = QStringLiteral("127.0.0.101");
    options.dark = true;
    Sim sim;
    if (!sim.start(options))
        QSKIP("the simulator could not start here");

    IVMeasurement engine;
    const auto [result, completed] = engine.measureRunner(sweep(sim, 1.1, 0.02, {3}));
    QVERIFY(completed);
    const PointLists lists = result.value(3);
    const FiguresOfMerit f = FiguresOfMerit::of(lists.voltage(), lists.primaryCurrent(), {0.25, 100.0});
    QVERIFY2(!f.voc, qPrintable(describe(f.voc)));
    QVERIFY(!f.pmax && !f.fill_factor && !f.efficiency && !f.rs);
    QVERIFY(f.isc);
    QVERIFY(std::fabs(*f.isc) < 1e-6);  // the range's noise and an offset's leakage
}

void TestFiguresOfMerit::simulatedHysteresisBranchesAgree()
{
    smusim::SimOptions options;
    options.address = QStringLiteral("127.0.0.102");
    Sim sim;
    if (!sim.start(options))
        QSKIP("the simulator could not start here");

    IVMeasurement engine;
    const auto [result, completed] = engine.measureRunner(sweep(sim, 1.1, 0.02, {2}, 1));
    QVERIFY(completed);
    const PointLists lists = result.value(2);
    QCOMPARE(lists.size(), 2 * 56 - 1);
    const QVector<FiguresOfMerit::Row> rows = FiguresOfMerit::rowsOf(2, lists.voltage(), lists.primaryCurrent(), true);
    QCOMPARE(rows.size(), 2);
    QCOMPARE(rows[0].voltage.size(), 56);
    QCOMPARE(rows[1].voltage.size(), 56);
    // The simulated cell has no memory: both branches give the model's figures.
    const double voc = sim.sim->pixelModel(2).openCircuitVoltage();
    for (const FiguresOfMerit::Row &row : rows) {
        const FiguresOfMerit f = row.figures({});
        QVERIFY(f.voc && close(*f.voc, voc, 0.01));
        QVERIFY(f.pmax && f.fill_factor);
    }
}

QTEST_GUILESS_MAIN(TestFiguresOfMerit)
#include "tst_figuresofmerit.moc"
