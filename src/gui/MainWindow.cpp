/*
 * Builds the views, models and presenters of the main window, wires them together and guards the
 * way out. The measurement, campaign and stabilised power presenters share one thread pool, one
 * run recorder and one plot, so their signals meet here and lock the panels while one of them
 * works. Device searches, riser lookups and update checks run through HandlerCall, which keeps a
 * failure from spreading to the code that asked. Closing and destruction both stop the work and
 * wait for the pool before the objects it uses go.
 */
#include "gui/MainWindow.h"

#include "gui/UpdateCheck.h"
#include "models/IVMeasurement.h"
#include "presenters/AnalysisPresenter.h"
#include "presenters/CampaignPresenter.h"
#include "presenters/SpoPresenter.h"
#include "presenters/HistoryPresenter.h"
#include "presenters/MainPresenter.h"
#include "presenters/MenuBarPresenter.h"
#include "presenters/PlotPresenter.h"
#include "presenters/ProfilesPresenter.h"
#include "presenters/RunRecorder.h"
#include "util/Defaults.h"
#include "util/FindDevices.h"
#include "util/InstrumentLock.h"
#include "util/HandlerCall.h"
#include "util/Identity.h"
#include "util/KestovaWidgets.h"
#include "views/CampaignView.h"
#include "views/ControlView.h"
#include "views/SpoView.h"
#include "views/HistoryView.h"
#include "views/MainView.h"
#include "views/MenuBarView.h"
#include "views/PlotExport.h"
#include "views/PlotView.h"
#include "views/ScreenFit.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QIcon>
#include <QMessageBox>
#include <QPushButton>
#include <QRect>
#include <QScreen>
#include <QSettings>
#include <QThreadPool>
#include <QUrl>

#include <cmath>

namespace {

// writeWindowConfig() and readWindowConfig() have to use the same group and keys, or the window
// forgets its state.
const char *const kSettingsGroup = "MainWindow";
// More than decoration: closeEvent() looks for it in the window title to learn whether data is
// unsaved.
const QLatin1Char kUnsavedMark('*');

}  // namespace

// The order of creation matters: the campaign and stabilised power presenters are given
// iv_presenter and its run recorder, so these must exist first. Nearly all the objects get this
// window as parent or owner.
MainWindow::MainWindow()
{
    main_view = new MainView(this);
    thread_pool = new QThreadPool(this);
    menu_bar = new MenuBar(this);
    menu_bar_presenter = new MenuBarPresenter(menu_bar, this);
    iv_model = new IVMeasurement(this);
    iv_presenter = new MainPresenter(main_view, iv_model, thread_pool, this);
    campaign_view = new CampaignView(this);
    campaign_presenter = new CampaignPresenter(campaign_view, iv_presenter, iv_presenter->run_recorder, thread_pool, this);
    spo_view = new SpoView(this);
    spo_presenter = new SpoPresenter(spo_view, iv_presenter, iv_presenter->run_recorder, thread_pool, this);

    // Wired before the settings are read and the devices searched, so that signals sent during
    // these steps find their receivers.
    connectSignals();
    initUI();
    // Run as the refresh button's handler would be: a failure in it (or in
    // the riser lookup it leads to) is reported and the window still opens.
    HandlerCall::run([this] { getDeviceAddresses(); });
    // Wired and searched: a run that a crash cut short comes back as unsaved data.
    iv_presenter->recoverJournal();
    campaign_presenter->offerResume();
}

MainWindow::~MainWindow()
{
    // The worker uses the model: it must be over before anything goes.
    iv_presenter->stopMeasurement();
    campaign_presenter->stopAndWait();
    spo_presenter->stop();
    // Child objects are deleted only after this body has run, so the models and views still exist
    // while the last jobs finish.
    thread_pool->waitForDone();
    // Both history objects were made without this window as parent, so they are deleted by hand,
    // the presenter before the view it was given.
    delete history_presenter;
    delete history_view;
}

void MainWindow::initUI()
{
    // Kept without the unsaved mark, so that resetTitle() can restore it.
    title = QLatin1String(ORGANISATION_NAME) + QLatin1Char(' ') + QLatin1String(APPLICATION_NAME) + QLatin1Char(' ')
            + APP_VERSION.text();
    setWindowTitle(title);
    setWindowIcon(QIcon(QStringLiteral(":/kestova-icon")));
    setCentralWidget(main_view);
    setMenuBar(menu_bar);
    // Sets the minimum size that readWindowConfig() then applies to the stored size, so it has to
    // come first.
    fitToScreen(ScreenFit::availableArea(this));
    // This also shows the window; run() never calls show() itself.
    readWindowConfig();
}

// Joins the presenters to each other and to this window. They do not call one another for these
// events, so a missing connection here goes unnoticed until the action is tried.
void MainWindow::connectSignals()
{
    // The start and finish signals work as a pair: a start without its finish would leave the
    // panels locked.
    connect(iv_presenter, &MainPresenter::start_signal, this, &MainWindow::measurementStarted);
    connect(iv_presenter, &MainPresenter::finish_signal, this, &MainWindow::measurementFinished);
    connect(iv_presenter, &MainPresenter::unsaved_signal, this, &MainWindow::unsavedDataTitle);
    connect(iv_presenter, &MainPresenter::saved_signal, this, &MainWindow::resetTitle);
    // The searches and the update check are handlers of their own: a failure
    // abandons the one that failed, not the panel update that asked for it.
    connect(iv_presenter, &MainPresenter::refresh_signal, this,
            [this] { HandlerCall::run([this] { getDeviceAddresses(); }); });
    connect(iv_presenter, &MainPresenter::riser_signal, this,
            [this](const QString &address) { HandlerCall::run([this, &address] { getRiserID(address); }); });
    connect(menu_bar_presenter, &MenuBarPresenter::search_signal, this,
            [this] { HandlerCall::run([this] { getDeviceAddresses(); }); });
    // A campaign locks the panels as a run does, and leaves the plot usable.
    connect(menu_bar_presenter, &MenuBarPresenter::campaign_signal, campaign_presenter, &CampaignPresenter::showWindow);
    connect(campaign_presenter, &CampaignPresenter::started_signal, this,
            [this] { iv_presenter->setCampaignRunning(true); });
    connect(campaign_presenter, &CampaignPresenter::finished_signal, this,
            [this] { iv_presenter->setCampaignRunning(false); });
    connectCampaign();
    connect(menu_bar_presenter, &MenuBarPresenter::spo_signal, spo_presenter, &SpoPresenter::showWindow);
    // A stabilised power measurement locks the panels through the same two slots as an ordinary
    // run.
    connect(spo_presenter, &SpoPresenter::started_signal, this, &MainWindow::measurementStarted);
    connect(spo_presenter, &SpoPresenter::finished_signal, this, &MainWindow::measurementFinished);
    connect(spo_presenter, &SpoPresenter::message_signal, this, &MainWindow::showMessage);
    // Its curves go to the main window's plot, which is cleared first.
    connect(spo_presenter, &SpoPresenter::plot_reset_signal, iv_presenter->plot_presenter, &PlotPresenter::resetPlot);
    connect(spo_presenter, &SpoPresenter::curve_signal, iv_presenter->plot_presenter, &PlotPresenter::addCurve);
    connect(spo_presenter, &SpoPresenter::points_signal, iv_presenter->plot_presenter, &PlotPresenter::queueActivePlot);
    // Goes through close(), so leaving by the menu asks the same questions as closing the window.
    connect(menu_bar_presenter, &MenuBarPresenter::exit_signal, this, &QWidget::close);
    connect(menu_bar_presenter, &MenuBarPresenter::update_signal, this,
            [this] { HandlerCall::run([this] { checkForUpdates(); }); });
    connect(menu_bar_presenter, &MenuBarPresenter::history_signal, this, &MainWindow::showHistory);
    connect(menu_bar_presenter, &MenuBarPresenter::export_plot_signal, this, &MainWindow::exportPlot);
}

void MainWindow::showMessage(const QString &text, bool error)
{
    if (error)
        iv_presenter->showError(text);
    else
        iv_presenter->showMessage(text);
}

void MainWindow::connectCampaign()
{
    CampaignPresenter *campaign = campaign_presenter;
    PlotPresenter *plot = iv_presenter->plot_presenter;
    // The main window's Abort stops a running campaign, after asking.
    connect(main_view->control_widget->stop_btn, &QPushButton::clicked, campaign,
            &CampaignPresenter::stopFromMainWindow);
    // Saves the panel settings in the default profile when a campaign takes them over. Naming
    // iv_presenter as context ends the connection when that object is destroyed.
    connect(campaign, &CampaignPresenter::panels_used_signal, iv_presenter,
            [this] { iv_presenter->profiles->saveSettings(iv_presenter->default_profile); });
    connect(campaign, &CampaignPresenter::status_line_signal, main_view, &MainView::setCampaignStatus);
    connect(campaign, &CampaignPresenter::message_signal, this, &MainWindow::showMessage);
    // Opens a live plot, which curves_done_signal closes further down; a stabilised power
    // measurement uses resetPlot() instead and has no closing step.
    connect(campaign, &CampaignPresenter::plot_reset_signal, plot, &PlotPresenter::startLivePlot);
    connect(campaign, &CampaignPresenter::curve_signal, plot, &PlotPresenter::addCurve);
    connect(campaign, &CampaignPresenter::points_signal, plot, &PlotPresenter::queueActivePlot);
    connect(campaign, &CampaignPresenter::curves_done_signal, plot, &PlotPresenter::endLivePlot);
    // Each round also goes to the analysis, apart from the curves drawn in the plot.
    connect(campaign, &CampaignPresenter::round_signal, iv_presenter->analysis_presenter,
            &AnalysisPresenter::showCampaignRound);
}

// Serves as the position when none is stored.
QPoint MainWindow::centreWindow() const
{
    const QSize hint = sizeHint();
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    // A screen 1365 wide and a hint of 800 give 682.5 - 400 = 282.5, cut to 282. Truncation goes
    // towards zero, also for the negative result of a hint wider than the screen.
    const int x = int(std::trunc(screen.width() / 2.0 - hint.width() / 2.0));
    const int y = int(std::trunc(screen.height() / 2.0 - hint.height() / 2.0));
    return QPoint(x, y);
}

void MainWindow::fitToScreen(const QRect &available)
{
    // The space the window frame takes has to come off the available area, since width() and
    // height() leave the frame out.
    const QSize frame = ScreenFit::frameSize(this);
    // The default size is also the minimum, reduced where the screen is too small for it.
    setMinimumSize(ScreenFit::fitted(QSize(kDefaultWidth, kDefaultHeight), available, frame));
    // With 1366 available and a frame 10 wide, a window wider than 1356 is resized. A maximised
    // window is left to the window system.
    if (!isMaximized() && (width() > available.width() - frame.width() || height() > available.height() - frame.height()))
        resize(ScreenFit::fitted(size(), available, frame));
}

void MainWindow::writeWindowConfig()
{
    QSettings settings;
    settings.beginGroup(QLatin1String(kSettingsGroup));
    settings.setValue(QStringLiteral("maximised"), isMaximized() ? 1 : 0);
    settings.setValue(QStringLiteral("pos"), pos());
    // geometry() leaves the frame out while pos() includes it. That suits the way back: the size
    // goes to resize() and the position to move(), which count the same way.
    settings.setValue(QStringLiteral("geometry"), geometry());
    settings.setValue(QStringLiteral("results_height"), main_view->resultsHeight());
    settings.endGroup();
    // The menu's settings are saved along with the window's, as readWindowConfig() reads both.
    menu_bar_presenter->writeMenuConfig();
}

void MainWindow::readWindowConfig()
{
    // Read now but used at the very end, so that the update check starts when the window is
    // already shown.
    const bool update_on_startup = menu_bar_presenter->readMenuConfig();

    QSettings settings;
    settings.beginGroup(QLatin1String(kSettingsGroup));
    const int results_height = settings.value(QStringLiteral("results_height"), 0).toInt();
    // A missing value reads as 0 and leaves the height as it is.
    if (results_height > 0)
        main_view->setResultsHeight(results_height);
    // Defaults to 1, so the first start opens maximised.
    if (settings.value(QStringLiteral("maximised"), 1).toInt() != 0) {
        showMaximized();
    } else {
        const QRect available = ScreenFit::availableArea(this);
        // A store without a geometry (hand-edited) keeps the default size; a
        // size kept from a larger screen shrinks to this one.
        const QRect geometry = settings.value(QStringLiteral("geometry")).toRect();
        const QSize wanted = geometry.isValid() ? geometry.size() : QSize(kDefaultWidth, kDefaultHeight);
        // Shrunk to the screen first, then raised to the minimum. That cannot push it off the
        // screen again, as fitToScreen() derived the minimum from the available area too.
        resize(ScreenFit::fitted(wanted, available, ScreenFit::frameSize(this)).expandedTo(minimumSize()));
        // Without a stored position the window is centred.
        move(settings.value(QStringLiteral("pos"), centreWindow()).toPoint());
        show();
        // Once shown its frame is known: all of it on the screen.
        ScreenFit::keepInside(this, available);
    }
    settings.endGroup();

    if (update_on_startup)
        HandlerCall::run([this] { checkForUpdates(); });
}

void MainWindow::measurementStarted()
{
    iv_presenter->setEnabled(false);
}

void MainWindow::measurementFinished()
{
    iv_presenter->setEnabled(true);
}

void MainWindow::unsavedDataTitle()
{
    // Built from title rather than from the current window title, so a repeated signal does not
    // add a second mark.
    setWindowTitle(kUnsavedMark + title);
}

void MainWindow::resetTitle()
{
    setWindowTitle(title);
}

// Searches for instruments and hands the list to the measurement presenter. Reached from the
// constructor, the refresh signal and the menu's search.
void MainWindow::getDeviceAddresses()
{
    FindDevices::FindOptions options;
    // The menu's search stays available during a run, a campaign or a
    // stabilised power output: it must not probe the instruments they hold,
    // which still count as found. With none running, a lock held here is some
    // other measurement's: the search finds it busy and says it skipped it.
    const bool measuring = iv_presenter->isRunning() || (campaign_presenter && campaign_presenter->isRunning())
                           || (spo_presenter && spo_presenter->isRunning());
    // Stays empty when nothing of ours is measuring, so the search then leaves nothing out.
    const QStringList in_use = measuring ? InstrumentLock::inUseHere() : QStringList();
    // Addresses in use are left out of the search and put back by the loop below.
    options.exclude << in_use;
    FindDevices::FindResult found = FindDevices::findDevices(options);
    // Adds each held instrument at the front with an empty second field, as it was not asked for
    // one. With A and B in use and C found, the list becomes B, A, C.
    for (const QString &address : in_use) {
        if (!found.contains(address))
            found.devices.prepend({address, QString()});
    }
    iv_presenter->setDeviceAddresses(found);
}

void MainWindow::getRiserID(const QString &device_address)
{
    // During a run the pixels are fixed and the instrument is busy: the
    // lookup waits for the search that follows the run's end.
    if (iv_presenter->isRunning() || (campaign_presenter && campaign_presenter->isRunning())
        || (spo_presenter && spo_presenter->isRunning()))
        return;
    // Reached only when nothing is measuring, as the lookup talks to the instrument itself.
    iv_presenter->setRiserID(FindDevices::getPixgateRiserID(device_address));
}

void MainWindow::checkForUpdates()
{
    // The result is returned directly, so the caller waits here until the check is over.
    const UpdateCheck::Result result = UpdateCheck::check(QUrl(updateUrl()), APP_VERSION);
    switch (result.outcome) {
    case UpdateCheck::Outcome::Available:
        main_view->updateAvailable(result.version);
        break;
    case UpdateCheck::Outcome::UpToDate:
        main_view->setMessage(QStringLiteral("Software is up to date."));
        break;
    case UpdateCheck::Outcome::Failed:
        main_view->updateError();
        break;
    }
}

void MainWindow::showHistory()
{
    // Built at the first request and kept after that. The connections are made in the same step,
    // so each exists once however often the window is opened.
    if (!history_presenter) {
        // Has no parent, which makes it a window of its own; the destructor deletes it.
        history_view = new HistoryView;
        history_presenter = new HistoryPresenter(history_view);
        // A database chosen in the window takes the next saved runs.
        connect(history_presenter, &HistoryPresenter::location_signal, iv_presenter->run_recorder,
                &RunRecorder::setLocation);
        connect(iv_presenter->run_recorder, &RunRecorder::recorded_signal, history_presenter,
                &HistoryPresenter::refresh);
    }
    // Runs on every request, so a history window that was closed comes back with its existing
    // objects.
    history_presenter->show();
}

void MainWindow::exportPlot()
{
    // The last argument is called back with the outcome, which goes to the main view as an error
    // or a plain message.
    PlotExport::exportWithDialogs(main_view->plot_widget->getGraph(), this, [this](const QString &text, bool error) {
        if (error)
            main_view->setError(text);
        else
            main_view->setMessage(text);
    });
}

bool MainWindow::confirm(const QString &question_title, const QString &question)
{
    QMessageBox box(QMessageBox::Question, question_title, question, QMessageBox::Yes | QMessageBox::No, this);
    // No is the answer for both Enter and Escape, so a stray key never discards data or stops a
    // run.
    box.setDefaultButton(QMessageBox::No);
    box.setEscapeButton(QMessageBox::No);
    return box.exec() == QMessageBox::Yes;
}

// Settles what is still open in a fixed order: a running campaign, then unsaved data, then a
// running measurement. Each refusal ignores the event and leaves the window open with its settings
// unwritten.
void MainWindow::closeEvent(QCloseEvent *event)
{
    // Asked first, because stopping the campaign changes what the checks below find.
    if (campaign_presenter->isRunning()) {
        // Yes does not close the window yet: the checks below still run, so a question about
        // unsaved data can follow.
        if (!confirm(QStringLiteral("Close?"), QStringLiteral("A stability campaign is running. Stop it and close?"))) {
            event->ignore();
            return;
        }
        // Outputs off and files closed before anything else goes.
        campaign_presenter->stopAndWait();
    }
    const bool unsaved = windowTitle().startsWith(kUnsavedMark);
    // The quick way out, taken without a question when nothing is unsaved and the pool has no job
    // running.
    if (!unsaved && thread_pool->activeThreadCount() == 0) {
        writeWindowConfig();
        menu_bar_presenter->closeChildWindows();
        // The history window is not a child of this one; left open, it would keep the application
        // running. It exists only if it was opened at least once.
        if (history_view)
            history_view->close();
        campaign_presenter->closeWindow();
        event->accept();
        return;
    }
    // Unsaved data takes precedence: when a measurement is running as well, only this one question
    // is asked.
    const bool yes = unsaved ? confirm(QStringLiteral("Unsaved Data"), QStringLiteral("There is unsaved data, close anyway?"))
                             : confirm(QStringLiteral("Close?"), QStringLiteral("Measurement is still running, close anyway?"));
    if (!yes) {
        event->ignore();
        return;
    }
    // The user gave the unsaved result up. A run cut short by closing keeps
    // its journal: its points were never offered for saving.
    if (unsaved)
        iv_presenter->discardJournal();
    // Written only after the user has agreed, and while the window still has its final size and
    // position.
    writeWindowConfig();
    menu_bar_presenter->closeChildWindows();
    if (history_view)
        history_view->close();
    campaign_presenter->closeWindow();
    // The stop has to come before the wait, because waitForDone() blocks until the pool's jobs
    // have ended.
    iv_presenter->stopMeasurement();
    thread_pool->waitForDone();
    event->accept();
}
