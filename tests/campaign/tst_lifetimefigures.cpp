// The consensus lifetime figures from a campaign's rounds: T95, T80, the
// burn-in maximum with Ts95 and Ts80, the share retained at 1000 h, with and
// without a reference cell taking the lamp's drift out (CampaignLifetime,
// CampaignLight), the lifetimes file they are written to, and a synthetic
// trends file of a burn-in rise then a linear fall against the curve's own
// crossings.
#include "models/CampaignFiles.h"
#include "models/CampaignLifetime.h"
#include "models/CampaignLifetimeFile.h"
#include "models/CampaignLight.h"
#include "models/CampaignTrendRow.h"

#include <QTemporaryDir>
#include <QtTest>

#include <cmath>
#include <limits>
#include <random>

namespace {

constexpr double kNone = std::numeric_limits<double>::quiet_NaN();
constexpr double kHour = 3600.0;
constexpr int kDevice = 4;
constexpr int kReference = 1;
constexpr double kReferenceIsc = -2.0e-3;  // A in the first round's light
constexpr double kFirstPmax = 8.0e-4;      // W

// Expected figures; NaN: not given.
struct Figures
{
    double first = kNone;  // in units of kFirstPmax
    double max = kNone;
    double t95 = kNone;  // h
    double t80 = kNone;
    double ts95 = kNone;
    double ts80 = kNone;
    double retained = kNone;
};

CampaignTrendRow row(double hours, int round, int pixel, std::optional<double> pmax, std::optional<double> isc)
{
    CampaignTrendRow r;
    r.time = hours * kHour;
    r.round = round;
    r.pixel = pixel;
    r.figures.pmax = pmax;
    r.figures.isc = isc;
    if (pmax) {
        r.figures.vmpp = 0.8;
        r.figures.impp = -*pmax / 0.8;
    }
    return r;
}

std::optional<double> given(double value)
{
    return std::isnan(value) ? std::nullopt : std::optional<double>(value);
}

// Equal within rounding, or both not given.
bool same(const std::optional<double> &actual, double expected, double scale = 1.0)
{
    if (std::isnan(expected))
        return !actual;
    return actual && std::fabs(*actual / scale - expected) < 1e-9;
}

QString text(const std::optional<double> &value)
{
    return value ? QString::number(*value, 'g', 12) : QStringLiteral("none");
}

}  // namespace

Q_DECLARE_METATYPE(Figures)

class TestLifetimeFigures : public QObject
{
    Q_OBJECT

private slots:
    void consensusFigures_data()
    {
        QTest::addColumn<QVector<double>>("hours");
        QTest::addColumn<QVector<double>>("values");  // the figure per round, of kFirstPmax; NaN: no Pmax
        QTest::addColumn<QVector<double>>("light");   // per round, with a reference cell; NaN: it gave none
        QTest::addColumn<Figures>("expected");
        using V = QVector<double>;
        QTest::newRow("no burn-in") << V{0, 10, 20} << V{1.0, 0.9, 0.7} << V{}
                                    << Figures{1.0, 1.0, 5.0, 15.0, 5.0, 15.0, kNone};
        QTest::newRow("burn-in") << V{0, 10, 20, 30} << V{1.0, 1.03, 0.9, 0.7} << V{}
                                 << Figures{1.0, 1.03, 10.0 + 0.08 / 0.13 * 10.0, 25.0,
                                            10.0 + 0.05 / (1.0 - 0.9 / 1.03) * 10.0,
                                            20.0 + (0.9 / 1.03 - 0.8) / ((0.9 - 0.7) / 1.03) * 10.0, kNone};
        QTest::newRow("never reaching 80 %") << V{0, 10, 20} << V{1.0, 0.97, 0.9} << V{}
                                             << Figures{1.0, 1.0, 10.0 + 0.02 / 0.07 * 10.0, kNone,
                                                        10.0 + 0.02 / 0.07 * 10.0, kNone, kNone};
        QTest::newRow("no first value") << V{0, 10} << V{kNone, kNone} << V{} << Figures{};
        QTest::newRow("first value late") << V{0, 10, 20} << V{kNone, 2.0, 1.0} << V{}
                                          << Figures{2.0, 2.0, 11.0, 14.0, 11.0, 14.0, kNone};
        QTest::newRow("a round without power counts as none")
            << V{0, 10, 20} << V{1.0, kNone, 1.0} << V{} << Figures{1.0, 1.0, 0.5, 2.0, 0.5, 2.0, kNone};
        QTest::newRow("retained at 1000 h") << V{0, 900, 1100} << V{1.0, 0.9, 0.8} << V{}
                                            << Figures{1.0, 1.0, 450.0, 1100.0, 450.0, 1100.0, 0.85};
        QTest::newRow("reference: the lamp drifts, the cell does not")
            << V{0, 10, 20, 30} << V{1.0, 1.0, 1.0, 1.0} << V{1.0, 0.95, 0.9, 0.85}
            << Figures{1.0, 1.0, kNone, kNone, kNone, kNone, kNone};
        QTest::newRow("reference: the lamp drifts and the cell ages")
            << V{0, 10, 20} << V{1.0, 0.9, 0.7} << V{1.0, 0.9, 0.9} << Figures{1.0, 1.0, 5.0, 15.0, 5.0, 15.0, kNone};
        QTest::newRow("reference: a round without light is left out")
            << V{0, 10, 20} << V{1.0, 0.5, 0.9} << V{1.0, kNone, 1.0}
            << Figures{1.0, 1.0, 10.0, kNone, 10.0, kNone, kNone};
    }
    void consensusFigures()
    {
        QFETCH(QVector<double>, hours);
        QFETCH(QVector<double>, values);
        QFETCH(QVector<double>, light);
        QFETCH(Figures, expected);
        const bool with_reference = !light.isEmpty();
        CampaignLight lamp(with_reference ? kReference : 0);
        CampaignLifetime lifetime(with_reference ? kReference : 0);
        for (int k = 0; k < hours.size(); ++k) {
            const int round = k + 1;
            const double level = with_reference ? light.at(k) : 1.0;
            if (with_reference) {
                // The reference is swept first; it gives the round's light.
                QVector<CampaignTrendRow> reference{
                    row(hours.at(k) - 0.01, round, kReference, 1e-3,
                        std::isnan(level) ? std::nullopt : std::optional<double>(kReferenceIsc * level))};
                lamp.addSweep(reference);
                lifetime.addSweep(reference);
            }
            // What the pixel gives under this light.
            const double scale = std::isnan(level) ? 1.0 : level;
            QVector<CampaignTrendRow> device{row(hours.at(k), round, kDevice,
                                                 given(values.at(k) * kFirstPmax * scale), -1e-3 * scale)};
            lamp.addSweep(device);
            lifetime.addSweep(device);
        }
        QVERIFY(!lifetime.contains(kReference));
        const CampaignLifetime::Pixel p = lifetime.pixel(kDevice);
        const auto check = [](const char *name, const std::optional<double> &actual, double want, double scale) {
            if (!same(actual, want, scale))
                QTest::qFail(qPrintable(QStringLiteral("%1 is %2, not %3").arg(QLatin1String(name), text(actual))
                                            .arg(want)),
                             __FILE__, __LINE__);
        };
        check("first", p.first_pmax, expected.first, kFirstPmax);
        check("burn-in maximum", p.max_pmax, expected.max, kFirstPmax);
        check("T95", p.t95, expected.t95, kHour);
        check("T80", p.t80, expected.t80, kHour);
        check("Ts95", p.ts95, expected.ts95, kHour);
        check("Ts80", p.ts80, expected.ts80, kHour);
        check("retained", p.retained, expected.retained, 1.0);

        // The file gives the same, in hours, and an empty field for what is not given.
        const QVector<QStringList> lines = CampaignLifetimeFile::lines(lifetime);
        QCOMPARE(lines.size(), 1);
        const QStringList fields = lines.first();
        QCOMPARE(fields.at(0), QString::number(kDevice));
        const double *const columns[] = {&expected.t95, &expected.t80, &expected.ts95, &expected.ts80};
        for (int k = 0; k < 4; ++k) {
            const double want = *columns[k];
            QCOMPARE(fields.at(4 + k).isEmpty(), std::isnan(want));
            if (!std::isnan(want))
                QVERIFY(std::fabs(fields.at(4 + k).toDouble() - want) < 1e-9);
        }
        QCOMPARE(fields.at(1).isEmpty(), std::isnan(expected.first));
        QCOMPARE(fields.at(15), with_reference ? QStringLiteral("Pmax norm") : QStringLiteral("Pmax"));
    }

    void lifetimesFileHeading()
    {
        // As the lab's tools read it: these first columns, in this order.
        const QString heading = QStringLiteral("Pixel,First Pmax (W),Max Pmax (W),Latest Pmax (W),T95 (h),T80 (h),"
                                               "Ts95 (h),Ts80 (h),Retained at 1000 h,Time at MPP (h),Time open (h)");
        QVERIFY(CampaignLifetimeFile::headings().join(QLatin1Char(',')).startsWith(heading + QLatin1Char(',')));
        const QByteArray empty = CampaignLifetimeFile::text(CampaignLifetime());
        QCOMPARE(empty, CampaignLifetimeFile::headings().join(QLatin1Char(',')).toUtf8() + "\r\n");
    }

    void lifetimesFileSaysTheDirectionAndTheTimes()
    {
        CampaignLifetime lifetime;
        CampaignDuty::Times duty{};
        duty[CampaignDuty::kMaximumPower] = 2.0 * kHour;
        duty[CampaignDuty::kOpen] = 22.0 * kHour;
        QVector<CampaignTrendRow> sweep{row(1, 1, 3, 1e-3, -1e-3), row(1.01, 1, 3, 1.1e-3, -1e-3)};
        sweep[1].sweep = FiguresOfMerit::Sweep::Reverse;
        sweep[1].duty = duty;
        lifetime.addSweep(sweep);
        const QStringList fields = CampaignLifetimeFile::lines(lifetime).first();
        const QStringList headings = CampaignLifetimeFile::headings();
        QCOMPARE(fields.at(headings.indexOf(QStringLiteral("Time at MPP (h)"))).toDouble(), 2.0);
        QCOMPARE(fields.at(headings.indexOf(QStringLiteral("Time open (h)"))).toDouble(), 22.0);
        QCOMPARE(fields.at(headings.indexOf(QStringLiteral("Sweep"))), QStringLiteral("Better of Forward and Reverse"));
        QCOMPARE(fields.at(headings.indexOf(QStringLiteral("First Pmax (W)"))).toDouble(), 1.1e-3);
    }

    // A trends file of a burn-in rise of 3 % over 50 h, then a linear fall,
    // with a little measurement noise, a round an hour: T80 and Ts80 from the
    // file within one round of the curve's own crossings.
    void burnInThenLinearFallFromATrendsFile()
    {
        constexpr double kRound = 1.0;      // h between rounds
        constexpr double kBurnIn = 50.0;    // h to the maximum
        constexpr double kRise = 0.03;
        constexpr double kFall = 1000.0;    // h from the maximum to none
        constexpr double kNoise = 5e-4;     // relative, uniform
        constexpr double kPi = 3.141592653589793;
        const auto curve = [&](double h) {
            if (h <= kBurnIn)
                return 1.0 + kRise * std::sin(0.5 * kPi * h / kBurnIn);
            return (1.0 + kRise) * (1.0 - (h - kBurnIn) / kFall);
        };
        // Independently: where the curve itself crosses 80 % of its start and of its maximum.
        const double t80 = kBurnIn + kFall * (1.0 - 0.8 / (1.0 + kRise));
        const double ts80 = kBurnIn + kFall * 0.2;

        QTemporaryDir dir;
        QFile file(dir.filePath(CampaignFiles::trendsFileName(QStringLiteral("Cell"))));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(CampaignFiles::csvLine(CampaignTrendRow::headings()) + "\r\n");
        std::mt19937_64 rng(7);
        std::uniform_real_distribution<double> noise(-kNoise, kNoise);
        int round = 0;
        for (double h = 0.0; h <= 400.0; h += kRound) {
            CampaignTrendRow r = row(h, ++round, kDevice, kFirstPmax * curve(h) * (1.0 + noise(rng)), -1e-3);
            r.timestamp = QDateTime::fromSecsSinceEpoch(1700000000 + qint64(h * kHour), Qt::OffsetFromUTC, 3600);
            file.write(CampaignFiles::csvLine(r.fields()) + "\r\n");
        }
        file.close();
        CampaignLifetime lifetime;
        const CampaignFiles::TrendsRead read = CampaignFiles::readTrends(
            dir.path(), QStringLiteral("Cell"), [&](QVector<CampaignTrendRow> &rows) { lifetime.addSweep(rows); });
        QCOMPARE(read.damaged_lines, 0);
        const CampaignLifetime::Pixel p = lifetime.pixel(kDevice);
        QVERIFY(p.t80 && p.ts80);
        const double found_t80 = *p.t80 / kHour;
        const double found_ts80 = *p.ts80 / kHour;
        qInfo("T80 %.3f h (the curve's %.3f h), Ts80 %.3f h (the curve's %.3f h), rounds every %.0f h", found_t80,
              t80, found_ts80, ts80, kRound);
        QVERIFY2(std::fabs(found_t80 - t80) <= kRound, qPrintable(QString::number(found_t80)));
        QVERIFY2(std::fabs(found_ts80 - ts80) <= kRound, qPrintable(QString::number(found_ts80)));
        // The burn-in maximum is the curve's, within the noise, at about its time.
        QVERIFY(std::fabs(*p.max_pmax / kFirstPmax - (1.0 + kRise)) <= 2.0 * kNoise * (1.0 + kRise));
        QVERIFY(std::fabs(p.max_time / kHour - kBurnIn) <= 10.0 * kRound);
    }
};

QTEST_GUILESS_MAIN(TestLifetimeFigures)
#include "tst_lifetimefigures.moc"
