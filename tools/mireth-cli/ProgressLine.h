// The progress line of a measurement: a bar, the share of points measured,
// the pixel under way and an estimate of the time left, from the points
// measured so far and the time spent measuring them (waits for the user to
// connect a pixel do not count).
#pragma once

#include <QString>

class ProgressLine
{
public:
    // `total` points in the whole run: pixels times steps per pixel.
    explicit ProgressLine(int total = 0);

    void setTotal(int total);
    int total() const { return m_total; }

    // Seconds of measuring time left for `remaining` points at the rate seen;
    // negative while nothing has been measured.
    static double secondsLeft(int done, double active_seconds, int remaining);
    // "1:05:09", "4:07", "0:03"
    static QString clockText(double seconds);

    QString text(int done, int pixel, double active_seconds) const;

private:
    int m_total = 0;
};
