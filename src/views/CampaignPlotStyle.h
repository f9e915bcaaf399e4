// The look the campaign window's plots share: white, dark axes and labels,
// a faint grid, and no context menu of their own.
#pragma once

#include <QColor>

class QCustomPlot;

namespace CampaignPlotStyle {

extern const QColor kForeground;

// Styles the plot and its bottom and left axes.
void apply(QCustomPlot *plot);

}  // namespace CampaignPlotStyle
