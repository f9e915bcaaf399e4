#include "views/PlotViewBox.h"

#include "views/DoubleYPlot.h"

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
    auto *curve = new QCPCurve(m_x_axis, m_y_axis);
    QPen pen(colour, kCurvePenWidth, style);
    pen.setCosmetic(true);
    curve->setPen(pen);
    curve->setLineStyle(QCPCurve::lsLine);
    curve->setScatterStyle(QCPScatterStyle::ssNone);
    m_curves.append(curve);
    m_bounds.insert(curve, Bounds());
    m_plot->curveAdded(curve);
    return curve;
}

void PlotViewBox::setCurveData(QCPCurve *curve, const QVector<double> &x, const QVector<double> &y)
{
    if (!m_bounds.contains(curve))
        return;
    const int n = std::min(x.size(), y.size());
    // Built in point order and handed over as sorted, so the curve keeps the
    // measuring order (a reverse sweep goes out and back) without a sort.
    QVector<QCPCurveData> points(n);
    for (int i = 0; i < n; ++i)
        points[i] = QCPCurveData(i, x[i], y[i]);
    curve->data()->set(points, true);
    m_bounds[curve] = boundsOf(x, y, n);
    m_plot->curveDataChanged(curve);
}

void PlotViewBox::clear()
{
    const QList<QCPCurve *> curves = std::exchange(m_curves, {});
    m_bounds.clear();
    for (QCPCurve *curve : curves) {
        m_plot->curveRemoved(curve);
        m_plot->removePlottable(curve);
    }
    m_plot->requestReplot();
}

void PlotViewBox::enableAutoRange(Qt::Orientations axes)
{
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
        if (!found)
            *bounds = r;
        else
            bounds->expand(r);
        found = true;
    }
    return found;
}

PlotViewBox::Bounds PlotViewBox::boundsOf(const QVector<double> &x, const QVector<double> &y, int n)
{
    Bounds b;
    for (int i = 0; i < n; ++i) {
        // A point missing either coordinate is a gap in the curve, not a bound.
        if (!std::isfinite(x[i]) || !std::isfinite(y[i]))
            continue;
        if (!b.valid) {
            b.x = QCPRange(x[i], x[i]);
            b.y = QCPRange(y[i], y[i]);
            b.valid = true;
        } else {
            b.x.expand(x[i]);
            b.y.expand(y[i]);
        }
    }
    return b;
}
