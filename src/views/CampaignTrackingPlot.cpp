#include "views/CampaignTrackingPlot.h"

#include "views/DoubleYPlot.h"
#include "views/PrefixedAxisTicker.h"

#include <cmath>
#include <limits>

namespace {
const QColor kForeground(0x15, 0x16, 0x17);
const QColor kCurveColour(0x1f, 0x5f, 0xbf);
constexpr int kGridAlpha = 77;
constexpr int kTitlePointSize = 12;
constexpr int kTickLabelPointSize = 10;
constexpr double kPenWidth = 1.5;
constexpr double kStretchSeconds =
    CampaignTrackingPlot::kWindowSeconds / CampaignTrackingPlot::kStretches;
}  // namespace

CampaignTrackingPlot::CampaignTrackingPlot(QWidget *parent) : QCustomPlot(parent)
{
    setContextMenuPolicy(Qt::PreventContextMenu);
    setBackground(QBrush(Qt::white));
    QColor grid_colour = kForeground;
    grid_colour.setAlpha(kGridAlpha);
    QFont title_font = font();
    title_font.setPointSize(kTitlePointSize);
    QFont tick_font = font();
    tick_font.setPointSize(kTickLabelPointSize);
    for (QCPAxis *axis : {xAxis, yAxis}) {
        const QPen pen(kForeground);
        axis->setBasePen(pen);
        axis->setTickPen(pen);
        axis->setSubTickPen(pen);
        axis->setLabelColor(kForeground);
        axis->setTickLabelColor(kForeground);
        axis->setLabelFont(title_font);
        axis->setTickLabelFont(tick_font);
        axis->grid()->setPen(QPen(grid_colour, 0));
    }
    // Time since the campaign's start as a clock, hours running on past a day.
    auto clock = QSharedPointer<QCPAxisTickerTime>::create();
    clock->setTimeFormat(QStringLiteral("%h:%m:%s"));
    xAxis->setTicker(clock);
    xAxis->setLabel(QStringLiteral("Time since the start (h:mm:ss)"));
    m_power_ticker = QSharedPointer<PrefixedAxisTicker>::create();
    yAxis->setTicker(m_power_ticker);
    xAxis->setRange(0.0, kWindowSeconds);
    yAxis->setRange(0.0, 1.0);

    m_graph = addGraph(xAxis, yAxis);
    QPen pen(kCurveColour, kPenWidth);
    pen.setCosmetic(true);
    m_graph->setPen(pen);
    m_graph->setAdaptiveSampling(true);
    layer(QStringLiteral("overlay"))->setMode(QCPLayer::lmLogical);
    updateRanges();
}

void CampaignTrackingPlot::addReading(double seconds, double power)
{
    if (!std::isfinite(seconds) || !std::isfinite(power))
        return;
    QCPDataContainer<QCPGraphData> &data = *m_graph->data();
    if (!data.isEmpty() && seconds < (data.constEnd() - 1)->key)
        clearReadings();  // time went back: another pixel's or campaign's readings
    const auto stretch = static_cast<qint64>(std::floor(seconds / kStretchSeconds));
    if (stretch == m_stretch) {
        // A stretch keeps its smallest and largest readings only: drop what
        // it holds and put the two back in time order.
        if (power < m_min_power) {
            m_min_time = seconds;
            m_min_power = power;
        }
        if (power > m_max_power) {
            m_max_time = seconds;
            m_max_power = power;
        }
        data.remove(stretch * kStretchSeconds, std::numeric_limits<double>::infinity());
        if (m_min_time == m_max_time) {
            m_graph->addData(m_min_time, m_min_power);
        } else if (m_min_time < m_max_time) {
            m_graph->addData(m_min_time, m_min_power);
            m_graph->addData(m_max_time, m_max_power);
        } else {
            m_graph->addData(m_max_time, m_max_power);
            m_graph->addData(m_min_time, m_min_power);
        }
    } else {
        m_stretch = stretch;
        m_min_time = m_max_time = seconds;
        m_min_power = m_max_power = power;
        m_graph->addData(seconds, power);
    }
    data.removeBefore(seconds - kWindowSeconds);
    if (!m_queued) {
        m_queued = true;
        QMetaObject::invokeMethod(this, &CampaignTrackingPlot::replotPending, Qt::QueuedConnection);
    }
}

void CampaignTrackingPlot::clearReadings()
{
    m_graph->data()->clear();
    m_stretch = -1;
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
    QCPDataContainer<QCPGraphData> &data = *m_graph->data();
    if (!data.isEmpty()) {
        const double last = (data.constEnd() - 1)->key;
        xAxis->setRange(std::max(0.0, last - kWindowSeconds), std::max(kWindowSeconds, last));
        bool found = false;
        QCPRange values = data.valueRange(found);
        // From zero: the power a cell gives at a glance, its tracking noise
        // a thin band rather than a scribble across the whole plot.
        values.expand(0.0);
        if (found)
            yAxis->setRange(DoubleYPlot::autoRangeFor(values, yAxis->range()));
    }
    const PrefixedAxisTicker::Prefix prefix = PrefixedAxisTicker::prefixFor(yAxis->range());
    m_power_ticker->setScale(prefix.scale);
    yAxis->setLabel(QStringLiteral("Power (%1W)").arg(prefix.symbol));
}
