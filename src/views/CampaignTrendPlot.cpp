/*
 * Draws curves over hours, each held as a full graph plus a short tail of its newest points. Every
 * change goes through scheduleReplot(), which queues a single replotPending() and remembers
 * whether a full redraw is due; replotPending() fits the axes that still follow the data, then
 * repaints either the tail layer or everything. The extent of the data grows as points arrive, so
 * fitting needs no pass over the curves. m_setting_range separates the plot's own range changes
 * from the user's, which stop an axis following until resetView().
 */
#include "views/CampaignTrendPlot.h"

#include "views/CampaignPlotStyle.h"
#include "views/DoubleYPlot.h"
#include "views/PrefixedAxisTicker.h"

#include <cmath>

namespace {
const QColor kStopLineColour(0x60, 0x60, 0x60);
const QColor kLegendBorder(83, 86, 90);
const QColor kLegendFill(235, 237, 245);
constexpr double kPenWidth = 2.0;
constexpr double kStopPenWidth = 1.5;
constexpr double kStopLabelAt = 0.99;  // of the plot's width
const QColor kLabelFill(255, 255, 255, 220);
const QColor kGapFill(0x60, 0x60, 0x60, 40);
// Before any data: the first hour, values 0 to 1.
constexpr double kInitialHours = 1.0;
}  // namespace

CampaignTrendPlot::CampaignTrendPlot(QWidget *parent) : QCustomPlot(parent)
{
    CampaignPlotStyle::apply(this);
    // Otherwise each tail and each unnamed curve would get a legend entry too; addCurve() adds the
    // wanted ones itself.
    setAutoAddPlottableToLegend(false);
    for (QCPAxis *axis : {xAxis, yAxis})
        axis->grid()->setZeroLinePen(axis->grid()->pen());
    xAxis->setLabel(QStringLiteral("Time (h)"));
    m_value_ticker = QSharedPointer<PrefixedAxisTicker>::create();
    yAxis->setTicker(m_value_ticker);
    // The ranges are set before the rangeChanged handlers are connected, so they do not count as a
    // user's pan.
    xAxis->setRange(0.0, kInitialHours);
    yAxis->setRange(0.0, 1.0);

    // One legend entry per pixel, beside the plot, where it hides no point.
    legend->setVisible(false);
    legend->setBorderPen(QPen(kLegendBorder));
    legend->setBrush(QBrush(kLegendFill));
    legend->setTextColor(CampaignPlotStyle::kForeground);
    legend->setFont(xAxis->tickLabelFont());
    QCPLayoutGrid *side = new QCPLayoutGrid;
    plotLayout()->addElement(0, 1, side);
    // The tiny stretch factor keeps the legend's column as narrow as the legend allows and leaves
    // the rest to the plot.
    plotLayout()->setColumnStretchFactor(1, 0.001);
    // take() releases the legend from its place inside the axes without deleting it.
    axisRect()->insetLayout()->take(legend);
    side->addElement(0, 0, legend);
    side->setMargins(QMargins(0, 10, 10, 10));
    side->setRowStretchFactor(0, 0.001);
    // An empty element takes up the height left over, which holds the legend at the top.
    side->addElement(1, 0, new QCPLayoutElement(this));

    m_stop_line = new QCPItemStraightLine(this);
    m_stop_line->setPen(QPen(kStopLineColour, kStopPenWidth, Qt::DashLine));
    // The line runs on endlessly through its two points, so they only need different x and the
    // same y; setStopLine() moves the y.
    m_stop_line->point1->setCoords(0.0, 0.0);
    m_stop_line->point2->setCoords(1.0, 0.0);
    m_stop_line->setVisible(false);
    m_stop_line->setSelectable(false);
    m_stop_label = new QCPItemText(this);
    // x is a share of the axes' width and y a plot value: the label stays at the right edge under
    // any pan but moves with the line.
    m_stop_label->position->setTypeX(QCPItemPosition::ptAxisRectRatio);
    m_stop_label->position->setTypeY(QCPItemPosition::ptPlotCoords);
    m_stop_label->setPositionAlignment(Qt::AlignRight | Qt::AlignBottom);
    m_stop_label->setColor(kStopLineColour);
    m_stop_label->setFont(xAxis->tickLabelFont());
    m_stop_label->setClipToAxisRect(true);
    m_stop_label->setVisible(false);
    m_stop_label->setSelectable(false);
    // Readable over the curves that run past it.
    m_stop_label->setBrush(QBrush(kLabelFill));
    m_stop_label->setPadding(QMargins(3, 1, 3, 1));
    m_notice = new QCPItemText(this);
    m_notice->position->setType(QCPItemPosition::ptAxisRectRatio);
    m_notice->position->setCoords(0.5, 0.5);
    m_notice->setPositionAlignment(Qt::AlignCenter);
    m_notice->setColor(CampaignPlotStyle::kForeground);
    m_notice->setFont(xAxis->labelFont());
    m_notice->setVisible(false);
    m_notice->setSelectable(false);

    addLayer(QStringLiteral("tails"), layer(QStringLiteral("main")), limAbove);
    m_tail_layer = layer(QStringLiteral("tails"));
    // A buffered layer has a paint buffer of its own, so replotPending() can repaint the tails
    // without touching the curves beneath.
    m_tail_layer->setMode(QCPLayer::lmBuffered);
    layer(QStringLiteral("overlay"))->setMode(QCPLayer::lmLogical);
    // New items land on the main layer, below the tails; the label and the notice have to be above
    // them to stay readable.
    m_stop_label->setLayer(QStringLiteral("overlay"));
    m_notice->setLayer(QStringLiteral("overlay"));

    setInteractions(QCP::iRangeDrag | QCP::iRangeZoom);
    // A range the plot did not set itself is the user's: that axis stays put.
    connect(xAxis, qOverload<const QCPRange &>(&QCPAxis::rangeChanged), this, [this] {
        // The signal arrives while setRange() is still running, so the flag is reliable here.
        if (!m_setting_range)
            m_follow_x = false;
        scheduleReplot(true);
    });
    connect(yAxis, qOverload<const QCPRange &>(&QCPAxis::rangeChanged), this, [this] {
        if (!m_setting_range)
            m_follow_y = false;
        // A new y range may call for another SI prefix.
        updateValueLabel();
        scheduleReplot(true);
    });
    updateValueLabel();
}

// Stop line, notice and gaps stay, and so does the choice of which axes follow the data. The
// curves must leave m_curves before recomputeBounds(), which would otherwise read graphs already
// deleted.
void CampaignTrendPlot::clearCurves()
{
    for (const Curve &curve : std::as_const(m_curves)) {
        removeGraph(curve.tail);
        removeGraph(curve.graph);
    }
    m_curves.clear();
    legend->clearItems();
    legend->setVisible(false);
    recomputeBounds();
    scheduleReplot(true);
}

// The number returned is an index into m_curves and holds until clearCurves(). Graph and tail
// share one pen, so the join between them does not show.
int CampaignTrendPlot::addCurve(const QColor &colour, bool dashed, const QString &name)
{
    QPen pen(colour, kPenWidth, dashed ? Qt::DashLine : Qt::SolidLine);
    pen.setCosmetic(true);
    Curve curve;
    curve.graph = addGraph(xAxis, yAxis);
    curve.tail = addGraph(xAxis, yAxis);
    for (QCPGraph *graph : {curve.graph, curve.tail}) {
        graph->setPen(pen);
        graph->setAdaptiveSampling(true);
        graph->setSelectable(QCP::stNone);
    }
    curve.tail->setLayer(m_tail_layer);
    if (!name.isEmpty()) {
        curve.graph->setName(name);
        legend->addItem(new QCPPlottableLegendItem(legend, curve.graph));
        legend->setVisible(true);
    }
    m_curves.append(curve);
    scheduleReplot(true);
    return m_curves.size() - 1;
}

// The hours must be in ascending order: the graph is told they are sorted and does not check. Of
// two lists of unequal length, the shorter one sets the number of points. The tail is emptied
// because its points belong to the data being replaced.
void CampaignTrendPlot::setCurveData(int curve, const QVector<double> &hours, const QVector<double> &values)
{
    if (curve < 0 || curve >= m_curves.size())
        return;
    m_curves[curve].graph->setData(hours, values, true);
    m_curves[curve].tail->data()->clear();
    for (int i = 0; i < hours.size() && i < values.size(); ++i)
        includeInBounds(hours.at(i), values.at(i));
    scheduleReplot(true);
}

void CampaignTrendPlot::addPoint(int curve, double hours, double value)
{
    if (curve < 0 || curve >= m_curves.size())
        return;
    Curve &c = m_curves[curve];
    // The tail starts at the curve's last point drawn, so that it joins on.
    if (c.tail->data()->isEmpty() && !c.graph->data()->isEmpty()) {
        // Read before the new point is added, or the tail would start at the new point itself and
        // leave a break in the line.
        const QCPGraphData &last = *(c.graph->data()->constEnd() - 1);
        c.tail->addData(last.key, last.value);
    }
    c.graph->addData(hours, value);
    c.tail->addData(hours, value);
    includeInBounds(hours, value);
    // Normally only the tail layer is repainted. The joining point counts as well, so a tail that
    // has one reaches 257 points, and a full redraw, with its 256th new point.
    scheduleReplot(c.tail->dataCount() > kTailPoints);
}

int CampaignTrendPlot::pointCount(int curve) const
{
    // The tail's points are also in the graph, so counting the graph is enough; an unknown number
    // gives 0.
    return curve >= 0 && curve < m_curves.size() ? m_curves.at(curve).graph->dataCount() : 0;
}

void CampaignTrendPlot::setValueTitle(const QString &title, const QString &unit, bool prefixed)
{
    m_value_title = title;
    m_value_unit = unit;
    m_value_prefixed = prefixed;
    updateValueLabel();
    scheduleReplot(true);
}

void CampaignTrendPlot::setStopLine(std::optional<double> value, const QString &label)
{
    // Without a value the line keeps its old position, which is why the fitting code asks for its
    // visibility before using it.
    m_stop_line->setVisible(value.has_value());
    m_stop_label->setVisible(value.has_value() && !label.isEmpty());
    if (value) {
        m_stop_line->point1->setCoords(0.0, *value);
        m_stop_line->point2->setCoords(1.0, *value);
        m_stop_label->position->setCoords(kStopLabelAt, *value);
        m_stop_label->setText(label);
    }
    scheduleReplot(true);
}

void CampaignTrendPlot::setNotice(const QString &text)
{
    m_notice->setText(text);
    m_notice->setVisible(!text.isEmpty());
    scheduleReplot(true);
}

QString CampaignTrendPlot::notice() const
{
    return m_notice->visible() ? m_notice->text() : QString();
}

void CampaignTrendPlot::addGap(double from_hours, double to_hours)
{
    auto *gap = new QCPItemRect(this);
    // Height is given as a share of the axes, 0 at the top and 1 at the bottom, so the band spans
    // the plot at any zoom while its sides stay at their hours. It does not count towards the
    // data's extent.
    gap->topLeft->setTypeY(QCPItemPosition::ptAxisRectRatio);
    gap->bottomRight->setTypeY(QCPItemPosition::ptAxisRectRatio);
    gap->topLeft->setCoords(from_hours, 0.0);
    gap->bottomRight->setCoords(to_hours, 1.0);
    gap->setPen(Qt::NoPen);
    gap->setBrush(QBrush(kGapFill));
    gap->setSelectable(false);
    gap->setLayer(QStringLiteral("background"));
    m_gaps << gap;
    scheduleReplot(true);
}

void CampaignTrendPlot::clearGaps()
{
    for (QCPItemRect *gap : std::as_const(m_gaps))
        removeItem(gap);
    m_gaps.clear();
    scheduleReplot(true);
}

QCPRange CampaignTrendPlot::hoursData() const
{
    // With no time above 0 h the range would have no width, so the first hour stands in.
    return m_max_hours > 0.0 ? QCPRange(0.0, m_max_hours) : QCPRange(0.0, kInitialHours);
}

bool CampaignTrendPlot::stopLineVisible() const
{
    return m_stop_line->visible();
}

// Both axes follow the data again. The flag is held over the two range changes, or the
// rangeChanged handlers would switch following off at once.
void CampaignTrendPlot::resetView()
{
    m_follow_x = true;
    m_follow_y = true;
    // Closely fitted, as after a run.
    m_setting_range = true;
    xAxis->setRange(m_max_hours > 0.0 ? DoubleYPlot::autoRangeFor(hoursData(), xAxis->range()) : hoursData());
    if (m_have_values || m_stop_line->visible()) {
        // The stop line is kept in view: values from 0.9 to 1.1 with a stop at 0.8 give 0.8 to
        // 1.1. Without values the stop alone is the range.
        QCPRange bounds = m_value_bounds;
        if (m_stop_line->visible())
            bounds = m_have_values ? QCPRange(std::min(bounds.lower, m_stop_line->point1->coords().y()),
                                              std::max(bounds.upper, m_stop_line->point1->coords().y()))
                                   : QCPRange(m_stop_line->point1->coords().y(), m_stop_line->point1->coords().y());
        yAxis->setRange(DoubleYPlot::autoRangeFor(bounds, yAxis->range()));
    }
    m_setting_range = false;
    scheduleReplot(true);
}

bool CampaignTrendPlot::followsData(Qt::Orientation axis) const
{
    return axis == Qt::Horizontal ? m_follow_x : m_follow_y;
}

void CampaignTrendPlot::resizeEvent(QResizeEvent *event)
{
    QCustomPlot::resizeEvent(event);
    scheduleReplot(true);
}

void CampaignTrendPlot::scheduleReplot(bool full)
{
    // Or-ed in, so a later request for the tails alone cannot cancel a full redraw already asked
    // for.
    m_full_pending |= full;
    if (m_queued)
        return;
    m_queued = true;
    QMetaObject::invokeMethod(this, &CampaignTrendPlot::replotPending, Qt::QueuedConnection);
}

bool CampaignTrendPlot::replotPending()
{
    m_queued = false;
    bool full = std::exchange(m_full_pending, false);
    // A moved axis makes the cached picture useless. Its handler also queues another pass, but
    // m_full_pending is reset below, so that pass repaints only the tails unless something else
    // has changed.
    if (applyAutoRange())
        full = true;
    if (!full) {
        m_tail_layer->replot();
        return false;
    }
    // Everything is drawn on the cached layer now: the tails start afresh.
    for (const Curve &curve : std::as_const(m_curves))
        curve.tail->data()->clear();
    replot(rpRefreshHint);
    ++m_full_replots;
    m_full_pending = false;  // the axes' own signals during the redraw
    return true;
}

// Returns whether an axis moved. Axes the user has panned or zoomed are left alone.
bool CampaignTrendPlot::applyAutoRange()
{
    bool changed = false;
    if (m_follow_x)
        changed |= setRange(xAxis, m_max_hours > 0.0 ? DoubleYPlot::liveRangeFor(hoursData(), xAxis->range())
                                                     : hoursData());
    if (m_follow_y && (m_have_values || m_stop_line->visible())) {
        const double stop = m_stop_line->point1->coords().y();
        // The stop is used without values only when its line is visible; the condition above rules
        // out having neither.
        QCPRange bounds = m_have_values ? m_value_bounds : QCPRange(stop, stop);
        if (m_stop_line->visible())
            bounds.expand(stop);
        changed |= setRange(yAxis, DoubleYPlot::liveRangeFor(bounds, yAxis->range()));
    }
    return changed;
}

bool CampaignTrendPlot::setRange(QCPAxis *axis, const QCPRange &range)
{
    // Reporting an unchanged range as no change is what lets most new points through without a
    // full redraw.
    if (range == axis->range() || !QCPRange::validRange(range))
        return false;
    m_setting_range = true;
    axis->setRange(range);
    m_setting_range = false;
    return true;
}

// Time and value are checked apart: a NaN value at 12 h still stretches the time axis to 12 h but
// leaves the value range alone.
void CampaignTrendPlot::includeInBounds(double hours, double value)
{
    if (std::isfinite(hours))
        m_max_hours = std::max(m_max_hours, hours);
    if (!std::isfinite(value))
        return;
    if (!m_have_values) {
        // Expanding the default range instead would always pull 0 into view.
        m_value_bounds = QCPRange(value, value);
        m_have_values = true;
    } else {
        m_value_bounds.expand(value);
    }
}

void CampaignTrendPlot::recomputeBounds()
{
    m_have_values = false;
    m_max_hours = 0.0;
    for (const Curve &curve : std::as_const(m_curves)) {
        for (const QCPGraphData &point : *curve.graph->data())
            includeInBounds(point.key, point.value);
    }
}

void CampaignTrendPlot::updateValueLabel()
{
    // Without a unit, or with prefixes off, the ticks show the plain values.
    if (m_value_unit.isEmpty() || !m_value_prefixed) {
        m_value_ticker->setScale(1.0);
        yAxis->setLabel(m_value_unit.isEmpty() ? m_value_title
                                               : QStringLiteral("%1 (%2)").arg(m_value_title, m_value_unit));
        return;
    }
    const PrefixedAxisTicker::Prefix prefix = PrefixedAxisTicker::prefixFor(yAxis->range());
    // Scale and label go together: with the prefix "m" and the unit "V" the title reads "Voc
    // (mV)", and the ticks must be scaled to match.
    m_value_ticker->setScale(prefix.scale);
    yAxis->setLabel(QStringLiteral("%1 (%2%3)").arg(m_value_title, prefix.symbol, m_value_unit));
}
