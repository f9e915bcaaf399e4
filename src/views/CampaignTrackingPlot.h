// The campaign window's tracking plot: the delivered power of the pixel the
// tracker holds, over the last ten minutes. Readings as fast as the
// instrument answers are folded into the smallest and largest power of each
// short stretch of time, so the plot holds a bounded number of points
// however long the campaign runs. Fed by the campaign presenter.
#pragma once

#include <qcustomplot.h>

#include <QSharedPointer>

class PrefixedAxisTicker;

class CampaignTrackingPlot : public QCustomPlot
{
    Q_OBJECT
public:
    static constexpr double kWindowSeconds = 600.0;
    // The window is cut into this many stretches, each keeping at most its
    // smallest and largest reading.
    static constexpr int kStretches = 1200;

    explicit CampaignTrackingPlot(QWidget *parent = nullptr);

    // A reading at `seconds` since the campaign's start; readings older than
    // the window before it go.
    void addReading(double seconds, double power);
    void clearReadings();
    int pointCount() const { return m_graph->dataCount(); }

    // Draws what is pending now (otherwise at the next pass of the event loop).
    void replotPending();

private:
    void updateRanges();

    QCPGraph *m_graph = nullptr;
    QSharedPointer<PrefixedAxisTicker> m_power_ticker;
    // The stretch under way: its number and its extreme readings.
    qint64 m_stretch = -1;
    double m_min_time = 0.0, m_min_power = 0.0;
    double m_max_time = 0.0, m_max_power = 0.0;
    bool m_queued = false;
};
