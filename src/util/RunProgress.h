// How far a run has got and how long it still takes: steps done out of the
// run's total (pixels times points per pixel, the way back of a reverse
// sweep included) and the time left, from the measured time per step and per
// pixel set-up. Pure bookkeeping on times the caller gives (seconds on any
// monotonic clock); time spent waiting for the user to connect a pixel is
// left out. Used by the control panel's progress bar and mireth-cli.
#pragma once

class RunProgress
{
public:
    RunProgress() = default;
    RunProgress(int pixel_count, int points_per_pixel);

    // Points one pixel gives: the sweep's points, and with a reverse sweep
    // the way back without the turning point again.
    static int pointsPerPixel(int sweep_points, bool hysteresis);

    // A pixel's turn begins (its set-up follows, or a prompt to connect it).
    void pixelStarted(double seconds);
    // The user is asked to connect the pixel / has confirmed.
    void waitStarted(double seconds);
    void waitEnded(double seconds);
    // The current pixel now holds `points` readings.
    void pointsMeasured(int points, double seconds);

    int pixelCount() const { return m_pixel_count; }
    int pointsPerPixel() const { return m_points_per_pixel; }
    int totalSteps() const;
    int doneSteps() const;
    // 1 for the first pixel of the run; 0 before it.
    int pixelIndex() const { return m_pixel_index; }

    // Measuring time left after the latest reading, in seconds; negative
    // while there is not yet enough to go on (a set-up and two readings).
    double secondsLeft() const;
    // Per step, and per pixel set-up: from the previous pixel's last reading
    // (or the first pixel's turn) to the pixel's first reading, as seen so
    // far; negative while unknown.
    double secondsPerStep() const;
    double secondsPerSetUp() const;

private:
    void closeWait(double seconds);

    int m_pixel_count = 0;
    int m_points_per_pixel = 0;

    int m_pixel_index = 0;
    int m_points = 0;             // readings of the current pixel
    int m_finished_points = 0;    // readings of the pixels before it
    double m_pixel_start = 0.0;   // its turn began, waits taken out
    double m_last_reading = 0.0;
    bool m_waiting = false;
    double m_wait_start = 0.0;

    // Totals over the run so far.
    double m_step_seconds = 0.0;  // between readings of the same pixel
    long long m_steps_timed = 0;
    double m_first_setup_seconds = -1.0;  // the first pixel's, while unknown negative
    double m_setup_seconds = 0.0;          // the later pixels' set-ups
    int m_setups_timed = 0;
};
