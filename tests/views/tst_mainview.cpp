#include "util/KestovaRC.h"
#include "util/KestovaWidgets.h"
#include "views/ControlView.h"
#include "views/DeviceView.h"
#include "views/MainView.h"
#include "views/PlotView.h"
#include "views/SaveView.h"
#include "views/SecondaryView.h"
#include "views/SettingsView.h"
#include "views/SystemView.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QMessageBox>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>
#include <QTextBlock>
#include <QTimer>

#include <cmath>

class TestMainView : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void layoutAtMinimumSize();
};

void TestMainView::initTestCase()
{
    KestovaRC::qInitResources();
    QFile sheet(QStringLiteral(":/kestova-stylesheet"));
    QVERIFY(sheet.open(QIODevice::ReadOnly));
    qApp->setStyleSheet(QString::fromUtf8(sheet.readAll()));
}

void TestMainView::layoutAtMinimumSize()
{
    MainView view;
    view.setStyleSheet(QStringLiteral("MainView { background-color: #EBEDF5; }"));
    view.setAttribute(Qt::WA_StyledBackground);
    view.resize(1440, 960);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));

    view.setMessage(QStringLiteral("Starting measurement"));
    view.setError(QStringLiteral("Error loading settings."));
    view.updateAvailable(QStringLiteral("4.1.0"));
    auto *graph = view.plot_widget->getGraph();
    const int pixels = 4;
    for (int p = 0; p < pixels; ++p) {
        QColor colour = QColor::fromHsv(p * 360 / pixels, 255, 200);
        QCPCurve *primary = graph->main_view->addCurve(colour);
        QCPCurve *secondary = graph->right_axis->addCurve(colour, Qt::DashLine);
        primary->setName(QStringLiteral("Pixel %1").arg(p + 1));
        primary->addToLegend(view.plot_widget->getLegend());
        QVector<double> v, i, i2;
        for (int k = 0; k <= 100; ++k) {
            v << k * 0.01;
            i << 1e-6 * (p + 1) * (std::exp(k * 0.05) - 1);
            i2 << 2e-9 * k * (p + 1);
        }
        graph->main_view->setCurveData(primary, v, i);
        graph->right_axis->setCurveData(secondary, v, i2);
    }
    QTest::qWait(50);
    graph->replotPending();
    QTest::qWait(50);

    for (QWidget *w : std::initializer_list<QWidget *>{view.control_widget, view.system_widget, view.settings_widget, view.secondary_widget, view.device_widget, view.save_widget, view.message_box})
        qDebug() << w->metaObject()->className() << w->geometry() << w->sizeHint() << w->minimumSizeHint() << (w->layout() ? w->layout()->contentsMargins() : QMargins()) << (w->layout() ? w->layout()->spacing() : -1);
    qDebug() << view.font() << view.system_widget->smu_box->sizeHint() << view.settings_widget->start_v_spin->sizeHint() << view.control_widget->start_btn->sizeHint();
    const QString out = qEnvironmentVariable("MIRETH_VIEWS_SCREENSHOT");
    if (!out.isEmpty())
        QVERIFY(view.grab().save(out));
}

QTEST_MAIN(TestMainView)
#include "tst_mainview.moc"
