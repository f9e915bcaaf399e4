// The log-|I| view of the graph: both current axes on a logarithmic scale of
// the absolute current, zero readings left out, curves keeping their look,
// automatic ranging and its reset in both scales, and the check box beside
// "Reset View".
#include "util/KestovaWidgets.h"
#include "views/PlotView.h"

#include <QCheckBox>
#include <QTest>

#include <cmath>

namespace {

// In milliseconds. It caps the QTRY waits for a pending replot. The macro polls while running the
// event loop and goes on as soon as the condition holds, so a large value costs time only on
// failure.
constexpr int kTimeout = 5000;

// Copies the values in the order the curve's container holds them. QCustomPlot sorts that
// container by the curve parameter t, not by voltage, so comparing the result with a list checks
// the order of the points as well as their values.
QVector<double> yOf(QCPCurve *curve)
{
    QVector<double> out;
    for (auto it = curve->data()->constBegin(); it != curve->data()->constEnd(); ++it)
        out << it->value;
    return out;
}

// The companion of yOf(): the keys are the voltages. Comparing both lists shows that a left-out
// reading takes its voltage with it instead of shifting later currents onto earlier voltages.
QVector<double> xOf(QCPCurve *curve)
{
    QVector<double> out;
    for (auto it = curve->data()->constBegin(); it != curve->data()->constEnd(); ++it)
        out << it->key;
    return out;
}

}  // namespace

// The object holds no state. Each slot builds its own plot or view, so no test relies on what
// another left behind, and a single one can be run by name.
class TestLogView : public QObject
{
    Q_OBJECT

private slots:
    void checkBoxBesideResetViewAndOff();
    void absoluteCurrentWithoutZeroReadings();
    void curvesKeepTheirLookAndLegend();
    void dataArrivingInLogViewIsShownAsAbsolute();
    void automaticRangingAndResetInBothScales();
    // Qt Test pairs this slot with logAutoRangeFor() by the _data suffix and runs the test once
    // per row. Renaming one without the other breaks the pair.
    void logAutoRangeFor_data();
    void logAutoRangeFor();
};

void TestLogView::checkBoxBesideResetViewAndOff()
{
    PlotView view;
    view.resize(900, 700);
    view.show();
    // The geometry read below is settled by the layout and the resize handling, so the window has
    // to be on screen first.
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    QCOMPARE(view.log_check->text(), QString("Log |I|"));
    QVERIFY(!view.log_check->isChecked());
    QVERIFY(!view.graph->logCurrent());
    const QRect box = view.log_check->geometry();
    const QRect button = view.reset_btn->geometry();
    QVERIFY(view.graph->geometry().contains(box));
    QVERIFY(box.right() < button.left());
    // Together with the check above, this puts the box to the left of the button with a gap of
    // less than 30 pixels. The vertical check compares centres, since the two widgets may differ
    // in height.
    QVERIFY(button.left() - box.right() < 30);
    QVERIFY(qAbs(box.center().y() - button.center().y()) <= 2);
    // Qt stacks later siblings above earlier ones. The box lies within the graph's rectangle, so
    // it has to come after the graph among the view's children or the graph would cover it.
    QVERIFY(view.children().indexOf(view.log_check) > view.children().indexOf(view.graph));
}

void TestLogView::absoluteCurrentWithoutZeroReadings()
{
    DoubleYPlot plot(QString(), QString(), "Primary Current", "A", "Secondary Current", "A");
    QCPCurve *primary = plot.main_view->addCurve(Qt::red);
    QCPCurve *secondary = plot.right_axis->addCurve(Qt::red, Qt::DashLine);
    const QVector<double> v{-1.0, -0.5, 0.0, 0.5, 1.0, 1.5};
    // The data mixes the cases that matter: both signs, a zero, and a NaN at 1.5 V. The primary
    // keeps four of its six points in the log view, because neither zero nor NaN has a place on a
    // logarithmic axis.
    plot.main_view->setCurveData(primary, v, {-1e-3, -1e-6, 0.0, 1e-6, 1e-3, NAN});
    plot.right_axis->setCurveData(secondary, v, {-2e-9, 0.0, 0.0, 0.0, 4e-9, 8e-9});
    plot.replotPending();

    plot.setLogCurrent(true);
    plot.replotPending();
    QCOMPARE(plot.yAxis->scaleType(), QCPAxis::stLogarithmic);
    QCOMPARE(plot.yAxis2->scaleType(), QCPAxis::stLogarithmic);
    QCOMPARE(plot.xAxis->scaleType(), QCPAxis::stLinear);
    QCOMPARE(xOf(primary), QVector<double>({-1.0, -0.5, 0.5, 1.0}));
    QCOMPARE(yOf(primary), QVector<double>({1e-3, 1e-6, 1e-6, 1e-3}));
    // Zeros are dropped per curve: the secondary loses the readings at -0.5, 0 and 0.5 V and keeps
    // the one at 1.5 V, where the primary has none.
    QCOMPARE(yOf(secondary), QVector<double>({2e-9, 4e-9, 8e-9}));
    QCOMPARE(plot.yAxis->label(), QString("|Primary Current| (A)"));
    QCOMPARE(plot.yAxis2->label(), QString("|Secondary Current| (A)"));
    // Whole decades around the data.
    QCOMPARE(plot.yAxis->range().lower, 1e-7);
    // The primary magnitudes run from 1e-6 to 1e-3. Both ends lie exactly on a decade, so each
    // limit moves one decade further out, to 1e-7 and 1e-2. The secondary's 2e-9 to 8e-9 lies
    // inside one decade and gets just that decade.
    QCOMPARE(plot.yAxis->range().upper, 1e-2);
    QCOMPARE(plot.yAxis2->range().lower, 1e-9);
    QCOMPARE(plot.yAxis2->range().upper, 1e-8);
    // The voltage range still reaches 1.5 V although the primary has no point there, because the
    // secondary does.
    QCOMPARE(plot.xAxis->range(), DoubleYPlot::autoRangeFor(QCPRange(-1.0, 1.5), QCPRange(0, 1)));

    plot.setLogCurrent(false);
    plot.replotPending();
    QCOMPARE(plot.yAxis->scaleType(), QCPAxis::stLinear);
    // Going back needs the signed readings, which cannot be rebuilt from magnitudes with points
    // left out. Only the first five are compared, because the sixth is NaN and NaN does not equal
    // itself.
    QCOMPARE(yOf(primary).mid(0, 5), QVector<double>({-1e-3, -1e-6, 0.0, 1e-6, 1e-3}));
    QCOMPARE(yOf(secondary).size(), 6);
    // The linear label carries a scaled unit, mA for data of about 1e-3 A, while the log label
    // above stays in plain A.
    QCOMPARE(plot.yAxis->label(), QString("Primary Current (mA)"));
    QVERIFY(plot.yAxis->range().lower < -1e-3);
}

void TestLogView::curvesKeepTheirLookAndLegend()
{
    PlotView view;
    DoubleYPlot *graph = view.getGraph();
    QCPCurve *primary = graph->main_view->addCurve(QColor(0, 200, 0));
    QCPCurve *secondary = graph->right_axis->addCurve(QColor(0, 200, 0), Qt::DashLine);
    primary->setName("Pixel 4");
    primary->addToLegend(view.getLegend());
    graph->main_view->setCurveData(primary, {0.0, 1.0}, {-1e-3, 1e-3});
    graph->right_axis->setCurveData(secondary, {0.0, 1.0}, {1e-9, 2e-9});

    view.log_check->setChecked(true);  // nothing connected: the view itself does not switch
    QVERIFY(!graph->logCurrent());
    graph->setLogCurrent(true);
    graph->replotPending();
    // These checks hold if the switch only exchanges the data of the existing curves. Curves
    // created anew would have to regain pen, axis, name and legend entry, and the pointer
    // comparison at the end would fail.
    QCOMPARE(primary->pen().color(), QColor(0, 200, 0));
    QCOMPARE(primary->pen().style(), Qt::SolidLine);
    QCOMPARE(secondary->pen().style(), Qt::DashLine);
    QCOMPARE(secondary->valueAxis(), graph->yAxis2);
    QCOMPARE(view.getLegend()->itemCount(), 1);
    QCOMPARE(primary->name(), QString("Pixel 4"));
    QCOMPARE(graph->main_view->curves(), QList<QCPCurve *>{primary});
}

void TestLogView::dataArrivingInLogViewIsShownAsAbsolute()
{
    DoubleYPlot plot(QString(), QString(), "Primary Current", "A");
    // The scale is switched before any curve exists, so the conversion has to happen when data is
    // set and not just at the moment of switching.
    plot.setLogCurrent(true);
    QCPCurve *curve = plot.main_view->addCurve(Qt::blue);
    plot.main_view->setCurveData(curve, {0.0}, {0.0});
    plot.replotPending();
    QVERIFY(yOf(curve).isEmpty());
    const QCPRange empty_range = plot.yAxis->range();
    // With its single zero reading left out, the curve gives no range to fit. The axis must still
    // keep a positive lower limit, since a logarithmic scale cannot reach zero.
    QVERIFY(empty_range.lower > 0.0);

    plot.main_view->setCurveData(curve, {0.0, 0.1, 0.2}, {0.0, -3e-11, 5e-4});
    plot.replotPending();
    QCOMPARE(yOf(curve), QVector<double>({3e-11, 5e-4}));
    // The smallest magnitude, 3e-11, goes down to 1e-11 and the largest, 5e-4, goes up to 1e-3.
    QCOMPARE(plot.yAxis->range().lower, 1e-11);
    QCOMPARE(plot.yAxis->range().upper, 1e-3);
}

void TestLogView::automaticRangingAndResetInBothScales()
{
    PlotView view;
    view.resize(900, 700);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    DoubleYPlot *graph = view.getGraph();
    QCPCurve *curve = graph->main_view->addCurve(Qt::red);
    graph->main_view->setCurveData(curve, {0.0, 0.5, 1.0}, {-1e-3, 1e-6, 2e-2});
    // The range is worth reading only once no replot is pending. This test lets the event loop do
    // the work, as in the running program, where the others call replotPending().
    QTRY_VERIFY_WITH_TIMEOUT(!graph->hasPendingReplot(), kTimeout);

    for (bool log : {true, false}) {
        // The user zooms in: the axis stays put while the data grows.
        graph->setLogCurrent(log);
        QTRY_VERIFY_WITH_TIMEOUT(!graph->hasPendingReplot(), kTimeout);
        const QCPRange fitted = graph->yAxis->range();
        QVERIFY2(fitted.contains(2e-2), qPrintable(QString("%1 %2").arg(fitted.lower).arg(fitted.upper)));
        // Setting the range on the axis directly stands in for the user's zoom. It has to turn
        // vertical automatic ranging off, which is checked next.
        graph->yAxis->scaleRange(0.5, graph->yAxis->range().center());
        const QCPRange zoomed = graph->yAxis->range();
        QVERIFY(!graph->main_view->autoRangeEnabled(Qt::Vertical));
        // The new 3.0 A point lies far above the fitted range, so an axis that still ranged
        // automatically would visibly move.
        graph->main_view->setCurveData(curve, {0.0, 0.5, 1.0, 1.5}, {-1e-3, 1e-6, 2e-2, 3.0});
        QTRY_VERIFY_WITH_TIMEOUT(!graph->hasPendingReplot(), kTimeout);
        QCOMPARE(graph->yAxis->range(), zoomed);

        // "Reset View" turns automatic ranging on again: the data fits.
        graph->main_view->enableAutoRange();
        QTRY_VERIFY_WITH_TIMEOUT(!graph->hasPendingReplot(), kTimeout);
        QVERIFY(graph->yAxis->range().contains(3.0));
        // Puts the first data back, so that the next pass of the loop starts from the same
        // readings.
        graph->main_view->setCurveData(curve, {0.0, 0.5, 1.0}, {-1e-3, 1e-6, 2e-2});
        QTRY_VERIFY_WITH_TIMEOUT(!graph->hasPendingReplot(), kTimeout);
        // Switching the scale fits the current axes again, whatever the zoom.
        graph->yAxis->scaleRange(0.5, graph->yAxis->range().center());
        QVERIFY(!graph->main_view->autoRangeEnabled(Qt::Vertical));
        graph->setLogCurrent(!log);
        // Checked without waiting for a replot: the switch itself must turn ranging on again, as
        // limits zoomed on one scale say little on the other.
        QVERIFY(graph->main_view->autoRangeEnabled(Qt::Vertical));
        graph->setLogCurrent(log);
    }
}

void TestLogView::logAutoRangeFor_data()
{
    QTest::addColumn<double>("data_lower");
    QTest::addColumn<double>("data_upper");
    QTest::addColumn<double>("lower");
    QTest::addColumn<double>("upper");
    QTest::newRow("nanoamperes to milliamperes") << 3e-9 << 2e-3 << 1e-9 << 1e-2;
    QTest::newRow("on whole decades") << 1e-9 << 1e-3 << 1e-10 << 1e-2;
    QTest::newRow("within one decade") << 2e-6 << 5e-6 << 1e-6 << 1e-5;
    QTest::newRow("one value on a decade") << 1e-3 << 1e-3 << 1e-4 << 1e-2;
    // A lower bound of 0 has no logarithm, so the current range comes back unchanged. The expected
    // 1e-9 to 1e-3 is therefore the second argument that logAutoRangeFor() passes, and the two
    // must be changed together.
    QTest::newRow("nothing positive keeps the range") << 0.0 << 1e-3 << 1e-9 << 1e-3;
}

void TestLogView::logAutoRangeFor()
{
    QFETCH(double, data_lower);
    QFETCH(double, data_upper);
    QFETCH(double, lower);
    QFETCH(double, upper);
    const QCPRange range = DoubleYPlot::logAutoRangeFor(QCPRange(data_lower, data_upper), QCPRange(1e-9, 1e-3));
    // The limits are compared by their logarithms. An absolute tolerance of 1e-9 on the values
    // themselves would accept almost anything for a limit such as 1e-10.
    QVERIFY2(qAbs(std::log10(range.lower) - std::log10(lower)) < 1e-9
                 && qAbs(std::log10(range.upper) - std::log10(upper)) < 1e-9,
             qPrintable(QString("%1 to %2").arg(range.lower).arg(range.upper)));
}

QTEST_MAIN(TestLogView)
#include "tst_logview.moc"
