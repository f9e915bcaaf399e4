#include "presenters/CampaignPresenter.h"

#include "models/Campaign.h"
#include "models/CampaignFiles.h"
#include "models/CampaignRequest.h"
#include "models/IVMeasurement.h"
#include "presenters/CampaignDisplay.h"
#include "presenters/CampaignFieldsConfig.h"
#include "presenters/AnalysisPresenter.h"
#include "presenters/MainPresenter.h"
#include "presenters/PlotPresenter.h"
#include "presenters/RunRecorder.h"
#include "util/FileDialogs.h"
#include "util/FilePathCheck.h"
#include "util/ThreadWorker.h"
#include "util/TimeText.h"
#include "views/CampaignView.h"
#include "views/MainView.h"

#include <QDir>
#include <QMessageBox>
#include <QPushButton>
#include <QThreadPool>
#include <QTimer>

namespace {

// How often the status line's clocks move on.
constexpr int kClockMs = 1000;

}  // namespace

CampaignPresenter::CampaignPresenter(CampaignView *view, MainPresenter *main, QThreadPool *thread_pool,
                                     QObject *parent)
    : QObject(parent), view(view), main(main), thread_pool(thread_pool), m_clock(new QTimer(this)),
      m_summary_timer(new QTimer(this)), m_display(new CampaignDisplay(view, this))
{
    connect(view->start_btn, &QPushButton::clicked, this, &CampaignPresenter::startCampaign);
    connect(view->stop_btn, &QPushButton::clicked, this, &CampaignPresenter::stopCampaign);
    connect(view->open_btn, &QPushButton::clicked, this, &CampaignPresenter::chooseCampaign);

    m_clock->setInterval(kClockMs);
    connect(m_clock, &QTimer::timeout, this, [this] {
        if (m_campaign)
            updateStatus(m_campaign->status());
    });
    // Any change in the main window's panels refreshes the summary, once
    // per pass of the event loop.
    m_summary_timer->setSingleShot(true);
    m_summary_timer->setInterval(0);
    connect(m_summary_timer, &QTimer::timeout, this, &CampaignPresenter::refreshSummary);
    connect(main, &MainPresenter::panels_changed_signal, m_summary_timer, qOverload<>(&QTimer::start));
    readFieldsConfig();
    refreshSummary();
}

CampaignPresenter::~CampaignPresenter()
{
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
    writeFieldsConfig();
    view->close();
}

void CampaignPresenter::refreshSummary()
{
    if (!m_running)
        view->setSummary(CampaignRequest::summaryText(main->collectSettings()));
}

// ---- Fields and the settings store ----------------------------------------------

std::optional<CampaignSettings> CampaignPresenter::readFields(QString *problem) const
{
    return CampaignRequest::settingsOf(CampaignFieldsConfig::request(view->fields()), problem);
}

void CampaignPresenter::writeFieldsConfig() const
{
    CampaignFieldsConfig::write(view->fields());
}

void CampaignPresenter::readFieldsConfig()
{
    view->setFields(CampaignFieldsConfig::read());
}

QString CampaignPresenter::unfinishedFolder()
{
    return CampaignFieldsConfig::unfinishedFolder();
}

// ---- Starting, stopping, resuming ------------------------------------------------

void CampaignPresenter::refuse(const QString &text)
{
    view->setRefusal(text);
}

bool CampaignPresenter::startCampaign()
{
    view->setRefusal(QString());
    if (m_running)
        return false;
    if (main->isRunning()) {
        refuse(QStringLiteral("A measurement is running: start the campaign once it has ended."));
        return false;
    }
    QString problem;
    const std::optional<CampaignSettings> settings = readFields(&problem);
    if (!settings) {
        refuse(problem);
        return false;
    }
    const SettingsRecord record = main->collectSettings();
    if (record.address().isEmpty()) {
        refuse(QStringLiteral("No source measure unit: search for one first."));
        return false;
    }
    const SettingsSection saving = record.saving();
    for (const QString &key : {QStringLiteral("save_directory"), QStringLiteral("device_name")}) {
        const QString text_problem = FilePathCheck::nameTextProblem(saving.toText(key));
        if (!text_problem.isEmpty()) {
            refuse(text_problem);
            return false;
        }
    }
    if (!run(record, main->analysis_presenter->getSettings(), *settings, std::nullopt))
        return false;
    writeFieldsConfig();
    main->saveSettings(main->default_profile);
    return true;
}

void CampaignPresenter::offerResume()
{
    const QString folder = unfinishedFolder();
    if (folder.isEmpty() || m_running)
        return;
    QMessageBox box(QMessageBox::Question, QStringLiteral("Resume Campaign?"),
                    QStringLiteral("A stability campaign in %1 did not finish. Resume it?")
                        .arg(QDir::toNativeSeparators(folder)),
                    QMessageBox::Yes | QMessageBox::No, main->view);
    box.setDefaultButton(QMessageBox::Yes);
    box.setEscapeButton(QMessageBox::No);
    if (box.exec() != QMessageBox::Yes) {
        CampaignFieldsConfig::setUnfinished(QString());
        return;
    }
    showWindow();
    resumeCampaign(folder);
}

bool CampaignPresenter::resumeCampaign(const QString &folder)
{
    view->setRefusal(QString());
    if (m_running)
        return false;
    const CampaignRequest::Resume stored = CampaignRequest::resume(folder);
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
    return run(stored.record, stored.analysis, stored.settings, stored.started);
}

bool CampaignPresenter::run(const SettingsRecord &record, const SettingsSection &analysis,
                            const CampaignSettings &settings, const std::optional<QDateTime> &resume_from)
{
    // An engine of its own, kept as long as the campaign: the window's runs
    // and their stop requests never share it.
    auto engine = std::make_shared<IVMeasurement>();
    std::shared_ptr<Campaign> campaign(new Campaign(*engine, record, analysis, settings),
                                       [engine](Campaign *ended) { delete ended; });
    const QString problem = campaign->problem(resume_from.has_value());
    if (!problem.isEmpty()) {
        refuse(problem);
        if (resume_from)
            showMessage(QStringLiteral("The campaign cannot be resumed: %1").arg(problem), true);
        return false;
    }
    m_campaign = campaign;
    m_record = record;
    m_settings = settings;
    m_running = true;
    m_plot_round = -1;
    CampaignFieldsConfig::setUnfinished(campaign->folder());
    if (resume_from)
        showTrends(campaign->folder(), campaign->label(), record, settings);
    else
        m_display->reset(record.pixels(), settings);
    view->setSummary(CampaignRequest::summaryText(record));
    view->setRunning(true);
    view->setStatus(QStringLiteral("Starting the campaign"));
    emit started_signal();
    main->plot_presenter->resetPlot(record.pixels(), record.secondaryCurrent());

    CampaignPresenter *self = this;
    const auto post = [self](auto &&function) {
        QMetaObject::invokeMethod(self, std::forward<decltype(function)>(function), Qt::QueuedConnection);
    };
    Campaign::Callbacks callbacks;
    callbacks.message_callback = [post, self](const QString &text, bool error) {
        post([self, text, error] { self->showMessage(text, error); });
    };
    callbacks.status_callback = [post, self](const CampaignStatus &status) {
        post([self, status] { self->updateStatus(status); });
    };
    Campaign *engine_campaign = campaign.get();
    callbacks.next_callback = [post, self, engine_campaign](const QString &pixel) {
        const int round = engine_campaign->status().round;
        post([self, round, pixel] {
            if (!self->m_running)
                return;
            if (round != self->m_plot_round) {
                self->m_plot_round = round;
                self->main->plot_presenter->resetPlot(self->m_record.pixels(), self->m_record.secondaryCurrent());
            }
            self->main->plot_presenter->addCurve(pixel);
        });
    };
    callbacks.data_callback = [post, self](const PointLists &points) {
        post([self, points] {
            if (self->m_running)
                self->main->plot_presenter->queueActivePlot(points);
        });
    };
    CampaignDisplay *display = m_display;
    callbacks.trend_callback = [post, display](const CampaignTrendRow &row) {
        post([display, row] { display->addRow(row); });
    };
    callbacks.tracking_callback = [display](const CampaignReading &reading) { display->addReading(reading); };
    // Every round goes into the run history as a run of its own, off this thread.
    RunRecorder *recorder = main->run_recorder;
    callbacks.round_callback = [recorder](const CampaignRound &round) { recorder->recordCampaignRound(round); };

    auto *worker = new Worker([campaign, callbacks, resume_from](const WorkerCallbacks &) {
        if (resume_from)
            campaign->resume(*resume_from, callbacks);
        else
            campaign->start(callbacks);
        return WorkerOutcome{};
    });
    WorkerSignals *s = worker->getSignals();
    connect(s, &WorkerSignals::error_signal, this, [this](const QString &text) { showMessage(text, true); },
            Qt::QueuedConnection);
    connect(s, &WorkerSignals::finished_signal, this, &CampaignPresenter::campaignEnded, Qt::QueuedConnection);
    thread_pool->start(worker);
    m_clock->start();
    return true;
}

void CampaignPresenter::stopCampaign()
{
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
    thread_pool->waitForDone();
    campaignEnded();
}

void CampaignPresenter::campaignEnded()
{
    if (!m_running)
        return;
    m_running = false;
    m_clock->stop();
    m_display->flush();
    main->plot_presenter->flushActivePlot();
    const CampaignStatus status = m_campaign->status();
    view->setStatus(QStringLiteral("Campaign ended after %1, elapsed %2.")
                        .arg(status.round == 1 ? QStringLiteral("1 round")
                                               : QStringLiteral("%1 rounds").arg(status.round),
                             TimeText::clockText(status.elapsed)));
    view->setRunning(false);
    CampaignFieldsConfig::setUnfinished(QString());
    refreshSummary();
    emit finished_signal();
}

// ---- Showing a campaign ------------------------------------------------------------

void CampaignPresenter::chooseCampaign()
{
    QString start = main->collectSettings().saveFolder();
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
    const CampaignFiles::Stored stored = CampaignFiles::load(folder);
    if (!stored.problem.isEmpty()) {
        refuse(stored.problem);
        return false;
    }
    showTrends(folder, stored.label, stored.record, stored.settings);
    view->setSummary(CampaignRequest::summaryText(stored.record));
    view->setStatus(QStringLiteral("Campaign \"%1\" in %2: %3, the latest %4 after its start. Not measuring.")
                        .arg(stored.label, QDir::toNativeSeparators(folder),
                             trends().rounds() == 1 ? QStringLiteral("1 round")
                                                     : QStringLiteral("%1 rounds").arg(trends().rounds()),
                             TimeText::clockText(trends().lastTime())));
    return true;
}

void CampaignPresenter::showTrends(const QString &folder, const QString &label, const SettingsRecord &record,
                                   const CampaignSettings &settings)
{
    const QString error = m_display->load(folder, label, record.pixels(), settings);
    if (!error.isEmpty())
        refuse(error);
}

void CampaignPresenter::updateStatus(const CampaignStatus &status)
{
    if (!m_running)
        return;
    std::optional<double> done;
    if (m_settings.duration && *m_settings.duration > 0.0)
        done = status.elapsed / *m_settings.duration;
    view->setStatus(status.text(), done);
}

// ---- Messages ----------------------------------------------------------------------

void CampaignPresenter::showMessage(const QString &text, bool error)
{
    if (error)
        main->showError(text);
    else
        main->showMessage(text);
}
