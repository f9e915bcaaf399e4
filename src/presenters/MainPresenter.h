// Ties the main view's panels to the measurement engine: starts a run on the
// main window's thread pool and routes its notifications to the message box
// and the live plot, keeps the last result for saving, and manages settings
// profiles and data saving. Talks to the main window only through its signals.
#pragma once

#include "models/JournalRecovery.h"
#include "models/ResultRecord.h"
#include "util/FindDevices.h"
#include "util/SettingsRecord.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <memory>

class AnalysisPresenter;
class ControlView;
class DeviceView;
class IVMeasurement;
class MainView;
class PlotPresenter;
class PlotView;
class ProfilesPresenter;
class QThreadPool;
class RunJournal;
class RunRecorder;
class SaveView;
class SecondaryView;
class SettingsView;
class SystemView;

class MainPresenter : public QObject
{
    Q_OBJECT

public:
    MainPresenter(MainView *view, IVMeasurement *model, QThreadPool *thread_pool, QObject *parent = nullptr);

    void connectSignals();
    SettingsRecord collectSettings() const;
    // The results panel's inputs (pixel area, irradiance).
    SettingsSection analysisSettings() const;

    // After each instrument search: the addresses found, in the order found,
    // and the serial ports that did not answer.
    void setDeviceAddresses(const QStringList &addresses, const QStringList &failed_ports);
    void setDeviceAddresses(const FindDevices::FindResult &found);
    void setRiserID(int riser_id);
    void setEnabled(bool enabled);
    // A campaign locks the panels as a run does, but leaves the plot's view
    // controls to the user: a campaign runs for days.
    void setCampaignRunning(bool running);
    void switchingChanged(int switch_type);

    void startMeasurement();
    void stopMeasurement();
    // "Abort": stops this presenter's own run; a campaign has its own stop.
    void abortClicked();
    void getResult(const QVariant &result, bool completed);
    // What a failed run measured before it failed: held unsaved, never auto-saved.
    void getPartialResult(const QVariant &result);
    void measurementFinished();
    void getDeviceAddresses();
    void plotData(const QVariant &point_lists);
    void nextPixel(int pixel);
    void nextPixelClicked();

    // Data saving.
    bool updateDirectory();
    // Shows why and emits finish_signal when the folder or label is empty or
    // holds a control character.
    bool checkSaveFields(const SettingsSection &saving);
    void saveData();
    // The run's settings file, in the folder and under the label of `panels`.
    bool saveMeasurementSettings(const SettingsRecord &panels);

    // Between an accepted Start and the handling of the run's end.
    bool isRunning() const { return m_running; }
    // The instrument address the current or last run uses.
    QString runAddress() const;

    // Crash safety: every point of a run goes to a journal file until the
    // result is saved or given up. At start-up, holds the newest journal left
    // behind as unsaved data, as if that run had just been aborted.
    void recoverJournal();
    // Deletes the journal of the held result (the user gave the result up).
    void discardJournal();
    // The journal of the running run or of the held result; empty when none.
    QString journalPath() const;

    MainView *view;
    IVMeasurement *model;
    QThreadPool *thread_pool;
    ControlView *control_view;
    SystemView *system_view;
    SettingsView *settings_view;
    DeviceView *device_view;
    SecondaryView *secondary_view;
    SaveView *save_view;
    PlotView *plot_view;
    PlotPresenter *plot_presenter;
    // Figures of merit, progress and the log view.
    AnalysisPresenter *analysis_presenter;
    // Every saved result goes to the run history.
    RunRecorder *run_recorder;
    const QString software = QStringLiteral("Mireth");
    const QString default_profile = QStringLiteral("Last Used");
    ProfilesPresenter *profiles;  // after the names it is made with
    QString addr_current_text;
    SettingsRecord setting_dict;
    ResultRecord result;

    // The message box takes rich text: what is shown here is plain text.
    void showMessage(const QString &text);
    void showError(const QString &text);

signals:
    // Something in the settings panels changed; once per edit.
    void panels_changed_signal();
    void start_signal();
    void finish_signal();
    void refresh_signal();
    void riser_signal(const QString &address);
    void unsaved_signal();
    void saved_signal();

private:
    void showLines(const QVector<JournalRecovery::Line> &lines);
    SettingsRecord profile() const;
    bool applyProfile(const StoredProfile &sections);
    // saveData's work; true when the data files were written.
    bool saveResult();

    bool m_running = false;
    std::shared_ptr<RunJournal> m_journal;
};
