/*
 * Sets a plot's white background, its dark axis pens and label fonts, and a see-through shade of
 * the same dark colour for the grid. It changes settings only and redraws nothing.
 */
#include "views/CampaignPlotStyle.h"

#include <qcustomplot.h>

namespace {
constexpr int kGridAlpha = 77;
constexpr int kTitlePointSize = 12;
constexpr int kTickLabelPointSize = 10;
}  // namespace

const QColor CampaignPlotStyle::kForeground(0x15, 0x16, 0x17);

void CampaignPlotStyle::apply(QCustomPlot *plot)
{
    plot->setContextMenuPolicy(Qt::PreventContextMenu);
    plot->setBackground(QBrush(Qt::white));
    QColor grid_colour = kForeground;
    grid_colour.setAlpha(kGridAlpha);
    // Copied from the plot's own font, so only the size differs.
    QFont title_font = plot->font();
    title_font.setPointSize(kTitlePointSize);
    QFont tick_font = plot->font();
    tick_font.setPointSize(kTickLabelPointSize);
    for (QCPAxis *axis : {plot->xAxis, plot->yAxis}) {
        const QPen pen(kForeground);
        axis->setBasePen(pen);
        axis->setTickPen(pen);
        axis->setSubTickPen(pen);
        axis->setLabelColor(kForeground);
        axis->setTickLabelColor(kForeground);
        axis->setLabelFont(title_font);
        axis->setTickLabelFont(tick_font);
        // Width 0 makes a cosmetic pen, one pixel wide at any scale.
        axis->grid()->setPen(QPen(grid_colour, 0));
    }
}
