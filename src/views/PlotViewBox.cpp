/*
 * Turns the points measured for each curve into the points drawn against one pair of axes.
 * Incoming points are stored as given, converted for the current scale of the y axis and handed to
 * the curve, while the finite extent of what is drawn is recorded for automatic ranging. The
 * stored points and the bounds are both keyed by the curve's pointer, so a curve has to come from
 * addCurve before data can reach it. The conversion runs only when data is applied, which is why
 * refreshCurves must follow a change of scale type.
 */
#include "views/PlotViewBox.h"

#include "views/DoubleYPlot.h"
#include "views/PlotCurve.h"

#include <cmath>

namespace {
constexpr int kCurvePenWidth = 2;
}

PlotViewBox::PlotViewBox(DoubleYPlot *plot, QCPAxis *x_axis, QCPAxis *y_axis, bool owns_x_axis)
    : QObject(plot), m_plot(plot), m_x_axis(x_axis), m_y_axis(y_axis), m_owns_x_axis(owns_x_axis)
{
}

QCPCurve *PlotViewBox::addCurve(const QColor &colour, Qt::PenStyle style)
{
    auto *curve = new PlotCurve(m_x_axis, m_y_axis);
    QPen pen(colour, kCurvePenWidth, style);
    pen.setCosmetic(true);
    curve->setPen(pen);
    curve->setLineStyle(QCPCurve::lsLine);
    curve->setScatterStyle(QCPScatterStyle::ssNone);
    m_curves.append(curve);
    // The empty entry is what makes setCurveData accept this curve.
    m_bounds.insert(curve, Bounds());
    m_plot->curveAdded(curve);
    return curve;
}

void PlotViewBox::setCurveData(QCPCurve *curve, const QVector<double> &x, const QVector<double> &y)
{
    // Curves of another view, or already removed by clear, have no entry and their data is
    // dropped.
    if (!m_bounds.contains(curve))
        return;
    const Given given{x, y};
    m_given.insert(curve, given);
    applyData(curve, given);
    m_plot->curveDataChanged(curve);
}

void PlotViewBox::refreshCurves()
{
    for (QCPCurve *curve : std::as_const(m_curves))
        applyData(curve, m_given.value(curve));
}

void PlotViewBox::applyData(QCPCurve *curve, const Given &given)
{
    const bool log_y = m_y_axis->scaleType() == QCPAxis::stLogarithmic;
    // The shorter list decides: 5 x values with 4 y values give 4 points.
    const int n = std::min(given.x.size(), given.y.size());
    // Built in point order and handed over as sorted, so the curve keeps the
    // measuring order (a reverse sweep goes out and back) without a sort.
    QVector<QCPCurveData> points;
    points.reserve(n);
    Bounds bounds;
    for (int i = 0; i < n; ++i) {
        const double x = given.x[i];
        double y = given.y[i];
        if (log_y) {
            // A zero reading has no place on a logarithmic axis.
            y = std::fabs(y);
            // Negated so that NaN, which fails every comparison, is dropped too. On a logarithmic
            // axis such a reading therefore leaves no gap: its neighbours are joined.
            if (!(y > 0.0) || !std::isfinite(y))
                continue;
        }
        // The first value is the curve's sort key. Taking it from points.size() keeps it rising
        // without holes when readings are skipped: y values 1, 0, 2 on a logarithmic axis get keys
        // 0 and 1.
        points.append(QCPCurveData(points.size(), x, y));
        // A point missing either coordinate is a gap in the curve, not a bound.
        if (!std::isfinite(x) || !std::isfinite(y))
            continue;
        if (!bounds.valid) {
            bounds.x = QCPRange(x, x);
            bounds.y = QCPRange(y, y);
            bounds.valid = true;
        } else {
            bounds.x.expand(x);
            bounds.y.expand(y);
        }
    }
    curve->data()->set(points, true);
    m_bounds[curve] = bounds;
}

void PlotViewBox::clear()
{
    // The members are emptied first, so a call back into this view from curveRemoved finds no
    // curves. The plot is told before removePlottable, which deletes the curve.
    const QList<QCPCurve *> curves = std::exchange(m_curves, {});
    m_bounds.clear();
    m_given.clear();
    for (QCPCurve *curve : curves) {
        m_plot->curveRemoved(curve);
        m_plot->removePlottable(curve);
    }
    m_plot->requestReplot();
}

void PlotViewBox::enableAutoRange(Qt::Orientations axes)
{
    // A view on a borrowed x axis ignores the horizontal flag, leaving that axis to its owner.
    if (axes.testFlag(Qt::Horizontal) && m_owns_x_axis)
        m_auto_x = true;
    if (axes.testFlag(Qt::Vertical))
        m_auto_y = true;
    m_plot->requestReplot();
}

void PlotViewBox::disableAutoRange(Qt::Orientations axes)
{
    if (axes.testFlag(Qt::Horizontal) && m_owns_x_axis)
        m_auto_x = false;
    if (axes.testFlag(Qt::Vertical))
        m_auto_y = false;
}

bool PlotViewBox::autoRangeEnabled(Qt::Orientation axis) const
{
    if (axis == Qt::Horizontal)
        return m_owns_x_axis && m_auto_x;
    return m_auto_y;
}

QRect PlotViewBox::rect() const
{
    return m_y_axis->axisRect()->rect();
}

bool PlotViewBox::dataBounds(Qt::Orientation axis, QCPRange *bounds) const
{
    bool found = false;
    for (const Bounds &b : m_bounds) {
        if (!b.valid)
            continue;
        const QCPRange &r = axis == Qt::Horizontal ? b.x : b.y;
        // The first valid curve sets the range and later ones widen it; without one, the caller's
        // range is left untouched.
        if (!found)
            *bounds = r;
        else
            bounds->expand(r);
        found = true;
    }
    return found;
}
