#include "views/DoubleYPlot.h"

#include <cmath>

namespace {
constexpr int kTitlePointSize = 14;
constexpr int kTickLabelPointSize = 12;
constexpr int kTickLabelPadding = 5;
constexpr int kGridAlpha = 77;  // 30 % opacity
constexpr double kAutoRangePadding = 0.02;
constexpr int kTargetTickCount = 5;
// Automatic ranging rounds outwards to a 1-2-5 step near a fortieth of the
// span: a growing curve moves the axes every few per cent of growth, not at
// every point, and the range stays within a few per cent of the data.
constexpr int kRoundingDivisions = 40;
// While a run grows the data: the share of the data span added beyond the
// side that grew, and how much larger than the close fit a range may get
// before it is fitted again.
constexpr double kLiveHeadroom = 0.25;
constexpr double kLiveLooseness = 2.0;
constexpr double kInitialLower = 0.0;
constexpr double kInitialUpper = 1.0;
// A logarithmic current axis without data: 1 nA to 1 mA.
constexpr double kLogInitialLower = 1.0e-9;
constexpr double kLogInitialUpper = 1.0e-3;
constexpr int kLogSubTicks = 8;  // 2 to 9 times each decade
// Tick labels: linear as the plotting library's default; logarithmic as
// powers of ten.
const char *const kLinearNumberFormat = "gb";
constexpr int kLinearNumberPrecision = 6;
const char *const kLogNumberFormat = "eb";
constexpr int kLogNumberPrecision = 0;

QColor g_background = Qt::white;
QColor g_foreground = Qt::black;

// The 1-2-5 value at or above raw.
double niceStepAbove(double raw)
{
    const double magnitude = std::pow(10.0, std::floor(std::log10(raw)));
    const double mantissa = raw / magnitude;
    double nice = 10.0;
    if (mantissa <= 1.0)
        nice = 1.0;
    else if (mantissa <= 2.0)
        nice = 2.0;
    else if (mantissa <= 5.0)
        nice = 5.0;
    return nice * magnitude;
}

// What QCustomPlot keeps to itself about drawing a layer into its paint
// buffer, for the one thing it has no call for: adding curves on top of a
// cached picture. (Protected members reached through a derived class.)
struct LayerAccess : QCPLayer
{
    static QSharedPointer<QCPAbstractPaintBuffer> buffer(QCPLayer *layer)
    {
        return (layer->*(&LayerAccess::mPaintBuffer)).toStrongRef();
    }
    static void drawToBuffer(QCPLayer *layer) { (layer->*(&LayerAccess::drawToPaintBuffer))(); }
};

struct LayerableAccess : QCPLayerable
{
    // As QCPLayer::draw draws each of its children.
    static void drawAlone(QCPLayerable *child, QCPPainter *painter)
    {
        if (!child->realVisibility())
            return;
        painter->save();
        painter->setClipRect((child->*(&LayerableAccess::clipRect))().translated(0, -1));
        (child->*(&LayerableAccess::applyDefaultAntialiasingHint))(painter);
        (child->*(&LayerableAccess::draw))(painter);
        painter->restore();
    }
};

}  // namespace

void DoubleYPlot::setBackgroundOption(const QColor &colour)
{
    g_background = colour;
}

void DoubleYPlot::setForegroundOption(const QColor &colour)
{
    g_foreground = colour;
}

DoubleYPlot::DoubleYPlot(const QString &xlabel, const QString &xunit, const QString &ylabel,
                         const QString &yunit, const QString &y2label, const QString &y2unit,
                         QWidget *parent)
    : QCustomPlot(parent)
{
    setContextMenuPolicy(Qt::PreventContextMenu);
    setBackground(QBrush(g_background));
    setAutoAddPlottableToLegend(false);

    setUpAxis(xAxis, xlabel, xunit, true);
    setUpAxis(yAxis, ylabel, yunit, true);
    setUpAxis(yAxis2, y2label, y2unit, true);
    setUpAxis(xAxis2, QString(), QString(), false);
    xAxis2->setTicker(xAxis->ticker());

    QColor grid_colour = g_foreground;
    grid_colour.setAlpha(kGridAlpha);
    const QPen grid_pen(grid_colour, 0);
    for (QCPAxis *axis : {xAxis, yAxis}) {
        axis->grid()->setVisible(true);
        axis->grid()->setPen(grid_pen);
        axis->grid()->setZeroLinePen(grid_pen);
    }
    for (QCPAxis *axis : {xAxis2, yAxis2})
        axis->grid()->setVisible(false);

    main_view = new PlotViewBox(this, xAxis, yAxis, true);
    right_axis = new PlotViewBox(this, xAxis, yAxis2, false);

    // Drag and wheel act on the primary view only; the right axis keeps its range.
    setInteractions(QCP::iRangeDrag | QCP::iRangeZoom);
    axisRect()->setRangeDragAxes(xAxis, yAxis);
    axisRect()->setRangeZoomAxes(xAxis, yAxis);

    // A range change that automatic ranging did not make is the user's (or a
    // caller's): from then on that axis stays where it was put.
    connect(xAxis, qOverload<const QCPRange &>(&QCPAxis::rangeChanged), this,
            [this](const QCPRange &range) {
                xAxis2->setRange(range);
                userRangeChanged(main_view, Qt::Horizontal);
            });
    connect(yAxis, qOverload<const QCPRange &>(&QCPAxis::rangeChanged), this,
            [this] { userRangeChanged(main_view, Qt::Vertical); });
    connect(yAxis2, qOverload<const QCPRange &>(&QCPAxis::rangeChanged), this,
            [this] { userRangeChanged(right_axis, Qt::Vertical); });
    for (QCPAxis *axis : {xAxis, yAxis, yAxis2}) {
        connect(axis, qOverload<const QCPRange &>(&QCPAxis::rangeChanged), this,
                [this, axis] { updateAxisTitle(axis); });
        m_auto_ranging = true;
        axis->setRange(kInitialLower, kInitialUpper);
        m_auto_ranging = false;
    }

    m_log_ticker = QSharedPointer<QCPAxisTickerLog>::create();
    m_log_ticker->setSubTickCount(kLogSubTicks);

    m_finished_layer = layer(QStringLiteral("main"));
    addLayer(QStringLiteral("active"), m_finished_layer, limAbove);
    m_active_layer = layer(QStringLiteral("active"));
    m_active_layer->setMode(QCPLayer::lmBuffered);
    // New curves are born on the layer of the growing ones: adding one then
    // leaves the cached picture whole.
    setCurrentLayer(m_active_layer);
    // Nothing is drawn on the overlay (no selection rectangle): one paint
    // buffer fewer to compose at every repaint.
    layer(QStringLiteral("overlay"))->setMode(QCPLayer::lmLogical);

    connect(this, &DoubleYPlot::resized_signal, this, &DoubleYPlot::updateSecondView);
}

void DoubleYPlot::setUpAxis(QCPAxis *axis, const QString &label, const QString &unit,
                            bool tick_labels)
{
    QPen pen(g_foreground);
    axis->setBasePen(pen);
    axis->setTickPen(pen);
    axis->setSubTickPen(pen);
    axis->setLabelColor(g_foreground);
    axis->setTickLabelColor(g_foreground);

    QFont title_font = font();
    title_font.setPointSize(kTitlePointSize);
    axis->setLabelFont(title_font);
    QFont tick_font = font();
    tick_font.setPointSize(kTickLabelPointSize);
    axis->setTickLabelFont(tick_font);
    axis->setTickLabelPadding(kTickLabelPadding);
    axis->setTickLabels(tick_labels);
    axis->setVisible(true);

    AxisTitle title{label, unit, QSharedPointer<PrefixedAxisTicker>::create()};
    title.ticker->setTickCount(kTargetTickCount);
    axis->setTicker(title.ticker);
    m_titles.insert(axis, title);
    updateAxisTitle(axis);
}

void DoubleYPlot::updateAxisTitle(QCPAxis *axis)
{
    const auto it = m_titles.constFind(axis);
    if (it == m_titles.constEnd())
        return;
    if (it->unit.isEmpty()) {
        axis->setLabel(it->label);
        return;
    }
    if (axis->scaleType() == QCPAxis::stLogarithmic) {
        // Ticks are powers of ten; one prefix would not fit them all.
        axis->setLabel(QStringLiteral("|%1| (%2)").arg(it->label, it->unit));
        return;
    }
    const PrefixedAxisTicker::Prefix prefix = PrefixedAxisTicker::prefixFor(axis->range());
    it->ticker->setScale(prefix.scale);
    const QString unit = QStringLiteral("(%1%2)").arg(prefix.symbol, it->unit);
    axis->setLabel(it->label.isEmpty() ? unit : it->label + QLatin1Char(' ') + unit);
}

QCPAxis *DoubleYPlot::getAxis(const QString &name) const
{
    if (name == QLatin1String("bottom"))
        return xAxis;
    if (name == QLatin1String("left"))
        return yAxis;
    if (name == QLatin1String("right"))
        return yAxis2;
    if (name == QLatin1String("top"))
        return xAxis2;
    return nullptr;
}

void DoubleYPlot::updateSecondView()
{
    // Both views are drawn in the one axis rectangle and share its x axis, so
    // the second view covers the main one by construction; what a resize
    // leaves to do is lay both out again and redraw them together.
    Q_ASSERT(right_axis->rect() == main_view->rect());
    Q_ASSERT(right_axis->xAxis() == main_view->xAxis());
    requestReplot();
}

void DoubleYPlot::resizeEvent(QResizeEvent *event)
{
    QCustomPlot::resizeEvent(event);
    emit resized_signal();
}

void DoubleYPlot::requestReplot()
{
    m_full_replot = true;
    scheduleFlush();
}

void DoubleYPlot::scheduleFlush()
{
    if (m_flush_queued)
        return;
    m_flush_queued = true;
    QMetaObject::invokeMethod(this, &DoubleYPlot::replotPending, Qt::QueuedConnection);
}

void DoubleYPlot::curveAdded(QCPCurve *curve)
{
    // A new curve is the one about to grow, and the curves that grew before
    // it are done: they go to the cached layer in the same redraw that shows
    // the new legend entry, not in one of their own later.
    for (auto it = m_last_change.cbegin(); it != m_last_change.cend(); ++it) {
        if (it.key()->layer() == m_active_layer && it.value() <= m_data_pass) {
            retire(it.key());
            m_changed.remove(it.key());
        }
    }
    curve->setLayer(m_active_layer);
    m_last_change.insert(curve, m_data_pass + 1);
    m_legend_changed = true;
    scheduleFlush();
}

void DoubleYPlot::curveDataChanged(QCPCurve *curve)
{
    m_changed.insert(curve);
    scheduleFlush();
}

void DoubleYPlot::curveRemoved(QCPCurve *curve)
{
    m_changed.remove(curve);
    m_newly_finished.remove(curve);
    m_last_change.remove(curve);
}

void DoubleYPlot::replotPending()
{
    m_flush_queued = false;
    bool full = std::exchange(m_full_replot, false);
    if (applyAutoRange())
        full = true;
    const bool data_changed = !m_changed.isEmpty();
    if (data_changed) {
        ++m_data_pass;
        for (QCPCurve *curve : std::as_const(m_changed)) {
            m_last_change[curve] = m_data_pass;
            if (curve->layer() != m_active_layer) {
                curve->setLayer(m_active_layer);
                full = true;
            }
        }
        m_changed.clear();
        // Curves that stopped growing move to the cached layer. One pass of
        // grace lets a primary and its secondary curve update in turn.
        for (auto it = m_last_change.cbegin(); it != m_last_change.cend(); ++it) {
            if (it.key()->layer() == m_active_layer && it.value() + 1 < m_data_pass)
                retire(it.key());
        }
    }
    const bool legend_changed = std::exchange(m_legend_changed, false);
    if (full || ((!m_newly_finished.isEmpty() || legend_changed) && !addFinishedToCache())) {
        ++m_full_replots;
        replot(rpRefreshHint);
    } else if (data_changed && m_newly_finished.isEmpty() && !legend_changed) {
        m_active_layer->replot();
    }
    m_newly_finished.clear();
}

void DoubleYPlot::retire(QCPCurve *curve)
{
    // Moving a curve marks both layers' pictures stale; whether the cached
    // one was whole before is what counts for drawing on top of it.
    if (m_newly_finished.isEmpty()) {
        const QSharedPointer<QCPAbstractPaintBuffer> cached = LayerAccess::buffer(m_finished_layer);
        m_cache_whole = cached && !cached->invalidated();
    }
    curve->setLayer(m_finished_layer);
    m_newly_finished.insert(curve);
}

bool DoubleYPlot::addFinishedToCache()
{
    const QSharedPointer<QCPAbstractPaintBuffer> cached = LayerAccess::buffer(m_finished_layer);
    const QSharedPointer<QCPAbstractPaintBuffer> live = LayerAccess::buffer(m_active_layer);
    const QSharedPointer<QCPAbstractPaintBuffer> above = legend ? LayerAccess::buffer(legend->layer()) : nullptr;
    if (!cached || !live || !above || cached == live || cached == above || live == above)
        return false;
    // Only onto a picture that is whole (the live curves and the legend are
    // drawn afresh anyway), laid out as before.
    if (m_newly_finished.isEmpty() ? cached->invalidated() : !m_cache_whole)
        return false;
    for (const QSharedPointer<QCPAbstractPaintBuffer> &buffer : std::as_const(mPaintBuffers)) {
        if (buffer != cached && buffer != live && buffer != above && buffer->invalidated())
            return false;
    }
    const QRect area = axisRect()->rect();
    emit beforeReplot();
    updateLayout();
    if (axisRect()->rect() != area)
        return false;
    // The finished curves go on top of those already cached, in the order
    // a whole redraw draws them.
    if (!m_newly_finished.isEmpty()) {
        QCPPainter *painter = cached->startPainting();
        if (!painter)
            return false;
        for (QCPLayerable *child : m_finished_layer->children()) {
            if (m_newly_finished.contains(child))
                LayerableAccess::drawAlone(child, painter);
        }
        delete painter;
        cached->donePainting();
    }
    cached->setInvalidated(false);
    // The legend's buffer (the axes and the legend above the curves) and
    // the live curves afresh.
    above->clear(Qt::transparent);
    for (int i = 0; i < layerCount(); ++i) {
        if (LayerAccess::buffer(layer(i)) == above)
            LayerAccess::drawToBuffer(layer(i));
    }
    above->setInvalidated(false);
    live->clear(Qt::transparent);
    LayerAccess::drawToBuffer(m_active_layer);
    live->setInvalidated(false);
    update();
    emit afterReplot();
    return true;
}

bool DoubleYPlot::applyAutoRange()
{
    bool changed = false;
    QCPRange bounds;
    if (main_view->autoRangeEnabled(Qt::Horizontal)) {
        QCPRange right;
        bool found = main_view->dataBounds(Qt::Horizontal, &bounds);
        if (right_axis->dataBounds(Qt::Horizontal, &right)) {
            if (found)
                bounds.expand(right);
            else
                bounds = right;
            found = true;
        }
        if (found)
            changed |= setAutoRange(xAxis, bounds);
    }
    if (main_view->autoRangeEnabled(Qt::Vertical) && main_view->dataBounds(Qt::Vertical, &bounds))
        changed |= setAutoRange(yAxis, bounds);
    if (right_axis->autoRangeEnabled(Qt::Vertical) && right_axis->dataBounds(Qt::Vertical, &bounds))
        changed |= setAutoRange(yAxis2, bounds);
    return changed;
}

bool DoubleYPlot::setAutoRange(QCPAxis *axis, const QCPRange &data)
{
    QCPRange range;
    if (axis->scaleType() == QCPAxis::stLogarithmic)
        range = logAutoRangeFor(data, axis->range());  // whole decades move seldom anyway
    else if (m_live)
        range = liveRangeFor(data, axis->range());
    else
        range = autoRangeFor(data, axis->range());
    if (range == axis->range())
        return false;
    m_auto_ranging = true;
    axis->setRange(range);
    m_auto_ranging = false;
    return true;
}

void DoubleYPlot::userRangeChanged(PlotViewBox *view, Qt::Orientation axis)
{
    if (!m_auto_ranging)
        view->disableAutoRange(axis);
}

QCPRange DoubleYPlot::autoRangeFor(const QCPRange &data, const QCPRange &current)
{
    double lower = data.lower;
    double upper = data.upper;
    if (!std::isfinite(lower) || !std::isfinite(upper))
        return current;
    double span = upper - lower;
    if (!(span > 0.0) || !QCPRange::validRange(lower, upper)) {
        // One value: keep the scale the view has, centred on it.
        span = current.size() > 0.0 ? current.size() : kInitialUpper - kInitialLower;
        return QCPRange(lower - span / 2.0, lower + span / 2.0);
    }
    lower -= span * kAutoRangePadding;
    upper += span * kAutoRangePadding;
    const double step = niceStepAbove((upper - lower) / kRoundingDivisions);
    const QCPRange rounded(std::floor(lower / step) * step, std::ceil(upper / step) * step);
    return QCPRange::validRange(rounded.lower, rounded.upper) ? rounded : QCPRange(lower, upper);
}

QCPRange DoubleYPlot::liveRangeFor(const QCPRange &data, const QCPRange &current)
{
    const QCPRange close = autoRangeFor(data, current);
    const double span = data.upper - data.lower;
    if (!std::isfinite(span) || !(span > 0.0))
        return close;
    const bool grew_up = data.upper + span * kAutoRangePadding > current.upper;
    const bool grew_down = data.lower - span * kAutoRangePadding < current.lower;
    if (!grew_up && !grew_down)
        return current.size() <= kLiveLooseness * close.size() ? current : close;
    QCPRange room = data;
    if (grew_up)
        room.upper += span * kLiveHeadroom;
    if (grew_down)
        room.lower -= span * kLiveHeadroom;
    const QCPRange grown = autoRangeFor(room, current);
    // The side the data has not outgrown keeps its room for later.
    const QCPRange kept(grew_down ? grown.lower : current.lower, grew_up ? grown.upper : current.upper);
    return kept.size() <= kLiveLooseness * close.size() ? kept : grown;
}

void DoubleYPlot::setLive(bool on)
{
    if (on == m_live)
        return;
    m_live = on;
    requestReplot();
}

QCPRange DoubleYPlot::logAutoRangeFor(const QCPRange &data, const QCPRange &current)
{
    if (!(data.lower > 0.0) || !std::isfinite(data.upper) || data.upper < data.lower)
        return current;
    double lower = std::log10(data.lower);
    double upper = std::log10(data.upper);
    const double span = upper - lower;
    lower = std::floor(lower - span * kAutoRangePadding);
    upper = std::ceil(upper + span * kAutoRangePadding);
    if (upper <= lower) {
        // One value on a whole power of ten: the decades either side of it.
        lower -= 1.0;
        upper += 1.0;
    }
    const QCPRange range(std::pow(10.0, lower), std::pow(10.0, upper));
    return QCPRange::validRange(range.lower, range.upper) ? range : current;
}

void DoubleYPlot::setLogCurrent(bool on)
{
    if (on == m_log_current)
        return;
    m_log_current = on;
    m_auto_ranging = true;
    for (QCPAxis *axis : {yAxis, yAxis2}) {
        if (on) {
            axis->setScaleType(QCPAxis::stLogarithmic);
            axis->setTicker(m_log_ticker);
            axis->setNumberFormat(QLatin1String(kLogNumberFormat));
            axis->setNumberPrecision(kLogNumberPrecision);
            axis->setRange(kLogInitialLower, kLogInitialUpper);
        } else {
            axis->setScaleType(QCPAxis::stLinear);
            axis->setTicker(m_titles.value(axis).ticker);
            axis->setNumberFormat(QLatin1String(kLinearNumberFormat));
            axis->setNumberPrecision(kLinearNumberPrecision);
            axis->setRange(kInitialLower, kInitialUpper);
        }
        updateAxisTitle(axis);
    }
    m_auto_ranging = false;
    main_view->refreshCurves();
    right_axis->refreshCurves();
    // A zoom on one scale means nothing on the other: fit the data again.
    main_view->enableAutoRange(Qt::Vertical);
    right_axis->enableAutoRange(Qt::Vertical);
    requestReplot();
}
