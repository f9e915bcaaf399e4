// The campaign window's tracking plot: the power each tracked pixel
// delivers, in the pixel's colour, over the last ten minutes. Readings as
// fast as the instrument answers are folded into the smallest and largest
// power of each short stretch of time, so the plot holds a bounded number of
// points however long the campaign runs. Fed by the campaign presenter.
#pragma once

#include <qcustomplot.h>

#include <QColor>
#include <QMap>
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

    // A reading of `pixel` at `seconds` since the campaign's start; readings
    // older than the window before it go.
    void addReading(int pixel, double seconds, double power, const QColor &colour);
    void clearReadings();
    // Points held, all pixels together.
    int pointCount() const;

    // Draws what is pending now (otherwise at the next pass of the event loop).
    void replotPending();

private:
    struct Trace
    {
        QCPGraph *graph = nullptr;
        // The stretch under way: its number and its extreme readings.
        qint64 stretch = -1;
        double min_time = 0.0, min_power = 0.0;
        double max_time = 0.0, max_power = 0.0;
    };
    Trace &trace(int pixel, const QColor &colour);
    void updateRanges();

    QMap<int, Trace> m_traces;
    QSharedPointer<PrefixedAxisTicker> m_power_ticker;
    double m_latest = -1.0;
    bool m_queued = false;
};
