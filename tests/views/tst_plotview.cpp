/*
 * Takes the plot panel from its first state through a run, a clearing and a change of current
 * scale, and reads the outcome from QCustomPlot's own objects: axes, curves, legend and their
 * places in pixels. Helper functions supply the curves, and each test has a panel of its own.
 * Setting data only queues a replot, so a test that looks at the legend's place first waits until
 * none is pending. Tests of geometry also wait for the window to be exposed.
 */
#include "util/KestovaWidgets.h"
#include "views/PlotView.h"

#include <QTest>

namespace {
constexpr int kTimeout = 5000;
// The dark colour expected of the axis titles, the tick labels and the right axis line alike.
const QColor kForeground(0x15, 0x16, 0x17);

// Evenly spaced values from 0 up to and including the given end: ramp(1.0, 11) is 0, 0.1 and so on
// to 1.0. n must be at least 2, since the step divides by n - 1.
QVector<double> ramp(double to, int n)
{
    QVector<double> v;
    for (int i = 0; i < n; ++i)
        v << to * i / (n - 1);
    return v;
}

// Two pixels' curves on both views with their legend entries, as a run leaves them.
void drawRun(PlotView &view)
{
    DoubleYPlot *graph = view.getGraph();
    for (int pixel = 1; pixel <= 2; ++pixel) {
        QCPCurve *primary = graph->main_view->addCurve(Qt::red);
        QCPCurve *secondary = graph->right_axis->addCurve(Qt::red, Qt::DashLine);
        primary->setName(QStringLiteral("Pixel %1").arg(pixel));
        // Just the primary curve is listed, so two pixels make four curves but two legend entries,
        // the number the tests expect.
        primary->addToLegend(view.getLegend());
        graph->main_view->setCurveData(primary, ramp(1.0, 11), ramp(pixel * 1e-3, 11));
        graph->right_axis->setCurveData(secondary, ramp(1.0, 11), ramp(pixel * 1e-6, 11));
    }
}
}  // namespace

class TestPlotView : public QObject
{
    Q_OBJECT
private slots:
    void builtAsPanelNeeds();
    void legendInsidePrimaryViewAtFivePixels();
    void aLongLegendStaysInsideThePlot_data();
    void aLongLegendStaysInsideThePlot();
    void resetButtonFloatsTopRight();
    void clearPlotLeavesAxesGridAndLegend();
    void logScaleLegendLeavesTheCurvesInView();
    void disabledPanelRangesForALiveRun();
};

void TestPlotView::builtAsPanelNeeds()
{
    PlotView view;
    QVERIFY(view.title().isEmpty());
    DoubleYPlot *graph = view.getGraph();
    QCOMPARE(graph, view.graph);
    QCOMPARE(view.getLegend(), view.legend);
    // grab() draws the graph although the panel was never shown, and a pixel this near the corner
    // shows the background.
    QCOMPARE(graph->grab().toImage().pixelColor(2, 2), QColor(Qt::white));
    QCOMPARE(graph->xAxis->label(), QString("Voltage (V)"));
    QCOMPARE(graph->yAxis->label(), QString("Primary Current (A)"));
    QCOMPARE(graph->yAxis2->label(), QString("Secondary Current (A)"));
    QCOMPARE(graph->yAxis->labelColor(), kForeground);
    QCOMPARE(graph->xAxis->tickLabelColor(), kForeground);
    const QPen right = graph->getAxis("right")->basePen();
    QCOMPARE(right.color(), kForeground);
    QCOMPARE(right.width(), 2);
    QCOMPARE(view.legend->borderPen().color(), QColor(83, 86, 90));
    QCOMPARE(view.legend->brush().color(), QColor(235, 237, 245));
    QCOMPARE(view.reset_btn->text(), QString("Reset View"));
    QCOMPARE(view.spacer->sizeHint(), QSize(75, 5));
}

void TestPlotView::legendInsidePrimaryViewAtFivePixels()
{
    PlotView view;
    view.resize(900, 700);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    drawRun(view);
    QTRY_VERIFY_WITH_TIMEOUT(!view.graph->hasPendingReplot(), kTimeout);
    QVERIFY(view.legend->visible());
    QCOMPARE(view.legend->itemCount(), 2);
    // Measured from the corner of the axis rectangle, so the width of the axis labels has no
    // bearing on the result.
    QCOMPARE(view.legend->outerRect().topLeft() - view.graph->axisRect()->rect().topLeft(),
             QPoint(5, 5));
}

void TestPlotView::aLongLegendStaysInsideThePlot_data()
{
    QTest::addColumn<int>("height");
    QTest::addColumn<bool>("columns");
    QTest::newRow("a tall plot: one column") << 700 << false;
    QTest::newRow("a low plot: columns of even length") << 260 << true;
}

void TestPlotView::aLongLegendStaysInsideThePlot()
{
    QFETCH(int, height);
    QFETCH(bool, columns);
    PlotView view;
    view.resize(900, height);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    DoubleYPlot *graph = view.getGraph();
    // One at a time, drawn in between as a run draws them: a legend in
    // columns holds empty cells on the way.
    constexpr int kPixels = 11;
    for (int pixel = 1; pixel <= kPixels; ++pixel) {
        QCPCurve *primary = graph->main_view->addCurve(Qt::red);
        primary->setName(QStringLiteral("Pixel %1").arg(pixel));
        primary->addToLegend(view.getLegend());
        graph->main_view->setCurveData(primary, ramp(1.0, 11), ramp(pixel * 1e-3, 11));
        // Replots at once after each pixel, so the legend is laid out anew at every length from 1
        // to 11 entries.
        graph->replot();
    }
    QTRY_VERIFY_WITH_TIMEOUT(!graph->hasPendingReplot(), kTimeout);
    int entries = 0;
    // elementCount() counts the cells of the legend's grid, and an empty cell gives null. Eleven
    // entries in 4 rows of 3 make 12 cells, of which only the 11 filled ones may count.
    for (int k = 0; k < view.legend->elementCount(); ++k)
        entries += view.legend->elementAt(k) ? 1 : 0;
    QCOMPARE(entries, kPixels);
    QVERIFY2(graph->axisRect()->rect().contains(view.legend->outerRect()),
             qPrintable(QStringLiteral("legend %1 high in a plot %2 high")
                            .arg(view.legend->outerRect().height())
                            .arg(graph->axisRect()->rect().height())));
    // The low plot must need more than one column, the tall one must not. The check after this one
    // limits the empty cells: 3 columns of 4 rows leave 12 - 11 = 1, which passes, while 3 columns
    // of 5 would leave 4 and fail.
    QCOMPARE(view.legend->columnCount() > 1, columns);
    // No column more than one entry longer than another.
    QVERIFY(view.legend->rowCount() * view.legend->columnCount() - kPixels < view.legend->columnCount());
}

void TestPlotView::resetButtonFloatsTopRight()
{
    PlotView view;
    view.resize(900, 700);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    const QRect button = view.reset_btn->geometry();
    const QRect graph = view.graph->geometry();
    QVERIFY(graph.contains(button));
    // The gaps of 75 and 5 are the size of the spacer that builtAsPanelNeeds checks.
    QVERIFY(graph.right() - button.right() >= 75);
    QVERIFY(button.top() - graph.top() >= 5);
    QVERIFY(button.top() - graph.top() < 40);
    // Drawn over the graph, not hidden behind it.
    QVERIFY(view.children().indexOf(view.reset_btn) > view.children().indexOf(view.graph));
}

void TestPlotView::clearPlotLeavesAxesGridAndLegend()
{
    PlotView view;
    view.resize(900, 700);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    drawRun(view);
    QTRY_VERIFY_WITH_TIMEOUT(!view.graph->hasPendingReplot(), kTimeout);
    // Kept from before the clearing, to show that clearPlot empties this very legend and does not
    // put a new one in its place.
    QCPLegend *legend = view.legend;

    view.clearPlot();
    DoubleYPlot *graph = view.graph;
    QVERIFY(graph->main_view->curves().isEmpty());
    QVERIFY(graph->right_axis->curves().isEmpty());
    // Counts over the whole plot, so a curve dropped from a view's list but still drawn would be
    // noticed.
    QCOMPARE(graph->plottableCount(), 0);
    QCOMPARE(legend->itemCount(), 0);
    QCOMPARE(view.getLegend(), legend);
    // The legend must keep its place in the layout, or the next run would fill one that is no
    // longer drawn.
    QVERIFY(graph->axisRect()->insetLayout()->elements(false).contains(legend));
    QTRY_VERIFY_WITH_TIMEOUT(!graph->hasPendingReplot(), kTimeout);
    QVERIFY(!legend->visible());  // an empty legend is not drawn as a bare box
    // Only the beginning of each title is compared, which leaves the unit in the brackets open.
    QVERIFY(graph->xAxis->label().startsWith("Voltage ("));
    QVERIFY(graph->yAxis->label().startsWith("Primary Current ("));
    QVERIFY(graph->yAxis2->label().startsWith("Secondary Current ("));
    QVERIFY(graph->xAxis->grid()->visible());
    QVERIFY(graph->yAxis->grid()->visible());
    QVERIFY(view.reset_btn->isVisible());

    // The next run draws and lists its curves again.
    drawRun(view);
    // The second run must end with two curves on each side and two entries, not with those of the
    // first run added.
    QTRY_VERIFY_WITH_TIMEOUT(!graph->hasPendingReplot(), kTimeout);
    QCOMPARE(graph->main_view->curves().size(), 2);
    QCOMPARE(graph->right_axis->curves().size(), 2);
    QCOMPARE(legend->itemCount(), 2);
    QVERIFY(legend->visible());
}

// Twelve lit cells: a flat current of -2 mA up to 0.8 V, which on the log
// scale of |I| runs along the top, then through zero to +3 mA.
void drawLitCells(PlotView &view)
{
    DoubleYPlot *graph = view.getGraph();
    QVector<double> x, y;
    for (int i = 0; i <= 65; ++i) {
        // 66 points from -0.2 V to 1.1 V in steps of 0.02 V.
        const double v = -0.2 + 0.02 * i;
        x << v;
        // Read from left to right, the first match wins: 0.5 V gives -2 mA, 0.86 V gives -0.1 mA,
        // 0.96 V gives 0.01 mA and 1.04 V gives 3 mA. The small values near the change of sign
        // make the deep notch on the log scale.
        y << (v <= 0.8 ? -2e-3 : v < 1.0 ? (v < 0.9 ? -1e-4 : 1e-5) : 3e-3);
    }
    for (int pixel = 1; pixel <= 12; ++pixel) {
        QCPCurve *primary = graph->main_view->addCurve(Qt::red);
        primary->setName(QStringLiteral("Pixel %1").arg(pixel));
        primary->addToLegend(view.getLegend());
        graph->main_view->setCurveData(primary, x, y);
    }
}

// Points of the curves the legend's box covers.
int pointsUnderLegend(const PlotView &view)
{
    // The box is in the graph's pixels, so each point is converted through its curve's own axes,
    // with the scale set at the time of the call. Data points are counted, not the lines between
    // them.
    const QRect box = view.legend->outerRect();
    int count = 0;
    for (const QCPCurve *curve : view.graph->main_view->curves()) {
        for (const QCPCurveData &point : *curve->data()) {
            if (box.contains(QPointF(curve->keyAxis()->coordToPixel(point.key),
                                     curve->valueAxis()->coordToPixel(point.value))
                                 .toPoint()))
                ++count;
        }
    }
    return count;
}

void TestPlotView::logScaleLegendLeavesTheCurvesInView()
{
    PlotView view;
    view.resize(900, 700);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    drawLitCells(view);
    DoubleYPlot *graph = view.graph;
    QTRY_VERIFY_WITH_TIMEOUT(!graph->hasPendingReplot(), kTimeout);
    const QPoint top_left = graph->axisRect()->rect().topLeft() + QPoint(5, 5);
    // On the linear scale the legend starts in its usual corner, which makes the move asked for
    // below a real change.
    QCOMPARE(view.legend->outerRect().topLeft(), top_left);

    graph->setLogCurrent(true);
    QTRY_VERIFY_WITH_TIMEOUT(!graph->hasPendingReplot(), kTimeout);
    QVERIFY(view.legend->visible());
    // On the log scale 2 mA lies close to the 3 mA maximum, so the curves run through the usual
    // corner and the legend has to leave it.
    QVERIFY(view.legend->outerRect().topLeft() != top_left);
    QCOMPARE(pointsUnderLegend(view), 0);
    // Still inside the primary view, five pixels from its frame.
    const QRect inner = graph->axisRect()->rect().marginsRemoved(QMargins(5, 5, 5, 5));
    QVERIFY(inner.adjusted(0, 0, 1, 1).contains(view.legend->outerRect()));  // QRect's bottom is one short

    graph->setLogCurrent(false);
    QTRY_VERIFY_WITH_TIMEOUT(!graph->hasPendingReplot(), kTimeout);
    // The corner is worked out again instead of reusing top_left, because other tick labels can
    // shift the axis rectangle.
    QCOMPARE(view.legend->outerRect().topLeft(), graph->axisRect()->rect().topLeft() + QPoint(5, 5));
}

void TestPlotView::disabledPanelRangesForALiveRun()
{
    // A run disables the panel: the graph leaves the axes room to grow, and
    // once the run is over they fit the data closely again.
    QWidget window;
    // The panel is a child of the window, so disabling and enabling the window reaches it through
    // its parent.
    PlotView *view = new PlotView(&window);
    window.resize(800, 600);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    DoubleYPlot *graph = view->getGraph();
    QVERIFY(!graph->isLive());
    window.setEnabled(false);
    QVERIFY(graph->isLive());
    QCPCurve *curve = graph->main_view->addCurve(Qt::red);
    graph->main_view->setCurveData(curve, ramp(1.0, 11), ramp(1e-3, 11));
    graph->replotPending();
    // The sweep grows by one point, from 1.0 to 1.1 V and from 1 to 1.1 mA, as it would during a
    // run.
    graph->main_view->setCurveData(curve, ramp(1.1, 12), ramp(1.1e-3, 12));
    graph->replotPending();
    // The largest current is 1.1e-3, so at least 0.1e-3 of free room must be left above it.
    QVERIFY(graph->yAxis->range().upper > 1.2e-3);

    window.setEnabled(true);
    QVERIFY(!graph->isLive());
    QTRY_VERIFY_WITH_TIMEOUT(!graph->hasPendingReplot(), kTimeout);
    // The expected range comes from the same function that fits the axes, given the full data from
    // 0 to 1.1e-3, so its margins are not repeated here. Equality shows that the room kept for the
    // live run is gone.
    QCOMPARE(graph->yAxis->range(), DoubleYPlot::autoRangeFor(QCPRange(0.0, 1.1e-3), QCPRange()));
    QCOMPARE(graph->xAxis->range(), DoubleYPlot::autoRangeFor(QCPRange(0.0, 1.1), QCPRange()));
}

QTEST_MAIN(TestPlotView)
#include "tst_plotview.moc"
