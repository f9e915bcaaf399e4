/*
 * Compares the picture PlotCurve draws with that of a stock QCPCurve given the same data and pen.
 * Each data row shapes one curve; it is drawn by the first class, hidden, then drawn by the second
 * in the same plot, so axes and size are identical. The test passes when very few pixels clearly
 * differ.
 */
#include "views/PlotCurve.h"

#include <QtTest>

#include <cmath>

namespace {
constexpr int kWidth = 600;
constexpr int kHeight = 400;

// The fixed 32-bit format is what allows compare to read each scan line as QRgb values.
QImage render(QCustomPlot &plot)
{
    plot.replot();
    return plot.toPixmap(kWidth, kHeight).toImage().convertToFormat(QImage::Format_RGB32);
}

struct Comparison
{
    int ink = 0;        // pixels of the plain drawing that are not background
    int different = 0;  // pixels clearly different between the two drawings
};

// Both images must have the same size, as the loops take their limits from the first. The
// difference sums three channels: the pen's red (200, 0, 0) against white gives 55 + 255 + 255 =
// 565, far above the limit of 150, while a slight change of shade stays below it.
Comparison compare(const QImage &plain, const QImage &pieces)
{
    Comparison c;
    for (int y = 0; y < plain.height(); ++y) {
        const QRgb *a = reinterpret_cast<const QRgb *>(plain.constScanLine(y));
        const QRgb *b = reinterpret_cast<const QRgb *>(pieces.constScanLine(y));
        for (int x = 0; x < plain.width(); ++x) {
            if (qGray(a[x]) < 230)
                ++c.ink;
            const int d = std::abs(qRed(a[x]) - qRed(b[x])) + std::abs(qGreen(a[x]) - qGreen(b[x]))
                          + std::abs(qBlue(a[x]) - qBlue(b[x]));
            if (d > 150)
                ++c.different;
        }
    }
    return c;
}
}  // namespace

class TestPlotCurve : public QObject
{
    Q_OBJECT
private slots:
    void drawnAsTheWholeLineWouldBe_data();
    void drawnAsTheWholeLineWouldBe();
};

void TestPlotCurve::drawnAsTheWholeLineWouldBe_data()
{
    QTest::addColumn<int>("points");
    QTest::addColumn<int>("style");
    QTest::addColumn<int>("gap_at");  // index of a point without a reading, or -1
    QTest::addColumn<bool>("out_and_back");

    QTest::newRow("solid, 100 points") << 100 << int(Qt::SolidLine) << -1 << false;
    QTest::newRow("solid, 2001 points") << 2001 << int(Qt::SolidLine) << -1 << false;
    QTest::newRow("dashed, 1000 points") << 1000 << int(Qt::DashLine) << -1 << false;
    QTest::newRow("dashed, 60 points") << 60 << int(Qt::DashLine) << -1 << false;
    QTest::newRow("dashed with a gap") << 1000 << int(Qt::DashLine) << 400 << false;
    QTest::newRow("solid with a gap") << 300 << int(Qt::SolidLine) << 100 << false;
    QTest::newRow("reverse sweep") << 400 << int(Qt::SolidLine) << -1 << true;
}

void TestPlotCurve::drawnAsTheWholeLineWouldBe()
{
    QFETCH(int, points);
    QFETCH(int, style);
    QFETCH(int, gap_at);
    QFETCH(bool, out_and_back);

    // A diode-like curve: flat, then steep, so pieces run in every direction.
    QVector<double> v, i;
    // A plain sweep runs from -1 to 1. Out and back with 400 points, n = 199 gives 0.99, n = 200
    // turns at 1, and n = 399 has returned to -0.99.
    for (int n = 0; n < points; ++n) {
        double x = -1.0 + 2.0 * n / (points - 1);
        if (out_and_back)
            x = n < points / 2 ? -1.0 + 4.0 * n / points : 3.0 - 4.0 * n / points;
        v << x;
        // Every seventh point lies 2 % higher, which makes the line slightly jagged. The way back
        // is raised by 0.3, so it does not cover the way out.
        i << std::exp(x / 0.15) * (n % 7 == 0 ? 1.02 : 1.0) + (out_and_back && n >= points / 2 ? 0.3 : 0.0);
    }
    if (gap_at >= 0)
        i[gap_at] = std::nan("");

    QCustomPlot plot;
    plot.resize(kWidth, kHeight);
    plot.xAxis->setRange(-1.1, 1.1);
    // The curve reaches about 786 at x = 1, so much of it lies above this range and the drawing at
    // the edge of the view is compared too.
    plot.yAxis->setRange(-0.5, 8.0);
    QPen pen(QColor(200, 0, 0), 2, Qt::PenStyle(style));
    pen.setCosmetic(true);

    auto *pieces = new PlotCurve(plot.xAxis, plot.yAxis);
    pieces->setPen(pen);
    pieces->setData(v, i);
    const QImage drawn = render(plot);
    // Hidden, so that the second picture holds the reference curve alone.
    pieces->setVisible(false);

    auto *plain = new QCPCurve(plot.xAxis, plot.yAxis);
    plain->setPen(pen);
    plain->setData(v, i);
    const QImage expected = render(plot);

    const Comparison c = compare(expected, drawn);
    // Two blank pictures would agree perfectly, so enough of the line must be there first. With
    // 1000 such pixels, at most 5 may then differ.
    QVERIFY2(c.ink > 500, qPrintable(QString::number(c.ink)));
    // Only where two pieces meet may a pixel's shade differ a little.
    QVERIFY2(c.different <= c.ink / 200, qPrintable(QStringLiteral("%1 of %2").arg(c.different).arg(c.ink)));
    if (gap_at >= 0) {
        // Nothing is drawn across the missing reading.
        const QPoint at(qRound(plot.xAxis->coordToPixel(v[gap_at])),
                        qRound(plot.yAxis->coordToPixel((i[gap_at - 1] + i[gap_at + 1]) / 2)));
        QVERIFY(qGray(drawn.pixel(at)) >= qGray(expected.pixel(at)) - 40);
    }
}

QTEST_MAIN(TestPlotCurve)
#include "tst_plotcurve.moc"
