/*
 * Keeps one active curve pair and replaces its data as a pixel is measured. A run begins with
 * resetPlot, then addCurve is called for each pixel, and the lists that follow go to the newest
 * pair. Live lists wait in a single slot that a posted call empties, while updateActivePlot draws
 * without waiting. Whatever changes the active curve must first flush or drop that slot, or points
 * would land on the wrong pixel.
 */
#include "presenters/PlotPresenter.h"

#include "util/KestovaWidgets.h"
#include "views/CurveColours.h"
#include "views/DoubleYPlot.h"
#include "views/PlotView.h"

#include <QMetaObject>

// Stops the build if the palette's brightness and the constant published in the header drift
// apart.
static_assert(PlotPresenter::MAX_COLOUR == CurveColours::kBrightness, "one palette for every plot");

PlotPresenter::PlotPresenter(PlotView *plot_view, QObject *parent)
    : QObject(parent), plot_view(plot_view), graph(plot_view->getGraph()), legend(plot_view->getLegend())
{
    connect(plot_view->reset_btn, &QPushButton::clicked, this, &PlotPresenter::resetView);
}

QColor PlotPresenter::curveColour(int k, int total)
{
    return CurveColours::of(k, total);
}

void PlotPresenter::resetView()
{
    graph->right_axis->enableAutoRange(Qt::Vertical);
    graph->main_view->enableAutoRange(Qt::Horizontal | Qt::Vertical);
}

void PlotPresenter::resetPlot(const IntList &pixel_list, bool plot_secondary)
{
    m_pending.reset();  // data of the last run must not land on the new curves
    plot_view->clearPlot();
    primary_curve_list.clear();
    secondary_curve_list.clear();
    active_primary_curve = nullptr;
    active_secondary_curve = nullptr;
    pixel_total = pixel_list.size();
    // addCurve counts up before it picks a colour, so starting at -1 gives the first pixel index
    // 0; a run of 4 pixels uses indices 0 to 3 with a total of 4.
    current_pixel = -1;
    this->plot_secondary = plot_secondary;
    plot_view->setSecondaryShown(plot_secondary);
    resetView();
}

void PlotPresenter::addCurve(const QString &pixel_str)
{
    // Data queued for the previous pixel belongs to its curve, not the new one.
    flushActivePlot();

    current_pixel += 1;
    const QColor colour = curveColour(current_pixel, pixel_total);

    QCPCurve *primary = graph->main_view->addCurve(colour, Qt::SolidLine);
    primary->setName(QStringLiteral("Pixel ") + pixel_str);
    primary_curve_list.append(primary);
    active_primary_curve = primary;

    if (plot_secondary) {
        // The secondary curve gets the pixel's colour but no legend item, so the dashes alone tell
        // it from the primary one.
        QCPCurve *secondary = graph->right_axis->addCurve(colour, Qt::DashLine);
        secondary_curve_list.append(secondary);
        active_secondary_curve = secondary;
    }

    // The graph redraws the legend with the new curves.
    legend->addItem(new QCPPlottableLegendItem(legend, primary));
}

void PlotPresenter::updateActivePlot(const PointLists &points)
{
    if (!active_primary_curve)
        return;  // no pixel announced yet
    graph->main_view->setCurveData(active_primary_curve, points.voltage(), points.primaryCurrent());
    if (plot_secondary && active_secondary_curve)
        graph->right_axis->setCurveData(active_secondary_curve, points.voltage(), points.secondaryCurrent());
    ++m_applied_updates;
}

void PlotPresenter::queueActivePlot(const PointLists &points)
{
    m_pending = points;  // shared, not copied
    // If three lists arrive before the event loop runs, the slot is overwritten twice, one call is
    // posted, and the newest list is drawn once, raising the update count by 1.
    if (m_flush_queued)
        return;
    m_flush_queued = true;
    QMetaObject::invokeMethod(this, [this] {
        // The flag falls only here, even if addCurve or endLivePlot has already emptied the slot.
        // The call then finds nothing to draw, or draws lists queued since, so one posted call at
        // most is outstanding.
        m_flush_queued = false;
        flushActivePlot();
    }, Qt::QueuedConnection);
}

void PlotPresenter::flushActivePlot()
{
    if (!m_pending)
        return;
    const PointLists points = *m_pending;
    m_pending.reset();
    updateActivePlot(points);
}

void PlotPresenter::startLivePlot(const IntList &pixel_list, bool plot_secondary)
{
    resetPlot(pixel_list, plot_secondary);
    graph->setLive(true);
}

void PlotPresenter::endLivePlot()
{
    // The last lists must be on their curve before live mode ends, because the close fit
    // afterwards is meant for complete curves.
    flushActivePlot();
    graph->setLive(false);
}
