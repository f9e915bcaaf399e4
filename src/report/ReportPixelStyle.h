// How a pixel is drawn in the campaign report: its colour as on screen, and
// a line style and a marker of its own, so that the pixels can be told apart
// on a page printed in black and white.
#pragma once

#include <qcustomplot.h>

#include <QColor>
#include <QPen>

class ReportPixelStyle
{
public:
    // The k-th of `total` pixels in sweep order.
    ReportPixelStyle(int k, int total);

    QColor colour() const { return m_colour; }
    QPen pen() const;
    QCPScatterStyle marker() const;
    // A short line with its marker in the middle, as in a legend.
    void drawSample(QCPPainter *painter, const QRectF &area) const;

    static constexpr double kLineWidth = 1.4;
    static constexpr double kMarkerSize = 6.0;

private:
    QColor m_colour;
    Qt::PenStyle m_line = Qt::SolidLine;
    QCPScatterStyle::ScatterShape m_shape = QCPScatterStyle::ssDisc;
};
