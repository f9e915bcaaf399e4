// The stabilised power output's arithmetic: the hold stops once the power
// drifts by less than 0.2 % per minute and not before, stops at the time
// limit when it never does, finds the settling time of a relaxation, keeps a
// bounded amount however long the hold; the hysteresis index and the hold
// voltage from a sweep out and back; the results file's added columns,
// which the reader of the standard file still reads.
#include "history/SavedFiles.h"
#include "models/StabilisedPowerFigures.h"
#include "models/StabilisedPowerRule.h"
#include "util/DataSaver.h"

#include <QTemporaryDir>
#include <QtTest>

#include <cmath>
#include <functional>
#include <random>

namespace {

using Verdict = StabilisedPowerRule::Verdict;
using Power = std::function<double(double)>;

constexpr double kInterval = 0.2;  // s between readings, as the hold reads

struct Ended
{
    Verdict verdict = Verdict::Holding;
    double at = 0.0;
};

Ended feed(StabilisedPowerRule &rule, const Power &power, double noise = 0.0, double longest = 7200.0)
{
    std::mt19937_64 rng(7);
    std::normal_distribution<double> normal(0.0, 1.0);
    for (double t = 0.0; t <= longest; t += kInterval) {
        const Verdict v = rule.reading(t, power(t) * (1.0 + noise * normal(rng)));
        if (v != Verdict::Holding)
            return Ended{v, t};
    }
    return Ended{};
}

}  // namespace

class TestStabilisedPowerRule : public QObject
{
    Q_OBJECT

private slots:
    void stopsOnceTheDriftIsBelowTheLimit_data()
    {
        QTest::addColumn<double>("tau");        // s; 0: a flat power
        QTest::addColumn<double>("amplitude");  // the relaxation, a share of the final power
        QTest::addColumn<double>("noise");      // of each reading, a share of the power
        QTest::newRow("flat") << 0.0 << 0.0 << 0.0;
        QTest::newRow("flat, noisy") << 0.0 << 0.0 << 5e-4;
        QTest::newRow("tau 1 s, rising") << 1.0 << -0.3 << 2e-4;
        QTest::newRow("tau 10 s, falling") << 10.0 << 0.1 << 2e-4;
        QTest::newRow("tau 30 s, rising") << 30.0 << -0.3 << 2e-4;
        QTest::newRow("tau 120 s, falling") << 120.0 << 0.05 << 2e-4;
    }
    void stopsOnceTheDriftIsBelowTheLimit()
    {
        QFETCH(double, tau);
        QFETCH(double, amplitude);
        QFETCH(double, noise);
        constexpr double kFinal = 1e-3;
        const Power power = [&](double t) {
            return kFinal * (1.0 + (tau > 0.0 ? amplitude * std::exp(-t / tau) : 0.0));
        };
        // The drift of the relaxation itself, a share per minute.
        const auto drift = [&](double t) {
            return tau > 0.0 ? std::fabs(amplitude) / tau * std::exp(-t / tau) * 60.0 : 0.0;
        };
        StabilisedPowerRule rule(1e9);
        const Ended ended = feed(rule, power, noise);
        QCOMPARE(int(ended.verdict), int(Verdict::Settled));
        // Not before the window could judge, nor while the cell still drifts
        // by twice the limit; and not long after it stopped drifting.
        QVERIFY(ended.at >= StabilisedPowerRule::kShortestWindow - 1e-6);
        QVERIFY2(drift(ended.at) < 2.0 * StabilisedPowerRule::kDriftLimit, qPrintable(QString::number(ended.at)));
        double quiet = 0.0;
        while (drift(quiet) > StabilisedPowerRule::kDriftLimit / 2.0)
            quiet += kInterval;
        QVERIFY2(ended.at <= 2.0 * std::max(quiet, StabilisedPowerRule::kShortestWindow) + 1.0,
                 qPrintable(QStringLiteral("stopped at %1 s, quiet from %2 s").arg(ended.at).arg(quiet)));
        // The power of the moment it stopped; what is left of the relaxation
        // then is at most what a drift within the limit leaves.
        QVERIFY(rule.stabilisedPower());
        QVERIFY(std::fabs(*rule.stabilisedPower() - power(ended.at)) / kFinal < 1e-3);
        QVERIFY(std::fabs(power(ended.at) / kFinal - 1.0) <= 2.0 * StabilisedPowerRule::kDriftLimit * tau / 60.0 + 1e-9);
        QVERIFY(rule.drift() && std::fabs(*rule.drift()) < StabilisedPowerRule::kDriftLimit);

        // The settling time: the relaxation within 1 % of the stabilised power.
        QVERIFY(rule.settlingTime());
        const double stabilised = *rule.stabilisedPower();
        double expected = 0.0;
        while (std::fabs(power(expected) - stabilised) > StabilisedPowerRule::kSettledBand * stabilised)
            expected += kInterval;
        const double resolution = 0.05 * std::pow(2.0, std::ceil(std::log2(std::max(1.0, ended.at / 0.05 / 256.0))))
                                  + 2.0 * kInterval;
        QVERIFY2(std::fabs(*rule.settlingTime() - expected) <= resolution + 0.02 * expected,
                 qPrintable(QStringLiteral("settled at %1 s, expected %2 s").arg(*rule.settlingTime()).arg(expected)));
    }

    void stopsAtTheTimeLimitWhenItKeepsDrifting_data()
    {
        QTest::addColumn<double>("drift_per_minute");
        QTest::addColumn<double>("limit");
        QTest::newRow("0.5 %/min, 2 min") << 0.005 << 120.0;
        QTest::newRow("-1 %/min, 20 s") << -0.01 << 20.0;
        QTest::newRow("0.3 %/min, 1 h") << 0.003 << 3600.0;
    }
    void stopsAtTheTimeLimitWhenItKeepsDrifting()
    {
        QFETCH(double, drift_per_minute);
        QFETCH(double, limit);
        StabilisedPowerRule rule(limit);
        const Ended ended = feed(rule, [&](double t) { return 1e-3 * (1.0 + drift_per_minute * t / 60.0); });
        QCOMPARE(int(ended.verdict), int(Verdict::TimeLimit));
        QVERIFY(ended.at >= limit && ended.at < limit + kInterval + 1e-9);
        // The power where it stopped, with its drift; no settling time.
        QVERIFY(rule.stabilisedPower());
        QVERIFY(std::fabs(*rule.stabilisedPower() / (1e-3 * (1.0 + drift_per_minute * ended.at / 60.0)) - 1.0) < 1e-6);
        // A share of the power of the moment.
        const double relative = drift_per_minute / (1.0 + drift_per_minute * ended.at / 60.0);
        QVERIFY(std::fabs(*rule.drift() - relative) < 0.01 * std::fabs(relative));
        QVERIFY(!rule.settlingTime());
        // Nothing kept grew with the hold.
        QVERIFY(rule.keptReadings() <= StabilisedPowerRule::kWindowReadings);
        QVERIFY(rule.keptBins() <= StabilisedPowerRule::kEnvelopeBins);
        // It stays where it ended.
        QCOMPARE(int(rule.reading(ended.at + 1.0, 1.0)), int(Verdict::TimeLimit));
    }

    void noPowerNeverSettles_data()
    {
        QTest::addColumn<double>("power");
        QTest::newRow("none") << 0.0;
        QTest::newRow("drawn") << -1e-4;
    }
    void noPowerNeverSettles()
    {
        QFETCH(double, power);
        StabilisedPowerRule rule(60.0);
        QCOMPARE(int(feed(rule, [&](double) { return power; }).verdict), int(Verdict::TimeLimit));
        QVERIFY(!rule.drift());
    }

    void hysteresisIndex_data()
    {
        QTest::addColumn<QVariant>("forward");
        QTest::addColumn<QVariant>("reverse");
        QTest::addColumn<QVariant>("index");
        QTest::newRow("reverse higher") << QVariant(0.8e-3) << QVariant(1.0e-3) << QVariant(0.2);
        QTest::newRow("no hysteresis") << QVariant(1.0e-3) << QVariant(1.0e-3) << QVariant(0.0);
        QTest::newRow("forward higher") << QVariant(1.1e-3) << QVariant(1.0e-3) << QVariant(-0.1);
        QTest::newRow("no reverse") << QVariant(1.0e-3) << QVariant() << QVariant();
        QTest::newRow("no reverse power") << QVariant(1.0e-3) << QVariant(0.0) << QVariant();
    }
    void hysteresisIndex()
    {
        QFETCH(QVariant, forward);
        QFETCH(QVariant, reverse);
        QFETCH(QVariant, index);
        const auto opt = [](const QVariant &v) { return v.isValid() ? std::optional<double>(v.toDouble()) : std::nullopt; };
        const std::optional<double> got = StabilisedPowerFigures::hysteresisIndex(opt(forward), opt(reverse));
        QCOMPARE(got.has_value(), index.isValid());
        if (got)
            QVERIFY(std::fabs(*got - index.toDouble()) < 1e-12);
    }

    // A sweep out from 0 V and back whose way back delivers 10 % more
    // current: the figures of each way, the index, and the hold at the
    // maximum of the way back.
    void sweepOutAndBack()
    {
        QVector<double> v;
        QVector<double> i;
        const auto cell = [](double volts, double gain) {
            return -gain * (1e-3 - 1e-12 * (std::exp(volts / 0.0385) - 1.0));
        };
        for (int k = 0; k <= 100; ++k) {
            v << k * 0.01;
            i << cell(k * 0.01, 1.0);
        }
        for (int k = 99; k >= 0; --k) {
            v << k * 0.01;
            i << cell(k * 0.01, 1.1);
        }
        const StabilisedPowerFigures::Sweep sweep = StabilisedPowerFigures::ofSweep(v, i);
        QVERIFY(sweep.forward_pmax && sweep.reverse_pmax && sweep.hold_voltage && sweep.voc && sweep.isc);
        QVERIFY(*sweep.reverse_pmax > *sweep.forward_pmax);
        QVERIFY(std::fabs(*sweep.hysteresis_index - (*sweep.reverse_pmax - *sweep.forward_pmax) / *sweep.reverse_pmax)
                < 1e-12);
        double best = 0.0;
        double best_v = 0.0;
        for (int k = 101; k < v.size(); ++k) {
            if (-v[k] * i[k] > best) {
                best = -v[k] * i[k];
                best_v = v[k];
            }
        }
        QVERIFY(std::fabs(*sweep.hold_voltage - best_v) <= 0.01);
        QVERIFY(std::fabs(*sweep.isc - cell(0.0, 1.1)) < 1e-9);

        // A dark cell delivers nothing: nothing to hold.
        for (double &current : i)
            current = std::fabs(current);
        QVERIFY(!StabilisedPowerFigures::ofSweep(v, i).hold_voltage);
    }

    void efficiencyAsTheResultsFileWorksItOut()
    {
        FiguresOfMerit::Conditions conditions;
        QVERIFY(!StabilisedPowerFigures::efficiency(1e-3, conditions));  // no area entered
        conditions.pixel_area = 0.05;
        conditions.irradiance = 100.0;
        // 1 mW on 0.05 cm2 under 100 mW/cm2: 20 %.
        QVERIFY(std::fabs(*StabilisedPowerFigures::efficiency(1e-3, conditions) - 20.0) < 1e-9);
    }

    // The figures go at the end of the results file; the reader of the
    // standard file reads it as before, and a file without them too.
    void resultsFileKeepsItsColumnsAndGainsTheFiguresAtItsEnd_data()
    {
        QTest::addColumn<bool>("with_figures");
        QTest::newRow("a sweep's results") << false;
        QTest::newRow("with the stabilised figures") << true;
    }
    void resultsFileKeepsItsColumnsAndGainsTheFiguresAtItsEnd()
    {
        QFETCH(bool, with_figures);
        QTemporaryDir dir;
        SettingsRecord run = SettingsRecord::firstRun();
        SettingsSection measurement = run.section(QStringLiteral("MEASUREMENT"));
        measurement.set(QStringLiteral("hysteresis"), 1);
        run.setSection(QStringLiteral("MEASUREMENT"), measurement);
        DataSaver::PixelColumns pixel;
        pixel.pixel = 2;
        QVector<double> v;
        QVector<double> i;
        for (int k = 0; k <= 10; ++k) {
            v << k * 0.1;
            i << -1e-3 + k * 1e-4;
        }
        for (int k = 9; k >= 0; --k) {
            v << k * 0.1;
            i << -1e-3 + k * 1e-4;
        }
        pixel.columns = {v, i};
        StabilisedPowerFigures figures;
        figures.sweep = StabilisedPowerFigures::ofSweep(v, i);
        figures.end = StabilisedPowerFigures::End::Settled;
        figures.stabilised_power = 2.4e-4;
        figures.settling_time = 12.5;
        DataSaver::ExtraResults extra;
        if (with_figures) {
            extra.headings = StabilisedPowerFigures::resultsHeadings();
            extra.values.insert(2, figures.resultsValues());
        }
        FiguresOfMerit::Conditions conditions;
        conditions.pixel_area = 0.1;
        conditions.irradiance = 80.0;
        DataSaver::Report report;
        QVERIFY(DataSaver::saveResults({pixel}, run, conditions, dir.path(), QStringLiteral("Cell"), report, extra));
        QFile file(dir.filePath(DataSaver::resultsFileName(QStringLiteral("Cell"))));
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        const QList<QByteArray> lines = bytes.trimmed().split('\n');
        QCOMPARE(lines.size(), 3);  // the heading, the way out and the way back
        const QStringList headings = QString::fromUtf8(lines.first().trimmed()).split(QLatin1Char(','));
        const QStringList standard = DataSaver::resultsHeadings();
        QCOMPARE(headings.mid(0, standard.size()), standard);
        QCOMPARE(headings.mid(standard.size()), with_figures ? StabilisedPowerFigures::resultsHeadings() : QStringList());
        for (int row = 1; row < lines.size(); ++row) {
            const QStringList fields = QString::fromUtf8(lines.at(row).trimmed()).split(QLatin1Char(','));
            QCOMPARE(fields.size(), headings.size());
            if (with_figures) {
                QCOMPARE(fields.mid(standard.size()), figures.resultsValues());
                QCOMPARE(fields.at(standard.size() + 6), QStringLiteral("Settled"));
            }
        }
        QString why;
        const auto read = SavedFiles::readResultsConditions(bytes, &why);
        QVERIFY2(read, qPrintable(why));
        QCOMPARE(read->pixel_area, 0.1);
        QCOMPARE(read->irradiance, 80.0);
        const auto pixels = SavedFiles::readResultsPixels(bytes, &why);
        QVERIFY2(pixels, qPrintable(why));
        QCOMPARE(*pixels, QVector<int>{2});
    }
};

QTEST_GUILESS_MAIN(TestStabilisedPowerRule)
#include "tst_stabilisedpowerrule.moc"
