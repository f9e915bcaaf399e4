// What the application works out from a run beyond its curves: the
// solar-cell figures of merit of each measured pixel in the results table,
// filled as each pixel finishes, with the pixel area and irradiance kept in
// the profiles' ANALYSIS section; the run's progress in the control panel
// (ProgressPresenter); and the plot's "Log |I|" view, remembered in the Qt
// settings store. The main presenter creates it and hands it each run.
#pragma once

#include "models/PointLists.h"
#include "models/ResultRecord.h"
#include "util/FiguresOfMerit.h"
#include "util/SettingsRecord.h"
#include "views/ResultsTableView.h"

#include <QObject>
#include <QString>
#include <QVariant>
#include <QVector>

#include <optional>

class MainView;
class PlotView;
class ProgressPresenter;
class ResultsTableView;
class WorkerSignals;

class AnalysisPresenter : public QObject
{
    Q_OBJECT

public:
    // Where "Log |I|" is remembered, beside the window state.
    static const QString kSettingsGroup;  // "MainWindow"
    static const QString kLogCurrentKey;  // "log_current"

    explicit AnalysisPresenter(MainView *view, QObject *parent = nullptr);

    // An accepted Start: empties the table and follows the run through its
    // worker's notifications.
    void runStarted(const SettingsRecord &run, WorkerSignals *worker_signals);
    // Shows the figures of a result that was not measured live (recovered).
    void showResult(const ResultRecord &result, const SettingsRecord &run);
    // A campaign's round: the figures the campaign recorded for it so far,
    // under a title that names the round; they stay until the next run.
    void showCampaignRound(const QString &campaign, int round, const QVector<ResultsTableView::Line> &lines);

    // The ANALYSIS section as the results panel holds it.
    SettingsSection getSettings() const;
    // Applies a profile's ANALYSIS section (the defaults when it has none);
    // false, with nothing changed, when a value cannot be read.
    bool setSettings(const StoredProfile &profile);

    // Switches the log view and remembers the choice.
    void setLogCurrent(bool on);
    bool logCurrent() const;

    // The table's lines: each measured branch so far.
    const QVector<FiguresOfMerit::Row> &rows() const { return m_rows; }

    ResultsTableView *results_view;
    PlotView *plot_view;
    ProgressPresenter *progress_presenter;

private:
    void pixelStarted(const QString &pixel);
    void dataArrived(const QVariant &point_lists);
    void resultArrived(const QVariant &result);
    void runFinished();
    // The pixel under way has finished: its lines join the table.
    void finishPixel();
    void setResult(const ResultRecord &result);
    void updateTable();

    QVector<FiguresOfMerit::Row> m_rows;
    // A campaign round's figures, as recorded; shown instead of m_rows.
    std::optional<QVector<ResultsTableView::Line>> m_campaign_lines;
    bool m_hysteresis = false;
    int m_pixel = 0;
    PointLists m_latest;
};
