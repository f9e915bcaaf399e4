// The plot panel: the I-V graph with its second current axis, the legend of
// the curves and a "Reset View" button floating over the graph's top-right
// corner. The live plot presenter draws into it; it draws nothing itself.
#pragma once

#include "views/DoubleYPlot.h"

#include <QGroupBox>

class BlueButton;
class QSpacerItem;

class PlotView : public QGroupBox
{
    Q_OBJECT
public:
    explicit PlotView(QWidget *parent = nullptr);

    DoubleYPlot *getGraph() const { return graph; }
    QCPLegend *getLegend() const { return legend; }
    // Removes every curve of both views and every legend entry; the axes,
    // grid, legend and button stay.
    void clearPlot();

    DoubleYPlot *graph = nullptr;
    QCPLegend *legend = nullptr;
    BlueButton *reset_btn = nullptr;
    QSpacerItem *spacer = nullptr;
};
