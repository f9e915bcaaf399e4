// Runs stability campaigns from the "Stability Campaign" window: builds the
// campaign from the main window's panels and the window's own fields
// (remembered through CampaignFieldsConfig), refuses what cannot run before
// anything is sent, runs the campaign engine on the main window's thread pool
// as a measurement runs, and keeps the window's status line up to date (the
// trends, tracking and lifetimes are CampaignDisplay's). What the main window
// shows of a running campaign (its curves, the round in the results table,
// the status line above the plot, messages) goes out as signals the main
// window connects. Also offers a campaign left unfinished at start-up for
// resuming, and shows a campaign folder's trends without measuring.
#pragma once

#include "models/CampaignSettings.h"
#include "models/CampaignStatus.h"
#include "models/PointLists.h"
#include "presenters/CampaignDisplay.h"
#include "presenters/CampaignRoundLines.h"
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
class RunRecorder;
class QTimer;

class CampaignPresenter : public QObject
{
    Q_OBJECT
public:
    // `panels`: the main window's settings, read at a start; every round
    // goes to `recorder`'s run history.
    CampaignPresenter(CampaignView *view, const MainPresenter *panels, RunRecorder *recorder,
                      QThreadPool *thread_pool, QObject *parent = nullptr);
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

    // At start-up, the campaign folder recorded as unfinished, if any
    // (CampaignFieldsConfig::unfinishedFolder): asks whether to resume it;
    // Yes resumes, No forgets it and switches its instrument's outputs off
    // (the campaign may have left them on).
    void offerResume();
    bool resumeCampaign(const QString &folder);
    // "Resume Campaign…": any folder that holds an unfinished campaign.
    void chooseResume();
    // The main window's "Abort" during a campaign: asks, then stops it.
    void stopFromMainWindow();
    // "Open Campaign…": shows a folder's trends and lifetimes, measuring nothing.
    void chooseCampaign();
    bool openCampaign(const QString &folder);
    // The shown campaign's report, LABEL Report.pdf in its folder: said in
    // the status line when written, as a refusal when it cannot be made.
    bool writeReport();

    // The summary of the main window's panels in the window.
    void refreshSummary();

    const CampaignTrends &trends() const { return m_display->trends(); }

    CampaignView *view;
    const MainPresenter *panels;
    RunRecorder *recorder;
    QThreadPool *thread_pool;

signals:
    void started_signal();
    void finished_signal();
    // The panels a campaign started with: kept as the last used.
    void panels_used_signal();
    // For the main window: its line above the plot (empty at the end),
    // its message box, the plot of the round being swept and its table.
    void status_line_signal(const QString &text);
    void message_signal(const QString &text, bool error);
    void plot_reset_signal(const IntList &pixels, bool secondary);
    void curve_signal(const QString &pixel);
    void points_signal(const PointLists &points);
    // The round's curves are complete.
    void curves_done_signal();
    void round_signal(const QString &campaign, int round, const QVector<ResultsTableView::Line> &lines);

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
    CampaignRoundLines m_round_lines;
    bool m_sweeping = false;
};
