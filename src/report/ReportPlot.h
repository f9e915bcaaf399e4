// One plot of a campaign report: a figure's curves against time in hours,
// each pixel in its ReportPixelStyle, the axis titled with the figure and
// its one unit, optional dashed lines at given values (80 % and 95 %). Drawn
// by the plot library straight onto the report's PDF painter, so the page
// holds vector lines and text.
#pragma once

#include "report/CampaignReportData.h"

#include <QMap>
#include <QRectF>
#include <QString>
#include <QVector>

class QCPPainter;
class ReportPixelStyle;

class ReportPlot
{
public:
    struct Line
    {
        double value = 0.0;
        QString label;
    };

    // `styles`: each pixel's look; `title`: the value axis' title with its
    // unit; `prefixed_unit`: a unit that takes the SI prefix its values
    // need ("A" reads "µA"), empty when the title has its unit already.
    static void draw(QCPPainter *painter, const QRectF &area, const QVector<CampaignReportData::Curve> &curves,
                     const QMap<int, ReportPixelStyle> &styles, const QString &title,
                     const QString &prefixed_unit = QString(), const QVector<Line> &lines = {});

    // Markers on about this many points of a curve, whatever its length.
    static constexpr int kMarkersPerCurve = 12;
};
