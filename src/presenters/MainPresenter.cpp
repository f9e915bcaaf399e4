#include "presenters/MainPresenter.h"

#include "models/IVMeasurement.h"
#include "presenters/AnalysisPresenter.h"
#include "presenters/PlotPresenter.h"
#include "presenters/RunRecorder.h"
#include "util/DataSaver.h"
#include "util/FileDialogs.h"
#include "util/FileFunctions.h"
#include "util/FilePathCheck.h"
#include "util/HandlerCall.h"
#include "util/KestovaWidgets.h"
#include "util/RunJournal.h"
#include "util/ThreadWorker.h"
#include "views/ControlView.h"
#include "views/DeviceView.h"
#include "views/MainView.h"
#include "views/PlotView.h"
#include "views/SaveView.h"
#include "views/SecondaryView.h"
#include "views/SettingsView.h"
#include "views/SystemView.h"

#include <QAction>
#include <QComboBox>
#include <QDir>
#include <QMessageBox>
#include <QRadioButton>
#include <QThreadPool>

namespace {

// "1 pixel", "3 pixels"
QString counted(int n, const QString &one, const QString &many)
{
    return QString::number(n) + QLatin1Char(' ') + (n == 1 ? one : many);
}

}  // namespace

MainPresenter::MainPresenter(MainView *view, IVMeasurement *model, QThreadPool *thread_pool, QObject *parent)
    : QObject(parent),
      view(view),
      model(model),
      thread_pool(thread_pool),
      control_view(view->control_widget),
      system_view(view->system_widget),
      settings_view(view->settings_widget),
      device_view(view->device_widget),
      secondary_view(view->secondary_widget),
      save_view(view->save_widget),
      plot_view(view->plot_widget),
      plot_presenter(new PlotPresenter(view->plot_widget, this)),
      analysis_presenter(new AnalysisPresenter(view, this)),
      run_recorder(new RunRecorder(this))
{
    connectSignals();
    findSettingsProfiles(default_profile);
    result = ResultRecord();
    // The search this load asks for reaches nobody yet: the main window
    // connects to this presenter once it is built, then searches itself.
    // Run as picking the profile would run it: a failure abandons the load,
    // not the window.
    HandlerCall::run([this] { loadSettings(default_profile); });
}

void MainPresenter::connectSignals()
{
    connect(control_view->start_btn, &QPushButton::clicked, this, &MainPresenter::startMeasurement);
    connect(control_view->stop_btn, &QPushButton::clicked, this, &MainPresenter::abortClicked);
    connect(control_view->save_settings_btn, &QPushButton::clicked, this, &MainPresenter::getProfileName);
    connect(control_view->profile_box, &QComboBox::textActivated, this, &MainPresenter::loadSettings);
    connect(control_view->delete_btn, &QPushButton::clicked, this, &MainPresenter::deleteProfile);
    connect(system_view->refresh_btn, &QPushButton::clicked, this, &MainPresenter::getDeviceAddresses);
    connect(system_view->address_box, &QComboBox::currentTextChanged, this, &MainPresenter::getRiserID);
    connect(secondary_view->smu_2_on, &QRadioButton::toggled, secondary_view, &SecondaryView::enableSecondary);
    connect(secondary_view->measure_2_on, &QRadioButton::toggled, secondary_view, &SecondaryView::enableAdvanced);
    connect(device_view, &DeviceView::switch_signal, this, &MainPresenter::switchingChanged);
    connect(save_view->directory_line->open, &QAction::triggered, this, &MainPresenter::updateDirectory);
    connect(save_view->save_data_btn, &QPushButton::clicked, this, &MainPresenter::saveData);
    connect(view->pixel_switch_dialog, &QMessageBox::finished, this, &MainPresenter::nextPixelClicked);
    connect(run_recorder, &RunRecorder::error_signal, this, &MainPresenter::showError);
    connect(run_recorder, &RunRecorder::notice_signal, this, &MainPresenter::showMessage);
}

SettingsRecord MainPresenter::collectSettings() const
{
    SettingsRecord record;
    record.setSection(QStringLiteral("SYSTEM"), system_view->getSettings());
    record.setSection(QStringLiteral("MEASUREMENT"), settings_view->getSettings());
    record.setSection(QStringLiteral("SECONDARY"), secondary_view->getSettings());
    record.setSection(QStringLiteral("DEVICE"), device_view->getSettings());
    record.setSection(QStringLiteral("SAVING"), save_view->getSettings());
    return record;
}

// ---- Instruments -------------------------------------------------------------

void MainPresenter::setDeviceAddresses(const QStringList &addresses, const QStringList &failed_ports)
{
    if (!failed_ports.isEmpty()) {
        QStringList quoted;
        for (const QString &port : failed_ports)
            quoted << QLatin1Char('\'') + port + QLatin1Char('\'');
        showError(QStringLiteral("Error communicating with: [") + quoted.join(QStringLiteral(", "))
                  + QLatin1Char(']'));
    }
    if (addresses.isEmpty()) {
        control_view->setStartEnabled(false);
        return;
    }
    system_view->setAddresses(addresses, addr_current_text);
    // A search during a run (from the menu) must not offer a second Start.
    if (!m_running)
        control_view->setStartEnabled(true);
}

void MainPresenter::setDeviceAddresses(const FindDevices::FindResult &found)
{
    // Instruments another measurement holds were not asked; without a word
    // the search would look as if it had missed them.
    if (!found.busy.isEmpty())
        showMessage(QStringLiteral("Skipped %1: in use by another measurement.")
                        .arg(found.busy.join(QStringLiteral(", "))));
    setDeviceAddresses(found.addresses(), found.errors);
}

void MainPresenter::getRiserID(const QString &address)
{
    emit riser_signal(address);
}

void MainPresenter::setRiserID(int riser_id)
{
    device_view->setRiserPixels(riser_id);
    run_recorder->riserFound(system_view->address_box->currentText(), riser_id);
}

void MainPresenter::setEnabled(bool enabled)
{
    control_view->setEnabled(enabled);
    system_view->setEnabled(enabled);
    settings_view->setEnabled(enabled);
    device_view->setEnabled(enabled);
    save_view->setEnabled(enabled);
    plot_view->setEnabled(enabled);
    secondary_view->enableUI(enabled);
    if (enabled) {
        addr_current_text = system_view->address_box->currentText();
        getDeviceAddresses();
    }
}

void MainPresenter::setCampaignRunning(bool running)
{
    setEnabled(!running);
    if (running) {
        plot_view->setEnabled(true);
        plot_view->getGraph()->setLive(true);
    } else {
        plot_view->getGraph()->setLive(false);
    }
}

void MainPresenter::switchingChanged(int switch_type)
{
    if (switch_type == 0) {
        secondary_view->smu_2_off->setChecked(true);
        secondary_view->setEnabled(false);
    } else if (switch_type == 1) {
        secondary_view->setEnabled(true);
    }
}

void MainPresenter::getDeviceAddresses()
{
    emit refresh_signal();
}

// ---- The run -------------------------------------------------------------------

void MainPresenter::startMeasurement()
{
    result = ResultRecord();
    discardJournal();
    emit saved_signal();
    emit start_signal();
    setting_dict = collectSettings();

    const SettingsSection saving = setting_dict.section(QStringLiteral("SAVING"));
    if (saving.toInt(QStringLiteral("auto_save")) != 0 && !checkSaveFields(saving))
        return;
    m_running = true;
    run_recorder->runStarted(runAddress());

    const SettingsSection device = setting_dict.section(QStringLiteral("DEVICE"));
    const SettingsSection secondary = setting_dict.section(QStringLiteral("SECONDARY"));
    plot_presenter->resetPlot(device.toIntList(QStringLiteral("pixel_list")),
                              secondary.toBool(QStringLiteral("second_i")));
    saveSettings(default_profile);
    showMessage(QStringLiteral("Starting measurement"));

    auto journal = std::make_shared<RunJournal>(RunJournal::folder(software));
    if (!journal->open(setting_dict)) {
        showError(QStringLiteral("Crash protection is off for this run: the journal cannot be written (%1).")
                      .arg(journal->errorString()));
        journal.reset();
    }
    m_journal = journal;

    IVMeasurement *engine = model;
    const SettingsRecord record = setting_dict;
    MainPresenter *presenter = this;
    auto *worker = new Worker([engine, record, journal, presenter](const WorkerCallbacks &callbacks) {
        const WorkerCallbacks cb = callbacks;
        // The journal is written here, on the worker thread, before a point
        // is queued for the plot; it is closed (all on disk) when the run ends
        // in any way.
        struct Closer
        {
            RunJournal *journal;
            ~Closer()
            {
                if (journal)
                    journal->close();
            }
        } closer{journal.get()};
        int pixel = 0;
        bool failure_told = false;
        const auto next = [&](const QString &pixel_text) {
            if (journal)
                journal->pixelDone();
            pixel = pixel_text.toInt();
            cb.next_callback(pixel_text);
        };
        const auto data = [&](const PointLists &points) {
            if (journal) {
                journal->appendLatest(pixel, points);
                if (journal->failed() && !failure_told) {
                    failure_told = true;
                    // An error, not progress: queued like the run's own lines,
                    // dropped if the presenter is gone.
                    const QString text =
                        QStringLiteral("Crash protection is off from here on: the journal cannot be written (%1).")
                            .arg(journal->errorString());
                    QMetaObject::invokeMethod(
                        presenter, [presenter, text] { presenter->showError(text); }, Qt::QueuedConnection);
                }
            }
            cb.data_callback(QVariant::fromValue(points));
        };
        try {
            const auto [run_result, completed] =
                engine->measureRunner(record, cb.message_callback, data, cb.switch_callback, next);
            return WorkerOutcome{QVariant::fromValue(run_result), completed};
        } catch (const MeasurementFailure &failure) {
            QStringList further;
            if (!failure.switchOffMessage().isEmpty())
                further << QStringLiteral("Outputs could not be switched off: ") + failure.switchOffMessage();
            throw WorkerFailure(failure.message(), QVariant::fromValue(failure.partialResult()), further);
        }
    });

    WorkerSignals *s = worker->getSignals();
    connect(s, &WorkerSignals::message_signal, this, &MainPresenter::showMessage, Qt::QueuedConnection);
    connect(s, &WorkerSignals::error_signal, this, &MainPresenter::showError, Qt::QueuedConnection);
    connect(s, &WorkerSignals::meas_data_signal, this, &MainPresenter::plotData, Qt::QueuedConnection);
    connect(s, &WorkerSignals::switch_signal, this, &MainPresenter::nextPixel, Qt::QueuedConnection);
    connect(s, &WorkerSignals::next_signal, plot_presenter, &PlotPresenter::addCurve, Qt::QueuedConnection);
    connect(s, &WorkerSignals::result_signal, this, &MainPresenter::getResult, Qt::QueuedConnection);
    connect(s, &WorkerSignals::partial_result_signal, this, &MainPresenter::getPartialResult,
            Qt::QueuedConnection);
    connect(s, &WorkerSignals::finished_signal, this, &MainPresenter::measurementFinished,
            Qt::QueuedConnection);
    analysis_presenter->runStarted(record, s);
    // Cleared here, not on the worker: an "Abort" or a close that comes
    // before the worker begins must still stop it.
    model->clearStop();
    thread_pool->start(worker);
}

void MainPresenter::stopMeasurement()
{
    model->setStop();
}

void MainPresenter::abortClicked()
{
    // During a campaign the engine's stop would end the campaign's sweep,
    // which it cannot tell from a failure: the campaign has its own stop.
    if (m_running)
        stopMeasurement();
}

void MainPresenter::getResult(const QVariant &run_result, bool completed)
{
    result = run_result.value<ResultRecord>();
    run_recorder->runEnded(completed ? RunState::Completed : RunState::Stopped);
    const bool auto_save = setting_dict.section(QStringLiteral("SAVING")).toInt(QStringLiteral("auto_save")) != 0;
    if (!(auto_save && completed)) {
        emit unsaved_signal();
        return;
    }
    // A failed automatic save leaves data unsaved, and the title must say so.
    if (!saveResult() && !result.isEmpty())
        emit unsaved_signal();
}

void MainPresenter::getPartialResult(const QVariant &partial)
{
    result = partial.value<ResultRecord>();
    run_recorder->runEnded(RunState::Failed);
    if (!result.isEmpty())
        emit unsaved_signal();
}

void MainPresenter::measurementFinished()
{
    plot_presenter->flushActivePlot();
    m_running = false;
    // Nothing is held (the run failed, or measured nothing): nothing to keep.
    if (result.isEmpty())
        discardJournal();
    emit finish_signal();
    showMessage(QStringLiteral("Measurement finished"));
}

void MainPresenter::plotData(const QVariant &point_lists)
{
    plot_presenter->queueActivePlot(point_lists.value<PointLists>());
}

void MainPresenter::nextPixel(int pixel)
{
    view->showSwitchDialog(pixel);
}

void MainPresenter::nextPixelClicked()
{
    model->setSwitchClicked();
}

QString MainPresenter::runAddress() const
{
    if (!setting_dict.contains(QStringLiteral("SYSTEM")))
        return QString();
    return setting_dict.section(QStringLiteral("SYSTEM")).toText(QStringLiteral("address"));
}

// ---- Journal ---------------------------------------------------------------------

void MainPresenter::recoverJournal()
{
    // Never in place of a run or of data already held.
    if (m_running || !result.isEmpty())
        return;
    const RunJournal::Recovery recovery = RunJournal::recover(RunJournal::folder(software));
    for (const QString &path : recovery.unreadable)
        showError(QStringLiteral("A measurement journal cannot be read and is kept as it is: %1")
                      .arg(QDir::toNativeSeparators(path)));
    for (const QString &path : recovery.set_aside)
        showError(QStringLiteral("A measurement journal holds no point that can be read and is kept as %1")
                      .arg(QDir::toNativeSeparators(path)));
    if (!recovery.journal)
        return;

    const RunJournal::Contents &run = recovery.contents;
    const bool with_secondary = run.settings.section(QStringLiteral("SECONDARY")).toBool(QStringLiteral("second_i"));
    ResultRecord recovered;
    for (const DataSaver::PixelColumns &pixel : run.pixels) {
        PointLists lists(with_secondary);
        const QVector<double> &voltage = pixel.columns.at(0);
        const QVector<double> &primary = pixel.columns.at(1);
        for (int i = 0; i < voltage.size(); ++i)
            lists.append(voltage.at(i), primary.at(i), with_secondary ? pixel.columns.at(2).at(i) : 0.0,
                         pixel.primary_read.value(i, true), pixel.secondary_read.value(i, true));
        recovered.set(pixel.pixel, lists);
    }
    setting_dict = run.settings;
    result = recovered;
    m_journal = recovery.journal;
    run_recorder->runRecovered(run.started);

    plot_presenter->resetPlot(run.settings.section(QStringLiteral("DEVICE")).toIntList(QStringLiteral("pixel_list")),
                              with_secondary);
    for (int pixel : result.pixels()) {
        plot_presenter->addCurve(QString::number(pixel));
        plot_presenter->updateActivePlot(result.value(pixel));
    }
    analysis_presenter->showResult(result, setting_dict);
    emit unsaved_signal();

    QString text = QStringLiteral("Recovered unsaved data of the measurement started %1: %2 of %3.")
                       .arg(run.started.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")),
                            counted(run.points, QStringLiteral("point"), QStringLiteral("points")),
                            counted(result.size(), QStringLiteral("pixel"), QStringLiteral("pixels")));
    if (!run.readInFull()) {
        QStringList why;
        if (run.skipped_lines > 0)
            why << counted(run.skipped_lines, QStringLiteral("line was left out"), QStringLiteral("lines were left out"));
        if (run.oversized)
            why << QStringLiteral("it is longer than its run could have written and was read that far only");
        text += QStringLiteral(" The journal %1 could not be read completely (%2); it is kept.")
                    .arg(QDir::toNativeSeparators(recovery.journal->path()), why.join(QStringLiteral("; ")));
    } else if (run.skipped_lines > 0) {
        text += QStringLiteral(" The journal was damaged: %1 left out.")
                    .arg(counted(run.skipped_lines, QStringLiteral("incomplete line was"),
                                 QStringLiteral("incomplete lines were")));
    }
    if (recovery.remaining > 0)
        text += QStringLiteral(" %1 at later starts.")
                    .arg(counted(recovery.remaining, QStringLiteral("older unsaved measurement remains and is offered"),
                                 QStringLiteral("older unsaved measurements remain and are offered")));
    if (run.skipped_lines > 0 || !run.readInFull())
        showError(text);
    else
        showMessage(text);
}

void MainPresenter::discardJournal()
{
    if (!m_journal)
        return;
    const std::shared_ptr<RunJournal> journal = std::move(m_journal);
    m_journal.reset();
    if (journal->readInPart()) {
        // What could not be read stays with the user, out of later starts' way.
        const QString kept = journal->setAside();
        if (kept.isEmpty())
            showError(QStringLiteral("The measurement journal %1 cannot be moved aside and stays where it is.")
                          .arg(QDir::toNativeSeparators(journal->path())));
        else
            showMessage(QStringLiteral("The measurement journal that could not be read completely is kept as %1")
                            .arg(QDir::toNativeSeparators(kept)));
        return;
    }
    if (!journal->remove())
        showError(QStringLiteral("The measurement journal %1 cannot be deleted.")
                      .arg(QDir::toNativeSeparators(journal->path())));
}

QString MainPresenter::journalPath() const
{
    return m_journal ? m_journal->path() : QString();
}

// ---- Profiles ------------------------------------------------------------------

void MainPresenter::getProfileName()
{
    const auto [name, message] = FileFunctions::getProfileName(view, software);
    if (!message.isEmpty()) {
        showMessage(message);
        return;
    }
    if (name)
        saveSettings(*name);
}

void MainPresenter::saveSettings(const QString &profile_name)
{
    // The analysis inputs live in profiles only, after the five sections; the
    // run's record (and so its settings file) stays as it is.
    SettingsRecord profile = collectSettings();
    profile.setSection(FileFunctions::kAnalysisSection, analysis_presenter->getSettings());
    FileFunctions::writeConfigFile(software, profile_name, profile);
    findSettingsProfiles(profile_name);
}

void MainPresenter::loadSettings(const QString &profile_name)
{
    const FileFunctions::ConfigReadResult read = FileFunctions::readConfigFile(software, profile_name);
    if (read.status == FileFunctions::ConfigReadResult::Status::NotFound) {
        showError(QStringLiteral("Settings profile not found."));
        findSettingsProfiles(default_profile);
    } else if (read.status == FileFunctions::ConfigReadResult::Status::Malformed) {
        showError(QStringLiteral("Error loading settings."));
    } else {
        // DEVICE before SECONDARY: the switching mode decides what the
        // second-channel panel allows.
        const QList<QPair<QString, std::function<bool(const StoredSection &)>>> steps{
            {QStringLiteral("SYSTEM"), [this](const StoredSection &s) { return system_view->setSettings(s); }},
            {QStringLiteral("MEASUREMENT"), [this](const StoredSection &s) { return settings_view->setSettings(s); }},
            {QStringLiteral("DEVICE"), [this](const StoredSection &s) { return device_view->setSettings(s); }},
            {QStringLiteral("SECONDARY"), [this](const StoredSection &s) { return secondary_view->setSettings(s); }},
            {QStringLiteral("SAVING"), [this](const StoredSection &s) { return save_view->setSettings(s); }},
        };
        bool loaded = true;
        for (const auto &step : steps) {
            if (!read.sections.contains(step.first) || !step.second(read.sections.value(step.first))) {
                loaded = false;
                break;
            }
        }
        if (!loaded || !analysis_presenter->setSettings(read.sections))
            showError(QStringLiteral("Error loading settings."));
    }
    getDeviceAddresses();
}

void MainPresenter::deleteProfile()
{
    const QString name = control_view->getProfile();
    switch (FileFunctions::deleteConfigFile(view, software, name)) {
    case FileFunctions::DeleteResult::PermissionDenied:
        showError(QStringLiteral("Error deleting profile."));
        break;
    case FileFunctions::DeleteResult::NotFound:
        showError(QStringLiteral("Settings profile not found."));
        break;
    case FileFunctions::DeleteResult::Deleted:
    case FileFunctions::DeleteResult::Declined:
        break;
    }
    findSettingsProfiles(default_profile);
}

void MainPresenter::findSettingsProfiles(const QString &profile_name)
{
    QStringList names = FileFunctions::getConfigList(software);
    // Writing "Last Used" refreshes the box through here again; once is enough,
    // also when the folder cannot be written and the list stays empty.
    if (names.isEmpty() && !m_creating_default) {
        m_creating_default = true;
        saveSettings(default_profile);
        m_creating_default = false;
        names = FileFunctions::getConfigList(software);
    }
    QStringList ordered;
    if (names.contains(default_profile))
        ordered << default_profile;
    for (const QString &name : names) {
        if (name != default_profile)
            ordered << name;
    }
    control_view->setProfileBox(ordered, profile_name);
}

void MainPresenter::findSettingsProfiles()
{
    findSettingsProfiles(default_profile);
}

// ---- Data saving -----------------------------------------------------------------

bool MainPresenter::updateDirectory()
{
    QString start = save_view->getDirectory();
    if (start.isEmpty())
        start = QDir::homePath();
    const QString chosen = FileFunctions::directoryFromDialog(view, start);
    if (chosen.isEmpty())
        return false;
    save_view->setDirectory(chosen);
    return true;
}

bool MainPresenter::checkSaveFields(const SettingsSection &saving)
{
    QString refusal = DataSaver::checkSaveFields(saving);
    // A control character cannot be seen in the field; refused before a run
    // whose data could not be saved under that name.
    for (const QString &key : {QStringLiteral("save_directory"), QStringLiteral("device_name")}) {
        if (refusal.isEmpty())
            refusal = FilePathCheck::nameTextProblem(saving.toText(key));
    }
    if (refusal.isEmpty())
        return true;
    showError(refusal);
    emit finish_signal();
    return false;
}

void MainPresenter::saveData()
{
    saveResult();
}

bool MainPresenter::saveResult()
{
    if (result.isEmpty()) {
        showError(QStringLiteral("No data to save"));
        return false;
    }
    const SettingsSection saving = collectSettings().section(QStringLiteral("SAVING"));
    if (!checkSaveFields(saving))
        return false;

    const DataSaver::Report report = DataSaver::saveData(DataSaver::resultColumns(result), setting_dict, saving,
                                                                analysis_presenter->getSettings());
    if (report.saved)
        run_recorder->recordSaved(result, setting_dict, saving, analysis_presenter->getSettings(), report.written_files);
    for (const DataSaver::Message &message : report.messages) {
        if (message.error) {
            showError(message.text);
        } else {
            // Only the closing "Data saved to" line is information.
            if (report.saved) {
                discardJournal();
                emit saved_signal();
            }
            showMessage(message.text);
        }
    }
    return report.saved;
}

bool MainPresenter::saveMeasurementSettings(const SettingsRecord &panels)
{
    if (setting_dict.sections().isEmpty())
        return false;  // no run yet: nothing to describe
    const SettingsSection saving = panels.section(QStringLiteral("SAVING"));
    DataSaver::Report report;
    const bool written = DataSaver::saveMeasurementSettings(setting_dict, saving.toText(QStringLiteral("save_directory")),
                                                            saving.toText(QStringLiteral("device_name")), report);
    for (const DataSaver::Message &message : report.messages)
        showError(message.text);
    return written;
}

// ---- Messages --------------------------------------------------------------------

void MainPresenter::showMessage(const QString &text)
{
    view->setMessage(text.toHtmlEscaped());
}

void MainPresenter::showError(const QString &text)
{
    view->setError(text.toHtmlEscaped());
}
