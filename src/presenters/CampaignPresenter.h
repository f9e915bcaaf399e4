// Runs stability campaigns from the "Stability Campaign" window: builds the
// campaign from the main window's panels and the window's own fields
// (remembered through CampaignFieldsConfig), refuses what cannot run before
// anything is sent, runs the campaign engine on the main window's thread pool
// as a measurement runs, locks the main window meanwhile and feeds its plot
// and message box, and keeps the window's status line up to date (the trends,
// tracking and lifetimes are CampaignDisplay's). Also offers a campaign left
// unfinished at start-up for resuming, and shows a campaign folder's trends
// without measuring.
#pragma once

#include "models/CampaignSettings.h"
#include "models/CampaignStatus.h"
#include "presenters/CampaignDisplay.h"
#include "util/SettingsRecord.h"
#include "views/ResultsTableView.h"

#include <QObject>
#include <QString>
#include <QVector>

#include <memory>
#include <optional>

class Campaign;
class CampaignView;
class MainPresenter;
class QThreadPool;
class QTimer;

class CampaignPresenter : public QObject
{
    Q_OBJECT
public:
    CampaignPresenter(CampaignView *view, MainPresenter *main, QThreadPool *thread_pool, QObject *parent = nullptr);
    ~CampaignPresenter() override;

    // File → "Stability Campaign…".
    void showWindow();
    void closeWindow();

    // "Start Campaign": false, with one red line, when it cannot run.
    bool startCampaign();
    void stopCampaign();
    // Stops a running campaign and returns once it has ended (outputs off,
    // files closed).
    void stopAndWait();
    bool isRunning() const { return m_running; }

    // At start-up: the campaign folder recorded as unfinished, if any.
    static QString unfinishedFolder();
    // Asks whether to resume it; Yes resumes, No forgets it and switches
    // its instrument's outputs off (the campaign may have left them on).
    void offerResume();
    bool resumeCampaign(const QString &folder);
    // "Resume Campaign…": any folder that holds an unfinished campaign.
    void chooseResume();
    // The switch-off after a "No": what happened, as a sentence.
    static QString switchOffLeftOver(const QString &folder);
    // The main window's "Abort" during a campaign: asks, then stops it.
    void stopFromMainWindow();
    // "Open Campaign…": shows a folder's trends and lifetimes, measuring nothing.
    void chooseCampaign();
    bool openCampaign(const QString &folder);
    // The shown campaign's report, LABEL Report.pdf in its folder: said in
    // the status line when written, as a refusal when it cannot be made.
    bool writeReport();

    // The campaign settings from the window's fields; nullopt with *problem.
    std::optional<CampaignSettings> readFields(QString *problem) const;
    void writeFieldsConfig() const;
    void readFieldsConfig();

    // The summary of the main window's panels in the window.
    void refreshSummary();

    const CampaignTrends &trends() const { return m_display->trends(); }

    CampaignView *view;
    MainPresenter *main;
    QThreadPool *thread_pool;

signals:
    void started_signal();
    void finished_signal();

private:
    bool run(const SettingsRecord &record, const SettingsSection &analysis, const CampaignSettings &settings,
             const std::optional<QDateTime> &resume_from);
    void refuse(const QString &text);
    void showTrends(const QString &folder, const QString &label, const SettingsRecord &record,
                    const CampaignSettings &settings);
    void updateStatus(const CampaignStatus &status);
    void campaignEnded();
    // The main window's results table: the round being swept.
    void showRoundInMainWindow();
    // A sweep's rows: the latest round's stand in the main window's table.
    void noteRows(const QVector<CampaignTrendRow> &rows);
    void showMessage(const QString &text, bool error);

    std::shared_ptr<Campaign> m_campaign;
    SettingsRecord m_record;
    CampaignSettings m_settings;
    QTimer *m_clock = nullptr;
    QTimer *m_summary_timer = nullptr;
    CampaignDisplay *m_display = nullptr;
    bool m_running = false;
    QString m_shown_folder;  // of the campaign shown, running or opened
    int m_plot_round = -1;
    QString m_label;
    // The figures of the round in the main window's table.
    int m_table_round = 0;
    QVector<ResultsTableView::Line> m_round_lines;
    bool m_sweeping = false;
};
