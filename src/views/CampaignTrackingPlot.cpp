/*
 * Plots power against time for several pixels, one graph each, over a sliding window. addReading()
 * folds a reading into its pixel's current stretch, trims what has left the window and queues one
 * redraw; replotPending() then fits the axes and draws. m_latest drives the time axis and also
 * shows when time has gone back, which empties the plot.
 */
#include "views/CampaignTrackingPlot.h"

#include "views/CampaignPlotStyle.h"
#include "views/DoubleYPlot.h"
#include "views/PrefixedAxisTicker.h"

#include <cmath>
#include <limits>

namespace {
const QColor kCurveColour(0x1f, 0x5f, 0xbf);
constexpr double kPenWidth = 1.5;
constexpr int kTimeTicks = 2;  // the plot is narrow: a label every few minutes
// 600 s over 1200 stretches: half a second each.
constexpr double kStretchSeconds =
    CampaignTrackingPlot::kWindowSeconds / CampaignTrackingPlot::kStretches;
}  // namespace

CampaignTrackingPlot::CampaignTrackingPlot(QWidget *parent) : QCustomPlot(parent)
{
    CampaignPlotStyle::apply(this);
    // Time since the campaign's start as a clock, hours running on past a day.
    auto clock = QSharedPointer<QCPAxisTickerTime>::create();
    clock->setTimeFormat(QStringLiteral("%h:%m"));
    clock->setTickCount(kTimeTicks);
    xAxis->setTicker(clock);
    xAxis->setLabel(QStringLiteral("Time (h:mm)"));
    m_power_ticker = QSharedPointer<PrefixedAxisTicker>::create();
    yAxis->setTicker(m_power_ticker);
    xAxis->setRange(0.0, kWindowSeconds);
    yAxis->setRange(0.0, 1.0);

    // A logical layer shares its neighbours' paint buffer instead of having one of its own.
    layer(QStringLiteral("overlay"))->setMode(QCPLayer::lmLogical);
    updateRanges();
}

// The colour counts only when the pixel's graph is made; later readings keep the first one until
// clearReadings(). The reference points into m_traces, so it must not be kept across a clear.
CampaignTrackingPlot::Trace &CampaignTrackingPlot::trace(int pixel, const QColor &colour)
{
    auto it = m_traces.find(pixel);
    if (it == m_traces.end()) {
        Trace trace;
        trace.graph = addGraph(xAxis, yAxis);
        QPen pen(colour.isValid() ? colour : kCurveColour, kPenWidth);
        pen.setCosmetic(true);
        trace.graph->setPen(pen);
        trace.graph->setAdaptiveSampling(true);
        trace.graph->setSelectable(QCP::stNone);
        it = m_traces.insert(pixel, trace);
    }
    return *it;
}

void CampaignTrackingPlot::addReading(int pixel, double seconds, double power, const QColor &colour)
{
    // A NaN time stored in m_latest would make every later comparison false, and time going back
    // would go unnoticed.
    if (!std::isfinite(seconds) || !std::isfinite(power))
        return;
    if (seconds < m_latest)
        clearReadings();  // time went back: another campaign's readings
    m_latest = seconds;
    Trace &t = trace(pixel, colour);
    QCPDataContainer<QCPGraphData> &data = *t.graph->data();
    // At 12.7 s, 12.7 / 0.5 = 25.4 gives stretch 25, which covers 12.5 s to 13.0 s.
    const auto stretch = static_cast<qint64>(std::floor(seconds / kStretchSeconds));
    if (stretch == t.stretch) {
        // A stretch keeps its smallest and largest readings only: drop what
        // it holds and put the two back in time order.
        if (power < t.min_power) {
            t.min_time = seconds;
            t.min_power = power;
        }
        if (power > t.max_power) {
            t.max_time = seconds;
            t.max_power = power;
        }
        // Readings come in time order, so nothing lies beyond this stretch and infinity is a
        // fitting upper end. A gap's NaN sits before the stretch's start and survives.
        data.remove(stretch * kStretchSeconds, std::numeric_limits<double>::infinity());
        // A single reading, or a run of equal ones, has the same time for both extremes and needs
        // one point.
        if (t.min_time == t.max_time) {
            t.graph->addData(t.min_time, t.min_power);
        } else if (t.min_time < t.max_time) {
            t.graph->addData(t.min_time, t.min_power);
            t.graph->addData(t.max_time, t.max_power);
        } else {
            t.graph->addData(t.max_time, t.max_power);
            t.graph->addData(t.min_time, t.min_power);
        }
    } else {
        // A pixel's readings after a gap (the others were tracked) start a
        // line of their own.
        if (!data.isEmpty() && stretch > t.stretch + 1)
            t.graph->addData((t.stretch + 1) * kStretchSeconds, std::numeric_limits<double>::quiet_NaN());
        t.stretch = stretch;
        t.min_time = t.max_time = seconds;
        t.min_power = t.max_power = power;
        t.graph->addData(seconds, power);
    }
    // Every pixel is trimmed, not just the one read, or the curves of pixels no longer tracked
    // would never shrink.
    for (const Trace &other : std::as_const(m_traces))
        other.graph->data()->removeBefore(seconds - kWindowSeconds);
    // One queued redraw serves all readings that arrive before it runs.
    if (!m_queued) {
        m_queued = true;
        QMetaObject::invokeMethod(this, &CampaignTrackingPlot::replotPending, Qt::QueuedConnection);
    }
}

int CampaignTrackingPlot::pointCount() const
{
    int count = 0;
    for (const Trace &t : m_traces)
        count += t.graph->dataCount();
    return count;
}

void CampaignTrackingPlot::clearReadings()
{
    for (const Trace &t : std::as_const(m_traces))
        removeGraph(t.graph);
    m_traces.clear();
    // Below zero means no reading yet: updateRanges() then leaves both axes as they are.
    m_latest = -1.0;
    replot(rpQueuedReplot);
}

void CampaignTrackingPlot::replotPending()
{
    m_queued = false;
    updateRanges();
    replot(rpRefreshHint);
}

void CampaignTrackingPlot::updateRanges()
{
    if (m_latest >= 0.0) {
        // With the latest reading at 250 s the axis shows 0 to 600 s; at 750 s it shows 150 to 750
        // s.
        xAxis->setRange(std::max(0.0, m_latest - kWindowSeconds), std::max(kWindowSeconds, m_latest));
        // From zero: the power a cell gives at a glance, its tracking noise
        // a thin band rather than a scribble across the whole plot.
        QCPRange values(0.0, 0.0);
        bool any = false;
        for (const Trace &t : std::as_const(m_traces)) {
            bool found = false;
            const QCPRange range = t.graph->data()->valueRange(found);
            if (found) {
                values.expand(range);
                any = true;
            }
        }
        if (any)
            yAxis->setRange(DoubleYPlot::autoRangeFor(values, yAxis->range()));
    }
    // Taken after the range is set, since the prefix depends on it; tick scale and label must
    // change together.
    const PrefixedAxisTicker::Prefix prefix = PrefixedAxisTicker::prefixFor(yAxis->range());
    m_power_ticker->setScale(prefix.scale);
    yAxis->setLabel(QStringLiteral("Power (%1W)").arg(prefix.symbol));
}
