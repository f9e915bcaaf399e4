// The plot panel: the I-V graph with its second current axis, the legend of
// the curves, and a "Reset View" button with the "Log |I|" check box beside
// it floating over the graph's top-right corner. The live plot presenter
// draws into it; it draws nothing itself.
#pragma once

#include "views/DoubleYPlot.h"

#include <QGroupBox>

class BlueButton;
class QCheckBox;
class QSpacerItem;

class PlotView : public QGroupBox
{
    Q_OBJECT
public:
    explicit PlotView(QWidget *parent = nullptr);

    // The plot's own legend in the top left corner of the primary view, in
    // the main plot's look; hidden until curves are named in it.
    static void styleLegend(DoubleYPlot *graph);

    DoubleYPlot *getGraph() const { return graph; }
    QCPLegend *getLegend() const { return legend; }
    // Removes every curve of both views and every legend entry; the axes,
    // grid, legend and button stay.
    void clearPlot();
    // The second current axis, drawn only when a run measures that current.
    void setSecondaryShown(bool shown);

    DoubleYPlot *graph = nullptr;
    QCPLegend *legend = nullptr;
    BlueButton *reset_btn = nullptr;
    // Off by default; whoever connects it switches the graph's current axes.
    QCheckBox *log_check = nullptr;
    QSpacerItem *spacer = nullptr;

protected:
    // A run disables the panel while it feeds the graph.
    void changeEvent(QEvent *event) override;

private:
    // Puts the legend in the corner where it hides the fewest points.
    void placeLegend();
    // Twelve pixels in one column can be taller than the plot (a laptop's
    // screen, large fonts): the legend then goes into columns of even length.
    void fitLegend();
    int pointsUnder(const QRect &area) const;
};
