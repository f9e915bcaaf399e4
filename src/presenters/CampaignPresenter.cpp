/*
 * Starts, resumes, stops and shows stability campaigns for the campaign window. startCampaign and
 * resumeCampaign gather settings, from the panels or from a folder, and both go through run, which
 * builds the campaign, sets the window up and puts a worker on the thread pool. The campaign's
 * callbacks come from that worker and are mostly posted to this object's thread, where they feed
 * the display, the status line and the main window's signals. m_running guards this path:
 * campaignEnded clears it once, and callbacks queued behind it then mostly do nothing. Opening a
 * stored campaign uses the same display without a worker.
 */
#include "presenters/CampaignPresenter.h"

#include "models/Campaign.h"
#include "models/CampaignConditionsRequest.h"
#include "models/CampaignFiles.h"
#include "models/CampaignRequest.h"
#include "models/IVMeasurement.h"
#include "presenters/CampaignDisplay.h"
#include "presenters/CampaignFieldsConfig.h"
#include "presenters/CampaignRoundLines.h"
#include "presenters/MainPresenter.h"
#include "presenters/RunRecorder.h"
#include "report/CampaignReport.h"
#include "util/DataSaver.h"
#include "util/FileDialogs.h"
#include "util/KestovaWidgets.h"
#include "util/ThreadWorker.h"
#include "util/TimeText.h"
#include "views/CampaignView.h"

#include <QDir>
#include <QMessageBox>
#include <QPushButton>
#include <QThreadPool>
#include <QTimer>

namespace {

// How often the status line's clocks move on.
constexpr int kClockMs = 1000;

}  // namespace

CampaignPresenter::CampaignPresenter(CampaignView *view, const MainPresenter *panels, RunRecorder *recorder,
                                     QThreadPool *thread_pool, QObject *parent)
    : QObject(parent), view(view), panels(panels), recorder(recorder), thread_pool(thread_pool),
      m_clock(new QTimer(this)),
      m_summary_timer(new QTimer(this)), m_display(new CampaignDisplay(view, this))
{
    connect(view->start_btn, &QPushButton::clicked, this, &CampaignPresenter::startCampaign);
    connect(view->stop_btn, &QPushButton::clicked, this, &CampaignPresenter::stopCampaign);
    connect(view->open_btn, &QPushButton::clicked, this, &CampaignPresenter::chooseCampaign);
    connect(view->resume_btn, &QPushButton::clicked, this, &CampaignPresenter::chooseResume);
    connect(view->report_btn, &QPushButton::clicked, this, &CampaignPresenter::writeReport);
    // Has to come before setFields further down, so that the protocols and condition fields exist
    // when the stored values are put into them.
    CampaignFieldsConfig::setUpConditions(view);

    m_clock->setInterval(kClockMs);
    // Moves the elapsed time on between the campaign's own status reports. The campaign object
    // stays held after its end, but the clock is stopped then.
    connect(m_clock, &QTimer::timeout, this, [this] {
        if (m_campaign)
            updateStatus(m_campaign->status());
    });
    // Any change in the main window's panels refreshes the summary, once
    // per pass of the event loop.
    m_summary_timer->setSingleShot(true);
    // Zero interval and single shot: many panel changes in a row lead to one refresh.
    m_summary_timer->setInterval(0);
    connect(m_summary_timer, &QTimer::timeout, this, &CampaignPresenter::refreshSummary);
    connect(panels, &MainPresenter::panels_changed_signal, m_summary_timer, qOverload<>(&QTimer::start));
    view->setFields(CampaignFieldsConfig::read());
    refreshSummary();
}

CampaignPresenter::~CampaignPresenter()
{
    // The worker's callbacks hold this presenter and its display by plain pointer, so the worker
    // must have ended before either is destroyed.
    stopAndWait();
}

// ---- The window ---------------------------------------------------------------

void CampaignPresenter::showWindow()
{
    refreshSummary();
    if (!view->isVisible())
        view->show();
    view->raise();
    view->activateWindow();
}

void CampaignPresenter::closeWindow()
{
    // Stored on closing too, so fields typed without starting a campaign are kept for the next
    // session.
    CampaignFieldsConfig::write(view->fields());
    view->close();
}

void CampaignPresenter::refreshSummary()
{
    // During a campaign the summary stays that of the record it runs with, even if the main
    // window's panels change.
    if (!m_running)
        view->setSummary(CampaignRequest::summaryText(panels->collectSettings()));
}

// ---- Starting, stopping, resuming ------------------------------------------------

void CampaignPresenter::refuse(const QString &text)
{
    view->setRefusal(text);
}

// Each check returns before anything has been changed, with its reason shown in the window. True
// means that the worker is on the pool, not that the campaign has measured anything.
bool CampaignPresenter::startCampaign()
{
    view->setRefusal(QString());
    if (m_running)
        return false;
    if (panels->isRunning()) {
        refuse(QStringLiteral("A measurement is running: start the campaign once it has ended."));
        return false;
    }
    QString problem;
    const std::optional<CampaignSettings> settings =
        CampaignRequest::settingsOf(CampaignFieldsConfig::request(view->fields()), &problem);
    if (!settings) {
        refuse(problem);
        return false;
    }
    const SettingsRecord record = panels->collectSettings();
    if (record.address().isEmpty()) {
        refuse(QStringLiteral("No source measure unit: search for one first."));
        return false;
    }
    const QString name_problem = DataSaver::saveNamesProblem(record.saving());
    if (!name_problem.isEmpty()) {
        refuse(name_problem);
        return false;
    }
    // No start time marks a new campaign; resumeCampaign passes the stored one here.
    if (!run(record, panels->analysisSettings(), *settings, std::nullopt))
        return false;
    // Stored only after run has accepted them, so a refused start does not replace the remembered
    // fields.
    CampaignFieldsConfig::write(view->fields());
    emit panels_used_signal();
    return true;
}

void CampaignPresenter::offerResume()
{
    const QString folder = CampaignFieldsConfig::unfinishedFolder();
    if (folder.isEmpty() || m_running)
        return;
    QMessageBox box(QMessageBox::Question, QStringLiteral("Resume Campaign?"),
                    QStringLiteral("A stability campaign in %1 did not finish. Resume it?")
                        .arg(QDir::toNativeSeparators(folder)),
                    QMessageBox::Yes | QMessageBox::No, view->parentWidget());
    box.setDefaultButton(QMessageBox::Yes);
    // Escape counts as No here, and that answer forgets the folder and switches the outputs off.
    box.setEscapeButton(QMessageBox::No);
    if (box.exec() != QMessageBox::Yes) {
        // Forgotten first, so the question does not come up again for this folder. The files
        // remain, and the campaign can still be resumed by choosing its folder.
        CampaignFieldsConfig::setUnfinished(QString());
        // A campaign that ended without its switch-off may have left an
        // output driving a cell.
        const QString switched = CampaignRequest::switchOffLeftOver(folder);
        showMessage(switched, false);
        QMessageBox told(QMessageBox::Information, QStringLiteral("Campaign Not Resumed"),
                         QStringLiteral("%1\n\nThe campaign can be resumed later with \"Resume Campaign…\" in the "
                                        "Stability Campaign window.")
                             .arg(switched),
                         QMessageBox::Ok, view->parentWidget());
        told.exec();
        return;
    }
    // The window is opened first so that a refusal from resumeCampaign, which is written into it,
    // can be seen.
    showWindow();
    resumeCampaign(folder);
}

void CampaignPresenter::chooseResume()
{
    if (m_running)
        return;
    // The dialog opens at the unfinished campaign's folder, failing that at the save folder, and
    // failing that at the home directory.
    QString start = CampaignFieldsConfig::unfinishedFolder();
    if (start.isEmpty())
        start = panels->collectSettings().saveFolder();
    if (start.isEmpty())
        start = QDir::homePath();
    const QString folder = FileFunctions::directoryFromDialog(view, start);
    if (!folder.isEmpty())
        resumeCampaign(folder);
}

void CampaignPresenter::stopFromMainWindow()
{
    if (!m_running)
        return;
    QMessageBox box(QMessageBox::Question, QStringLiteral("Stop Campaign?"),
                    QStringLiteral("A stability campaign is running. Stop it and switch its outputs off?"),
                    QMessageBox::Yes | QMessageBox::No, view->parentWidget());
    // Both Enter and Escape leave the campaign running; stopping takes a deliberate Yes. The
    // campaign may end by itself while the question is open, so stopCampaign asks m_running again.
    box.setDefaultButton(QMessageBox::No);
    box.setEscapeButton(QMessageBox::No);
    if (box.exec() == QMessageBox::Yes)
        stopCampaign();
}

bool CampaignPresenter::resumeCampaign(const QString &folder)
{
    view->setRefusal(QString());
    if (m_running)
        return false;
    const CampaignRequest::Resume stored = CampaignRequest::resume(folder);
    // The folder stays recorded as unfinished in this case, so the campaign is offered again
    // later. Any other refusal below takes it off the record.
    if (stored.no_address) {
        refuse(stored.refusal);
        showMessage(stored.refusal, true);
        return false;
    }
    if (!stored.refusal.isEmpty()) {
        refuse(stored.refusal);
        showMessage(QStringLiteral("The campaign cannot be resumed: %1").arg(stored.refusal), true);
        CampaignFieldsConfig::setUnfinished(QString());
        return false;
    }
    // The campaign goes on with the settings stored in its folder, not with what the window's
    // fields now say.
    return run(stored.record, stored.analysis, stored.settings, stored.started);
}

bool CampaignPresenter::run(const SettingsRecord &record, const SettingsSection &analysis,
                            const CampaignSettings &settings, const std::optional<QDateTime> &resume_from)
{
    // An engine of its own, kept as long as the campaign: the window's runs
    // and their stop requests never share it.
    auto engine = std::make_shared<IVMeasurement>();
    // The campaign refers to the engine, so the engine must live longer. The deleter holds a share
    // of it: the campaign is deleted first, and the engine can go only when the deleter itself
    // does.
    std::shared_ptr<Campaign> campaign(new Campaign(*engine, record, analysis, settings),
                                       [engine](Campaign *ended) { delete ended; });
    // Asked before any member changes, so a refusal leaves the campaign now shown as it was.
    const QString problem = campaign->problem(resume_from.has_value());
    if (!problem.isEmpty()) {
        refuse(problem);
        if (resume_from)
            showMessage(QStringLiteral("The campaign cannot be resumed: %1").arg(problem), true);
        return false;
    }
    // Shared with the worker's lambda below, so the campaign lives until both have let go of it.
    m_campaign = campaign;
    m_record = record;
    m_settings = settings;
    m_running = true;
    // No round has this number, so the first pixel to arrive begins a round in the plot and the
    // table.
    m_plot_round = -1;
    m_label = campaign->label();
    m_round_lines.clear();
    m_sweeping = false;
    // Set before the trends are drawn, because showFigure decides by it whether to show the notice
    // about a missing area.
    m_display->setPixelArea(FiguresOfMerit::conditionsFrom(analysis).pixel_area);
    // Recorded before the worker starts, so a program that dies during the campaign finds the
    // folder at its next start. campaignEnded clears it.
    CampaignFieldsConfig::setUnfinished(campaign->folder());
    m_shown_folder = campaign->folder();
    view->report_btn->setEnabled(false);
    if (resume_from) {
        showTrends(campaign->folder(), campaign->label(), record, settings);
        // Nothing was measured from the last point to now.
        m_display->reloadTracking(campaign->folder(), campaign->label(),
                                  resume_from->secsTo(QDateTime::currentDateTime()));
    } else {
        m_display->reset(record.pixels(), settings);
    }
    view->setSummary(CampaignRequest::summaryText(record));
    view->setRunning(true);
    view->setStatus(QStringLiteral("Starting the campaign"));
    emit started_signal();
    emit status_line_signal(QStringLiteral("Stability campaign \"%1\": starting").arg(m_label));
    emit plot_reset_signal(record.pixels(), record.secondaryCurrent());
    // After a resume the latest round stands in the table until a new one begins.
    if (m_round_lines.round() > 0)
        showRoundInMainWindow();

    // The callbacks are called on the worker's thread, while widgets belong to the GUI thread.
    // post queues a function on this object, and Qt drops what is still queued when the object is
    // destroyed.
    CampaignPresenter *self = this;
    const auto post = [self](auto &&function) {
        QMetaObject::invokeMethod(self, std::forward<decltype(function)>(function), Qt::QueuedConnection);
    };
    Campaign::Callbacks callbacks;
    // Text and flag are copied into the posted function, since the references need not outlast the
    // callback.
    callbacks.message_callback = [post, self](const QString &text, bool error) {
        post([self, text, error] { self->showMessage(text, error); });
    };
    callbacks.status_callback = [post, self](const CampaignStatus &status) {
        post([self, status] { self->updateStatus(status); });
    };
    // A plain pointer will do, as the worker's lambda holds the campaign for as long as it runs.
    Campaign *engine_campaign = campaign.get();
    callbacks.next_callback = [post, self, engine_campaign](const QString &pixel) {
        // Read here, at the moment the pixel begins. Read inside the posted function, it could
        // already be the next round's number.
        const int round = engine_campaign->status().round;
        post([self, round, pixel] {
            // Functions posted before the end may run after it; without this check they would
            // begin curves for a campaign that is over.
            if (!self->m_running)
                return;
            // Only a round's first pixel clears the curves. Going from round 3 to 4, the first
            // pixel finds 4 against 3 and resets; the next finds 4 against 4 and just begins its
            // curve.
            if (round != self->m_plot_round) {
                self->m_plot_round = round;
                emit self->plot_reset_signal(self->m_record.pixels(), self->m_record.secondaryCurrent());
                self->m_round_lines.begin(round);
                self->showRoundInMainWindow();
            }
            emit self->curve_signal(pixel);
        });
    };
    callbacks.data_callback = [post, self](const PointLists &points) {
        post([self, points] {
            if (self->m_running)
                emit self->points_signal(points);
        });
    };
    CampaignDisplay *display = m_display;
    callbacks.trend_callback = [post, self](const CampaignTrendRow &row) {
        post([self, row] {
            // The main window's table is sent again only when add reports true. The display takes
            // the row in either case, even after the end, so its trends stay complete.
            if (self->m_running && self->m_round_lines.add(row))
                self->showRoundInMainWindow();
            self->m_display->addRow(row);
        });
    };
    // Not posted: addReading takes its own lock and joins many readings into one event, where
    // posting would cost an event for each.
    callbacks.tracking_callback = [display](const CampaignReading &reading) { display->addReading(reading); };
    // Every round goes into the run history as a run of its own, off this thread.
    RunRecorder *recorder = this->recorder;
    callbacks.round_callback = [recorder](const CampaignRound &round) { recorder->recordCampaignRound(round); };

    // The lambda keeps its own copies of the campaign and the callbacks, because run has returned
    // long before the worker is done.
    auto *worker = new Worker([campaign, callbacks, resume_from](const WorkerCallbacks &) {
        if (resume_from)
            campaign->resume(*resume_from, callbacks);
        else
            campaign->start(callbacks);
        return WorkerOutcome{};
    });
    WorkerSignals *s = worker->getSignals();
    // Connected before the worker is started, or an early error or a very quick end could be
    // missed.
    connect(s, &WorkerSignals::error_signal, this, [this](const QString &text) { showMessage(text, true); },
            Qt::QueuedConnection);
    connect(s, &WorkerSignals::finished_signal, this, &CampaignPresenter::campaignEnded, Qt::QueuedConnection);
    thread_pool->start(worker);
    m_clock->start();
    return true;
}

void CampaignPresenter::stopCampaign()
{
    // This only asks. m_running stays true and the window stays in its running state until the
    // worker finishes and campaignEnded is called.
    if (m_campaign && m_running) {
        view->setStatus(QStringLiteral("Stopping the campaign: switching the outputs off"));
        m_campaign->setStop();
    }
}

void CampaignPresenter::stopAndWait()
{
    if (!m_running)
        return;
    m_campaign->setStop();
    // Blocks until every task of the pool is done, not just the campaign. The blocked thread
    // cannot deliver the finished signal, so campaignEnded is called directly below, and the
    // signal's own call finds m_running false and returns.
    thread_pool->waitForDone();
    campaignEnded();
}

void CampaignPresenter::campaignEnded()
{
    if (!m_running)
        return;
    // Cleared before the steps below, because refreshSummary and writeReport do nothing while a
    // campaign is running.
    m_running = false;
    m_clock->stop();
    // Draws readings still waiting in the display, so the plots and the table are complete before
    // the end is announced.
    m_display->flush();
    emit status_line_signal(QString());
    const CampaignStatus status = m_campaign->status();
    view->setStatus(QStringLiteral("Campaign ended after %1, elapsed %2.")
                        .arg(status.round == 1 ? QStringLiteral("1 round")
                                               : QStringLiteral("%1 rounds").arg(status.round),
                             TimeText::clockText(status.elapsed)));
    view->setRunning(false);
    view->report_btn->setEnabled(!m_shown_folder.isEmpty());
    // The campaign has ended in an orderly way, so the next start of the program has nothing to
    // offer for resuming.
    CampaignFieldsConfig::setUnfinished(QString());
    refreshSummary();
    // As mireth-cli does: a campaign that made something ends with its report.
    if (status.round > 0)
        writeReport();
    // Sent last, so whoever listens finds the outputs' campaign marked as ended and the report
    // already attempted.
    emit finished_signal();
}

// ---- Showing a campaign ------------------------------------------------------------

void CampaignPresenter::chooseCampaign()
{
    // The current save folder is the starting point, or the home directory when none is set.
    QString start = panels->collectSettings().saveFolder();
    if (start.isEmpty())
        start = QDir::homePath();
    const QString folder = FileFunctions::directoryFromDialog(view, start);
    if (!folder.isEmpty())
        openCampaign(folder);
}

bool CampaignPresenter::openCampaign(const QString &folder)
{
    view->setRefusal(QString());
    if (m_running)
        return false;
    // The stored campaign is read before anything is shown, so a folder that cannot be read leaves
    // the window with what it had, apart from the refusal.
    const CampaignFiles::Stored stored = CampaignFiles::load(folder);
    if (!stored.problem.isEmpty()) {
        refuse(stored.problem);
        return false;
    }
    // Comes before showTrends, which draws the notice about a missing area from this value.
    m_display->setPixelArea(FiguresOfMerit::conditionsFrom(stored.analysis).pixel_area);
    showTrends(folder, stored.label, stored.record, stored.settings);
    view->setSummary(CampaignRequest::summaryText(stored.record));
    view->setStatus(QStringLiteral("Campaign \"%1\" in %2: %3, the latest %4 after its start. Not measuring.")
                        .arg(stored.label, QDir::toNativeSeparators(folder),
                             trends().rounds() == 1 ? QStringLiteral("1 round")
                                                     : QStringLiteral("%1 rounds").arg(trends().rounds()),
                             TimeText::clockText(trends().lastTime())));
    return true;
}

bool CampaignPresenter::writeReport()
{
    if (m_shown_folder.isEmpty() || m_running)
        return false;
    // The report is made from the files in the folder, so it works alike for a campaign just ended
    // and for one that was opened.
    const QString failure = CampaignReport::write(m_shown_folder);
    if (!failure.isEmpty()) {
        refuse(QStringLiteral("The report cannot be made: %1").arg(failure));
        return false;
    }
    // Read again for the label, which defaultPath needs; m_label belongs to the last campaign that
    // ran and may not be the one shown.
    const CampaignFiles::Stored stored = CampaignFiles::load(m_shown_folder);
    // Added to the present text, so the line about the campaign's end or the opened folder stays
    // readable.
    view->setStatus(view->status() + QStringLiteral(" Report written to %1.")
                                         .arg(QDir::toNativeSeparators(
                                             CampaignReport::defaultPath(m_shown_folder, stored.label))));
    return true;
}

void CampaignPresenter::showTrends(const QString &folder, const QString &label, const SettingsRecord &record,
                                   const CampaignSettings &settings)
{
    m_shown_folder = folder;
    // When run calls this for a resume, m_running is already set and the button stays off; for an
    // opened campaign it comes on.
    view->report_btn->setEnabled(!m_running);
    // The round lines are filled again from the same rows that load reads for the trends, which is
    // how a resumed campaign has a round to show before it measures one.
    m_round_lines.clear();
    const QString error = m_display->load(folder, label, record.pixels(), settings,
                                          [this](const QVector<CampaignTrendRow> &rows) {
                                              for (const CampaignTrendRow &row : rows)
                                                  m_round_lines.add(row);
                                          });
    // The error is shown beside whatever sweeps could be read, which are drawn all the same.
    if (!error.isEmpty())
        refuse(error);
}

void CampaignPresenter::showRoundInMainWindow()
{
    emit round_signal(m_label, m_round_lines.round(), m_round_lines.lines());
}

void CampaignPresenter::updateStatus(const CampaignStatus &status)
{
    // A status posted before the end would otherwise overwrite the closing message.
    if (!m_running)
        return;
    emit status_line_signal(QStringLiteral("Stability campaign \"%1\": %2").arg(m_label, status.text()));
    // The round's curves are complete: they are fitted closely, as after a run.
    const bool sweeping = status.activity == CampaignStatus::Activity::Sweeping;
    // Fires only on the change from sweeping to another activity, so once per set of curves and
    // not with every status or clock tick.
    if (m_sweeping && !sweeping)
        emit curves_done_signal();
    m_sweeping = sweeping;
    // Stays empty without a duration, and a duration of zero never becomes a divisor. With 36000 s
    // planned and 9000 s elapsed it is 0.25.
    std::optional<double> done;
    if (m_settings.duration && *m_settings.duration > 0.0)
        done = status.elapsed / *m_settings.duration;
    view->setStatus(status.text(), done);
}

// ---- Messages ----------------------------------------------------------------------

void CampaignPresenter::showMessage(const QString &text, bool error)
{
    // The text is only passed on; nothing in this window shows it, so refusals that belong here go
    // through refuse as well.
    emit message_signal(text, error);
}
