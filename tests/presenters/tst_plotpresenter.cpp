/*
 * Drives a plot presenter against a real plot view and checks what reaches the curves, the legend
 * and the axes. A test follows the order of a measurement: resetPlot fixes the pixel list and
 * whether a second current is drawn, addCurve makes one pixel active, then updateActivePlot writes
 * its data at once or queueActivePlot leaves it for the event loop. The fixture rebuilds view and
 * presenter around every test function and data row, so counters and curves start fresh. Test data
 * comes from a small generator of straight lines, except where the shape of the curve matters.
 */
#include "presenters/PlotPresenter.h"
#include "util/KestovaWidgets.h"
#include "views/DoubleYPlot.h"
#include "views/PlotView.h"

#include <QtTest>

#include <cmath>

namespace {

// Point i has voltage i * 0.1, primary current i * scale and secondary current -i * scale / 2.
// With the default scale, point 3 is about 0.3, 0.003 and -0.0015. The opposite sign and half size
// make a mix-up of the two currents show in a comparison.
PointLists lists(int points, bool secondary, double scale = 1e-3)
{
    PointLists out(secondary);
    for (int i = 0; i < points; ++i)
        out.append(i * 0.1, i * scale, -i * scale / 2);
    return out;
}

QStringList legendTexts(QCPLegend *legend)
{
    QStringList out;
    for (int i = 0; i < legend->itemCount(); ++i) {
        // An entry that does not belong to a plottable fails the cast and gets a placeholder, so
        // it still counts and the list comparison shows where it sits.
        auto *item = qobject_cast<QCPPlottableLegendItem *>(legend->item(i));
        out << (item ? item->plottable()->name() : QStringLiteral("<not a curve>"));
    }
    return out;
}

}  // namespace

class TestPlotPresenter : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        view = new PlotView;
        view->resize(800, 600);
        presenter = new PlotPresenter(view, view);
    }
    void cleanup()
    {
        // The presenter pointer is not cleared here; init assigns a new one before the next test
        // uses it.
        delete view;
        view = nullptr;
    }

    void huesSpreadOverTheWheel_data()
    {
        QTest::addColumn<int>("total");
        QTest::addColumn<QList<int>>("hues");
        QTest::newRow("4 pixels") << 4 << QList<int>{0, 90, 180, 270};
        // Hues are k * 360 / total with the fraction cut off, not rounded: for 7 pixels, k = 2
        // gives 102.86, hence 102, and k = 6 gives 308.57, hence 308.
        QTest::newRow("7 pixels") << 7 << QList<int>{0, 51, 102, 154, 205, 257, 308};
        QTest::newRow("12 pixels") << 12 << QList<int>{0, 30, 60, 90, 120, 150, 180, 210, 240, 270, 300, 330};
        QTest::newRow("1 pixel") << 1 << QList<int>{0};
    }
    void huesSpreadOverTheWheel()
    {
        QFETCH(int, total);
        QFETCH(QList<int>, hues);
        IntList pixels;
        for (int p = 1; p <= total; ++p)
            pixels << p;
        // The hue step depends on the number of pixels, so the whole list must be announced before
        // the first curve is added.
        presenter->resetPlot(pixels, true);
        for (int p : pixels)
            presenter->addCurve(QString::number(p));

        QCOMPARE(presenter->primary_curve_list.size(), total);
        QCOMPARE(presenter->secondary_curve_list.size(), total);
        for (int k = 0; k < total; ++k) {
            const QPen primary = presenter->primary_curve_list.at(k)->pen();
            const QPen secondary = presenter->secondary_curve_list.at(k)->pen();
            QCOMPARE(primary.color().hsvHue(), hues.at(k));
            QCOMPARE(primary.color().hsvSaturation(), 255);
            QCOMPARE(primary.color().value(), PlotPresenter::MAX_COLOUR);
            QCOMPARE(primary.color().alpha(), 255);
            // Both currents of a pixel share one colour, so the line style is what tells them
            // apart.
            QCOMPARE(secondary.color(), primary.color());
            QCOMPARE(primary.style(), Qt::SolidLine);
            QCOMPARE(secondary.style(), Qt::DashLine);
            QCOMPARE(primary.widthF(), 2.0);
            // A cosmetic pen keeps its width in device pixels whatever transformation the painter
            // applies.
            QVERIFY(primary.isCosmetic());
            QVERIFY(secondary.isCosmetic());
        }
        QCOMPARE(presenter->primary_curve_list.first()->pen().color().toRgb(), QColor(200, 0, 0));
    }

    void legendListsPrimaryCurvesOnly_data()
    {
        QTest::addColumn<bool>("second_i");
        QTest::newRow("primary only") << false;
        QTest::newRow("with secondary") << true;
    }
    void legendListsPrimaryCurvesOnly()
    {
        QFETCH(bool, second_i);
        presenter->resetPlot({3, 5}, second_i);
        presenter->addCurve("3");
        presenter->addCurve("5");

        QCOMPARE(legendTexts(view->getLegend()), QStringList({"Pixel 3", "Pixel 5"}));
        QCOMPARE(presenter->primary_curve_list.size(), 2);
        // Two pixels put the second at 1 * 360 / 2 = 180.
        QCOMPARE(presenter->primary_curve_list.at(1)->pen().color().hsvHue(), 180);
        QCOMPARE(view->getGraph()->main_view->curves(), presenter->primary_curve_list);
        QCOMPARE(view->getGraph()->right_axis->curves(), presenter->secondary_curve_list);
        QCOMPARE(presenter->secondary_curve_list.size(), second_i ? 2 : 0);
        QCOMPARE(presenter->active_primary_curve, presenter->primary_curve_list.last());
        QCOMPARE(presenter->current_pixel, 1);
        // The second current's axis only when that current is measured, on
        // screen and so in an exported picture.
        QCOMPARE(view->getGraph()->yAxis2->visible(), second_i);
        // Resetting with the opposite flag covers both directions, since one data row turns the
        // axis off and the other turns it on.
        presenter->resetPlot({3}, !second_i);
        QCOMPARE(view->getGraph()->yAxis2->visible(), !second_i);
    }

    void noSecondaryAxisBeforeAnyRun()
    {
        QVERIFY(!view->getGraph()->yAxis2->visible());
    }

    void resetPlotClearsThePreviousRun()
    {
        presenter->resetPlot({1, 2}, true);
        presenter->addCurve("1");
        presenter->updateActivePlot(lists(5, true));
        // An empty pixel list is a valid reset. It leaves a total of 0 and an index of -1, so that
        // the first addCurve afterwards moves to index 0.
        presenter->resetPlot({}, false);

        QVERIFY(view->getGraph()->main_view->curves().isEmpty());
        QVERIFY(view->getGraph()->right_axis->curves().isEmpty());
        QCOMPARE(view->getLegend()->itemCount(), 0);
        QVERIFY(presenter->primary_curve_list.isEmpty());
        QVERIFY(presenter->secondary_curve_list.isEmpty());
        QCOMPARE(presenter->pixel_total, 0);
        QCOMPARE(presenter->current_pixel, -1);
        QVERIFY(!presenter->plot_secondary);
        // Data arriving before a pixel is announced has no curve to go to.
        presenter->updateActivePlot(lists(3, false));
        QVERIFY(view->getGraph()->main_view->curves().isEmpty());
    }

    void updateReplacesTheActiveCurvesData()
    {
        presenter->resetPlot({1, 2}, true);
        presenter->addCurve("1");
        presenter->updateActivePlot(lists(3, true));
        // The second update carries the full lists again, so the curve must end with 4 points;
        // appending would leave 7.
        presenter->updateActivePlot(lists(4, true));
        presenter->addCurve("2");
        presenter->updateActivePlot(lists(2, true));

        QCPCurve *first = presenter->primary_curve_list.at(0);
        QCPCurve *second = presenter->primary_curve_list.at(1);
        QCOMPARE(first->data()->size(), 4);
        QCOMPARE(second->data()->size(), 2);
        QCOMPARE(presenter->secondary_curve_list.at(0)->data()->size(), 4);
        QCOMPARE(presenter->secondary_curve_list.at(0)->data()->at(3)->value, -3 * 1e-3 / 2);
        QCOMPARE(first->data()->at(3)->key, 0.30000000000000004);
    }

    void hysteresisCurveKeepsPointOrder()
    {
        presenter->resetPlot({1}, false);
        presenter->addCurve("1");
        PointLists out_and_back(false);
        for (double v : {0.0, 0.5, 1.0, 0.5, 0.0})
            out_and_back.append(v, v * 2e-3);
        presenter->updateActivePlot(out_and_back);
        QCPCurve *curve = presenter->active_primary_curve;
        QCOMPARE(curve->data()->size(), 5);
        QCOMPARE(curve->data()->at(3)->key, 0.5);
        // Index 4 is the telling one. Sorted by voltage the points would read 0, 0, 0.5, 0.5, 1,
        // which also has 0.5 at index 3 but ends in 1 instead of 0.
        QCOMPARE(curve->data()->at(4)->key, 0.0);
    }

    void liveDataIsCoalescedPerEventLoopPass()
    {
        presenter->resetPlot({1, 2}, false);
        presenter->addCurve("1");
        for (int n = 1; n <= 2000; ++n)
            presenter->queueActivePlot(lists(n, false));
        // Control has not returned to the event loop yet, so none of the 2000 queued lists may
        // have been drawn.
        QCOMPARE(presenter->active_primary_curve->data()->size(), 0);
        // Keeps the event loop running until the newest list is in the curve, or fails after ten
        // seconds.
        QTRY_COMPARE_WITH_TIMEOUT(presenter->active_primary_curve->data()->size(), 2000, 10000);
        QCOMPARE(presenter->appliedUpdates(), 1);
    }

    void finalCurvesEqualTheDataAfterCoalescedUpdates()
    {
        // A run as the window sees it: panel disabled, each pixel's lists
        // queued far faster than they are drawn, the last ones flushed.
        view->show();
        QVERIFY(QTest::qWaitForWindowExposed(view));
        presenter->resetPlot({2, 7}, true);
        view->setEnabled(false);
        QList<PointLists> last;
        for (const QString pixel : {"2", "7"}) {
            presenter->addCurve(pixel);
            PointLists points(true);
            for (int n = 0; n < 400; ++n) {
                const double v = -0.5 + 0.01 * n;
                // The voltage runs from -0.5 to 3.49 and the primary current grows exponentially,
                // so the last point dominates the y range. Pixel 7 is three times larger, which is
                // why the axis check below uses its last value.
                points.append(v, 1e-9 * std::exp(v / 0.05) * (pixel == "7" ? 3 : 1), 1e-8 * v);
                presenter->queueActivePlot(points);
                // Events run at n = 0, 50, ... 350. The points from 351 to 399 are therefore still
                // queued without an event loop pass when the next addCurve or the final flush
                // comes.
                if (n % 50 == 0)
                    QCoreApplication::processEvents();
            }
            last << points;
        }
        // No further addCurve follows the last pixel, so its tail needs an explicit flush.
        presenter->flushActivePlot();
        view->setEnabled(true);
        QCoreApplication::processEvents();

        for (int k = 0; k < 2; ++k) {
            const QVector<double> v = last.at(k).voltage();
            const QVector<double> i1 = last.at(k).primaryCurrent();
            const QVector<double> i2 = last.at(k).secondaryCurrent();
            QCPCurve *primary = presenter->primary_curve_list.at(k);
            QCPCurve *secondary = presenter->secondary_curve_list.at(k);
            QCOMPARE(primary->dataCount(), v.size());
            QCOMPARE(secondary->dataCount(), v.size());
            for (int n = 0; n < v.size(); ++n) {
                QCOMPARE(primary->data()->at(n)->key, v.at(n));
                QCOMPARE(primary->data()->at(n)->value, i1.at(n));
                QCOMPARE(secondary->data()->at(n)->value, i2.at(n));
            }
        }
        // The axes hold every point.
        DoubleYPlot *graph = view->getGraph();
        QVERIFY(graph->xAxis->range().contains(-0.5) && graph->xAxis->range().contains(3.49));
        QVERIFY(graph->yAxis->range().contains(last.at(1).primaryCurrent().last()));
    }

    void queuedDataStaysWithItsPixel()
    {
        presenter->resetPlot({1, 2}, true);
        presenter->addCurve("1");
        presenter->queueActivePlot(lists(7, true));
        // Seven points are still pending for pixel 1 when pixel 2 becomes active; they must land
        // in the curve they were queued for.
        presenter->addCurve("2");
        // Gives a late update the chance to reach the wrong curve before the sizes are compared.
        QCoreApplication::processEvents();
        QCOMPARE(presenter->primary_curve_list.at(0)->data()->size(), 7);
        QCOMPARE(presenter->secondary_curve_list.at(0)->data()->size(), 7);
        QCOMPARE(presenter->primary_curve_list.at(1)->data()->size(), 0);
    }

    void dataQueuedBeforeAResetIsDropped()
    {
        presenter->resetPlot({1}, false);
        presenter->addCurve("1");
        presenter->queueActivePlot(lists(7, false));
        // Unlike a change of pixel, a reset discards what is pending, because the curve it was
        // meant for is gone.
        presenter->resetPlot({4}, false);
        presenter->addCurve("4");
        QCoreApplication::processEvents();
        QCOMPARE(presenter->active_primary_curve->data()->size(), 0);
    }

    void resetViewRestoresAutomaticRanging()
    {
        DoubleYPlot *graph = view->getGraph();
        graph->main_view->disableAutoRange();
        graph->right_axis->disableAutoRange();
        // Confirms that automatic ranging is really off, so the checks after the click cannot pass
        // on the initial state.
        QVERIFY(!graph->main_view->autoRangeEnabled(Qt::Horizontal));
        QVERIFY(!graph->right_axis->autoRangeEnabled(Qt::Vertical));

        view->reset_btn->click();
        QVERIFY(graph->main_view->autoRangeEnabled(Qt::Horizontal));
        QVERIFY(graph->main_view->autoRangeEnabled(Qt::Vertical));
        QVERIFY(graph->right_axis->autoRangeEnabled(Qt::Vertical));
    }

    void abortedPixelKeepsLegendEntryAndEmptyCurves()
    {
        presenter->resetPlot({1, 2, 3}, true);
        presenter->addCurve("1");
        // Three pixels are announced but one was started, so legend entries come from addCurve and
        // not from the list given to resetPlot.
        QCOMPARE(legendTexts(view->getLegend()), QStringList{"Pixel 1"});
        QCOMPARE(presenter->active_primary_curve->data()->size(), 0);
        QCOMPARE(presenter->active_secondary_curve->data()->size(), 0);
    }

private:
    PlotView *view = nullptr;
    PlotPresenter *presenter = nullptr;
};

// The test class is declared in a .cpp file, so its moc output has to be included here, after the
// class definition.
QTEST_MAIN(TestPlotPresenter)
#include "tst_plotpresenter.moc"
