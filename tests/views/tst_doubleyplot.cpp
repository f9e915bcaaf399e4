/*
 * Drives a real DoubleYPlot widget through Qt Test and checks its axes, curves, view following and
 * redraw counts, plus the two static functions that compute axis ranges. Widget tests build their
 * own PlotFixture, so no plot state passes from one test to another. Data goes in through
 * setCurveData() on main_view or right_axis, which share the x axis. The redraw that follows is
 * either left to the event loop and awaited with QTRY macros, or run at once with replotPending().
 * Spies on beforeReplot count redraws and must be created after earlier requests have been drawn.
 */
#include "views/DoubleYPlot.h"

#include <QApplication>
#include <QMenu>
#include <QSignalSpy>
#include <QTest>

#include <cmath>

namespace {
// Upper limit in milliseconds for the QTRY macros. They poll while running the event loop and go
// on as soon as the condition holds, so a passing test does not wait this long.
constexpr int kTimeout = 5000;

// A shown plot with titled axes, at a fixed size.
struct PlotFixture
{
    DoubleYPlot plot{QStringLiteral("Voltage"),         QStringLiteral("V"),
                     QStringLiteral("Primary Current"), QStringLiteral("A"),
                     QStringLiteral("Secondary Current"), QStringLiteral("A")};
    // The constructor only asks for the window. Tests that depend on drawing, layout or input must
    // call settle() first, while those that read plain configuration can do without it.
    PlotFixture()
    {
        plot.resize(800, 600);
        plot.show();
    }
    // Returns a bool instead of using QVERIFY inside, because a failing QVERIFY leaves only the
    // function it stands in. The caller wraps the call in QVERIFY so that the test itself stops.
    bool settle()
    {
        if (!QTest::qWaitForWindowExposed(&plot))
            return false;
        // Draws whatever showing the window has queued, so that a test's later redraw counts start
        // from a quiet plot.
        plot.replotPending();
        return true;
    }
};

// Evenly spaced values from the first to the last bound, both included: line(0.0, 1.0, 11) steps
// by 0.1. There are n - 1 steps, so n must be at least 2; a single point would divide zero by zero
// and give NaN.
QVector<double> line(double from, double to, int n)
{
    QVector<double> v;
    for (int i = 0; i < n; ++i)
        v << from + (to - from) * i / (n - 1);
    return v;
}

bool covers(const QCPRange &range, double lower, double upper)
{
    return range.lower <= lower && range.upper >= upper;
}

// Within 10 % of the data span on either side.
bool tight(const QCPRange &range, double lower, double upper)
{
    // The slack is relative, so one check serves volts and nanoamperes alike. For data from 0 to
    // 2e-3 it is 2e-4: the lower bound may lie between -2e-4 and 0, the upper between 2e-3 and
    // 2.2e-3.
    const double slack = 0.1 * (upper - lower);
    return covers(range, lower, upper) && range.lower >= lower - slack && range.upper <= upper + slack;
}

// Delivers the event synchronously, so its effect can be checked on the next line without running
// the event loop. The position is in widget coordinates. The button argument is the one that
// changed and buttons are those held afterwards, which is why a release passes Qt::NoButton for
// the latter.
void sendMouse(QWidget *w, QEvent::Type type, QPoint pos, Qt::MouseButton button,
               Qt::MouseButtons buttons)
{
    QMouseEvent event(type, pos, w->mapToGlobal(pos), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(w, &event);
}

// Moves carry Qt::NoButton as the changed button but keep the left one in the held set, as Qt does
// for real drags. The path goes through the midpoint: a drag by (60, 40) sends moves at (30, 20)
// and (60, 40).
void drag(QWidget *w, QPoint from, QPoint to)
{
    sendMouse(w, QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton);
    sendMouse(w, QEvent::MouseMove, (from + to) / 2, Qt::NoButton, Qt::LeftButton);
    sendMouse(w, QEvent::MouseMove, to, Qt::NoButton, Qt::LeftButton);
    sendMouse(w, QEvent::MouseButtonRelease, to, Qt::LeftButton, Qt::NoButton);
}

// The delta is in eighths of a degree, so 240 stands for two notches of an ordinary wheel. The
// pixel delta is left null, as with a mouse that reports angles only.
void wheel(QWidget *w, QPoint pos, int delta)
{
    QWheelEvent event(pos, w->mapToGlobal(pos), QPoint(), QPoint(0, delta), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(w, &event);
}
}  // namespace

// Qt Test runs the private slots as tests. A slot whose name ends in _data is not a test itself:
// it fills the table for the slot of the same name, which then runs once for each row and reads
// its columns with QFETCH. Column names and types in both must agree.
class TestDoubleYPlot : public QObject
{
    Q_OBJECT
private slots:
    void axesAsConfigured();
    void titleTakesPrefixFromVisibleRange_data();
    void titleTakesPrefixFromVisibleRange();
    void microampereDataGivesMicroPrefix();
    void secondaryCurveScaledAgainstRightAxis();
    void userPanOrZoomStopsFollowingUntilReset_data();
    void userPanOrZoomStopsFollowingUntilReset();
    void curveKeepsPointOrder();
    void curvePensTwoPixelsAtAnyZoom_data();
    void curvePensTwoPixelsAtAnyZoom();
    void rightClickOpensNoMenu();
    void floodOfUpdatesReplotsOnce();
    void growingCurveRedrawnAloneAndShown();
    void clearForgetsPendingCurves();
    void viewsStayAlignedAfterResize();
    void autoRangeFor_data();
    void autoRangeFor();
    void autoRangeMovesOnlyNowAndThen();
    void liveRangeFor_data();
    void liveRangeFor();
    void liveRunRedrawsWholePlotSeldomAndEndsWithCloseFit_data();
    void liveRunRedrawsWholePlotSeldomAndEndsWithCloseFit();
    void resetDuringLiveRunCoversDataWithHeadroom();
    void newCurveRetiresTheGrownOnesInOneRedraw();
    void pixelChangeDrawsWhatAWholeRedrawDraws_data();
    void pixelChangeDrawsWhatAWholeRedrawDraws();
};

void TestDoubleYPlot::axesAsConfigured()
{
    PlotFixture f;
    DoubleYPlot &p = f.plot;
    QCOMPARE(p.getAxis("bottom"), p.xAxis);
    QCOMPARE(p.getAxis("left"), p.yAxis);
    QCOMPARE(p.getAxis("right"), p.yAxis2);
    QCOMPARE(p.getAxis("top"), p.xAxis2);
    // An unknown name must give a null pointer and not fall back to some axis.
    QCOMPARE(p.getAxis("middle"), nullptr);
    for (QCPAxis *axis : {p.xAxis, p.yAxis, p.yAxis2}) {
        QVERIFY(axis->visible());
        QVERIFY(axis->tickLabels());
        QCOMPARE(axis->labelFont().pointSize(), 14);
        QCOMPARE(axis->tickLabelFont().pointSize(), 12);
        QCOMPARE(axis->tickLabelPadding(), 5);
    }
    QVERIFY(p.xAxis2->visible());
    QVERIFY(!p.xAxis2->tickLabels());
    for (QCPAxis *axis : {p.xAxis, p.yAxis}) {
        QVERIFY(axis->grid()->visible());
        // 0.3 of the full alpha 255 is 76.5, which is expected as 77.
        QCOMPARE(axis->grid()->pen().color().alpha(), 77);  // 30 %
    }
    QVERIFY(!p.yAxis2->grid()->visible());
    QCOMPARE(p.getViewBox(), p.main_view);
    QCOMPARE(p.right_axis->xAxis(), p.xAxis);
    QCOMPARE(p.right_axis->yAxis(), p.yAxis2);
}

// The bounds and the tick are in plain amperes, while the label is the text drawn after scaling.
// With a range of 0 to 0.02 the title takes mA, so the tick at 0.01 must read 10.
void TestDoubleYPlot::titleTakesPrefixFromVisibleRange_data()
{
    QTest::addColumn<double>("lower");
    QTest::addColumn<double>("upper");
    QTest::addColumn<QString>("title");
    QTest::addColumn<double>("tick");
    QTest::addColumn<QString>("label");

    QTest::newRow("amperes") << -1.0 << 1.0 << "Primary Current (A)" << 0.5 << "0.5";
    QTest::newRow("milliamperes") << 0.0 << 0.02 << "Primary Current (mA)" << 0.01 << "10";
    // The expected text uses the Greek letter U+03BC. The micro sign U+00B5 looks the same but
    // compares as different, so the plot and the tests must agree on this one.
    QTest::newRow("microamperes") << 0.0 << 5e-4 << "Primary Current (\u03bcA)" << 2e-4 << "200";
    // The prefix follows the bound with the larger magnitude. Here that is 3e-6 on the negative
    // side, so the title takes micro; going by the upper bound 1e-9 alone would give nano.
    QTest::newRow("negative reach decides") << -3e-6 << 1e-9 << "Primary Current (\u03bcA)" << -2e-6
                                            << "-2";
    QTest::newRow("nanoamperes") << 0.0 << 2.5e-9 << "Primary Current (nA)" << 1e-9 << "1";
    QTest::newRow("picoamperes") << -4e-12 << 4e-12 << "Primary Current (pA)" << 2e-12 << "2";
}

void TestDoubleYPlot::titleTakesPrefixFromVisibleRange()
{
    QFETCH(double, lower);
    QFETCH(double, upper);
    QFETCH(QString, title);
    QFETCH(double, tick);
    QFETCH(QString, label);

    PlotFixture f;
    QVERIFY(f.settle());
    f.plot.yAxis->setRange(lower, upper);
    // Setting the range does not draw. The title and the tick vectors read below are brought up to
    // date by the redraw.
    f.plot.replot();
    QCOMPARE(f.plot.yAxis->label(), title);
    const QVector<double> ticks = f.plot.yAxis->tickVector();
    const QVector<QString> labels = f.plot.yAxis->tickVectorLabels();
    int found = -1;
    for (int i = 0; i < ticks.size(); ++i) {
        // Tick positions are computed in floating point, so they are matched with a relative
        // tolerance. This needs a tick other than zero, which holds in all rows; for zero the
        // tolerance would vanish.
        if (std::abs(ticks[i] - tick) <= 1e-9 * std::abs(tick))
            found = i;
    }
    // Must come before the lookup: found is still -1 when no tick matched, and that is no valid
    // index. Ticks and labels run in parallel, so one index serves both.
    QVERIFY2(found >= 0, "expected tick not generated");
    QCOMPARE(labels[found], label);
}

void TestDoubleYPlot::microampereDataGivesMicroPrefix()
{
    PlotFixture f;
    QVERIFY(f.settle());
    QCPCurve *curve = f.plot.main_view->addCurve(Qt::red);
    f.plot.main_view->setCurveData(curve, line(0.0, 1.0, 11), line(0.0, 8e-6, 11));
    // Waits on the title itself, since it changes only when the queued redraw has fitted the y
    // axis to data reaching 8e-6.
    QTRY_COMPARE_WITH_TIMEOUT(f.plot.yAxis->label(), QString("Primary Current (\u03bcA)"), kTimeout);
    f.plot.replot();
    for (const QString &label : f.plot.yAxis->tickVectorLabels()) {
        bool ok = false;
        const double value = label.toDouble(&ok);
        QVERIFY2(ok, qPrintable(label));
        QVERIFY2(std::abs(value) <= 10.0, qPrintable(label));  // micro values, not 1e-06
    }
    // The voltage reaches only about 1, so the x title keeps the bare unit while the y title has a
    // prefix. Each axis picks its own.
    QCOMPARE(f.plot.xAxis->label(), QString("Voltage (V)"));
}

// The two curves differ by a factor of 1000. On a shared scale the secondary one would lie flat on
// the zero line, so the test checks the ranges and also where the peaks land in pixels.
void TestDoubleYPlot::secondaryCurveScaledAgainstRightAxis()
{
    PlotFixture f;
    QVERIFY(f.settle());
    QCPCurve *primary = f.plot.main_view->addCurve(Qt::red);
    QCPCurve *secondary = f.plot.right_axis->addCurve(Qt::red, Qt::DashLine);
    f.plot.main_view->setCurveData(primary, line(0.0, 1.0, 21), line(0.0, 2e-3, 21));
    f.plot.right_axis->setCurveData(secondary, line(0.0, 1.0, 21), line(0.0, 2e-6, 21));
    QTRY_VERIFY_WITH_TIMEOUT(!f.plot.hasPendingReplot(), kTimeout);

    QVERIFY(tight(f.plot.yAxis->range(), 0.0, 2e-3));
    QVERIFY(tight(f.plot.yAxis2->range(), 0.0, 2e-6));
    // Both curves reach nearly the full height of the plot area, each on its axis.
    const QRect area = f.plot.axisRect()->rect();
    const double top_primary = f.plot.yAxis->coordToPixel(2e-3);
    const double top_secondary = f.plot.yAxis2->coordToPixel(2e-6);
    // Pixel rows count downwards, so the difference is the gap above the peak. With a margin of 5
    // % of the data on both sides the gap is 0.05 / 1.1, about 4.5 % of the height, well below the
    // limit of 10 %.
    QVERIFY(top_primary - area.top() < 0.1 * area.height());
    QVERIFY(std::abs(top_secondary - top_primary) < 0.05 * area.height());
    QCOMPARE(f.plot.yAxis->label(), QString("Primary Current (mA)"));
    QCOMPARE(f.plot.yAxis2->label(), QString("Secondary Current (\u03bcA)"));
}

void TestDoubleYPlot::userPanOrZoomStopsFollowingUntilReset_data()
{
    QTest::addColumn<bool>("use_wheel");
    QTest::newRow("drag") << false;
    QTest::newRow("wheel") << true;
}

// Checks three stages: the user moves the view, the data grows while the view must hold still, and
// a reset makes it follow again. The right axis must go on following throughout, because the
// gesture switches off only the main view.
void TestDoubleYPlot::userPanOrZoomStopsFollowingUntilReset()
{
    QFETCH(bool, use_wheel);
    PlotFixture f;
    QVERIFY(f.settle());
    DoubleYPlot &p = f.plot;
    QCPCurve *primary = p.main_view->addCurve(Qt::blue);
    QCPCurve *secondary = p.right_axis->addCurve(Qt::blue, Qt::DashLine);
    p.main_view->setCurveData(primary, line(0.0, 1.0, 11), line(0.0, 1e-3, 11));
    p.right_axis->setCurveData(secondary, line(0.0, 1.0, 11), line(0.0, 1e-6, 11));
    QTRY_VERIFY_WITH_TIMEOUT(!p.hasPendingReplot(), kTimeout);
    const QCPRange right_before = p.yAxis2->range();
    const QCPRange x_before = p.xAxis->range();

    const QPoint centre = p.axisRect()->rect().center();
    if (use_wheel)
        wheel(&p, centre, 240);
    else
        drag(&p, centre, centre + QPoint(60, 40));
    // No waiting is needed here: the events were delivered synchronously, so the new range is
    // already set when the helper returns.
    QVERIFY(!(p.xAxis->range() == x_before));
    QCOMPARE(p.xAxis2->range(), p.xAxis->range());  // top axis follows
    QVERIFY(!p.main_view->autoRangeEnabled(Qt::Horizontal));
    QVERIFY(!p.main_view->autoRangeEnabled(Qt::Vertical));
    QVERIFY(p.right_axis->autoRangeEnabled(Qt::Vertical));
    QCOMPARE(p.yAxis2->range(), right_before);

    // The data grows: the primary view stays put, the right axis follows.
    const QCPRange x_user = p.xAxis->range();
    const QCPRange y_user = p.yAxis->range();
    // The new data reaches well past both user ranges, so a view that still followed would have to
    // move and fail the comparisons below.
    p.main_view->setCurveData(primary, line(0.0, 3.0, 31), line(0.0, 5e-3, 31));
    p.right_axis->setCurveData(secondary, line(0.0, 3.0, 31), line(0.0, 5e-6, 31));
    QTRY_VERIFY_WITH_TIMEOUT(!p.hasPendingReplot(), kTimeout);
    QCOMPARE(p.xAxis->range(), x_user);
    QCOMPARE(p.yAxis->range(), y_user);
    QVERIFY(tight(p.yAxis2->range(), 0.0, 5e-6));

    // "Reset View"
    p.main_view->enableAutoRange();
    // Only the vertical direction is enabled here. The right view shares its x axis with the main
    // view, and the call above has already turned that one back on.
    p.right_axis->enableAutoRange(Qt::Vertical);
    QTRY_VERIFY_WITH_TIMEOUT(!p.hasPendingReplot(), kTimeout);
    QVERIFY(tight(p.xAxis->range(), 0.0, 3.0));
    QVERIFY(tight(p.yAxis->range(), 0.0, 5e-3));
    // A second growth after the reset shows that following is really on again. A reset that fitted
    // the axes just once would pass the checks above but fail here.
    p.main_view->setCurveData(primary, line(0.0, 4.0, 41), line(0.0, 9e-3, 41));
    QTRY_VERIFY_WITH_TIMEOUT(tight(p.yAxis->range(), 0.0, 9e-3), kTimeout);
    QVERIFY(tight(p.xAxis->range(), 0.0, 4.0));
}

void TestDoubleYPlot::curveKeepsPointOrder()
{
    // QCPCurve orders its points by a separate parameter and not by x, so the way back of a sweep
    // stays a line of its own. Sorting by voltage would mix the two branches, as 0.0 and 0.5 V
    // occur twice here.
    PlotFixture f;
    QCPCurve *curve = f.plot.main_view->addCurve(Qt::red);
    // A hysteresis sweep: out and back.
    const QVector<double> v{0.0, 0.5, 1.0, 0.5, 0.0};
    const QVector<double> i{0.0, 1.0, 3.0, 2.0, 0.5};
    f.plot.main_view->setCurveData(curve, v, i);
    QCOMPARE(curve->dataCount(), v.size());
    for (int k = 0; k < v.size(); ++k) {
        QCOMPARE(curve->data()->at(k)->key, v[k]);
        QCOMPARE(curve->data()->at(k)->value, i[k]);
    }
    // Uneven lists: only whole points are drawn.
    f.plot.main_view->setCurveData(curve, v, i.mid(0, 3));
    // Five voltages and three currents give three points: the shorter list decides and the surplus
    // voltages are dropped.
    QCOMPARE(curve->dataCount(), 3);
}

void TestDoubleYPlot::curvePensTwoPixelsAtAnyZoom_data()
{
    QTest::addColumn<int>("style");
    QTest::addColumn<bool>("secondary");
    QTest::newRow("solid primary") << int(Qt::SolidLine) << false;
    QTest::newRow("dashed secondary") << int(Qt::DashLine) << true;
}

// Zoom is not exercised; the test checks the property that makes the width independent of it. A
// cosmetic pen keeps its width in pixels whatever the painter's transformation. The style travels
// as an int, so the table needs no extra type registration.
void TestDoubleYPlot::curvePensTwoPixelsAtAnyZoom()
{
    QFETCH(int, style);
    QFETCH(bool, secondary);
    PlotFixture f;
    PlotViewBox *view = secondary ? f.plot.right_axis : f.plot.main_view;
    const QColor colour = QColor::fromHsv(90, 255, 200);
    QCPCurve *curve = view->addCurve(colour, Qt::PenStyle(style));
    QCOMPARE(curve->pen().widthF(), 2.0);
    QVERIFY(curve->pen().isCosmetic());
    QCOMPARE(int(curve->pen().style()), style);
    QCOMPARE(curve->pen().color(), colour);
    QCOMPARE(curve->keyAxis(), f.plot.xAxis);
    QCOMPARE(curve->valueAxis(), secondary ? f.plot.yAxis2 : f.plot.yAxis);
    QCOMPARE(view->curves(), QList<QCPCurve *>{curve});
}

// Sends both the right-button press and release and a separate context menu event, since a menu
// could be opened from either. The unchanged x range shows that the right button does not pan the
// plot either.
void TestDoubleYPlot::rightClickOpensNoMenu()
{
    PlotFixture f;
    QVERIFY(f.settle());
    QCOMPARE(f.plot.contextMenuPolicy(), Qt::PreventContextMenu);
    const QCPRange x = f.plot.xAxis->range();
    const QPoint centre = f.plot.axisRect()->rect().center();
    sendMouse(&f.plot, QEvent::MouseButtonPress, centre, Qt::RightButton, Qt::RightButton);
    sendMouse(&f.plot, QEvent::MouseButtonRelease, centre, Qt::RightButton, Qt::NoButton);
    QContextMenuEvent menu_event(QContextMenuEvent::Mouse, centre, f.plot.mapToGlobal(centre));
    QApplication::sendEvent(&f.plot, &menu_event);
    // Lets a menu that was opened with a queued call appear before the search. A popup menu is a
    // window of its own, so it would be among the top-level widgets.
    QCoreApplication::processEvents();
    for (QWidget *w : QApplication::topLevelWidgets())
        QVERIFY(!(qobject_cast<QMenu *>(w) && w->isVisible()));
    QCOMPARE(f.plot.xAxis->range(), x);
}

void TestDoubleYPlot::floodOfUpdatesReplotsOnce()
{
    PlotFixture f;
    QVERIFY(f.settle());
    QCPCurve *curve = f.plot.main_view->addCurve(Qt::red);
    // Draws what adding the curve has queued before the spy exists, so that the count covers the
    // burst only.
    f.plot.replotPending();
    QSignalSpy replots(&f.plot, &QCustomPlot::beforeReplot);
    // Every update moves the axes; still one redraw for the whole burst.
    for (int n = 2; n <= 200; ++n)
        f.plot.main_view->setCurveData(curve, line(0.0, n, n), line(0.0, n * 1e-3, n));
    QVERIFY(f.plot.hasPendingReplot());
    QCOMPARE(replots.count(), 0);
    QTRY_VERIFY_WITH_TIMEOUT(!f.plot.hasPendingReplot(), kTimeout);
    // Runs the event loop once more, so that a second redraw queued by mistake would be counted
    // too.
    QCoreApplication::processEvents();
    QCOMPARE(replots.count(), 1);
    QVERIFY(tight(f.plot.xAxis->range(), 0.0, 200.0));
}

// The curve being measured sits on a buffered layer with its own paint buffer, so it can be
// redrawn without the rest of the plot. The test needs the axes settled first, because an update
// that moves them calls for more than this layer.
void TestDoubleYPlot::growingCurveRedrawnAloneAndShown()
{
    PlotFixture f;
    QVERIFY(f.settle());
    DoubleYPlot &p = f.plot;
    QCPCurve *finished = p.main_view->addCurve(Qt::red);
    p.main_view->setCurveData(finished, line(0.0, 1.0, 11), line(0.0, 1.0, 11));
    p.replotPending();
    const QColor blue(0, 0, 255);
    QCPCurve *growing = p.main_view->addCurve(blue);
    p.main_view->setCurveData(growing, {0.0, 1.0}, {1.0, 0.0});
    p.replotPending();
    p.main_view->setCurveData(growing, {0.0, 1.0, 0.5}, {1.0, 0.0, 0.0});
    p.replotPending();
    QCOMPARE(finished->layer()->name(), QString("main"));
    QCOMPARE(growing->layer()->name(), QString("active"));
    QCOMPARE(growing->layer()->mode(), QCPLayer::lmBuffered);

    // Within the current ranges: no full replot, yet the new segment shows.
    QSignalSpy replots(&p, &QCustomPlot::beforeReplot);
    // The added point draws a vertical segment at x = 0.5 from 0 to 0.8, inside the present
    // ranges.
    p.main_view->setCurveData(growing, {0.0, 1.0, 0.5, 0.5}, {1.0, 0.0, 0.0, 0.8});
    p.replotPending();
    QCOMPARE(replots.count(), 0);
    const QImage image = p.grab().toImage();
    // Both the falling blue segment and the red curve cross x = 0.5 at y = 0.5. Probing at 0.6
    // keeps clear of them, so blue found there can come only from the new segment.
    const QPoint mid(qRound(p.xAxis->coordToPixel(0.5)), qRound(p.yAxis->coordToPixel(0.6)));
    bool seen = false;
    // The line is two pixels wide and its position is rounded, so a few neighbouring columns are
    // searched. The colour limits leave room for antialiasing.
    for (int dx = -2; dx <= 2 && !seen; ++dx) {
        const QColor c = image.pixelColor(mid + QPoint(dx, 0));
        seen = c.blue() > 200 && c.red() < 80 && c.green() < 80;
    }
    QVERIFY2(seen, "the new segment of the growing curve is not drawn");
    QVERIFY(tight(p.yAxis->range(), 0.0, 1.0));
}

// Clearing one view while a redraw is queued must drop its curves from the plot and from the
// queued work, and leave the other view's curve alone.
void TestDoubleYPlot::clearForgetsPendingCurves()
{
    PlotFixture f;
    QVERIFY(f.settle());
    QCPCurve *curve = f.plot.right_axis->addCurve(Qt::red);
    f.plot.right_axis->setCurveData(curve, line(0.0, 1.0, 5), line(0.0, 1.0, 5));
    f.plot.main_view->addCurve(Qt::blue);
    f.plot.right_axis->clear();  // before the pending redraw
    QVERIFY(f.plot.right_axis->curves().isEmpty());
    QCOMPARE(f.plot.main_view->curves().size(), 1);
    QCOMPARE(f.plot.plottableCount(), 1);
    // The queue has to be empty before the last step; otherwise the final check could not tell an
    // old request from one made by the removed curve.
    QTRY_VERIFY_WITH_TIMEOUT(!f.plot.hasPendingReplot(), kTimeout);
    // A curve of another plot, or one already removed, is not drawn into.
    f.plot.right_axis->setCurveData(curve, {0.0}, {0.0});
    QVERIFY(!f.plot.hasPendingReplot());
}

void TestDoubleYPlot::viewsStayAlignedAfterResize()
{
    PlotFixture f;
    QVERIFY(f.settle());
    QSignalSpy resized(&f.plot, &DoubleYPlot::resized_signal);
    f.plot.resize(500, 300);
    QTRY_VERIFY_WITH_TIMEOUT(resized.count() >= 1, kTimeout);
    // QCustomPlot lays out the axis rect while replotting, so the rectangles are compared only
    // after this call. The width must be below 500 because the axis titles and tick labels on both
    // sides take their share.
    f.plot.replot();
    QCOMPARE(f.plot.right_axis->rect(), f.plot.main_view->rect());
    QCOMPARE(f.plot.main_view->rect(), f.plot.axisRect()->rect());
    QVERIFY(f.plot.main_view->rect().width() < 500);
}

// Data with a span gets 5 % of it on both sides: 0 to 1 becomes -0.05 to 1.05, whatever the
// current range was. A single value has no span, so the current one is kept and centred on it:
// 3e-9 with a span of 1e-8 gives -2e-9 to 8e-9.
void TestDoubleYPlot::autoRangeFor_data()
{
    QTest::addColumn<double>("data_lower");
    QTest::addColumn<double>("data_upper");
    QTest::addColumn<double>("current_lower");
    QTest::addColumn<double>("current_upper");
    QTest::addColumn<double>("lower");
    QTest::addColumn<double>("upper");

    QTest::newRow("unit sweep") << 0.0 << 1.0 << 0.0 << 1.0 << -0.05 << 1.05;
    QTest::newRow("microamperes") << 0.0 << 1e-6 << 0.0 << 1.0 << -5e-8 << 1.05e-6;
    QTest::newRow("negative sweep") << -2.0 << -1.0 << 0.0 << 1.0 << -2.05 << -0.95;
    QTest::newRow("one value keeps the span") << 2.0 << 2.0 << 0.0 << 4.0 << 0.0 << 4.0;
    QTest::newRow("one tiny value") << 3e-9 << 3e-9 << 0.0 << 1e-8 << -2e-9 << 8e-9;
}

void TestDoubleYPlot::autoRangeFor()
{
    QFETCH(double, data_lower);
    QFETCH(double, data_upper);
    QFETCH(double, current_lower);
    QFETCH(double, current_upper);
    QFETCH(double, lower);
    QFETCH(double, upper);
    const QCPRange r = DoubleYPlot::autoRangeFor(QCPRange(data_lower, data_upper),
                                                 QCPRange(current_lower, current_upper));
    // Scaled by the expected span, since a fixed tolerance that suits 1.0 would accept nearly
    // anything for data around 1e-9.
    const double tolerance = 1e-9 * (upper - lower);
    QVERIFY2(std::abs(r.lower - lower) <= tolerance, qPrintable(QString::number(r.lower)));
    QVERIFY2(std::abs(r.upper - upper) <= tolerance, qPrintable(QString::number(r.upper)));
}

void TestDoubleYPlot::autoRangeMovesOnlyNowAndThen()
{
    // A sweep growing point by point: the range always holds the data and
    // changes at a small fraction of the updates once the curve has some length.
    QCPRange range(0.0, 1.0);
    const int points = 2001;
    int changes = 0;
    int late_changes = 0;
    for (int n = 2; n <= points; ++n) {
        // The upper end climbs from -0.999 at n = 2 to 1.0 at n = 2001, in steps of 0.001.
        const QCPRange data(-1.0, -1.0 + 2.0 * (n - 1) / (points - 1));
        const QCPRange next = DoubleYPlot::autoRangeFor(data, range);
        QVERIFY(covers(next, data.lower, data.upper));
        if (!(next == range)) {
            ++changes;
            if (n > points / 2)
                ++late_changes;
        }
        // Feeds the result back as the current range, the way an axis would hold it between two
        // updates.
        range = next;
    }
    // With 2001 points, fewer than 200 changes are allowed in all and fewer than 33 in the second
    // half. A margin that simply moved with the data would change the range at every step.
    QVERIFY2(changes < points / 10, qPrintable(QString::number(changes)));
    QVERIFY2(late_changes < points / 2 / 30, qPrintable(QString::number(late_changes)));
}

// While live, a side that the data reaches gets 30 % of the data span as room, the usual 5 % plus
// a quarter: an upper end at 1.0 with a span of 1.0 becomes 1.3. A side that still fits stays, so
// that following points need no new range. When a kept side leaves far too much empty space, it
// returns to the close fit.
void TestDoubleYPlot::liveRangeFor_data()
{
    QTest::addColumn<double>("data_lower");
    QTest::addColumn<double>("data_upper");
    QTest::addColumn<double>("current_lower");
    QTest::addColumn<double>("current_upper");
    QTest::addColumn<double>("lower");
    QTest::addColumn<double>("upper");

    QTest::newRow("fits: stays") << 0.0 << 0.8 << -0.1 << 1.2 << -0.1 << 1.2;
    QTest::newRow("outgrown above: a quarter more") << 0.0 << 1.0 << -0.1 << 0.9 << -0.1 << 1.3;
    QTest::newRow("outgrown below: a quarter more") << -2.0 << 0.0 << -1.0 << 0.5 << -2.6 << 0.5;
    QTest::newRow("outgrown both ways") << -1.0 << 1.0 << -0.5 << 0.5 << -1.6 << 1.6;
    // The lower bound equals the data's, so it counts as reached and moves by 0.3 of the span to
    // -3e-7. The upper bound of 1.0 is a million times too far and gets the close fit, 1.05e-6.
    QTest::newRow("touching an edge counts as outgrown") << 0.0 << 1e-6 << 0.0 << 1.0 << -3e-7 << 1.05e-6;
    // The margin of 5 % alone would give 1.6e-7 to 1.04e-6. The expected bounds lie slightly
    // further out, on multiples of 5e-8.
    QTest::newRow("too loose: close fit") << 2e-7 << 1e-6 << 0.0 << 1.0 << 1.5e-7 << 1.05e-6;
    QTest::newRow("kept side too far: close fit with room") << 0.9 << 1.0 << -1.0 << 0.95 << 0.895 << 1.03;
    QTest::newRow("one value: close fit") << 2.0 << 2.0 << 0.0 << 4.0 << 0.0 << 4.0;
}

void TestDoubleYPlot::liveRangeFor()
{
    QFETCH(double, data_lower);
    QFETCH(double, data_upper);
    QFETCH(double, current_lower);
    QFETCH(double, current_upper);
    QFETCH(double, lower);
    QFETCH(double, upper);
    const QCPRange r = DoubleYPlot::liveRangeFor(QCPRange(data_lower, data_upper),
                                                 QCPRange(current_lower, current_upper));
    const double tolerance = 1e-9 * (upper - lower);
    QVERIFY2(std::abs(r.lower - lower) <= tolerance, qPrintable(QString::number(r.lower)));
    QVERIFY2(std::abs(r.upper - upper) <= tolerance, qPrintable(QString::number(r.upper)));
}

void TestDoubleYPlot::liveRunRedrawsWholePlotSeldomAndEndsWithCloseFit_data()
{
    QTest::addColumn<int>("points");
    QTest::newRow("100 points") << 100;
    QTest::newRow("400 points") << 400;
}

// The exponential reaches about 1.7e7 at 1 V, so the first pixel ends near 17 A after starting at
// microamperes, and its scale changes many times. The later pixels grow only in proportion to
// their number, which is why the limit on redraws applies from the second one.
void TestDoubleYPlot::liveRunRedrawsWholePlotSeldomAndEndsWithCloseFit()
{
    // Twelve diode-like pixels, each larger than the one before, swept point
    // by point, each with a secondary current growing both ways.
    QFETCH(int, points);
    constexpr int kPixels = 12;
    PlotFixture f;
    QVERIFY(f.settle());
    DoubleYPlot &p = f.plot;
    p.setLive(true);
    QSignalSpy replots(&p, &QCustomPlot::beforeReplot);
    int later_updates = 0;
    int later_full = 0;
    double top = -HUGE_VAL;
    double bottom = HUGE_VAL;
    for (int pixel = 0; pixel < kPixels; ++pixel) {
        QCPCurve *primary = p.main_view->addCurve(Qt::red);
        QCPCurve *secondary = p.right_axis->addCurve(Qt::red, Qt::DashLine);
        // Draws the addition of the two curves before the counting starts, so that later_full
        // holds only redraws caused by new points.
        p.replotPending();
        QVector<double> v, i1, i2;
        for (int n = 0; n < points; ++n) {
            v << -1.0 + 2.0 * n / (points - 1);
            i1 << 1e-6 * (pixel + 1) * (std::exp(v.last() / 0.06) - 1.0);
            i2 << 3e-9 * (pixel + 1) * v.last();
            top = std::max(top, i1.last());
            bottom = std::min(bottom, i1.last());
            const int before = replots.count();
            p.main_view->setCurveData(primary, v, i1);
            p.right_axis->setCurveData(secondary, v, i2);
            p.replotPending();
            // Must hold after each update, also for the first one, where the data is a single
            // point at -1 V and has no span.
            QVERIFY(covers(p.xAxis->range(), -1.0, v.last()));
            QVERIFY(covers(p.yAxis->range(), bottom, top));
            if (pixel > 0) {
                ++later_updates;
                later_full += replots.count() - before;
            }
        }
    }
    // Once the first pixel has set the scale, few updates move an axis.
    QVERIFY2(later_full * 100 <= later_updates * 2, qPrintable(QStringLiteral("%1 of %2").arg(later_full).arg(later_updates)));

    // The run ends: the axes fit the data closely.
    p.setLive(false);
    p.replotPending();
    // A default QCPRange serves as the current range, because the expected results for data with a
    // span do not depend on it.
    QCOMPARE(p.xAxis->range(), DoubleYPlot::autoRangeFor(QCPRange(-1.0, 1.0), QCPRange()));
    QVERIFY(tight(p.yAxis->range(), bottom, top));
    QVERIFY(tight(p.yAxis2->range(), -3e-9 * kPixels, 3e-9 * kPixels));
}

void TestDoubleYPlot::resetDuringLiveRunCoversDataWithHeadroom()
{
    PlotFixture f;
    QVERIFY(f.settle());
    DoubleYPlot &p = f.plot;
    p.setLive(true);
    QCPCurve *curve = p.main_view->addCurve(Qt::blue);
    p.main_view->setCurveData(curve, line(0.0, 2.0, 21), line(0.0, 4e-3, 21));
    p.replotPending();
    // Zoomed in, then "Reset View" while the data goes on growing.
    p.xAxis->setRange(0.5, 0.6);
    p.yAxis->setRange(1e-3, 1.1e-3);
    // Setting a range from code ends the following just as a drag or the wheel does.
    QVERIFY(!p.main_view->autoRangeEnabled(Qt::Horizontal));
    p.main_view->setCurveData(curve, line(0.0, 3.0, 31), line(0.0, 6e-3, 31));
    p.replotPending();
    QCOMPARE(p.xAxis->range(), QCPRange(0.5, 0.6));
    p.main_view->enableAutoRange();
    p.replotPending();
    for (const auto &[axis, upper] : {std::pair{p.xAxis, 3.0}, std::pair{p.yAxis, 6e-3}}) {
        const QCPRange close = DoubleYPlot::autoRangeFor(QCPRange(0.0, upper), QCPRange());
        QVERIFY(covers(axis->range(), 0.0, upper));
        // Some headroom is fine, but the reset must not leave the data small. With 30 % on both
        // sides, 0 to 3 becomes -0.9 to 3.9, a span of 4.8 against about 3.3 for the close fit,
        // which is within the factor of two.
        QVERIFY(axis->range().size() <= 2.0 * close.size());
    }
}

// Both curves of a pixel grow together on the active layer. A new pixel must move both to the main
// layer in a single redraw, without losing data that came in just before the change.
void TestDoubleYPlot::newCurveRetiresTheGrownOnesInOneRedraw()
{
    PlotFixture f;
    QVERIFY(f.settle());
    DoubleYPlot &p = f.plot;
    QCPCurve *first = p.main_view->addCurve(Qt::red);
    QCPCurve *first_secondary = p.right_axis->addCurve(Qt::red, Qt::DashLine);
    p.main_view->setCurveData(first, line(0.0, 1.0, 11), line(0.0, 1.0, 11));
    p.right_axis->setCurveData(first_secondary, line(0.0, 1.0, 11), line(0.0, 1.0, 11));
    p.replotPending();
    QCOMPARE(first->layer()->name(), QString("active"));

    QSignalSpy replots(&p, &QCustomPlot::beforeReplot);
    // The last data of the first pixel and the next pixel in the same pass.
    p.main_view->setCurveData(first, line(0.0, 1.0, 12), line(0.0, 0.9, 12));
    QCPCurve *second = p.main_view->addCurve(Qt::blue);
    QCPCurve *second_secondary = p.right_axis->addCurve(Qt::blue, Qt::DashLine);
    p.replotPending();
    // These four updates stay inside the present ranges, so they redraw only the active layer and
    // the count must remain 1 from the change of curves.
    for (int n = 2; n <= 5; ++n) {
        p.main_view->setCurveData(second, line(0.0, 0.5, n), line(0.5, 0.6, n));
        p.right_axis->setCurveData(second_secondary, line(0.0, 0.5, n), line(0.5, 0.6, n));
        p.replotPending();
    }
    QCOMPARE(replots.count(), 1);
    QCOMPARE(first->layer()->name(), QString("main"));
    QCOMPARE(first_secondary->layer()->name(), QString("main"));
    QCOMPARE(second->layer()->name(), QString("active"));
    QCOMPARE(second_secondary->layer()->name(), QString("active"));
    // Eleven points were drawn before the change, so 12 and the last value 0.9 show that the final
    // update reached the retired curve.
    QCOMPARE(first->dataCount(), 12);
    QCOMPARE(first->data()->at(11)->value, 0.9);
}


void TestDoubleYPlot::pixelChangeDrawsWhatAWholeRedrawDraws_data()
{
    QTest::addColumn<int>("pixels");
    QTest::addColumn<bool>("secondary");
    QTest::addColumn<bool>("legend");
    QTest::newRow("second pixel") << 2 << false << false;
    QTest::newRow("sixth pixel, dashed secondary curves") << 6 << true << false;
    QTest::newRow("sixth pixel, legend over the curves") << 6 << true << true;
}

void TestDoubleYPlot::pixelChangeDrawsWhatAWholeRedrawDraws()
{
    // Curves that stop growing are added to the cached picture instead of
    // the whole plot being drawn again; the picture must be the same.
    QFETCH(int, pixels);
    QFETCH(bool, secondary);
    QFETCH(bool, legend);
    PlotFixture f;
    QVERIFY(f.settle());
    DoubleYPlot &p = f.plot;
    p.setLive(true);
    p.legend->setVisible(legend);
    constexpr int kPoints = 400;
    const QVector<double> v = line(0.0, 1.0, kPoints);
    int full_before_last = 0;
    for (int pixel = 0; pixel < pixels; ++pixel) {
        const QColor colour = QColor::fromHsv(pixel * 360 / pixels, 255, 200);
        QCPCurve *primary = p.main_view->addCurve(colour);
        QCPCurve *dashed = secondary ? p.right_axis->addCurve(colour, Qt::DashLine) : nullptr;
        if (legend)
            p.legend->addItem(new QCPPlottableLegendItem(p.legend, primary));
        // Made after the curves are added and anew for each pixel, so it counts only the redraw
        // that retires the previous curves.
        QSignalSpy redraws(&p, &QCustomPlot::beforeReplot);
        if (pixel == pixels - 1)
            full_before_last = p.fullReplotCount();
        p.replotPending();
        if (pixel == pixels - 1) {
            // One redraw, and not of the whole plot.
            QCOMPARE(redraws.count(), 1);
            // The two counters differ: beforeReplot reports each replot pass, while
            // fullReplotCount() rises only when the whole plot is drawn. A pixel change should
            // raise the first and not the second.
            QCOMPARE(p.fullReplotCount(), full_before_last);
        }
        // The first pixel spans the most, so that the axes stay put after it.
        const double scale = 1.0 - 0.1 * pixel;
        // The curve grows in three steps of 100, 200 and 400 points, so the active layer is
        // redrawn several times before the curve is finished.
        for (const int n : {kPoints / 4, kPoints / 2, kPoints}) {
            QVector<double> i1, i2;
            for (int k = 0; k < n; ++k) {
                i1 << scale * v[k] * v[k] + 0.02 * std::sin(k * 0.7);
                i2 << scale * (0.5 + 0.4 * std::sin(6.0 * v[k] + pixel));
            }
            p.main_view->setCurveData(primary, v.mid(0, n), i1);
            if (dashed)
                p.right_axis->setCurveData(dashed, v.mid(0, n), i2);
            p.replotPending();
        }
        if (pixel == pixels - 1)
            QCOMPARE(p.fullReplotCount(), full_before_last);  // the last pixel change drew no whole plot
    }
    QCOMPARE(p.main_view->curves().first()->layer()->name(), QString("main"));
    const QImage cached = p.grab().toImage();
    // Forces one whole redraw of unchanged data. The count must be exactly one above the value
    // saved before the last pixel, which also confirms that the picture grabbed above came from
    // the cache.
    p.requestReplot();
    p.replotPending();
    QCOMPARE(p.fullReplotCount(), full_before_last + 1);
    const QImage whole = p.grab().toImage();
    QCOMPARE(cached.size(), whole.size());
    // The comparison is pixel by pixel with no tolerance, so a difference in drawing order,
    // antialiasing or dash pattern is enough to fail it.
    QVERIFY2(cached == whole, "adding finished curves to the cache drew another picture");
}

// Supplies a main() with a QApplication, which widgets need. The .moc include is required because
// a class with Q_OBJECT is defined in a source file; without it the meta-object code would be
// missing at link time.
QTEST_MAIN(TestDoubleYPlot)
#include "tst_doubleyplot.moc"
