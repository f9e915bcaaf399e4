/*
 * Turns measured pixels into lines of the results table, either live from a worker's signals or
 * from a stored result. During a run, a new pixel or the run's end closes the one under way, each
 * data delivery replaces the last curve, and a result handed over replaces every row gathered so
 * far. Nearly all paths end in updateTable, which shows a campaign round's recorded lines while
 * they are set and otherwise works the figures out again from the kept rows. The log-current
 * switch is held in step between check box, graph and settings store.
 */
#include "presenters/AnalysisPresenter.h"

#include "presenters/ProgressPresenter.h"
#include "util/FileFunctions.h"
#include "util/ThreadWorker.h"
#include "views/DoubleYPlot.h"
#include "views/MainView.h"
#include "views/PlotView.h"
#include "views/ResultsTableView.h"

#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QSettings>

const QString AnalysisPresenter::kSettingsGroup = QStringLiteral("MainWindow");
const QString AnalysisPresenter::kLogCurrentKey = QStringLiteral("log_current");

AnalysisPresenter::AnalysisPresenter(MainView *view, QObject *parent)
    : QObject(parent),
      results_view(view->results_widget),
      plot_view(view->plot_widget),
      progress_presenter(new ProgressPresenter(view->control_widget, view->pixel_switch_dialog, this))
{
    // The signal is picked by argument type, because a spin box may offer valueChanged in more
    // than one form. Either box changes the conditions only, so the table is recalculated from the
    // rows already held.
    const auto changed = qOverload<double>(&QDoubleSpinBox::valueChanged);
    connect(results_view->area_spin, changed, this, &AnalysisPresenter::updateTable);
    connect(results_view->irradiance_spin, changed, this, &AnalysisPresenter::updateTable);

    // The stored choice reaches the box and the graph before toggled is connected, so loading it
    // does not write it back.
    QSettings settings;
    settings.beginGroup(kSettingsGroup);
    const bool log_current = settings.value(kLogCurrentKey, 0).toInt() != 0;
    settings.endGroup();
    plot_view->log_check->setChecked(log_current);
    plot_view->getGraph()->setLogCurrent(log_current);
    connect(plot_view->log_check, &QCheckBox::toggled, this, &AnalysisPresenter::setLogCurrent);
}

void AnalysisPresenter::runStarted(const SettingsRecord &run, WorkerSignals *worker_signals)
{
    const SettingsSection measurement = run.section(QStringLiteral("MEASUREMENT"));
    // A record without the key counts as no hysteresis; asking contains first keeps toInt away
    // from a missing value.
    m_hysteresis = measurement.contains(QStringLiteral("hysteresis"))
                   && measurement.toInt(QStringLiteral("hysteresis")) != 0;
    m_rows.clear();
    // This must go before updateTable below, which would otherwise keep showing the campaign's
    // lines in place of the emptied table.
    m_campaign_lines.reset();
    results_view->setCaption(QString());
    m_pixel = 0;
    m_latest = PointLists();
    updateTable();

    // Queued connections bring the worker's signals to this object's own thread, so the slots can
    // change m_pixel, m_latest and m_rows without a lock.
    connect(worker_signals, &WorkerSignals::next_signal, this, &AnalysisPresenter::pixelStarted, Qt::QueuedConnection);
    connect(worker_signals, &WorkerSignals::meas_data_signal, this, &AnalysisPresenter::dataArrived,
            Qt::QueuedConnection);
    // A complete and a partial result take the same slot, since either one replaces the rows.
    connect(worker_signals, &WorkerSignals::result_signal, this, &AnalysisPresenter::resultArrived, Qt::QueuedConnection);
    connect(worker_signals, &WorkerSignals::partial_result_signal, this, &AnalysisPresenter::resultArrived,
            Qt::QueuedConnection);
    connect(worker_signals, &WorkerSignals::finished_signal, this, &AnalysisPresenter::runFinished,
            Qt::QueuedConnection);
    progress_presenter->runStarted(run, worker_signals);
}

void AnalysisPresenter::showResult(const ResultRecord &result, const SettingsRecord &run)
{
    const SettingsSection measurement = run.section(QStringLiteral("MEASUREMENT"));
    // Set ahead of setResult, which hands the flag to rowsOf for each pixel.
    m_hysteresis = measurement.contains(QStringLiteral("hysteresis"))
                   && measurement.toInt(QStringLiteral("hysteresis")) != 0;
    m_pixel = 0;
    m_latest = PointLists();
    m_campaign_lines.reset();
    results_view->setCaption(QString());
    setResult(result);
}

void AnalysisPresenter::showCampaignRound(const QString &campaign, int round,
                                          const QVector<ResultsTableView::Line> &lines)
{
    m_rows.clear();
    m_pixel = 0;
    m_latest = PointLists();
    // From here updateTable ignores m_rows and the area and irradiance boxes, until runStarted or
    // showResult resets these lines.
    m_campaign_lines = lines;
    results_view->setCaption(QStringLiteral("Campaign \"%1\", round %2").arg(campaign).arg(round));
    updateTable();
}

SettingsSection AnalysisPresenter::getSettings() const
{
    return results_view->getSettings();
}

bool AnalysisPresenter::setSettings(const StoredProfile &profile)
{
    const std::optional<SettingsSection> analysis = FileFunctions::readAnalysisSection(profile);
    if (!analysis)
        return false;
    results_view->setSettings(*analysis);
    return true;
}

void AnalysisPresenter::setLogCurrent(bool on)
{
    // With the box off, a call with true only checks it; the nested call then finds both equal and
    // goes on to the graph and the store. All three therefore change together, whether the user or
    // the program asks.
    if (plot_view->log_check->isChecked() != on) {
        plot_view->log_check->setChecked(on);  // comes back here through toggled
        return;
    }
    plot_view->getGraph()->setLogCurrent(on);
    QSettings settings;
    settings.beginGroup(kSettingsGroup);
    settings.setValue(kLogCurrentKey, on ? 1 : 0);
    settings.endGroup();
}

bool AnalysisPresenter::logCurrent() const
{
    return plot_view->getGraph()->logCurrent();
}

void AnalysisPresenter::pixelStarted(const QString &pixel)
{
    // The old pixel is closed before its number is overwritten, because its rows are filed under
    // m_pixel. Text that is no number gives 0, which counts as no pixel under way.
    finishPixel();
    m_pixel = pixel.toInt();
}

void AnalysisPresenter::dataArrived(const QVariant &point_lists)
{
    m_latest = point_lists.value<PointLists>();  // shared, not copied
}

void AnalysisPresenter::resultArrived(const QVariant &result)
{
    // What the run hands over is what is held and saved: the table shows that.
    m_pixel = 0;
    // With the pixel and its lists cleared, the finishPixel call at the run's end adds nothing, so
    // the last pixel does not appear twice.
    m_latest = PointLists();
    setResult(result.value<ResultRecord>());
}

void AnalysisPresenter::runFinished()
{
    // A run that failed without handing anything over keeps what was seen.
    finishPixel();
}

void AnalysisPresenter::finishPixel()
{
    // Closing twice is harmless: the first call leaves pixel 0 and empty lists, and the second
    // then adds no rows.
    if (m_pixel != 0 && !m_latest.isEmpty()) {
        m_rows += FiguresOfMerit::rowsOf(m_pixel, m_latest.voltage(), m_latest.primaryCurrent(), m_hysteresis,
                                         m_latest.primaryRead());
        updateTable();
    }
    m_pixel = 0;
    m_latest = PointLists();
}

void AnalysisPresenter::setResult(const ResultRecord &result)
{
    // Rows are replaced, not added to, so a later result covering the same pixels gives no
    // duplicate lines.
    m_rows.clear();
    for (int pixel : result.pixels()) {
        const PointLists lists = result.value(pixel);
        m_rows += FiguresOfMerit::rowsOf(pixel, lists.voltage(), lists.primaryCurrent(), m_hysteresis,
                                         lists.primaryRead());
    }
    updateTable();
}

void AnalysisPresenter::updateTable()
{
    if (m_campaign_lines) {
        results_view->setLines(*m_campaign_lines);
        return;
    }
    const FiguresOfMerit::Conditions conditions = results_view->conditions();
    QVector<ResultsTableView::Line> lines;
    lines.reserve(m_rows.size());
    // Rows keep voltage and current, not finished figures, so each call can apply the conditions
    // now in the boxes.
    for (const FiguresOfMerit::Row &row : std::as_const(m_rows)) {
        const FiguresOfMerit figures = row.figures(conditions);
        lines << ResultsTableView::Line{row.pixel, row.sweep, figures,
                                        ResultsTableView::vocBeyondSweep(row.voltage, row.current, figures)};
    }
    results_view->setLines(lines);
}
