// The main window: what it builds, its title, its placement across starts,
// the close guard, and how it reports the update check.
#include "TestPaths.h"
#include "gui/MainWindow.h"
#include "models/IVMeasurement.h"
#include "presenters/MainPresenter.h"
#include "presenters/MenuBarPresenter.h"
#include "util/Identity.h"
#include "util/KestovaRC.h"
#include "util/KestovaWidgets.h"
#include "views/AboutView.h"
#include "views/LicenseView.h"
#include "views/MainView.h"
#include "views/ControlView.h"
#include "views/HistoryView.h"
#include "views/MenuBarView.h"
#include "views/CampaignView.h"
#include "views/ColumnScrollArea.h"
#include "views/PlotView.h"
#include "views/ResultsTableView.h"
#include "views/ScreenFit.h"
#include "views/SaveView.h"
#include "views/SystemView.h"

#include "HttpStub.h"

#include <QAbstractItemView>
#include <QAbstractSpinBox>
#include <QAction>
#include <QCheckBox>
#include <QLineEdit>
#include <QScrollBar>
#include <QSplitter>
#include <QTextEdit>
#include <QApplication>
#include <QMessageBox>
#include <QProcess>
#include <QRadioButton>
#include <QComboBox>
#include <QPushButton>
#include <QRunnable>
#include <QScreen>
#include <QSettings>
#include <QStatusBar>
#include <QThreadPool>
#include <QTimer>
#include <QTemporaryDir>
#include <QHeaderView>
#include <QtTest>

#include <memory>

namespace {

// Answers the next question box as a user would: "yes", "no" or "escape".
class Answerer : public QObject
{
public:
    QString answer = QStringLiteral("no");
    // One entry for each box answered, in order, so a test can check both which questions were
    // asked and how many.
    QStringList titles;
    QStringList texts;
    // Taken from the latest box; it stays at NoButton as long as no question has come up.
    QMessageBox::StandardButton default_button = QMessageBox::NoButton;

    // The timer ticks inside the nested event loop of a modal box, so a test can call something
    // that blocks on a question and still have it answered.
    Answerer()
    {
        connect(&m_timer, &QTimer::timeout, this, [this] {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            // A box that is no longer visible has already been answered; without this check it
            // could be noted twice.
            if (!box || !box->isVisible())
                return;
            titles << box->windowTitle();
            texts << box->text();
            default_button = box->standardButton(box->defaultButton());
            QCOMPARE(box->standardButtons(), QMessageBox::Yes | QMessageBox::No);
            // Dismissal goes through the keyboard and not through the No button, so it is tested
            // as a case of its own.
            if (answer == QLatin1String("escape"))
                QTest::keyClick(box, Qt::Key_Escape);
            else
                box->button(answer == QLatin1String("yes") ? QMessageBox::Yes : QMessageBox::No)->click();
        });
        m_timer.start(10);
    }

private:
    QTimer m_timer;
};

// Stands in for a measurement: occupies a pool thread until the model is
// asked to stop (or a generous limit passes, so a failing test cannot hang).
class FakeRun : public QRunnable
{
public:
    explicit FakeRun(IVMeasurement *model)
        : m_model(model)
    {
    }
    void run() override
    {
        // Polls every 5 ms, so the run ends shortly after a stop request, much as a measurement
        // between two points would.
        QElapsedTimer clock;
        clock.start();
        while (!m_model->stopRequested() && clock.elapsed() < 60000)
            QThread::msleep(5);
        // Asked again after the loop, so that a run ended by the time limit leaves false here and
        // only a real stop request leaves true.
        stopped = m_model->stopRequested();
    }
    // Static because the pool deletes the runnable when run() returns, and atomic because the pool
    // thread writes it while the test's thread reads it. It keeps its value between rows, so a
    // test resets it first.
    static inline std::atomic<bool> stopped{false};

private:
    // Not owned. It is read from the pool thread, so the run has to end before the window and its
    // model go.
    IVMeasurement *m_model;
};

QString messages(MainWindow &window)
{
    return window.main_view->message_box->toPlainText();
}

}  // namespace

// Each test builds real main windows over the stored settings. Building, closing and building
// again within one test stands for successive sessions, with a scope making sure that one window
// is gone before the next reads its settings.
class TestMainWindow : public QObject
{
    Q_OBJECT

private slots:
    // Called before each test and each data row, so no row sees settings left by another. The
    // update address points at this machine, so a check that a test didn't prepare for can't reach
    // the network.
    void init()
    {
        QSettings().clear();
        qputenv("MIRETH_UPDATE_URL", "http://127.0.0.1:9/none");
    }

    void firstStart()
    {
        MainWindow window;
        QCOMPARE(window.windowTitle(), QStringLiteral("Kestova Mireth 4.0.4"));
        QCOMPARE(window.title, QStringLiteral("Kestova Mireth 4.0.4"));
        QVERIFY(!window.windowIcon().isNull());
        // 1440 x 960 where the screen has room; the test's screen is smaller.
        const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
        const QSize frame(ScreenFit::kFrameWidth, ScreenFit::kFrameHeight);  // not known before it is shown
        // The expected size comes from the same helper that limits windows to the screen, so the
        // check holds on whatever screen the tests run on.
        QCOMPARE(window.minimumSize(), ScreenFit::fitted(QSize(1440, 960), available, frame));
        QVERIFY(!window.findChild<QStatusBar *>());
        QCOMPARE(window.centralWidget(), window.main_view);
        QCOMPARE(window.getMainView(), window.main_view);
        QCOMPARE(window.menuBar(), window.menu_bar);
        // No show() is called in this test: the constructor shows the window itself, maximised
        // when nothing is stored.
        QVERIFY(window.isVisible());
        QVERIFY(window.isMaximized());
        // No update check at a first start.
        QVERIFY(!window.menu_bar->start_up_action->isChecked());
        QVERIFY2(!messages(window).contains(QLatin1String("update")), qPrintable(messages(window)));
        // Built hidden.
        QVERIFY(!window.menu_bar_presenter->about_view->isVisible());
        QVERIFY(!window.menu_bar_presenter->license_view->isVisible());
    }

    // The presenter's signals are emitted by hand, so the link from unsaved data to the asterisk
    // in the title is tested without a measurement.
    void titleMark()
    {
        MainWindow window;
        emit window.iv_presenter->unsaved_signal();
        QCOMPARE(window.windowTitle(), QStringLiteral("*Kestova Mireth 4.0.4"));
        emit window.iv_presenter->saved_signal();
        QCOMPARE(window.windowTitle(), QStringLiteral("Kestova Mireth 4.0.4"));
    }

    // The halves are taken as floating-point numbers and cut only at the end: a screen 801 wide
    // and a hint 400 wide give 400.5 - 200 = 200.5, so x is 200. Rounding each half first could
    // give another pixel.
    void centredPosition()
    {
        MainWindow window;
        const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
        const QSize hint = window.sizeHint();
        QCOMPARE(window.centreWindow(), QPoint(int(screen.width() / 2.0 - hint.width() / 2.0),
                                               int(screen.height() / 2.0 - hint.height() / 2.0)));
    }

    void windowStateRoundTrip_data()
    {
        QTest::addColumn<bool>("maximised");
        QTest::newRow("maximised") << true;
        QTest::newRow("normal") << false;
    }

    // The first window is placed and closed, then a second one is built from what was stored. The
    // settings are also read directly in between, which tells a fault in writing from one in
    // reading.
    void windowStateRoundTrip()
    {
        QFETCH(bool, maximised);
        QRect placed;
        {
            MainWindow window;
            // As large as the test's screen lets a window be placed whole.
            const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
            // The frame is what the window system adds around the window: frameGeometry() includes
            // it, geometry() doesn't.
            const QSize frame = window.frameGeometry().size() - window.geometry().size();
            // setGeometry() places the area inside the frame, so the corner is moved inwards by
            // half the frame's extra width and height to leave room for the decoration.
            placed = QRect(available.topLeft() + QPoint(frame.width() / 2, frame.height() / 2),
                           window.minimumSize());
            // With cleared settings the window opens maximised already, so only the normal case
            // has anything to change.
            if (!maximised) {
                window.showNormal();
                window.setGeometry(placed);
            }
            QCOMPARE(window.isMaximized(), maximised);
            // The close has to be accepted, because a refused one stores nothing and the second
            // window would start from defaults.
            QVERIFY(window.close());
        }
        QSettings settings;
        QCOMPARE(settings.value(QStringLiteral("MainWindow/maximised")).toInt(), maximised ? 1 : 0);
        if (!maximised)
            QCOMPARE(settings.value(QStringLiteral("MainWindow/geometry")).toRect(), placed);

        MainWindow again;
        QCOMPARE(again.isMaximized(), maximised);
        if (!maximised) {
            QCOMPARE(again.geometry(), placed);
        }
    }

    // A window kept on a large monitor opens on a laptop's screen whole.
    void sizeKeptFromALargerScreenShrinksToThisOne()
    {
        // The settings must be in place before the window is built, since its constructor reads
        // them. The stored rectangle starts at 300,200 and is 1900 x 1150, so it reaches to 2200 x
        // 1350.
        QSettings settings;
        settings.setValue(QStringLiteral("MainWindow/maximised"), 0);
        settings.setValue(QStringLiteral("MainWindow/pos"), QPoint(300, 200));
        settings.setValue(QStringLiteral("MainWindow/geometry"), QRect(300, 200, 1900, 1150));
        MainWindow window;
        const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
        // pos() is the corner of the frame but size() leaves the frame out, so the frame is added
        // to get the outer rectangle that has to lie on the screen.
        const QSize frame = ScreenFit::frameSize(&window);
        QVERIFY(!window.isMaximized());
        QVERIFY2(available.contains(QRect(window.pos(), window.size() + frame)),
                 qPrintable(QStringLiteral("%1,%2 %3x%4")
                                .arg(window.x())
                                .arg(window.y())
                                .arg(window.width())
                                .arg(window.height())));
    }

    // The first two screens are narrower than 1440 pixels and lower than 960, so the minimum size
    // has to shrink to them. 1920 x 1080 leaves room for the full size.
    void everyControlReachableOnTheScreen_data()
    {
        QTest::addColumn<QSize>("screen");
        QTest::addColumn<bool>("capped");  // else 1440 x 960
        QTest::newRow("1280x720") << QSize(1280, 720) << true;
        QTest::newRow("1366x768") << QSize(1366, 768) << true;
        QTest::newRow("1920x1080") << QSize(1920, 1080) << false;
    }

    // Every control of every panel can be brought into view: the left column
    // scrolls where the screen is too low for it, the rest fits.
    void everyControlReachableOnTheScreen()
    {
        QFETCH(QSize, screen);
        QFETCH(bool, capped);
        MainWindow window;
        window.showNormal();
        // The screen's area is handed to fitToScreen(), so laptop and desktop sizes can be tried
        // whatever display the test has.
        const QRect available(QPoint(0, 0), screen);
        window.fitToScreen(available);
        const QSize frame = ScreenFit::frameSize(&window);
        // With a frame of 2 x 30, for example, the 1280 x 720 screen leaves a minimum size of 1278
        // x 690.
        const QSize minimum = capped ? screen - frame : QSize(1440, 960);
        // Keeps the expected minimum meaningful: an oversized frame would reduce it far below the
        // screen, and the comparison after it would still pass.
        QVERIFY(frame.width() < 100 && frame.height() < 100);
        QCOMPARE(window.minimumSize(), minimum);
        // The smallest permitted size is the hardest case for the layout, so everything below is
        // checked at that size.
        window.resize(minimum);
        MainView *view = window.main_view;
        // The results panel as after a run.
        view->results_widget->setLines({ResultsTableView::Line{1, FiguresOfMerit::Sweep::Forward, {}, false}});
        // The new results line changes the layout only once events are processed. The size is
        // compared again afterwards, because contents that don't fit would push the window larger.
        QApplication::processEvents();
        QCOMPARE(window.size(), minimum);

        const QRect inside(QPoint(0, 0), window.size());
        // The visible part of the scrolled left column; a control in that column counts as
        // reachable only when it can be brought inside it.
        QWidget *viewport = view->left_scroll->viewport();
        int walked = 0;
        for (QWidget *widget : view->findChildren<QWidget *>()) {
            // What a user operates or reads. Spin boxes and combo boxes contain a line edit of
            // their own; it is left out here because the outer widget is already checked.
            const bool control = qobject_cast<QAbstractButton *>(widget) || qobject_cast<QComboBox *>(widget)
                                 || qobject_cast<QAbstractSpinBox *>(widget) || qobject_cast<QAbstractItemView *>(widget)
                                 || qobject_cast<QTextEdit *>(widget)
                                 || (qobject_cast<QLineEdit *>(widget)
                                     && !qobject_cast<QAbstractSpinBox *>(widget->parentWidget())
                                     && !qobject_cast<QComboBox *>(widget->parentWidget()));
            // Passes over widgets that belong to another window, such as a combo box's popup list,
            // and those that their panel hides at the moment.
            if (!control || widget->window() != &window || !widget->isVisibleTo(&window))
                continue;
            ++walked;
            const QString name = widget->metaObject()->className() + QStringLiteral(" ")
                                 + (qobject_cast<QAbstractButton *>(widget)
                                        ? qobject_cast<QAbstractButton *>(widget)->text()
                                        : widget->objectName());
            // Only the left column scrolls. Its controls are scrolled into view first; for the
            // others, lying inside the window is enough.
            if (view->left_column->isAncestorOf(widget)) {
                // The whole widget (ensureWidgetVisible stops at a text cursor).
                const QPoint centre = widget->mapTo(view->left_column, widget->rect().center());
                // The margins are half the widget's size plus one, so the whole widget is asked
                // for and not just its centre: a width of 101 gives 51 pixels to each side.
                view->left_scroll->ensureVisible(centre.x(), centre.y(), widget->width() / 2 + 1,
                                                 widget->height() / 2 + 1);
                // Positions are measured only after the scrolling and any layout it causes have
                // been carried out.
                QApplication::processEvents();
                const QRect shown(widget->mapTo(&window, QPoint(0, 0)), widget->size());
                const QRect port(viewport->mapTo(&window, QPoint(0, 0)), viewport->size());
                // A widget taller than the viewport can't fit into it; for such a one it is enough
                // that the viewport doesn't start above its upper edge.
                QVERIFY2(port.contains(shown) || (shown.height() > port.height() && shown.top() <= port.top()),
                         qPrintable(QStringLiteral("%1: %2,%3 %4x%5 in %6,%7 %8x%9")
                                        .arg(name)
                                        .arg(shown.x())
                                        .arg(shown.y())
                                        .arg(shown.width())
                                        .arg(shown.height())
                                        .arg(port.x())
                                        .arg(port.y())
                                        .arg(port.width())
                                        .arg(port.height())));
            }
            // Mapped to the window's coordinates, the same ones that the rectangle above uses.
            // Left column controls are let through here, as they were measured against the
            // viewport.
            const QRect at(widget->mapTo(&window, QPoint(0, 0)), widget->size());
            QVERIFY2(inside.contains(at) || view->left_column->isAncestorOf(widget), qPrintable(name));
            // A control squeezed to nothing would still lie inside the window, so its size is
            // checked separately.
            QVERIFY2(at.width() > 0 && at.height() > 0, qPrintable(name));
        }
        // Without this, a filter that matched nothing would let the test pass with no control
        // checked.
        QVERIFY(walked > 30);
        // No heading of the results table cut short.
        const QHeaderView *headings = view->results_widget->table->horizontalHeader();
        for (int column = 0; column < headings->count(); ++column)
            QVERIFY2(headings->sectionSize(column) >= headings->sectionSizeHint(column),
                     qPrintable(view->results_widget->table->horizontalHeaderItem(column)->text()));
        // The message box keeps a few lines in view.
        QVERIFY(view->message_box->height() >= MainView::kMessageLines * view->message_box->fontMetrics().lineSpacing());
    }

    // The campaign and History windows open inside the screen, whatever its size.
    void otherWindowsOpenInsideTheScreen()
    {
        MainWindow window;
        // The history window isn't built until it is first asked for, so this call has to come
        // before its pointer is used in the loop.
        window.showHistory();
        const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
        for (QWidget *other : {static_cast<QWidget *>(window.campaign_view), static_cast<QWidget *>(window.history_view)}) {
            const QSize frame = ScreenFit::frameSize(other);
            // As with the main window, pos() counts the frame and size() doesn't, so the frame is
            // added to get the outer size.
            const QRect outer(other->pos(), other->size() + frame);
            // No larger than the screen, unless the window cannot be smaller
            // (the test's screen is smaller than any laptop's).
            const QSize least = other->minimumSizeHint().expandedTo(other->minimumSize());
            const QString where = QStringLiteral("%1: %2,%3 %4x%5")
                                      .arg(other->metaObject()->className())
                                      .arg(outer.x())
                                      .arg(outer.y())
                                      .arg(outer.width())
                                      .arg(outer.height());
            // Only the upper left corner must lie on the screen in all cases. Width and height are
            // checked one by one, because a window at its smallest size may stick out of a very
            // small screen.
            QVERIFY2(available.contains(outer.topLeft()), qPrintable(where));
            QVERIFY2(outer.width() <= available.width() || other->width() <= least.width(), qPrintable(where));
            QVERIFY2(outer.height() <= available.height() || other->height() <= least.height(), qPrintable(where));
        }
    }

    // The split between the plot and the results table is kept between sessions.
    void resultsHeightKeptBetweenSessions()
    {
        // Declared outside the first window's scope, since the height has to be compared after
        // that window is gone.
        int height = 0;
        {
            MainWindow window;
            window.main_view->results_widget->setLines(
                {ResultsTableView::Line{1, FiguresOfMerit::Sweep::Forward, {}, false}});
            QApplication::processEvents();
            QSplitter *split = window.main_view->plot_splitter;
            // The plot comes first and the table second, so taking 100 from the first and adding
            // it to the second makes the table taller while the total stays the same.
            const QList<int> sizes = split->sizes();
            QCOMPARE(sizes.size(), 2);
            // Dragged up: the table gets room for more lines.
            split->setSizes({sizes[0] - 100, sizes[1] + 100});
            // setSizes() doesn't emit splitterMoved, which comes with a user's drag. It is emitted
            // by hand, with the new position of handle 1, so that code listening for a drag learns
            // of the change.
            emit split->splitterMoved(sizes[0] - 100, 1);
            height = window.main_view->resultsHeight();
            QCOMPARE(height, window.main_view->results_widget->height());
            QVERIFY(window.close());
        }
        MainWindow again;
        // The height is known to the new window before the table has any lines; whether the panel
        // really takes it up is checked after a line is set.
        QCOMPARE(again.main_view->resultsHeight(), height);
        again.main_view->results_widget->setLines({ResultsTableView::Line{1, FiguresOfMerit::Sweep::Forward, {}, false}});
        QApplication::processEvents();
        // The splitter shares out its space anew in the second window, so a difference of up to 2
        // pixels is accepted.
        QVERIFY2(qAbs(again.main_view->results_widget->height() - height) <= 2,
                 qPrintable(QString::number(again.main_view->results_widget->height())));
    }

    // Shortcuts as on the desktop, named in the menus and in the tooltips.
    void shortcutsShownInMenusAndTooltips()
    {
        MainWindow window;
        const MenuBar *menu = window.menu_bar;
        // Refresh and Save are compared as standard keys, not as fixed text, because Qt maps them
        // to keys that differ between platforms.
        QCOMPARE(menu->search_action->shortcut(), QKeySequence(QKeySequence::Refresh));
        QCOMPARE(menu->history_action->shortcut(), QKeySequence(QStringLiteral("Ctrl+H")));
        QCOMPARE(menu->campaign_action->shortcut(), QKeySequence(QStringLiteral("Ctrl+K")));
        QCOMPARE(menu->export_plot_action->shortcut(), QKeySequence(QStringLiteral("Ctrl+E")));
        const MainView *view = window.main_view;
        const QList<QPair<QAbstractButton *, QKeySequence>> buttons{
            {view->control_widget->start_btn, QKeySequence(QStringLiteral("Ctrl+R"))},
            {view->control_widget->stop_btn, QKeySequence(Qt::Key_Escape)},
            {view->save_widget->save_data_btn, QKeySequence(QKeySequence::Save)},
        };
        for (const auto &button : buttons) {
            QCOMPARE(button.first->shortcut(), button.second);
            // The tooltip has to name the shortcut in the platform's own spelling, which is what
            // NativeText gives.
            QVERIFY2(button.first->toolTip().contains(button.second.toString(QKeySequence::NativeText)),
                     qPrintable(button.first->toolTip()));
        }
        QVERIFY(view->system_widget->refresh_btn->toolTip().contains(
            QKeySequence(QKeySequence::Refresh).toString(QKeySequence::NativeText)));
    }

    // Each row gives the state of the window, the answer and what should follow. With unsaved data
    // and a run together just one question is expected, the one about the data, and Yes to it is
    // enough to close.
    void closeGuard_data()
    {
        QTest::addColumn<bool>("marked");
        QTest::addColumn<bool>("running");
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QString>("question");  // empty: none asked
        QTest::addColumn<bool>("closes");

        QTest::newRow("clean, idle: no question") << false << false << "no" << "" << true;
        QTest::newRow("unsaved, No") << true << false << "no" << "Unsaved Data" << false;
        QTest::newRow("unsaved, dismissed") << true << false << "escape" << "Unsaved Data" << false;
        QTest::newRow("unsaved, Yes") << true << false << "yes" << "Unsaved Data" << true;
        QTest::newRow("running, No") << false << true << "no" << "Close?" << false;
        QTest::newRow("running, dismissed") << false << true << "escape" << "Close?" << false;
        QTest::newRow("running, Yes stops and waits") << false << true << "yes" << "Close?" << true;
        QTest::newRow("unsaved and running, Yes") << true << true << "yes" << "Unsaved Data" << true;
    }

    // Puts a window into the row's state, closes it with the given answer, and then checks the
    // question, the stored settings, the child windows and the run. A refused close must leave all
    // of these as they were.
    void closeGuard()
    {
        QFETCH(bool, marked);
        QFETCH(bool, running);
        QFETCH(QString, answer);
        QFETCH(QString, question);
        QFETCH(bool, closes);

        MainWindow window;
        // Both child windows are opened so that the checks below can tell whether they go with the
        // main window or stay.
        window.menu_bar_presenter->showAbout();
        window.menu_bar_presenter->showLicense();
        if (marked)
            window.unsavedDataTitle();
        // The flag is static and may still be true from an earlier row.
        FakeRun::stopped = false;
        if (running) {
            window.thread_pool->start(new FakeRun(window.iv_model));
            // start() only hands the run to the pool. Waiting until a thread is busy makes sure
            // that the run is under way when the window is asked to close.
            QTRY_COMPARE(window.thread_pool->activeThreadCount(), 1);
        }
        // Cleared after the window is built, so that any key found later must have been written by
        // the close.
        QSettings().clear();

        Answerer answerer;
        answerer.answer = answer;
        // Blocks for as long as a question is open; the answerer's timer replies from within. The
        // result is false when the close was refused.
        const bool closed = window.close();

        QCOMPARE(closed, closes);
        QCOMPARE(window.isVisible(), !closes);
        if (question.isEmpty()) {
            QVERIFY(answerer.titles.isEmpty());
        } else {
            // Comparing the whole list also rules out a second question.
            QCOMPARE(answerer.titles, QStringList{question});
            QCOMPARE(answerer.texts.first(), question == QLatin1String("Unsaved Data")
                                                 ? QStringLiteral("There is unsaved data, close anyway?")
                                                 : QStringLiteral("Measurement is still running, close anyway?"));
            // No is the default button, so pressing Enter by habit keeps the window open.
            QCOMPARE(answerer.default_button, QMessageBox::No);
        }
        // State is written only by an accepted close; the child windows go with it.
        QCOMPARE(QSettings().contains(QStringLiteral("MainWindow/maximised")), closes);
        QCOMPARE(QSettings().contains(QStringLiteral("presenters.MenuBarPresenter/update_on_startup")), closes);
        QCOMPARE(window.menu_bar_presenter->about_view->isVisible(), !closes);
        QCOMPARE(window.menu_bar_presenter->license_view->isVisible(), !closes);
        if (running && closes) {
            // Stopped, and the pool waited for the run to end.
            QVERIFY(FakeRun::stopped);
            QCOMPARE(window.thread_pool->activeThreadCount(), 0);
        }
        // A refused close mustn't have stopped the run. The test then stops it and waits, because
        // the run still uses the model that goes with the window.
        if (running && !closes) {
            QVERIFY(!window.iv_model->stopRequested());
            window.iv_model->setStop();
            window.thread_pool->waitForDone();
        }
    }

    // Asks for the history twice and expects the same window both times. The pointer is still used
    // after the close, so the history window has to be hidden by it and not deleted.
    void runHistoryEntryOpensOneWindowThatClosesWithTheMainWindow()
    {
        MainWindow window;
        QVERIFY(!window.history_view);  // built when first asked for
        window.menu_bar->history_action->trigger();
        QVERIFY(window.history_view);
        QVERIFY(window.history_view->isVisible());
        QCOMPARE(window.history_view->windowTitle(), QStringLiteral("Run History"));
        HistoryView *first = window.history_view;
        window.menu_bar->history_action->trigger();
        QCOMPARE(window.history_view, first);
        QVERIFY(window.close());
        QVERIFY(!window.history_view->isVisible());
    }

    // The menu's exit entry has to pass the same guard as the window's close button. The answerer
    // says no by default, so the window must still be there afterwards.
    void exitEntryAsksFirst()
    {
        MainWindow window;
        window.unsavedDataTitle();
        Answerer answerer;
        window.menu_bar->exit_action->trigger();
        QCOMPARE(answerer.titles, QStringList{QStringLiteral("Unsaved Data")});
        QVERIFY(window.isVisible());
    }

    // Three windows one after another: the first is destroyed without being closed and must store
    // nothing, the second is closed and stores the choice, and the third starts with it and does
    // the check.
    void updateOnStartupStoredOnlyOnNormalClose()
    {
        HttpStub server(QHostAddress(QStringLiteral("127.0.0.114")));
        QVERIFY(server.isListening());
        server.setResponse(QStringLiteral("/latest.txt"), {200, "4.0.5", {}, false});
        qputenv("MIRETH_UPDATE_URL", server.url(QStringLiteral("/latest.txt")).toUtf8());
        {
            // Checked, then the window goes without a normal close.
            MainWindow window;
            // trigger() acts like a user's click and so also toggles the checkable entry.
            window.menu_bar->start_up_action->trigger();
        }
        QVERIFY(!QSettings().contains(QStringLiteral("presenters.MenuBarPresenter/update_on_startup")));
        {
            MainWindow window;
            QVERIFY(!window.menu_bar->start_up_action->isChecked());
            // Neither ticking the entry in the first window nor starting the second has asked the
            // server.
            QCOMPARE(server.requests, 0);
            window.menu_bar->start_up_action->trigger();
            QVERIFY(window.close());
        }
        QCOMPARE(QSettings().value(QStringLiteral("presenters.MenuBarPresenter/update_on_startup")).toInt(), 1);
        MainWindow window;
        QVERIFY(window.menu_bar->start_up_action->isChecked());
        // The only request comes from the third start, the one that finds the stored choice. No
        // wait is needed, so the check is done by the time the constructor returns.
        QCOMPARE(server.requests, 1);
        QVERIFY2(messages(window).contains(QLatin1String("Version 4.0.5 available")), qPrintable(messages(window)));
    }

    // The newer version is a pre-release and ends in a line break, which must not show in the
    // message. The error row carries a higher version number, so it also shows that the body is
    // ignored when the status is 404.
    void updateCheckReportsInTheMessageBox_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("line");
        QTest::newRow("newer") << QByteArray("4.1.0rc1\n") << 200
                               << "Version 4.1.0rc1 available, click to visit the downloads page.";
        QTest::newRow("same") << QByteArray("4.0.4") << 200 << "Software is up to date.";
        QTest::newRow("server error") << QByteArray("4.0.5") << 404
                                      << "Error: Unable to check if software update is available";
    }

    void updateCheckReportsInTheMessageBox()
    {
        QFETCH(QByteArray, body);
        QFETCH(int, status);
        QFETCH(QString, line);
        HttpStub server(QHostAddress(QStringLiteral("127.0.0.114")));
        QVERIFY(server.isListening());
        server.setResponse(QStringLiteral("/latest.txt"), {status, body, {}, false});
        qputenv("MIRETH_UPDATE_URL", server.url(QStringLiteral("/latest.txt")).toUtf8());
        MainWindow window;
        window.menu_bar->update_action->trigger();
        QCOMPARE(server.requests, 1);
        // The result has to be the last thing in the message box, and it is there as soon as
        // trigger() has returned.
        QVERIFY2(messages(window).trimmed().endsWith(line), qPrintable(messages(window)));
    }

    // The menu's search stays available during a run; it must leave the
    // run's instrument alone and keep offering it.
    void menuSearchDuringRunLeavesTheRunsInstrumentAlone()
    {
        // An address of its own, so the simulator doesn't meet the servers that other tests start.
        const QString sim_address = QStringLiteral("127.0.0.115");
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString log_path = dir.filePath(QStringLiteral("sim.log"));
        QProcess sim;
        sim.start(QStringLiteral(MIRETH_BIN_DIR "/smu-sim"),
                  {QStringLiteral("--address"), sim_address, QStringLiteral("--no-pty"), QStringLiteral("--log"), log_path,
                   QStringLiteral("--delay-ms"), QStringLiteral("10")});
        QVERIFY(sim.waitForStarted(30000));
        QByteArray sim_out;
        // The output is collected over several reads, as "ready" may arrive in pieces. The wait
        // also ends when the process stops, so a failed start is reported at once and not after 30
        // seconds.
        QTRY_VERIFY_WITH_TIMEOUT((sim_out += sim.readAllStandardOutput()).contains("ready")
                                     || sim.state() != QProcess::Running,
                                 30000);
        QVERIFY2(sim.state() == QProcess::Running, sim.readAllStandardError().constData());

        // Kept so that it can be restored at the end; the search of each window built by a later
        // test reads it too.
        const QByteArray broadcast = qgetenv("MIRETH_BROADCAST_ADDRESS");
        qputenv("MIRETH_BROADCAST_ADDRESS", sim_address.toLatin1());
        {
            MainWindow window;
            // The search made while the window was being built has already found the simulator.
            QCOMPARE(window.main_view->system_widget->address_box->currentText(), sim_address);
            window.main_view->save_widget->auto_no->setChecked(true);
            QVERIFY(window.main_view->control_widget->start_btn->isEnabled());

            window.main_view->control_widget->start_btn->click();
            QVERIFY(window.iv_presenter->isRunning());
            // Let the run reach the instrument, then search from the menu.
            QTRY_VERIFY_WITH_TIMEOUT(QFile(log_path).size() > 0, 30000);
            // Marks the end of the log before the search, so that the commands of the earlier
            // search at start-up aren't mistaken for new ones.
            const qint64 before_search = QFile(log_path).size();
            window.menu_bar->search_action->trigger();
            // Had the run ended by now, the search would have been an ordinary one and the checks
            // below would prove nothing.
            QVERIFY2(window.iv_presenter->isRunning(), "the run ended before the search: make it longer");
            QCOMPARE(window.main_view->system_widget->address_box->currentText(), sim_address);
            QVERIFY(!window.main_view->control_widget->start_btn->isEnabled());

            QFile log(log_path);
            QVERIFY(log.open(QIODevice::ReadOnly));
            log.seek(before_search);
            const QByteArray during = log.readAll();
            // The commands that a search sends to identify an instrument. The leading quote ties
            // the match to the start of a logged command; the run's own commands may appear
            // freely.
            for (const QByteArray &probe : {QByteArray("\"serial"), QByteArray("\"product id"),
                                            QByteArray("\"pixgateio get rbid")}) {
                QVERIFY2(!during.contains(probe), during.constData());
            }

            // Stopping is only a request, so the test waits until the run is over and the pool is
            // idle. Only then may the window go, as the run works with its objects.
            window.iv_presenter->stopMeasurement();
            QTRY_VERIFY_WITH_TIMEOUT(!window.iv_presenter->isRunning(), 120000);
            window.thread_pool->waitForDone();
        }
        qputenv("MIRETH_BROADCAST_ADDRESS", broadcast);
        sim.terminate();
        QVERIFY(sim.waitForFinished(30000));
    }
};

// Written out, not left to QTEST_MAIN, because the identity and the resources have to be set up
// after the application exists and before the first window is built.
int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    applyIdentity(app);
    KestovaRC::qInitResources();
    // Tests close windows without an event loop to end.
    app.setQuitOnLastWindowClosed(false);
    TestMainWindow test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_mainwindow.moc"
