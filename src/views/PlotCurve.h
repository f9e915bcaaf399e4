// A curve of the I-V graph, drawn in point order like any QCPCurve. On screen
// its line is stroked in short pieces, the dash pattern running on from one
// piece to the next: the raster engine fills one stroked outline per call,
// and the outline of a whole long curve costs many times more to fill than
// the same line in pieces (about six times for a diode curve of 1,000
// points). Vector output (PDF) still gets one line per stretch. Created by
// PlotViewBox.
#pragma once

#include <qcustomplot.h>

class PlotCurve : public QCPCurve
{
    Q_OBJECT
public:
    PlotCurve(QCPAxis *key_axis, QCPAxis *value_axis);

    // A piece ends after this many points or this length on the device,
    // whichever comes first; neighbouring pieces share their end point.
    static constexpr int kPiecePoints = 32;
    static constexpr double kPieceLength = 64.0;

protected:
    void drawCurveLine(QCPPainter *painter, const QVector<QPointF> &lines) const override;

private:
    // One unbroken stretch of the line (no point missing a coordinate).
    static void drawStretch(QCPPainter *painter, const QPointF *points, int count);
};
