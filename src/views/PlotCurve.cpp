#include "views/PlotCurve.h"

#include <cmath>

namespace {
bool isGap(const QPointF &p)
{
    return !std::isfinite(p.x()) || !std::isfinite(p.y());
}
}  // namespace

PlotCurve::PlotCurve(QCPAxis *key_axis, QCPAxis *value_axis) : QCPCurve(key_axis, value_axis)
{
}

void PlotCurve::drawCurveLine(QCPPainter *painter, const QVector<QPointF> &lines) const
{
    if (painter->modes().testFlag(QCPPainter::pmVectorized)) {
        QCPCurve::drawCurveLine(painter, lines);
        return;
    }
    if (painter->pen().style() == Qt::NoPen || painter->pen().color().alpha() == 0)
        return;
    applyDefaultAntialiasingHint(painter);
    // A point missing a coordinate breaks the line; each stretch starts the
    // dash pattern afresh, as a line of its own would.
    const QPointF *points = lines.constData();
    const int size = lines.size();
    int start = 0;
    for (int i = 0; i <= size; ++i) {
        if (i < size && !isGap(points[i]))
            continue;
        if (i > start)
            drawStretch(painter, points + start, i - start);
        start = i + 1;
    }
}

void PlotCurve::drawStretch(QCPPainter *painter, const QPointF *points, int count)
{
    if (count < 2) {
        painter->drawPolyline(points, count);
        return;
    }
    const QPen pen = painter->pen();
    const bool dashed = pen.style() != Qt::SolidLine;
    // Dash patterns are measured in pen widths (a hairline counts as one),
    // a cosmetic pen's on the device.
    const double unit = pen.widthF() > 0.0 ? pen.widthF() : 1.0;
    double device_scale = std::sqrt(std::abs(painter->transform().determinant()));
    if (!(device_scale > 0.0))
        device_scale = 1.0;
    const double dash_scale = pen.isCosmetic() ? 1.0 : 1.0 / device_scale;
    QPen piece_pen = pen;
    double dash_position = 0.0;  // along the stretch, where the dash pattern is measured
    for (int begin = 0; begin < count - 1;) {
        int end = begin + 1;
        double length = 0.0;  // on the device
        while (end < count && end - begin < kPiecePoints && length < kPieceLength) {
            length += QLineF(points[end - 1], points[end]).length() * device_scale;
            ++end;
        }
        if (dashed && begin > 0) {
            piece_pen.setDashOffset(pen.dashOffset() + dash_position / unit);
            painter->setPen(piece_pen);
        }
        painter->drawPolyline(points + begin, end - begin);
        dash_position += length * dash_scale;
        begin = end - 1;
    }
    if (dashed)
        painter->setPen(pen);
}
