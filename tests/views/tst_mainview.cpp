/*
 * Puts the application's central view through what a user or a run does to it: its grid layout,
 * the message log, the pixel prompt, the riser setting, the window at its minimum size and the
 * keyboard focus of its buttons. Each test that needs a view builds its own, so no log entry or
 * focus carries over; the style sheet, set once on the application before the first test, is
 * shared. Log tests read the newest entry as text or as HTML. The prompt blocks its caller, so
 * that test arms a timer to close it from inside the call.
 */
#include "util/Defaults.h"
#include "util/KestovaRC.h"
#include "util/KestovaWidgets.h"
#include "views/ColumnScrollArea.h"
#include "views/ControlView.h"
#include "views/ResultsTableView.h"
#include "views/DeviceView.h"
#include "views/MainView.h"
#include "views/PlotView.h"
#include "views/SaveView.h"
#include "views/SecondaryView.h"
#include "views/SettingsView.h"
#include "views/SystemView.h"

#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QMainWindow>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QSplitter>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>
#include <QTextBlock>
#include <QTimer>

#include <cmath>

namespace {
// Milliseconds; the longest wait for a queued replot before the check fails.
constexpr int kTimeout = 5000;

// toHtml() gives the whole log, so the text is cut from the last opening paragraph tag on;
// otherwise the colour of an earlier entry could satisfy or spoil a check on the newest. The
// search leaves out the closing bracket, so paragraphs with attributes are found too. With no
// paragraph at all, the whole HTML is returned.
QString lastEntryHtml(const MainView &view)
{
    const QString html = view.message_box->toHtml();
    const int start = html.lastIndexOf(QStringLiteral("<p"));
    return start >= 0 ? html.mid(start) : html;
}

// The last block is the newest entry as long as one message makes one paragraph, which
// messageColours checks by the block count.
QString lastEntryText(const MainView &view)
{
    return view.message_box->document()->lastBlock().text();
}

// Closes the prompt once it is shown, in the way given.
void closePromptWhenShown(QMessageBox *dialog, const QString &how)
{
    // The timer is a child of the dialog, so it cannot outlive it. It must be started before
    // showSwitchDialog, since that call returns only after the closing done here.
    auto *timer = new QTimer(dialog);
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, dialog, [dialog, how, timer] {
        // A tick that comes before the dialog is on screen does nothing and leaves the work to the
        // next one, 10 ms later.
        if (!dialog->isVisible())
            return;
        // Stopped before the closing, or a later tick would also close the next showing of the
        // same dialog. The timer is deleted later, not at once, because it is still emitting the
        // signal that runs this lambda.
        timer->stop();
        timer->deleteLater();
        if (how == "ok")
            dialog->button(QMessageBox::Ok)->click();
        else if (how == "escape")
            QTest::keyClick(dialog, Qt::Key_Escape);
        else
            dialog->close();  // the window's close button
    });
    timer->start();
}
}  // namespace

// A slot whose name ends in _data fills the table for the slot of the same name, which Qt Test
// then runs once for each row.
class TestMainView : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void membersAndLayout();
    void messageColours_data();
    void messageColours();
    void emptyErrorIsTimeAndEmptyRedSpan();
    void updateLines();
    void pixelDialogBuiltOnce();
    void pixelDialogReusedAndReleased_data();
    void pixelDialogReusedAndReleased();
    void riserGoesToDevicePanel();
    void mainWindowAtMinimumSize();
    void everyButtonShowsItsFocus();
};

// The resources are registered first, because the sheet is opened from a resource path. If that
// fails, Qt Test runs none of the tests. Setting the sheet on qApp styles the widgets built later,
// so the size and focus tests measure them as styled.
void TestMainView::initTestCase()
{
    KestovaRC::qInitResources();
    QFile sheet(QStringLiteral(":/kestova-stylesheet"));
    QVERIFY(sheet.open(QIODevice::ReadOnly));
    qApp->setStyleSheet(QString::fromUtf8(sheet.readAll()));
}

void TestMainView::membersAndLayout()
{
    MainView view;
    // The cast gives null for any other kind of layout, so it is checked before cells are looked
    // up in it.
    auto *grid = qobject_cast<QGridLayout *>(view.layout());
    QVERIFY(grid);
    // The campaign's status line above the plot, the plot above the results.
    QCOMPARE(grid->itemAtPosition(0, 1)->widget(), view.campaign_label);
    QCOMPARE(grid->itemAtPosition(1, 1)->widget(), view.plot_splitter);
    QCOMPARE(view.plot_splitter->widget(0), view.plot_widget);
    QCOMPARE(view.plot_splitter->widget(1), view.results_widget);
    // The stretch lets the column of the plot take up extra width when the window grows.
    QCOMPARE(grid->columnStretch(1), 1);
    QCOMPARE(grid->itemAtPosition(0, 0)->widget(), view.left_scroll);
    QCOMPARE(view.left_scroll->widget(), view.left_column);
    auto *left = qobject_cast<QGridLayout *>(view.left_column->layout());
    QVERIFY(left);
    QCOMPARE(left->columnMinimumWidth(0), 260);
    // The order of this list is the order from top to bottom: the index is the row, from the
    // control panel in row 0 to the message box in row 6.
    const QList<QWidget *> rows{view.control_widget, view.system_widget,   view.settings_widget,
                                view.secondary_widget, view.device_widget, view.save_widget,
                                view.message_box};
    for (int row = 0; row < rows.size(); ++row)
        QCOMPARE(left->itemAtPosition(row, 0)->widget(), rows[row]);
    // Row 6 is the message box, so spare height in the left column goes to the log.
    QCOMPARE(left->rowStretch(6), 1);
    QVERIFY(view.message_box->isReadOnly());
    // With this set, a click on the link that updateLines looks for opens the system's browser
    // instead of loading the page into the box.
    QVERIFY(view.message_box->openExternalLinks());
}

// Pairs a colour argument with the value expected in the HTML. Short and long names give the same
// colour, and case matters: "R" ends up black just like the unknown "x", not red.
void TestMainView::messageColours_data()
{
    QTest::addColumn<QString>("colour");
    QTest::addColumn<QString>("hex");
    QTest::newRow("none") << "" << "#000000";
    QTest::newRow("g") << "g" << "#009639";
    QTest::newRow("green") << "green" << "#009639";
    QTest::newRow("b") << "b" << "#39499c";
    QTest::newRow("r") << "r" << "#ac1b2c";
    QTest::newRow("red") << "red" << "#ac1b2c";
    QTest::newRow("unknown") << "x" << "#000000";
    QTest::newRow("upper case") << "R" << "#000000";
}

void TestMainView::messageColours()
{
    QFETCH(QString, colour);
    QFETCH(QString, hex);
    MainView view;
    view.setMessage(QStringLiteral("Starting measurement"), colour);
    // Anchored at both ends, so the entry must be the time, a colon, a space and the message with
    // nothing after it, as in "09:41: Starting measurement".
    QVERIFY(QRegularExpression("^\\d\\d:\\d\\d: Starting measurement$").match(lastEntryText(view)).hasMatch());
    const QString html = lastEntryHtml(view).toLower();
    // Black may be left out of the HTML as the default, so these rows pass when no hex colour is
    // named or when black itself is. The other rows need their exact value, in lower case because
    // the HTML was lowered above.
    if (hex == "#000000")
        QVERIFY2(!html.contains("color:#") || html.contains("color:#000000"), qPrintable(html));
    else
        QVERIFY2(html.contains("color:" + hex), qPrintable(html));
    // Every entry is its own paragraph, and none is ever removed.
    view.setMessage(QStringLiteral("Measurement finished"));
    // An empty document already has one block. Two messages giving two blocks therefore also shows
    // that the first one filled that block and left no blank line above it.
    QCOMPARE(view.message_box->document()->blockCount(), 2);
}

void TestMainView::emptyErrorIsTimeAndEmptyRedSpan()
{
    MainView view;
    view.setError();
    // The pattern ends with the space after the second colon: an error without a text still logs
    // its time and adds nothing to it.
    QVERIFY(QRegularExpression("^\\d\\d:\\d\\d: $").match(lastEntryText(view)).hasMatch());
    view.setError(QStringLiteral("Error loading settings."));
    QVERIFY(lastEntryHtml(view).toLower().contains("color:#ac1b2c"));
    QVERIFY(lastEntryText(view).endsWith(": Error loading settings."));
}

void TestMainView::updateLines()
{
    MainView view;
    view.updateAvailable(QStringLiteral("4.1.0"));
    const QString text = lastEntryText(view);
    QVERIFY(text.endsWith(": Version 4.1.0 available, click to visit the downloads page."));
    const QString html = lastEntryHtml(view);
    QVERIFY2(html.contains(QStringLiteral("href=\"%1\"").arg(DOWNLOAD_PAGE)), qPrintable(html));
    // Qt may wrap stretches of text in spans. The three forms accept the full stop directly after
    // the link, in a span of its own, or after a link whose text is in a span; in all three it
    // stays outside the link.
    QVERIFY2(html.contains(QStringLiteral("downloads page</a>.")) ||
                 QRegularExpression("downloads page</span></a><span[^>]*>\\.").match(html).hasMatch() ||
                 QRegularExpression("downloads page</span></a>\\.").match(html).hasMatch(),
             qPrintable(html));
    // A notice is not an error, so setError's red must be absent. The same is asked of the failed
    // check further down, although its text begins with "Error".
    QVERIFY(!html.toLower().contains("#ac1b2c"));

    // A version from the server is text, never markup.
    view.updateAvailable(QStringLiteral("<b>9</b>"));
    // The plain text shows the tags only if the version was escaped on its way into the HTML.
    // Unescaped, they would turn into bold type and the text would read "Version 9 available".
    QVERIFY(lastEntryText(view).contains("Version <b>9</b> available"));

    view.updateError();
    QVERIFY(lastEntryText(view).endsWith(": Error: Unable to check if software update is available"));
    QVERIFY(!lastEntryHtml(view).toLower().contains("#ac1b2c"));
}

void TestMainView::pixelDialogBuiltOnce()
{
    MainView view;
    QMessageBox *dialog = view.pixel_switch_dialog;
    QVERIFY(dialog);
    // Without a parent the prompt is a window of its own, and Qt's parent-child ownership does not
    // delete it along with the view.
    QCOMPARE(dialog->parentWidget(), nullptr);
    QCOMPARE(dialog->icon(), QMessageBox::Information);
    QCOMPARE(dialog->windowTitle(), QString("Change Pixel"));
    QVERIFY(!dialog->windowIcon().isNull());
    QCOMPARE(dialog->standardButtons(), QMessageBox::StandardButtons(QMessageBox::Ok));
    QVERIFY(!dialog->isVisible());
}

void TestMainView::pixelDialogReusedAndReleased_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("OK") << "ok";
    QTest::newRow("Escape") << "escape";
    QTest::newRow("close button") << "close";
}

void TestMainView::pixelDialogReusedAndReleased()
{
    QFETCH(QString, how);
    MainView view;
    QMessageBox *dialog = view.pixel_switch_dialog;
    // What the presenter connects: each finished releases the waiting run.
    QSignalSpy released(dialog, &QDialog::finished);
    QStringList texts;
    // The text is noted at the moment of closing. The dialog is reused, so a look after the loop
    // would find only the text for pixel 3.
    connect(dialog, &QDialog::finished, this, [&] { texts << dialog->text(); });
    for (int pixel : {2, 3}) {
        // Armed anew in each round, because the helper's timer stops after one closing and the
        // call below would otherwise never return.
        closePromptWhenShown(dialog, how);
        view.showSwitchDialog(pixel);  // returns once closed
        QVERIFY(!dialog->isVisible());
    }
    QCOMPARE(view.pixel_switch_dialog, dialog);
    // Two showings must give two signals whichever way the prompt is closed, since a waiting run
    // depends on that signal to go on.
    QCOMPARE(released.count(), 2);
    QCOMPARE(texts, QStringList({"Connect to pixel 2", "Connect to pixel 3"}));
}

void TestMainView::riserGoesToDevicePanel()
{
    MainView view;
    QSignalSpy switches(view.device_widget, &DeviceView::switch_signal);
    // The spy exists before this call, so both settings are counted: 0 must select index 1, 69
    // must select index 0 and disable the check box of pixel 5, with one switch_signal for each.
    view.setRiserPixels(0);
    QCOMPARE(view.device_widget->switch_box->currentIndex(), 1);
    view.setRiserPixels(69);
    QCOMPARE(view.device_widget->switch_box->currentIndex(), 0);
    QVERIFY(!view.device_widget->pixel_5_check->isEnabled());
    QCOMPARE(switches.count(), 2);
}

void TestMainView::mainWindowAtMinimumSize()
{
    // The main window as users get it: menu bar, minimum size, the desktop's
    // 9 pt text, a run's curves and a few messages.
    const QFont previous = QApplication::font();
    // The font is set before the window is built, so the widgets are laid out with it from the
    // start.
    QFont font = previous;
    font.setPointSize(9);
    QApplication::setFont(font);

    QMainWindow window;
    auto *view = new MainView;
    window.setCentralWidget(view);
    window.menuBar()->addMenu(QStringLiteral("File"));
    window.menuBar()->addMenu(QStringLiteral("Help"));
    window.setMinimumSize(1440, 960);
    window.resize(1440, 960);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    view->setMessage(QStringLiteral("Starting measurement"));
    view->setError(QStringLiteral("Error loading settings."));
    view->updateAvailable(QStringLiteral("4.1.0"));
    view->setMessage(QStringLiteral("Measurement finished"));
    DoubleYPlot *graph = view->plot_widget->getGraph();
    const int pixels = 4;
    for (int p = 0; p < pixels; ++p) {
        // Spreads the hues evenly round the circle: four pixels get 0, 90, 180 and 270 degrees.
        const QColor colour = QColor::fromHsv(p * 360 / pixels, 255, 200);
        QCPCurve *primary = graph->main_view->addCurve(colour);
        QCPCurve *secondary = graph->right_axis->addCurve(colour, Qt::DashLine);
        primary->setName(QStringLiteral("Pixel %1").arg(p + 1));
        primary->addToLegend(view->plot_widget->getLegend());
        // 101 points from 0 to 1 V. For pixel 1 the primary current climbs from 0 to about 1.5e-4
        // A, which is 1e-6 times e^5 - 1, and the secondary runs straight up to 2e-7 A; pixel 4
        // has four times as much.
        QVector<double> v, i, i2;
        for (int k = 0; k <= 100; ++k) {
            v << k * 0.01;
            i << 1e-6 * (p + 1) * (std::exp(k * 0.05) - 1);
            i2 << 2e-9 * k * (p + 1);
        }
        graph->main_view->setCurveData(primary, v, i);
        graph->right_axis->setCurveData(secondary, v, i2);
    }
    QTRY_VERIFY_WITH_TIMEOUT(!graph->hasPendingReplot(), kTimeout);

    // The window keeps its minimum size: the left column fits, and the
    // message box keeps room for several lines.
    QCOMPARE(window.size(), QSize(1440, 960));
    // The same 260 that the column's grid sets as its minimum. With the panel exactly that wide,
    // the plot below must be wider than 1440 - 260 - 60 = 1120 pixels.
    QVERIFY(view->control_widget->width() >= 260);
    const int line = view->message_box->fontMetrics().lineSpacing();
    QVERIFY2(view->message_box->height() >= 4 * line,
             qPrintable(QString::number(view->message_box->height())));
    // The plot takes all the width the left column leaves.
    QVERIFY(view->plot_widget->width() > 1440 - view->control_widget->width() - 60);
    // The plot's lower edge, turned into the view's coordinates, must lie less than 20 pixels
    // above the view's own.
    QVERIFY(view->plot_widget->mapTo(view, QPoint(0, view->plot_widget->height())).y() > view->height() - 20);

    // Unset, the variable reads as an empty string and no picture is taken. Set to a file path, it
    // makes a failed save fail the test.
    const QString out = qEnvironmentVariable("MIRETH_VIEWS_SCREENSHOT");
    if (!out.isEmpty())
        QVERIFY(window.grab().save(out));
    QApplication::setFont(previous);
}

// A keyboard user sees which button has the focus: each coloured button,
// the square refresh and delete buttons included, draws a frame then.
void TestMainView::everyButtonShowsItsFocus()
{
    QMainWindow window;
    auto *view = new MainView;
    window.setCentralWidget(view);
    window.resize(1440, 960);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // A widget has the focus only while its window is active, so without this the waits for
    // hasFocus() would time out.
    QApplication::setActiveWindow(&window);
    const QList<RegularButton *> buttons = view->findChildren<RegularButton *>();
    QVERIFY(buttons.size() >= 6);
    QStringList kinds;
    for (RegularButton *button : buttons) {
        // Such a button cannot take the focus. The check after the loop makes sure that skipping
        // has not left out a whole kind.
        if (!button->isVisible() || !button->isEnabled())
            continue;
        kinds << button->metaObject()->className();
        // Moves the focus off the button first, so that the plain picture cannot already hold the
        // frame.
        view->setFocus();
        QTRY_VERIFY(!button->hasFocus());
        const QImage plain = button->grab().toImage();
        button->setFocus(Qt::TabFocusReason);
        QTRY_VERIFY(button->hasFocus());
        const QImage focused = button->grab().toImage();
        QCOMPARE(focused.size(), plain.size());  // the frame does not move the button
        QVERIFY2(focused != plain, button->metaObject()->className());
    }
    // Each of the five kinds must have been compared at least once; a kind that was hidden or
    // disabled throughout would otherwise pass unnoticed.
    for (const char *kind : {"GreenButton", "RedButton", "BlueButton", "RefreshButton", "DeleteButton"})
        QVERIFY2(kinds.contains(QLatin1String(kind)), kind);
}

// The .moc include has to follow, because the class with Q_OBJECT is declared in a .cpp and not in
// a header.
QTEST_MAIN(TestMainView)
#include "tst_mainview.moc"
