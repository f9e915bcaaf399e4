/*
 * Draws one figure of the report by building a temporary QCustomPlot and replaying it through the
 * caller's painter. The curves are added first and their extremes gathered, then the guide lines
 * widen these. The axis ranges follow from the result, and the unit prefix from the range, so the
 * steps must keep this order.
 */
#include "report/ReportPlot.h"

#include "report/ReportPixelStyle.h"
#include "views/CampaignPlotStyle.h"
#include "views/PrefixedAxisTicker.h"

#include <qcustomplot.h>

#include <algorithm>
#include <cmath>

namespace {
constexpr int kTitlePointSize = 9;
constexpr int kTickPointSize = 8;
constexpr double kValueMargin = 0.05;  // of the range, above and below
constexpr int kLineGrey = 90;
}  // namespace

void ReportPlot::draw(QCPPainter *painter, const QRectF &area, const QVector<CampaignReportData::Curve> &curves,
                      const QMap<int, ReportPixelStyle> &styles, const QString &title, const QString &prefixed_unit,
                      const QVector<Line> &lines)
{
    QCustomPlot plot;
    plot.setAttribute(Qt::WA_DontShowOnScreen);
    CampaignPlotStyle::apply(&plot);
    QFont base = plot.font();
    // Hinting fits glyphs to a screen's pixel grid, which a vector page does not have.
    base.setHintingPreference(QFont::PreferNoHinting);
    base.setStyleStrategy(QFont::PreferNoShaping);
    QFont title_font = base;
    title_font.setPointSize(kTitlePointSize);
    QFont tick_font = base;
    tick_font.setPointSize(kTickPointSize);
    for (QCPAxis *axis : {plot.xAxis, plot.yAxis}) {
        axis->setLabelFont(title_font);
        axis->setTickLabelFont(tick_font);
    }
    plot.xAxis->setLabel(QStringLiteral("Time (h)"));

    double lowest = 0.0, highest = 0.0, last_hour = 0.0;
    bool any = false;
    for (const CampaignReportData::Curve &curve : curves) {
        QCPGraph *graph = plot.addGraph();
        // A pixel missing from `styles` is drawn in the style of a lone first pixel.
        const ReportPixelStyle style = styles.value(curve.pixel, ReportPixelStyle(0, 1));
        graph->setPen(style.pen());
        QCPScatterStyle marker = style.marker();
        graph->setScatterStyle(marker);
        // Counts the points left out between markers: a curve of three times kMarkersPerCurve
        // points skips 2, so every third is marked. Shorter curves would give -1, hence the floor
        // of 0.
        graph->setScatterSkip(std::max(0, int(curve.hours.size()) / kMarkersPerCurve - 1));
        graph->setData(curve.hours, curve.values, true);
        for (int k = 0; k < curve.values.size(); ++k) {
            const double v = curve.values.at(k);
            // The first value replaces the starting zeros, so 0 enters the range only if it is
            // plotted.
            lowest = any ? std::min(lowest, v) : v;
            highest = any ? std::max(highest, v) : v;
            last_hour = std::max(last_hour, curve.hours.at(k));
            any = true;
        }
    }
    for (const Line &line : lines) {
        // A guide line counts towards the range, so it is in view even when no curve comes near
        // it.
        lowest = any ? std::min(lowest, line.value) : line.value;
        highest = any ? std::max(highest, line.value) : line.value;
        any = true;
        // The plot owns its items and deletes them with itself. The two points only set a level
        // direction; the line runs across the whole plot.
        auto *item = new QCPItemStraightLine(&plot);
        item->setPen(QPen(QColor(kLineGrey, kLineGrey, kLineGrey), 1.0, Qt::DashLine));
        item->point1->setCoords(0.0, line.value);
        item->point2->setCoords(1.0, line.value);
        auto *label = new QCPItemText(&plot);
        label->setFont(tick_font);
        label->setColor(QColor(kLineGrey, kLineGrey, kLineGrey));
        label->setText(line.label);
        label->setPositionAlignment(Qt::AlignRight | Qt::AlignBottom);
        // Across, the label sits at 99 % of the plot's width whatever the time range; upwards, it
        // follows the line's value.
        label->position->setTypeX(QCPItemPosition::ptAxisRectRatio);
        label->position->setTypeY(QCPItemPosition::ptPlotCoords);
        label->position->setCoords(0.99, line.value);
    }
    // Values from 60 to 100 give an axis from 58 to 102. Equal values have no spread, so a tenth
    // of their size stands in, or 0.1 if they are below 1: all at 80 gives 79.6 to 80.4.
    const double spread = highest > lowest ? highest - lowest : std::max(std::fabs(highest), 1.0) * 0.1;
    plot.yAxis->setRange(lowest - kValueMargin * spread, highest + kValueMargin * spread);
    plot.xAxis->setRange(0.0, last_hour > 0.0 ? last_hour : 1.0);

    if (!prefixed_unit.isEmpty()) {
        // Tick scale and label symbol come from the same prefix and must change together, or the
        // axis would be wrong by a power of ten.
        const PrefixedAxisTicker::Prefix prefix = PrefixedAxisTicker::prefixFor(plot.yAxis->range());
        auto ticker = QSharedPointer<PrefixedAxisTicker>::create();
        ticker->setScale(prefix.scale);
        plot.yAxis->setTicker(ticker);
        plot.yAxis->setLabel(QStringLiteral("%1 (%2%3)").arg(title, prefix.symbol, prefixed_unit));
    } else {
        plot.yAxis->setLabel(title);
    }
    if (!any) {
        auto *empty = new QCPItemText(&plot);
        empty->setText(QStringLiteral("No values yet"));
        empty->position->setType(QCPItemPosition::ptAxisRectRatio);
        empty->position->setCoords(0.5, 0.5);
    }

    painter->save();
    // toPainter() draws from the origin, so the painter is moved to the area first and restored
    // afterwards.
    painter->translate(area.topLeft());
    plot.toPainter(painter, int(area.width()), int(area.height()));
    painter->restore();
}
