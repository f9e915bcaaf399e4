/*
 * Gives a pixel its colour, line style and marker from its place in the sweep order, and hands
 * them out as a pen, a scatter style or a drawn legend sample. The sample is built from the same
 * pen() and marker() as the curves, so the two match.
 */
#include "report/ReportPixelStyle.h"

#include "views/CurveColours.h"

namespace {
// Four line styles and six markers: twelve pixels, twelve pairs.
const Qt::PenStyle kLines[] = {Qt::SolidLine, Qt::DashLine, Qt::DotLine, Qt::DashDotLine};
const QCPScatterStyle::ScatterShape kShapes[] = {QCPScatterStyle::ssDisc,     QCPScatterStyle::ssSquare,
                                                 QCPScatterStyle::ssTriangle, QCPScatterStyle::ssDiamond,
                                                 QCPScatterStyle::ssCross,    QCPScatterStyle::ssPlus};
}  // namespace

// Both tables are indexed by k with wrap-around: k = 4 is solid again but with a cross, and k = 12
// is the first to repeat the pair of k = 0.
ReportPixelStyle::ReportPixelStyle(int k, int total)
    : m_colour(CurveColours::of(k, total))
    , m_line(kLines[k % std::size(kLines)])
    , m_shape(kShapes[k % std::size(kShapes)])
{
}

QPen ReportPixelStyle::pen() const
{
    QPen pen(m_colour, kLineWidth, m_line);
    // Qt's default square cap would lengthen each dash and dot and narrow the gaps.
    pen.setCapStyle(Qt::FlatCap);
    return pen;
}

QCPScatterStyle ReportPixelStyle::marker() const
{
    QCPScatterStyle style(m_shape, kMarkerSize);
    // A solid pen of its own keeps the outline whole when the curve's line is dashed.
    style.setPen(QPen(m_colour, kLineWidth));
    // Open shapes read in grey as well as in colour.
    style.setBrush(m_shape == QCPScatterStyle::ssDisc ? QBrush(m_colour) : QBrush(Qt::white));
    return style;
}

void ReportPixelStyle::drawSample(QCPPainter *painter, const QRectF &area) const
{
    painter->save();
    painter->setPen(pen());
    const double y = area.center().y();
    painter->drawLine(QLineF(area.left(), y, area.right(), y));
    const QCPScatterStyle style = marker();
    style.applyTo(painter, pen());
    style.drawShape(painter, area.center());
    painter->restore();
}
