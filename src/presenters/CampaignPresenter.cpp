#include "presenters/CampaignPresenter.h"

#include "models/Campaign.h"
#include "models/CampaignConditionsRequest.h"
#include "models/CampaignFiles.h"
#include "models/IVMeasurement.h"
#include "presenters/AnalysisPresenter.h"
#include "presenters/MainPresenter.h"
#include "presenters/PlotPresenter.h"
#include "presenters/RunRecorder.h"
#include "report/CampaignReport.h"
#include "util/FileDialogs.h"
#include "util/FilePathCheck.h"
#include "util/InstrumentLock.h"
#include "util/KestovaWidgets.h"
#include "util/ThreadWorker.h"
#include "util/TimeText.h"
#include "vantrel/TextForm.h"
#include "views/CampaignLifetimeTable.h"
#include "views/CampaignTrackingPlot.h"
#include "views/CampaignTrendPlot.h"
#include "views/CampaignView.h"
#include "views/ControlView.h"
#include "views/DeviceView.h"
#include "views/MainView.h"
#include "views/PlotView.h"
#include "views/SaveView.h"
#include "views/SecondaryView.h"
#include "views/SettingsView.h"
#include "views/SystemView.h"

#include <QAbstractButton>
#include <QAbstractSpinBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QThreadPool>
#include <QTimer>

#include <algorithm>
#include <cmath>

const char *const CampaignPresenter::kSettingsGroup = "presenters.CampaignPresenter";
const char *const CampaignPresenter::kUnfinishedKey = "unfinished_folder";

namespace {

// How often the status line's clocks move on.
constexpr int kClockMs = 1000;
constexpr double kSecondsPerHour = 3600.0;
constexpr double kPercent = 100.0;

const char *const kEveryKey = "every";
const char *const kHoldKey = "hold";
const char *const kHoldVoltageKey = "hold_voltage";
const char *const kDwellKey = "dwell";
const char *const kSampleKey = "sample";
const char *const kDurationKey = "duration";
const char *const kUntilKey = "until";
const char *const kOutageKey = "outage";
const char *const kProtocolKey = "protocol";
const char *const kConditionsKey = "conditions";
const char *const kReferencePixelKey = "reference_pixel";
const char *const kReferenceIscKey = "reference_isc";

QString durationRefusal(const QString &field, const QString &text)
{
    return QStringLiteral("\"%1\" takes a duration: a number and a unit, s, m, h or d (90s, 10m, 2.5h, 1d); "
                          "not \"%2\".")
        .arg(field, text);
}

QString volts(double value)
{
    return vantrel::textForm(value) + QStringLiteral(" V");
}

}  // namespace

CampaignPresenter::CampaignPresenter(CampaignView *view, MainPresenter *main, QThreadPool *thread_pool,
                                     QObject *parent)
    : QObject(parent), view(view), main(main), thread_pool(thread_pool), m_clock(new QTimer(this)),
      m_summary_timer(new QTimer(this)), m_table_timer(new QTimer(this))
{
    for (int figure = 0; figure < CampaignTrends::kFigures; ++figure)
        view->figure_box->addItem(CampaignTrends::figureInfo(figure).name);
    view->figure_box->setCurrentIndex(CampaignTrends::kRelativePmax);
    connect(view->start_btn, &QPushButton::clicked, this, &CampaignPresenter::startCampaign);
    connect(view->stop_btn, &QPushButton::clicked, this, &CampaignPresenter::stopCampaign);
    connect(view->open_btn, &QPushButton::clicked, this, &CampaignPresenter::chooseCampaign);
    connect(view->resume_btn, &QPushButton::clicked, this, &CampaignPresenter::chooseResume);
    connect(main->control_view->stop_btn, &QPushButton::clicked, this, &CampaignPresenter::stopFromMainWindow);
    connect(view->report_btn, &QPushButton::clicked, this, &CampaignPresenter::writeReport);
    view->setProtocols(CampaignConditions::protocolNames());
    QStringList titles;
    for (const QString &key : CampaignConditions::keys())
        titles << CampaignConditions::title(key);
    view->setConditionFields(CampaignConditions::keys(), titles);
    // What a protocol puts in a field left empty shows there before the start.
    const auto show_defaults = [view](const QString &name) {
        using Protocol = CampaignConditions::Protocol;
        const QMap<QString, QString> given =
            CampaignConditions::defaults(CampaignConditions::protocolFrom(name).value_or(Protocol::None));
        const QStringList keys = CampaignConditions::keys();
        for (int k = 0; k < keys.size() && k < view->condition_edits.size(); ++k)
            view->condition_edits.at(k)->setPlaceholderText(given.value(keys.at(k), CampaignConditions::kNotRecorded));
    };
    connect(view->protocol_box, &QComboBox::currentTextChanged, this, show_defaults);
    connect(view->reset_btn, &QPushButton::clicked, view->trend_plot, &CampaignTrendPlot::resetView);
    connect(view->figure_box, qOverload<int>(&QComboBox::currentIndexChanged), this, &CampaignPresenter::showFigure);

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
    // The rows of a round's sweeps update the table once per pass.
    m_table_timer->setSingleShot(true);
    m_table_timer->setInterval(0);
    connect(m_table_timer, &QTimer::timeout, this, &CampaignPresenter::updateTable);
    const QList<QWidget *> panels{main->system_view, main->settings_view, main->secondary_view, main->device_view,
                                  main->save_view};
    for (QWidget *panel : panels) {
        const auto later = [this] { m_summary_timer->start(); };
        for (QLineEdit *edit : panel->findChildren<QLineEdit *>())
            connect(edit, &QLineEdit::textChanged, this, later);
        for (QComboBox *box : panel->findChildren<QComboBox *>())
            connect(box, &QComboBox::currentTextChanged, this, later);
        for (QAbstractButton *button : panel->findChildren<QAbstractButton *>())
            connect(button, &QAbstractButton::toggled, this, later);
    }
    readFieldsConfig();
    showFigure();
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
        view->setSummary(summaryText(main->collectSettings()));
}

QString CampaignPresenter::summaryText(const SettingsRecord &record)
{
    const SettingsSection system = record.section(QStringLiteral("SYSTEM"));
    const SettingsSection measurement = record.section(QStringLiteral("MEASUREMENT"));
    const SettingsSection secondary = record.section(QStringLiteral("SECONDARY"));
    const SettingsSection device = record.section(QStringLiteral("DEVICE"));
    const SettingsSection saving = record.section(QStringLiteral("SAVING"));
    QStringList lines;
    const QString address = system.toText(QStringLiteral("address"));
    lines << QStringLiteral("Instrument: %1").arg(address.isEmpty() ? QStringLiteral("none found") : address);
    QString sweep = QStringLiteral("Sweep: %1 to %2 in steps of %3")
                        .arg(volts(measurement.toDouble(QStringLiteral("start_v"))),
                             volts(measurement.toDouble(QStringLiteral("end_v"))),
                             volts(measurement.toDouble(QStringLiteral("inc_v"))));
    if (measurement.toInt(QStringLiteral("hysteresis")) != 0)
        sweep += QStringLiteral(", and back");
    lines << sweep;
    if (secondary.toBool(QStringLiteral("secondary_smu")))
        lines << QStringLiteral("Second channel: %1%2")
                     .arg(volts(secondary.toDouble(QStringLiteral("second_v"))),
                          secondary.toBool(QStringLiteral("second_i")) ? QStringLiteral(", current measured")
                                                                        : QString());
    else
        lines << QStringLiteral("Second channel: off");
    QStringList pixels;
    for (int pixel : device.toIntList(QStringLiteral("pixel_list")))
        pixels << QString::number(pixel);
    lines << QStringLiteral("Pixels: %1 (%2)")
                 .arg(pixels.isEmpty() ? QStringLiteral("none") : pixels.join(QStringLiteral(", ")),
                      device.toInt(QStringLiteral("switching")) == 1 ? QStringLiteral("switched by hand")
                                                                     : QStringLiteral("switch board"));
    lines << QStringLiteral("Folder: %1").arg(QDir::toNativeSeparators(saving.toText(QStringLiteral("save_directory"))));
    lines << QStringLiteral("Label: %1").arg(saving.toText(QStringLiteral("device_name")));
    return lines.join(QLatin1Char('\n'));
}

// ---- Fields and the settings store ----------------------------------------------

std::optional<CampaignSettings> CampaignPresenter::readFields(QString *problem) const
{
    const CampaignView::Fields fields = view->fields();
    CampaignSettings settings;
    // An empty field takes the default its placeholder shows.
    const auto duration = [&](const QString &name, const QString &text, double &into) {
        if (text.isEmpty())
            return true;
        const std::optional<double> seconds = TimeText::parseDuration(text);
        if (!seconds) {
            *problem = durationRefusal(name, text);
            return false;
        }
        into = *seconds;
        return true;
    };
    if (!duration(QStringLiteral("Sweep every"), fields.every, settings.every)
        || !duration(QStringLiteral("Dwell per pixel"), fields.dwell, settings.dwell)
        || !duration(QStringLiteral("Sample every"), fields.sample, settings.sample)
        || !duration(QStringLiteral("Outage limit"), fields.outage, settings.outage))
        return std::nullopt;
    if (!fields.duration.isEmpty()) {
        double seconds = 0.0;
        if (!duration(QStringLiteral("Duration"), fields.duration, seconds))
            return std::nullopt;
        settings.duration = seconds;
    }
    if (!fields.until.isEmpty()) {
        const std::optional<double> fraction = SettingsText::readDecimal(fields.until);
        if (!fraction) {
            *problem = QStringLiteral("\"Stop below\" takes a fraction of the first Pmax such as 0.8; not \"%1\".")
                           .arg(fields.until);
            return std::nullopt;
        }
        settings.until = *fraction;
    }
    if (fields.hold == QLatin1String("voc")) {
        settings.hold = CampaignSettings::Hold::OpenCircuit;
    } else if (fields.hold == QLatin1String("voltage")) {
        settings.hold = CampaignSettings::Hold::Voltage;
        settings.hold_voltage = fields.hold_voltage;
    }
    CampaignConditionsRequest request;
    request.protocol = fields.protocol;
    request.conditions = fields.conditions;
    request.reference_pixel = fields.reference_pixel;
    request.reference_isc = fields.reference_isc;
    *problem = request.applyTo(settings);
    if (!problem->isEmpty())
        return std::nullopt;
    return settings;
}

void CampaignPresenter::writeFieldsConfig() const
{
    const CampaignView::Fields fields = view->fields();
    QSettings settings;
    settings.beginGroup(QLatin1String(kSettingsGroup));
    settings.setValue(QLatin1String(kEveryKey), fields.every);
    settings.setValue(QLatin1String(kHoldKey), fields.hold);
    settings.setValue(QLatin1String(kHoldVoltageKey), fields.hold_voltage);
    settings.setValue(QLatin1String(kDwellKey), fields.dwell);
    settings.setValue(QLatin1String(kSampleKey), fields.sample);
    settings.setValue(QLatin1String(kDurationKey), fields.duration);
    settings.setValue(QLatin1String(kUntilKey), fields.until);
    settings.setValue(QLatin1String(kOutageKey), fields.outage);
    settings.setValue(QLatin1String(kProtocolKey), fields.protocol);
    settings.setValue(QLatin1String(kConditionsKey), fields.conditions);
    settings.setValue(QLatin1String(kReferencePixelKey), fields.reference_pixel);
    settings.setValue(QLatin1String(kReferenceIscKey), fields.reference_isc);
    settings.endGroup();
}

void CampaignPresenter::readFieldsConfig()
{
    const CampaignSettings defaults;
    QSettings settings;
    settings.beginGroup(QLatin1String(kSettingsGroup));
    CampaignView::Fields fields;
    fields.every = settings.value(QLatin1String(kEveryKey), TimeText::durationText(defaults.every)).toString();
    fields.hold = settings.value(QLatin1String(kHoldKey), QStringLiteral("mpp")).toString();
    fields.hold_voltage = settings.value(QLatin1String(kHoldVoltageKey), 0.0).toDouble();
    fields.dwell = settings.value(QLatin1String(kDwellKey), TimeText::durationText(defaults.dwell)).toString();
    fields.sample = settings.value(QLatin1String(kSampleKey), TimeText::durationText(defaults.sample)).toString();
    fields.duration = settings.value(QLatin1String(kDurationKey)).toString();
    fields.until = settings.value(QLatin1String(kUntilKey)).toString();
    fields.outage = settings.value(QLatin1String(kOutageKey), TimeText::durationText(defaults.outage)).toString();
    fields.protocol = settings.value(QLatin1String(kProtocolKey)).toString();
    fields.conditions = settings.value(QLatin1String(kConditionsKey)).toStringList();
    fields.reference_pixel = settings.value(QLatin1String(kReferencePixelKey)).toString();
    fields.reference_isc = settings.value(QLatin1String(kReferenceIscKey)).toString();
    settings.endGroup();
    view->setFields(fields);
}

QString CampaignPresenter::unfinishedFolder()
{
    QSettings settings;
    settings.beginGroup(QLatin1String(kSettingsGroup));
    return settings.value(QLatin1String(kUnfinishedKey)).toString();
}

void CampaignPresenter::setUnfinished(const QString &folder)
{
    QSettings settings;
    settings.beginGroup(QLatin1String(kSettingsGroup));
    if (folder.isEmpty())
        settings.remove(QLatin1String(kUnfinishedKey));
    else
        settings.setValue(QLatin1String(kUnfinishedKey), folder);
    settings.endGroup();
    settings.sync();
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
    if (record.section(QStringLiteral("SYSTEM")).toText(QStringLiteral("address")).isEmpty()) {
        refuse(QStringLiteral("No source measure unit: search for one first."));
        return false;
    }
    const SettingsSection saving = record.section(QStringLiteral("SAVING"));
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
        setUnfinished(QString());
        // A campaign that ended without its switch-off may have left an
        // output driving a cell.
        const QString switched = switchOffLeftOver(folder);
        showMessage(switched, false);
        QMessageBox told(QMessageBox::Information, QStringLiteral("Campaign Not Resumed"),
                         QStringLiteral("%1\n\nThe campaign can be resumed later with \"Resume Campaign…\" in the "
                                        "Stability Campaign window.")
                             .arg(switched),
                         QMessageBox::Ok, main->view);
        told.exec();
        return;
    }
    showWindow();
    resumeCampaign(folder);
}

QString CampaignPresenter::switchOffLeftOver(const QString &folder)
{
    const CampaignFiles::Stored stored = CampaignFiles::load(folder);
    const QString address = stored.record.section(QStringLiteral("SYSTEM")).toText(QStringLiteral("address"));
    if (!stored.problem.isEmpty() || address.isEmpty())
        return QStringLiteral("The campaign's instrument is not known, so its outputs were not switched off: "
                              "check it.");
    // Another program may be measuring with it now: that one is left alone.
    const InstrumentLock lock(address);
    if (!lock.held())
        return QStringLiteral("The outputs of %1 were not switched off: %2").arg(address, lock.error());
    IVMeasurement engine;
    engine.setCallerLock(address);
    QString failure;
    try {
        engine.updateSettings(stored.record);
        if (engine.trySwitchOff(&failure))
            return QStringLiteral("The outputs of %1 were switched off.").arg(address);
    } catch (const std::exception &e) {
        failure = QString::fromUtf8(e.what());
    }
    return QStringLiteral("The outputs of %1 could not be switched off (%2): check the instrument.")
        .arg(address, failure);
}

void CampaignPresenter::chooseResume()
{
    if (m_running)
        return;
    QString start = unfinishedFolder();
    if (start.isEmpty())
        start = main->collectSettings().section(QStringLiteral("SAVING")).toText(QStringLiteral("save_directory"));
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
                    QMessageBox::Yes | QMessageBox::No, main->view);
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
    const CampaignFiles::Stored stored = CampaignFiles::load(folder);
    if (!stored.problem.isEmpty()) {
        refuse(stored.problem);
        showMessage(QStringLiteral("The campaign cannot be resumed: %1").arg(stored.problem), true);
        setUnfinished(QString());
        return false;
    }
    // As mireth-cli resumes it: the settings it was started with, in the
    // folder where it is now.
    SettingsRecord record = stored.record;
    SettingsSection saving = record.section(QStringLiteral("SAVING"));
    saving.set(QStringLiteral("save_directory"), folder);
    saving.set(QStringLiteral("device_name"), stored.label);
    record.setSection(QStringLiteral("SAVING"), saving);
    if (record.section(QStringLiteral("SYSTEM")).toText(QStringLiteral("address")).isEmpty()) {
        const QString problem = QStringLiteral("The campaign in %1 names no instrument.").arg(folder);
        refuse(problem);
        showMessage(problem, true);
        return false;
    }
    return run(record, stored.analysis, stored.settings, stored.started);
}

bool CampaignPresenter::run(const SettingsRecord &record, const SettingsSection &analysis,
                            const CampaignSettings &settings, const std::optional<QDateTime> &resume_from)
{
    auto campaign = std::make_shared<Campaign>(*main->model, record, analysis, settings);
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
    m_label = campaign->label();
    m_pixel_area = FiguresOfMerit::conditionsFrom(analysis).pixel_area;
    m_table_round = 0;
    m_round_lines.clear();
    m_sweeping = false;
    setUnfinished(campaign->folder());
    m_shown_folder = campaign->folder();
    view->report_btn->setEnabled(false);
    if (resume_from) {
        showTrends(campaign->folder(), campaign->label(), record, settings);
        reloadTracking(campaign->folder(), campaign->label());
        // Nothing was measured from the last point to now.
        const double now = resume_from->secsTo(QDateTime::currentDateTime());
        if (m_trends.rounds() > 0 && now > m_trends.lastTime())
            view->trend_plot->addGap(m_trends.lastTime() / kSecondsPerHour, now / kSecondsPerHour);
    } else {
        resetDisplay(record, settings);
    }
    view->setSummary(summaryText(record));
    view->setRunning(true);
    view->setStatus(QStringLiteral("Starting the campaign"));
    emit started_signal();
    main->control_view->setCampaignRunning(true);
    main->view->setCampaignStatus(QStringLiteral("Stability campaign \"%1\": starting").arg(m_label));
    const SettingsSection secondary = record.section(QStringLiteral("SECONDARY"));
    main->plot_presenter->resetPlot(m_pixels, secondary.toBool(QStringLiteral("second_i")));
    // After a resume the latest round stands in the table until a new one begins.
    if (m_table_round > 0)
        showRoundInMainWindow();

    auto inbox = std::make_shared<Inbox>();
    m_inbox = inbox;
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
                self->main->plot_presenter->resetPlot(
                    self->m_pixels,
                    self->m_record.section(QStringLiteral("SECONDARY")).toBool(QStringLiteral("second_i")));
                self->main->plot_view->getGraph()->setLive(true);
                self->m_table_round = round;
                self->m_round_lines.clear();
                self->showRoundInMainWindow();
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
    callbacks.trend_callback = [post, self](const CampaignTrendRow &row) {
        post([self, row] { self->addRow(row); });
    };
    callbacks.tracking_callback = [post, self, inbox](const CampaignReading &reading) {
        bool first = false;
        {
            std::lock_guard<std::mutex> lock(inbox->mutex);
            inbox->readings.append(reading);
            first = !std::exchange(inbox->posted, true);
        }
        if (first)
            post([self] { self->drainReadings(); });
    };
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
    // A stop asked for by an earlier run or campaign must not end this one.
    main->model->clearStop();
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

QString CampaignPresenter::runAddress() const
{
    return m_running ? m_record.section(QStringLiteral("SYSTEM")).toText(QStringLiteral("address")) : QString();
}

void CampaignPresenter::campaignEnded()
{
    if (!m_running)
        return;
    m_running = false;
    m_clock->stop();
    drainReadings();
    m_trends.flush();
    updateTable();
    main->plot_presenter->flushActivePlot();
    main->control_view->setCampaignRunning(false);
    main->view->setCampaignStatus(QString());
    const CampaignStatus status = m_campaign->status();
    view->setStatus(QStringLiteral("Campaign ended after %1, elapsed %2.")
                        .arg(status.round == 1 ? QStringLiteral("1 round")
                                               : QStringLiteral("%1 rounds").arg(status.round),
                             TimeText::clockText(status.elapsed)));
    view->setRunning(false);
    view->report_btn->setEnabled(!m_shown_folder.isEmpty());
    setUnfinished(QString());
    refreshSummary();
    // As mireth-cli does: a campaign that made something ends with its report.
    if (status.round > 0)
        writeReport();
    emit finished_signal();
}

// ---- Showing a campaign ------------------------------------------------------------

void CampaignPresenter::chooseCampaign()
{
    QString start = main->collectSettings().section(QStringLiteral("SAVING")).toText(QStringLiteral("save_directory"));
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
    m_pixel_area = FiguresOfMerit::conditionsFrom(stored.analysis).pixel_area;
    showTrends(folder, stored.label, stored.record, stored.settings);
    view->setSummary(summaryText(stored.record));
    view->setStatus(QStringLiteral("Campaign \"%1\" in %2: %3, the latest %4 after its start. Not measuring.")
                        .arg(stored.label, QDir::toNativeSeparators(folder),
                             m_trends.rounds() == 1 ? QStringLiteral("1 round")
                                                    : QStringLiteral("%1 rounds").arg(m_trends.rounds()),
                             TimeText::clockText(m_trends.lastTime())));
    return true;
}

bool CampaignPresenter::writeReport()
{
    if (m_shown_folder.isEmpty() || m_running)
        return false;
    const QString failure = CampaignReport::write(m_shown_folder);
    if (!failure.isEmpty()) {
        refuse(QStringLiteral("The report cannot be made: %1").arg(failure));
        return false;
    }
    const CampaignFiles::Stored stored = CampaignFiles::load(m_shown_folder);
    view->setStatus(view->status() + QStringLiteral(" Report written to %1.")
                                         .arg(QDir::toNativeSeparators(
                                             CampaignReport::defaultPath(m_shown_folder, stored.label))));
    return true;
}

void CampaignPresenter::resetDisplay(const SettingsRecord &record, const CampaignSettings &settings)
{
    m_pixels = record.section(QStringLiteral("DEVICE")).toIntList(QStringLiteral("pixel_list"));
    m_settings = settings;
    m_trends.clear(settings.reference_pixel);
    view->tracking_plot->clearReadings();
    view->trend_plot->clearGaps();
    showFigure();
    view->trend_plot->resetView();
    updateTable();
}

void CampaignPresenter::showTrends(const QString &folder, const QString &label, const SettingsRecord &record,
                                   const CampaignSettings &settings)
{
    m_shown_folder = folder;
    view->report_btn->setEnabled(!m_running);
    m_pixels = record.section(QStringLiteral("DEVICE")).toIntList(QStringLiteral("pixel_list"));
    m_settings = settings;
    m_trends.clear(settings.reference_pixel);
    view->tracking_plot->clearReadings();
    view->trend_plot->clearGaps();
    m_table_round = 0;
    m_round_lines.clear();
    const CampaignFiles::TrendsRead read =
        CampaignFiles::readTrends(folder, label, [this](QVector<CampaignTrendRow> &rows) {
            for (const CampaignTrendRow &row : std::as_const(rows)) {
                if (row.round > m_table_round) {
                    m_table_round = row.round;
                    m_round_lines.clear();
                }
                if (row.round == m_table_round)
                    m_round_lines << ResultsTableView::Line{row.pixel, row.sweep, row.figures};
            }
            m_trends.addSweep(rows);
        });
    if (!read.error.isEmpty())
        refuse(read.error);
    showFigure();
    view->trend_plot->resetView();
    updateTable();
}

void CampaignPresenter::reloadTracking(const QString &folder, const QString &label)
{
    // The end of each file only: a file of weeks holds millions of lines.
    constexpr qint64 kTailBytes = 512 * 1024;
    const double window = CampaignTrackingPlot::kWindowSeconds;
    struct Reading
    {
        int pixel;
        double time;
        double power;
    };
    QVector<Reading> readings;
    double latest = 0.0;
    for (int pixel : std::as_const(m_pixels)) {
        const QFileInfo info(QDir(folder).filePath(CampaignFiles::trackingFileName(label, pixel)));
        if (!info.isFile())
            continue;  // a link to a device or a pipe is no tracking file
        QFile file(info.filePath());
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const qint64 start = std::max<qint64>(0, file.size() - kTailBytes);
        file.seek(start);
        QList<QByteArray> lines = file.read(kTailBytes).split('\n');
        if (start > 0 && !lines.isEmpty())
            lines.removeFirst();  // begun mid-line
        for (const QByteArray &line : std::as_const(lines)) {
            const QList<QByteArray> fields = line.trimmed().split(',');
            if (fields.size() < 4)
                continue;
            bool time_ok = false, power_ok = false;
            const double time = fields[0].toDouble(&time_ok);
            const double power = fields[3].toDouble(&power_ok);
            if (!time_ok || !power_ok || !std::isfinite(time) || !std::isfinite(power))
                continue;  // the heading, a torn line
            readings << Reading{pixel, time, power};
            latest = std::max(latest, time);
        }
    }
    std::sort(readings.begin(), readings.end(),
              [](const Reading &a, const Reading &b) { return a.time < b.time; });
    for (const Reading &reading : std::as_const(readings)) {
        if (reading.time >= latest - window)
            view->tracking_plot->addReading(reading.pixel, reading.time, reading.power, pixelColour(reading.pixel));
    }
}

void CampaignPresenter::addRow(const CampaignTrendRow &row)
{
    if (m_running && row.round >= m_table_round) {
        if (row.round != m_table_round) {
            m_table_round = row.round;
            m_round_lines.clear();
        }
        m_round_lines << ResultsTableView::Line{row.pixel, row.sweep, row.figures};
        showRoundInMainWindow();
    }
    const int curve = m_trends.add(row);
    CampaignTrendPlot *plot = view->trend_plot;
    if (curve >= plot->curveCount()) {
        showFigure();
    } else {
        const CampaignTrends::Curve &c = m_trends.curves().at(curve);
        plot->addPoint(curve, c.hours.last(), c.values[view->figure_box->currentIndex()].last());
    }
    m_table_timer->start();
}

void CampaignPresenter::drainReadings()
{
    if (!m_inbox)
        return;
    QVector<CampaignReading> readings;
    {
        std::lock_guard<std::mutex> lock(m_inbox->mutex);
        readings.swap(m_inbox->readings);
        m_inbox->posted = false;
    }
    for (const CampaignReading &reading : std::as_const(readings))
        view->tracking_plot->addReading(reading.pixel, reading.time, reading.power, pixelColour(reading.pixel));
}

void CampaignPresenter::showRoundInMainWindow()
{
    main->analysis_presenter->showCampaignRound(m_label, m_table_round, m_round_lines);
}

void CampaignPresenter::updateStatus(const CampaignStatus &status)
{
    if (!m_running)
        return;
    main->view->setCampaignStatus(QStringLiteral("Stability campaign \"%1\": %2").arg(m_label, status.text()));
    // The round's curves are complete: they are fitted closely, as after a run.
    const bool sweeping = status.activity == CampaignStatus::Activity::Sweeping;
    if (m_sweeping && !sweeping) {
        main->plot_presenter->flushActivePlot();
        main->plot_view->getGraph()->setLive(false);
    }
    m_sweeping = sweeping;
    std::optional<double> done;
    if (m_settings.duration && *m_settings.duration > 0.0)
        done = status.elapsed / *m_settings.duration;
    view->setStatus(status.text(), done);
}

void CampaignPresenter::showFigure()
{
    const int figure = std::max(0, view->figure_box->currentIndex());
    const CampaignTrends::FigureInfo info = CampaignTrends::figureInfo(figure);
    CampaignTrendPlot *plot = view->trend_plot;
    plot->clearCurves();
    QSet<int> named;
    for (const CampaignTrends::Curve &curve : m_trends.curves()) {
        const QString name = named.contains(curve.pixel) ? QString() : QStringLiteral("Pixel %1").arg(curve.pixel);
        named.insert(curve.pixel);
        const int added = plot->addCurve(pixelColour(curve.pixel),
                                         curve.sweep == FiguresOfMerit::Sweep::Reverse, name);
        plot->setCurveData(added, curve.hours, curve.values[figure]);
    }
    plot->setValueTitle(info.title, info.unit, info.prefixed);
    // A figure worked out from the area shows nothing without one: say so.
    const bool needs_area = figure == CampaignTrends::kEfficiency || figure == CampaignTrends::kJsc;
    plot->setNotice(needs_area && !(m_pixel_area > 0.0)
                        ? QStringLiteral("No pixel area was set for this campaign: %1 needs one.").arg(info.name)
                        : QString());
    if (figure == CampaignTrends::kRelativePmax && m_settings.until)
        plot->setStopLine(*m_settings.until * kPercent,
                          QStringLiteral("Stop below %1 %").arg(*m_settings.until * kPercent));
    else
        plot->setStopLine(std::nullopt);
    plot->resetView();
}

void CampaignPresenter::updateTable()
{
    const CampaignLifetime lifetime = m_trends.lifetime();
    const QMap<int, CampaignTrendRow> latest = m_trends.latest();
    IntList pixels = m_pixels;
    for (int pixel : lifetime.pixels()) {
        if (!pixels.contains(pixel))
            pixels << pixel;
    }
    const auto hours = [](const std::optional<double> &seconds) {
        return seconds ? std::optional<double>(*seconds / kSecondsPerHour) : std::nullopt;
    };
    QVector<CampaignLifetimeTable::Line> lines;
    for (int pixel : std::as_const(pixels)) {
        if (pixel == m_settings.reference_pixel)
            continue;  // the light's measure, no device under test
        CampaignLifetimeTable::Line line;
        line.pixel = pixel;
        line.colour = pixelColour(pixel);
        if (lifetime.contains(pixel)) {
            const CampaignLifetime::Pixel p = lifetime.pixel(pixel);
            line.first_pmax = p.first_pmax;
            line.latest_pmax = p.latest_pmax;
            line.ratio = p.ratio();
            line.t95 = hours(p.t95);
            line.t80 = hours(p.t80);
            line.ts95 = hours(p.ts95);
            line.ts80 = hours(p.ts80);
            line.retained = p.retained;
            if (p.duty) {
                line.hours_at_mpp = (*p.duty)[CampaignDuty::kMaximumPower] / kSecondsPerHour;
                line.hours_open = (*p.duty)[CampaignDuty::kOpen] / kSecondsPerHour;
            }
        }
        if (latest.contains(pixel)) {
            const FiguresOfMerit &figures = latest.value(pixel).figures;
            line.voc = figures.voc;
            line.jsc = figures.jsc;
            line.isc = figures.isc;
            line.fill_factor = figures.fill_factor;
        }
        lines << line;
    }
    view->lifetime_table->setLines(lines);
}

// ---- Messages ----------------------------------------------------------------------

void CampaignPresenter::showMessage(const QString &text, bool error)
{
    if (error)
        main->view->setError(text.toHtmlEscaped());
    else
        main->view->setMessage(text.toHtmlEscaped());
}

QColor CampaignPresenter::pixelColour(int pixel) const
{
    // As the main plot colours the run's pixels.
    return PlotPresenter::curveColour(std::max(0, m_pixels.indexOf(pixel)), std::max<int>(m_pixels.size(), 1));
}
