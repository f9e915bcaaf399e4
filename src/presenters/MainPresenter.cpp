/*
 * Runs one measurement at a time between the panels and a worker on the thread pool, and holds
 * what came of it until it is saved or replaced. A start snapshots the panels into setting_dict,
 * opens a journal and queues the worker; the worker's signals come back queued, so plotting,
 * results and messages are handled in this object's own thread. The members result, setting_dict
 * and m_journal describe the same run and change together, whether a run or a recovered journal
 * filled them. A run's result has to be stored before measurementFinished, which drops the journal
 * when result is empty. Profiles and saving read the same panels, and a save lets the journal go
 * only once the data is written.
 */
#include "presenters/MainPresenter.h"

#include "models/IVMeasurement.h"
#include "models/JournalRecovery.h"
#include "models/MeasurementRun.h"
#include "presenters/AnalysisPresenter.h"
#include "presenters/PlotPresenter.h"
#include "presenters/ProfilesPresenter.h"
#include "presenters/RunRecorder.h"
#include "presenters/RunWorker.h"
#include "util/DataSaver.h"
#include "util/FileDialogs.h"
#include "util/FileFunctions.h"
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
      run_recorder(new RunRecorder(this)),
      profiles(new ProfilesPresenter(
          view->control_widget, view, software, default_profile,
          {[this] { return profile(); }, [this](const StoredProfile &p) { return applyProfile(p); }}, this))
{
    // Connected before the profile is loaded, so that messages and errors the load emits already
    // reach showMessage and showError.
    connectSignals();
    profiles->findSettingsProfiles(default_profile);
    // The search this load asks for reaches nobody yet: the main window
    // connects to this presenter once it is built, then searches itself.
    // Run as picking the profile would run it: a failure abandons the load,
    // not the window.
    HandlerCall::run([this] { profiles->loadSettings(default_profile); });
}

// Holds the connections that last as long as the presenter. Those to a worker's signals belong to
// a single run and are made in startMeasurement.
void MainPresenter::connectSignals()
{
    connect(control_view->start_btn, &QPushButton::clicked, this, &MainPresenter::startMeasurement);
    connect(control_view->stop_btn, &QPushButton::clicked, this, &MainPresenter::abortClicked);
    connect(profiles, &ProfilesPresenter::message_signal, this, &MainPresenter::showMessage);
    connect(profiles, &ProfilesPresenter::error_signal, this, &MainPresenter::showError);
    // A loaded profile leads to a new instrument search, the same one the refresh button asks for.
    connect(profiles, &ProfilesPresenter::loaded_signal, this, &MainPresenter::getDeviceAddresses);
    connect(system_view->refresh_btn, &QPushButton::clicked, this, &MainPresenter::getDeviceAddresses);
    connect(system_view->address_box, &QComboBox::currentTextChanged, this, &MainPresenter::riser_signal);
    connect(secondary_view->smu_2_on, &QRadioButton::toggled, secondary_view, &SecondaryView::enableSecondary);
    connect(secondary_view->measure_2_on, &QRadioButton::toggled, secondary_view, &SecondaryView::enableAdvanced);
    connect(device_view, &DeviceView::switch_signal, this, &MainPresenter::switchingChanged);
    connect(save_view->directory_line->open, &QAction::triggered, this, &MainPresenter::updateDirectory);
    connect(save_view->save_data_btn, &QPushButton::clicked, this, &MainPresenter::saveData);
    // QMessageBox emits finished however the dialog is closed, so Escape lets the run go on to the
    // next pixel just as the button does.
    connect(view->pixel_switch_dialog, &QMessageBox::finished, this, &MainPresenter::nextPixelClicked);
    connect(run_recorder, &RunRecorder::error_signal, this, &MainPresenter::showError);
    connect(view, &MainView::panels_changed_signal, this, &MainPresenter::panels_changed_signal);
    connect(run_recorder, &RunRecorder::notice_signal, this, &MainPresenter::showMessage);
}

SettingsSection MainPresenter::analysisSettings() const
{
    return analysis_presenter->getSettings();
}

// Reads the panels as they are at this moment. startMeasurement keeps one such record as
// setting_dict, so edits made during or after a run do not change what is said about it.
SettingsRecord MainPresenter::collectSettings() const
{
    SettingsRecord record;
    record.setSection(SettingsRecord::kSystem, system_view->getSettings());
    record.setSection(SettingsRecord::kMeasurement, settings_view->getSettings());
    record.setSection(SettingsRecord::kSecondary, secondary_view->getSettings());
    record.setSection(SettingsRecord::kDevice, device_view->getSettings());
    record.setSection(SettingsRecord::kSaving, save_view->getSettings());
    return record;
}

// ---- Instruments -------------------------------------------------------------

void MainPresenter::setDeviceAddresses(const QStringList &addresses, const QStringList &failed_ports)
{
    // Failed ports are reported whether or not other instruments were found. COM3 and COM4 give
    // "Error communicating with: ['COM3', 'COM4']".
    if (!failed_ports.isEmpty()) {
        QStringList quoted;
        for (const QString &port : failed_ports)
            quoted << QLatin1Char('\'') + port + QLatin1Char('\'');
        showError(QStringLiteral("Error communicating with: [") + quoted.join(QStringLiteral(", "))
                  + QLatin1Char(']'));
    }
    // With nothing found Start is disabled and the address list is left as it was; a later search
    // that finds something enables Start again.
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

void MainPresenter::setRiserID(int riser_id)
{
    device_view->setRiserPixels(riser_id);
    run_recorder->riserFound(system_view->address_box->currentText(), riser_id);
}

// Enabling the panels also starts an instrument search; disabling them does not.
void MainPresenter::setEnabled(bool enabled)
{
    view->setPanelsEnabled(enabled);
    if (enabled) {
        // Noted before the search is asked for, because setDeviceAddresses hands this address to
        // the system panel together with the new list.
        addr_current_text = system_view->address_box->currentText();
        getDeviceAddresses();
    }
}

void MainPresenter::setCampaignRunning(bool running)
{
    if (!running)
        plot_presenter->endLivePlot();
    control_view->setCampaignRunning(running);
    // The end of a campaign goes through setEnabled(true) and so searches for instruments again.
    setEnabled(!running);
    if (running) {
        // Comes after setEnabled(false) above, so that the plot is usable during the campaign even
        // though the panels are disabled.
        plot_view->setEnabled(true);
        plot_view->getGraph()->setLive(true);
    }
}

// Type 0 rules out the second channel and type 1 allows it; another value changes nothing. Going
// from 0 back to 1 enables the panel but leaves the channel off until the user turns it on.
void MainPresenter::switchingChanged(int switch_type)
{
    if (switch_type == 0) {
        // Disabling the panel would not be enough: collectSettings reads it even when disabled, so
        // the channel itself has to be turned off.
        secondary_view->smu_2_off->setChecked(true);
        secondary_view->setEnabled(false);
    } else if (switch_type == 1) {
        secondary_view->setEnabled(true);
    }
}

// Only asks for a search. Whoever is connected to refresh_signal carries it out, and the addresses
// are taken in by setDeviceAddresses.
void MainPresenter::getDeviceAddresses()
{
    emit refresh_signal();
}

// ---- The run -------------------------------------------------------------------

void MainPresenter::startMeasurement()
{
    // The previous result and its journal go first, before the save fields are checked, so even a
    // refused start leaves nothing held. Whatever is worth keeping must be saved before this call.
    result = ResultRecord();
    discardJournal();
    emit saved_signal();
    emit start_signal();
    setting_dict = collectSettings();

    const SettingsSection saving = setting_dict.saving();
    // The names are checked up front only when the run is to save itself. start_signal is already
    // out by now, and checkSaveFields answers it with finish_signal when it refuses.
    if (saving.toInt(QStringLiteral("auto_save")) != 0 && !checkSaveFields(saving))
        return;
    // Set only after the check, since a refused start has no worker whose measurementFinished
    // would clear it again.
    m_running = true;
    // runAddress reads setting_dict, so the snapshot above must have been taken already.
    run_recorder->runStarted(runAddress());

    plot_presenter->resetPlot(setting_dict.pixels(), setting_dict.secondaryCurrent());
    // The constructor loads this same profile, so the next session opens with the panels as they
    // were at the latest start.
    profiles->saveSettings(default_profile);
    showMessage(QStringLiteral("Starting measurement"));

    // Made here, not on the worker: an "Abort" or a close that comes before
    // the worker begins must still stop it.
    auto run = std::make_shared<MeasurementRun>(*model, setting_dict);
    // A journal warning is shown but does not stop the run.
    const QString journal_warning = run->openJournal(RunJournal::folder(software));
    if (!journal_warning.isEmpty())
        showError(journal_warning);
    // Shared with the run, because the journal is still needed here after the run is over, until
    // saveResult or the next start discards it.
    m_journal = run->journal();

    MainPresenter *presenter = this;
    // An error, not progress: queued like the run's own lines, dropped if
    // the presenter is gone.
    auto *worker = RunWorker::make(run, [presenter](const QString &text) {
        QMetaObject::invokeMethod(presenter, [presenter, text] { presenter->showError(text); }, Qt::QueuedConnection);
    });

    // The worker emits from a pool thread; queued delivery keeps the widgets to this object's
    // thread. It also keeps the order of emission, so a result sent before finished_signal is
    // stored before measurementFinished looks at it.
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
    analysis_presenter->runStarted(setting_dict, s);
    // Started last, because a signal emitted before its connection exists would be lost. After
    // this call leave worker and s alone: the pool may delete a runnable as soon as it has run.
    thread_pool->start(worker);
}

// Only passes the request on. m_running stays true until the worker's finished_signal has been
// handled, so no second run can be offered in the meantime.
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

// Takes over the data of a run that completed or was stopped. Only a completed run with auto_save
// on is saved here; a stopped one is held as unsaved even with auto_save on, for the user to
// decide.
void MainPresenter::getResult(const QVariant &run_result, bool completed)
{
    result = run_result.value<ResultRecord>();
    run_recorder->runEnded(completed ? RunState::Completed : RunState::Stopped);
    // The choice made at the start counts, not the panel's present state, although saveResult
    // takes the directory and names from the panel as it is now.
    const bool auto_save = setting_dict.saving().toInt(QStringLiteral("auto_save")) != 0;
    if (!(auto_save && completed)) {
        emit unsaved_signal();
        return;
    }
    // A failed automatic save leaves data unsaved, and the title must say so.
    if (!saveResult() && !result.isEmpty())
        emit unsaved_signal();
}

// Keeps what a failed run had measured. It is not saved automatically, but the save button can
// still write it.
void MainPresenter::getPartialResult(const QVariant &partial)
{
    result = partial.value<ResultRecord>();
    run_recorder->runEnded(RunState::Failed);
    if (!result.isEmpty())
        emit unsaved_signal();
}

void MainPresenter::measurementFinished()
{
    // plotData only queues points, so those still waiting are drawn before the run is declared
    // finished.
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

// The dialog's answer does not come back here but through its finished signal, to
// nextPixelClicked, which tells the model to go on.
void MainPresenter::nextPixel(int pixel)
{
    view->showSwitchDialog(pixel);
}

void MainPresenter::nextPixelClicked()
{
    model->setSwitchClicked();
}

// The address the run was started with, not the one now in the box; it means something only once
// setting_dict has been filled.
QString MainPresenter::runAddress() const
{
    return setting_dict.address();
}

// ---- Journal ---------------------------------------------------------------------

void MainPresenter::recoverJournal()
{
    // Never in place of a run or of data already held.
    if (m_running || !result.isEmpty())
        return;
    // What is recovered takes the place of a run that has just ended: with settings, result and
    // journal set, saveData works as usual and releases the journal afterwards. The panels are not
    // changed, so the save goes where they point.
    const JournalRecovery::Recovered recovered = JournalRecovery::recover(RunJournal::folder(software));
    if (recovered.journal) {
        setting_dict = recovered.settings;
        result = recovered.result;
        m_journal = recovered.journal;
        run_recorder->runRecovered(recovered.started);

        plot_presenter->resetPlot(setting_dict.pixels(), setting_dict.secondaryCurrent());
        // addCurve must come before updateActivePlot, which is given no pixel and draws into the
        // curve added last. Pixels 1 and 3 give curve "1", its data, curve "3", its data.
        for (int pixel : result.pixels()) {
            plot_presenter->addCurve(QString::number(pixel));
            plot_presenter->updateActivePlot(result.value(pixel));
        }
        analysis_presenter->showResult(result, setting_dict);
        emit unsaved_signal();
    }
    // Shown even when no run was recovered, so that the user learns what came of the attempt.
    showLines(recovered.lines);
}

void MainPresenter::discardJournal()
{
    // Moved into a local first, so the member is already null while the release is under way and
    // the journal still lives until its lines have been shown. Also called when no journal is
    // held.
    const std::shared_ptr<RunJournal> journal = std::move(m_journal);
    m_journal.reset();
    showLines(JournalRecovery::release(journal));
}

// Empty when no journal is held, which includes the time after a successful save.
QString MainPresenter::journalPath() const
{
    return m_journal ? m_journal->path() : QString();
}

// ---- Profiles ------------------------------------------------------------------

SettingsRecord MainPresenter::profile() const
{
    // The analysis inputs live in profiles only, after the five sections; the
    // run's record (and so its settings file) stays as it is.
    SettingsRecord profile = collectSettings();
    profile.setSection(FileFunctions::kAnalysisSection, analysis_presenter->getSettings());
    return profile;
}

bool MainPresenter::applyProfile(const StoredProfile &sections)
{
    // DEVICE before SECONDARY: the switching mode decides what the
    // second-channel panel allows.
    const QList<QPair<QString, std::function<bool(const StoredSection &)>>> steps{
        {SettingsRecord::kSystem, [this](const StoredSection &s) { return system_view->setSettings(s); }},
        {SettingsRecord::kMeasurement, [this](const StoredSection &s) { return settings_view->setSettings(s); }},
        {SettingsRecord::kDevice, [this](const StoredSection &s) { return device_view->setSettings(s); }},
        {SettingsRecord::kSecondary, [this](const StoredSection &s) { return secondary_view->setSettings(s); }},
        {SettingsRecord::kSaving, [this](const StoredSection &s) { return save_view->setSettings(s); }},
    };
    // Stops at the first section that is missing or that its panel refuses, and the panels before
    // it keep their new values. Without a DEVICE section, the system and measurement panels are
    // already set when this returns false, and the rest are untouched.
    for (const auto &step : steps) {
        if (!sections.contains(step.first) || !step.second(sections.value(step.first)))
            return false;
    }
    // Gets the whole profile rather than one section, so the analysis presenter itself decides
    // what a profile without analysis inputs means.
    return analysis_presenter->setSettings(sections);
}

// ---- Data saving -----------------------------------------------------------------

bool MainPresenter::updateDirectory()
{
    QString start = save_view->getDirectory();
    if (start.isEmpty())
        start = QDir::homePath();
    const QString chosen = FileFunctions::directoryFromDialog(view, start);
    // A cancelled dialog leaves the directory as it was.
    if (chosen.isEmpty())
        return false;
    save_view->setDirectory(chosen);
    return true;
}

// Shows the first problem found; the names are looked at only when the fields themselves pass. An
// empty refusal means the save may go ahead.
bool MainPresenter::checkSaveFields(const SettingsSection &saving)
{
    QString refusal = DataSaver::checkSaveFields(saving);
    if (refusal.isEmpty())
        refusal = DataSaver::saveNamesProblem(saving);
    if (refusal.isEmpty())
        return true;
    showError(refusal);
    // Undoes the start_signal of a refused start, for which no measurementFinished will come.
    emit finish_signal();
    return false;
}

void MainPresenter::saveData()
{
    saveResult();
}

// Writes the held result and says whether the data was saved. The result stays held afterwards, so
// it can be saved again under another name.
bool MainPresenter::saveResult()
{
    if (result.isEmpty()) {
        showError(QStringLiteral("No data to save"));
        return false;
    }
    // Only the destination is read from the panels now, so a wrong directory or name can be
    // corrected after the run. The settings written with the data are those in setting_dict, as
    // measured.
    const SettingsSection saving = collectSettings().saving();
    if (!checkSaveFields(saving))
        return false;

    const DataSaver::Report report = DataSaver::saveData(DataSaver::resultColumns(result), setting_dict, saving,
                                                                analysis_presenter->getSettings());
    // The recorder hears of a save only when there are files to point to.
    if (report.saved)
        run_recorder->recordSaved(result, setting_dict, saving, analysis_presenter->getSettings(), report.written_files);
    for (const DataSaver::Message &message : report.messages) {
        if (message.error) {
            showError(message.text);
        } else {
            // Only the closing "Data saved to" line is information.
            if (report.saved) {
                // The journal is the only copy on disk until the data is saved, so a failed save
                // must leave it in place.
                discardJournal();
                emit saved_signal();
            }
            showMessage(message.text);
        }
    }
    return report.saved;
}

// Writes the settings of the run held in setting_dict; `panels` supplies just the directory and
// the device name.
bool MainPresenter::saveMeasurementSettings(const SettingsRecord &panels)
{
    if (setting_dict.sections().isEmpty())
        return false;  // no run yet: nothing to describe
    const SettingsSection saving = panels.saving();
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
    // The message goes out as HTML, so a path or name with markup characters is escaped to appear
    // as typed: "a<b" is passed on as "a&lt;b". showError does the same.
    view->setMessage(text.toHtmlEscaped());
}

void MainPresenter::showError(const QString &text)
{
    view->setError(text.toHtmlEscaped());
}

void MainPresenter::showLines(const QVector<JournalRecovery::Line> &lines)
{
    for (const JournalRecovery::Line &line : lines) {
        if (line.error)
            showError(line.text);
        else
            showMessage(line.text);
    }
}
