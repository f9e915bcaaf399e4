// Draws the I-V curves of a run while it is measured: one primary curve per
// pixel against the left axis and, when the second channel is measured, a
// dashed secondary curve against the right axis, each pixel in its own colour
// with one legend entry. Created and fed by the main presenter.
#pragma once

#include "models/PointLists.h"
#include "util/SettingsRecord.h"

#include <QColor>
#include <QList>
#include <QObject>
#include <QString>

#include <optional>

class DoubleYPlot;
class PlotView;
class QCPCurve;
class QCPLegend;

class PlotPresenter : public QObject
{
    Q_OBJECT

public:
    // Lowest brightness of the palette; the palette has one level, so unused.
    static constexpr int MIN_COLOUR = 100;
    // Brightness (HSV value) of every curve colour.
    static constexpr int MAX_COLOUR = 200;

    explicit PlotPresenter(PlotView *plot_view, QObject *parent = nullptr);

    // Colour of the curve with index k of a run of `total` pixels: hues spread
    // evenly over the wheel, the first one red.
    static QColor curveColour(int k, int total);

    void resetView();
    void resetPlot(const IntList &pixel_list, bool plot_secondary);
    void addCurve(const QString &pixel_str);
    // Replaces the active curves' data with the pixel's lists, now.
    void updateActivePlot(const PointLists &points);
    // The same, for live data: only the newest lists of each pass of the event
    // loop are drawn, so a fast run never builds up a backlog of redraws.
    void queueActivePlot(const PointLists &points);
    // Draws queued lists at once (before the active curve changes).
    void flushActivePlot();
    // A campaign's round: new curves, drawn as they come; once the round's
    // curves are complete they are fitted closely, as after a run.
    void startLivePlot(const IntList &pixel_list, bool plot_secondary);
    void endLivePlot();
    // How many data updates reached the curves (queued ones count once drawn).
    int appliedUpdates() const { return m_applied_updates; }

    PlotView *plot_view;
    DoubleYPlot *graph;
    QCPLegend *legend;
    QList<QCPCurve *> primary_curve_list;
    QList<QCPCurve *> secondary_curve_list;
    int pixel_total = 0;
    int current_pixel = -1;
    bool plot_secondary = false;
    QCPCurve *active_primary_curve = nullptr;
    QCPCurve *active_secondary_curve = nullptr;

private:
    std::optional<PointLists> m_pending;
    bool m_flush_queued = false;
    int m_applied_updates = 0;
};
