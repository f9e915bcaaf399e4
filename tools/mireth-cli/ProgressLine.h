// The progress line of a command-line measurement: a bar of the steps
// measured out of the run's total, the time left, and the pixel under way
// ("Pixel 3 of 12"), with the same estimate as the application's progress bar
// (time per step and per pixel set-up; waits for the user to connect a pixel
// do not count). Fed from the measurement thread and, for the prompt's
// answer, from the main thread.
#pragma once

#include "util/RunProgress.h"

#include <QElapsedTimer>
#include <QString>

#include <mutex>

class ProgressLine
{
public:
    // `plan`: the run's pixels and points per pixel, nothing measured yet.
    explicit ProgressLine(const RunProgress &plan = RunProgress());

    // The clock starts with the run.
    void start();
    // `pixel` (its number) begins its turn.
    void pixelStarted(int pixel);
    // The current pixel now holds `points` readings.
    void pointsMeasured(int points);
    // The user is asked to connect a pixel / has answered.
    void waitStarted();
    void waitEnded();

    RunProgress progress() const;
    QString text() const;

    // The whole line for the given state of a run.
    static QString text(const RunProgress &progress, int pixel);

private:
    double now() const;

    mutable std::mutex m_mutex;
    RunProgress m_progress;
    QElapsedTimer m_clock;
    int m_pixel = 0;
};
