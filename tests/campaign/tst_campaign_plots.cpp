// The campaign window's plots: the tracking plot keeps ten minutes in a
// bounded number of points whatever the reading rate, each stretch keeping
// its extremes; the trend plot draws new points as tails and folds them in
// with a full redraw now and then, follows the data until the user pans,
// and fits it again on "Reset View". In the window, the lifetime table
// copies as text, the trend plot exports, and under the application's
// stylesheet no panel's title covers its contents.
#include "views/CampaignLifetimeTable.h"
#include "views/CampaignTrackingPlot.h"
#include "views/CampaignTrendPlot.h"
#include "views/CampaignView.h"
#include "util/KestovaRC.h"

#include <QApplication>
#include <QClipboard>
#include <QGroupBox>
#include <QStyleOptionGroupBox>
#include <QtTest>

#include <cmath>
#include <limits>

class TestCampaignPlots : public QObject
{
    Q_OBJECT

private slots:
    void trackingKeepsTenMinutesInBoundedPoints_data()
    {
        QTest::addColumn<double>("interval");  // s between readings
        QTest::newRow("a reading a second") << 1.0;
        QTest::newRow("ten a second") << 0.1;
        QTest::newRow("as fast as the link allows") << 0.002;
    }

    void trackingKeepsTenMinutesInBoundedPoints()
    {
        QFETCH(double, interval);
        CampaignTrackingPlot plot;
        const double spike_at = 1500.0;
        double t = 0.0;
        double spike_time = -1.0;
        // Half an hour with one spike and one dip in its last ten minutes.
        while (t < 1800.0) {
            double power = 1e-3 + 1e-6 * std::sin(t);
            if (spike_time < 0.0 && t >= spike_at) {
                spike_time = t;
                power = 2e-3;
            } else if (std::abs(t - spike_at - 60.0) < interval / 2.0) {
                power = 1e-4;
            }
            plot.addReading(1, t, power, Qt::red);
            t += interval;
        }
        QVERIFY(plot.pointCount() <= 2 * CampaignTrackingPlot::kStretches + 2);
        QCPDataContainer<QCPGraphData> &data = *plot.graph(0)->data();
        QVERIFY((data.constBegin())->key >= t - interval - CampaignTrackingPlot::kWindowSeconds);
        double largest = 0.0, smallest = 1.0;
        for (const QCPGraphData &point : data) {
            largest = std::max(largest, point.value);
            smallest = std::min(smallest, point.value);
        }
        QCOMPARE(largest, 2e-3);
        QCOMPARE(smallest, 1e-4);
        // Time going back (another campaign shown) starts afresh.
        plot.addReading(1, 10.0, 1e-3, Qt::red);
        QCOMPARE(plot.pointCount(), 1);
    }

    void trendTailsFoldInWithAFullRedraw()
    {
        CampaignTrendPlot plot;
        plot.resize(800, 400);
        const int curve = plot.addCurve(Qt::red, false, QStringLiteral("Pixel 1"));
        QVector<double> hours, values;
        for (int i = 0; i <= 100; ++i) {
            hours << i / 100.0;
            values << 0.4 + 0.2 * (i % 2);
        }
        plot.setCurveData(curve, hours, values);
        QVERIFY(plot.replotPending());
        const int full = plot.fullReplots();
        // New points within the axes' range: drawn as a tail over the cached
        // picture, until the tail grows long.
        const auto add = [&](int i) {
            plot.addPoint(curve, 1.0 + i * 1e-6, 0.5);
            return plot.replotPending();
        };
        for (int i = 1; i < CampaignTrendPlot::kTailPoints; ++i)
            QVERIFY2(!add(i), qPrintable(QString::number(i)));
        QCOMPARE(plot.fullReplots(), full);
        QVERIFY(add(CampaignTrendPlot::kTailPoints));
        QCOMPARE(plot.fullReplots(), full + 1);
        QVERIFY(!add(CampaignTrendPlot::kTailPoints + 1));
        QCOMPARE(plot.pointCount(curve), 101 + CampaignTrendPlot::kTailPoints + 1);
    }

    void trendFollowsDataUntilPannedAndFitsOnReset()
    {
        CampaignTrendPlot plot;
        plot.resize(800, 400);
        const int curve = plot.addCurve(Qt::blue, true);
        plot.setCurveData(curve, {0.0, 1.0, 2.0}, {100.0, std::numeric_limits<double>::quiet_NaN(), 90.0});
        plot.setStopLine(80.0, QStringLiteral("Stop below 80 %"));
        plot.replotPending();
        QVERIFY(plot.xAxis->range().contains(2.0));
        QVERIFY(plot.yAxis->range().contains(80.0) && plot.yAxis->range().contains(100.0));
        plot.addPoint(curve, 50.0, 85.0);
        plot.replotPending();
        QVERIFY(plot.xAxis->range().contains(50.0));

        plot.xAxis->setRange(10.0, 20.0);  // as a drag does
        QVERIFY(!plot.followsData(Qt::Horizontal));
        QVERIFY(plot.followsData(Qt::Vertical));
        plot.addPoint(curve, 80.0, 84.0);
        plot.replotPending();
        QCOMPARE(plot.xAxis->range(), QCPRange(10.0, 20.0));

        plot.resetView();
        plot.replotPending();
        QVERIFY(plot.followsData(Qt::Horizontal));
        QVERIFY(plot.xAxis->range().contains(80.0) && plot.xAxis->range().lower <= 0.0);
        QVERIFY(plot.xAxis->range().upper < 90.0);
    }

    // With no data the time axis shows the first hour, not time before the
    // start; the stop line's label stays readable over the curves; a
    // figure that cannot be shown says why on the plot.
    void emptyTrendPlotSaysWhatItShows()
    {
        CampaignTrendPlot plot;
        plot.resize(800, 400);
        const int curve = plot.addCurve(Qt::blue, false);
        plot.setCurveData(curve, {}, {});
        plot.resetView();
        plot.replotPending();
        QCOMPARE(plot.xAxis->range(), QCPRange(0.0, 1.0));

        plot.setStopLine(70.0, QStringLiteral("Stop below 70 %"));
        QCPItemText *label = nullptr;
        for (int k = 0; k < plot.itemCount(); ++k) {
            auto *text = qobject_cast<QCPItemText *>(plot.item(k));
            if (text && text->text() == QStringLiteral("Stop below 70 %"))
                label = text;
        }
        QVERIFY(label);
        QVERIFY(plot.layer(QStringLiteral("overlay"))->index() > plot.graph(0)->layer()->index());
        QCOMPARE(label->layer(), plot.layer(QStringLiteral("overlay")));
        QVERIFY(label->brush().style() != Qt::NoBrush);

        QVERIFY(plot.notice().isEmpty());
        plot.setNotice(QStringLiteral("No pixel area was set for this campaign: Efficiency needs one."));
        QCOMPARE(plot.notice(), QStringLiteral("No pixel area was set for this campaign: Efficiency needs one."));
        plot.setNotice(QString());
        QVERIFY(plot.notice().isEmpty());
    }

    // What a spreadsheet gets from Ctrl+C on the lifetime table, and the
    // trend plot's own menu for "Export Plot…".
    void windowCopiesLifetimesAndExportsTrends()
    {
        CampaignView view;
        CampaignLifetimeTable::Line line;
        line.pixel = 3;
        line.first_pmax = 1.5e-3;
        line.latest_pmax = 1.2e-3;
        line.ratio = 0.8;
        line.t80 = 12.5;
        view.lifetime_table->setLines({line});
        view.lifetime_table->selectAll();
        view.show();
        view.lifetime_table->setFocus();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        QApplication::clipboard()->clear();
        QTest::keySequence(view.lifetime_table, QKeySequence::Copy);
        const QStringList lines = QApplication::clipboard()->text().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), 2);  // the header row, then pixel 3
        QCOMPARE(lines[0].count(QLatin1Char('\t')), CampaignLifetimeTable::kColumns - 1);
        QVERIFY2(lines[1].startsWith(QLatin1Char('3')), qPrintable(lines[1]));
        QVERIFY2(lines[1].contains(QLatin1String("12.5")), qPrintable(lines[1]));

        QCOMPARE(view.trend_plot->contextMenuPolicy(), Qt::CustomContextMenu);
    }

    void panelTitlesClearTheirContents()
    {
        KestovaRC::qInitResources();
        QFile sheet(QStringLiteral(":/kestova-stylesheet"));
        QVERIFY(sheet.open(QIODevice::ReadOnly));
        qApp->setStyleSheet(QString::fromLatin1(sheet.readAll()));
        {
            CampaignView view;
            view.resize(1440, 900);
            view.show();
            QVERIFY(QTest::qWaitForWindowExposed(&view));
            const QList<QGroupBox *> panels = view.findChildren<QGroupBox *>();
            QCOMPARE(panels.size(), 6);
            for (QGroupBox *panel : panels) {
                QStyleOptionGroupBox option;
                option.initFrom(panel);
                option.text = panel->title();
                option.subControls = QStyle::SC_GroupBoxLabel | QStyle::SC_GroupBoxFrame;
                const QRect title =
                    panel->style()->subControlRect(QStyle::CC_GroupBox, &option, QStyle::SC_GroupBoxLabel, panel);
                QVERIFY(!title.isEmpty());
                for (QWidget *child : panel->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly)) {
                    if (child->isVisible())
                        QVERIFY2(child->geometry().top() > title.bottom(),
                                 qPrintable(panel->title() + QStringLiteral(": ") + child->metaObject()->className()));
                }
            }
        }
        qApp->setStyleSheet(QString());
    }
};

QTEST_MAIN(TestCampaignPlots)
#include "tst_campaign_plots.moc"
