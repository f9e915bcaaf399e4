#include "util/RunProgress.h"

#include <algorithm>
#include <limits>

RunProgress::RunProgress(int pixel_count, int points_per_pixel)
    : m_pixel_count(std::max(0, pixel_count)), m_points_per_pixel(std::max(0, points_per_pixel))
{
}

int RunProgress::pointsPerPixel(int sweep_points, bool hysteresis)
{
    if (sweep_points <= 0)
        return 0;
    if (!hysteresis)
        return sweep_points;
    const long long points = 2LL * sweep_points - 1;
    return static_cast<int>(std::min<long long>(points, std::numeric_limits<int>::max()));
}

int RunProgress::totalSteps() const
{
    const long long total = static_cast<long long>(m_pixel_count) * m_points_per_pixel;
    return static_cast<int>(std::min<long long>(total, std::numeric_limits<int>::max()));
}

int RunProgress::doneSteps() const
{
    const long long done = static_cast<long long>(m_finished_points) + m_points;
    return static_cast<int>(std::min<long long>(done, totalSteps()));
}

void RunProgress::pixelStarted(double seconds)
{
    closeWait(seconds);
    // A pixel's set-up is timed from the previous pixel's last reading, so
    // that switching that one off counts too.
    m_pixel_start = m_pixel_index > 0 && m_points > 0 ? m_last_reading : seconds;
    if (m_pixel_index > 0)
        m_finished_points += m_points;
    ++m_pixel_index;
    m_points = 0;
}

void RunProgress::waitStarted(double seconds)
{
    if (m_waiting)
        return;
    m_waiting = true;
    m_wait_start = seconds;
}

void RunProgress::waitEnded(double seconds)
{
    closeWait(seconds);
}

void RunProgress::closeWait(double seconds)
{
    if (!m_waiting)
        return;
    m_waiting = false;
    const double waited = std::max(0.0, seconds - m_wait_start);
    // The wait is nobody's measuring time: move the mark it is timed from.
    if (m_points == 0)
        m_pixel_start += waited;
    else
        m_last_reading += waited;
}

void RunProgress::pointsMeasured(int points, double seconds)
{
    closeWait(seconds);
    if (m_pixel_index == 0 || points <= m_points)
        return;
    if (m_points == 0) {
        const double setup = std::max(0.0, seconds - m_pixel_start);
        if (m_pixel_index == 1) {
            m_first_setup_seconds = setup;
        } else {
            m_setup_seconds += setup;
            ++m_setups_timed;
        }
    } else {
        m_step_seconds += std::max(0.0, seconds - m_last_reading);
        m_steps_timed += points - m_points;
    }
    m_points = points;
    m_last_reading = seconds;
}

double RunProgress::secondsPerStep() const
{
    if (m_steps_timed > 0)
        return m_step_seconds / static_cast<double>(m_steps_timed);
    // A sweep of one point has no steps to time.
    return m_points_per_pixel <= 1 && secondsPerSetUp() >= 0.0 ? 0.0 : -1.0;
}

double RunProgress::secondsPerSetUp() const
{
    // The first pixel had no pixel before it to switch off: it stands for the
    // others only until one of them has been timed.
    if (m_setups_timed > 0)
        return m_setup_seconds / m_setups_timed;
    return m_first_setup_seconds;
}

double RunProgress::secondsLeft() const
{
    if (m_pixel_index > 0 && doneSteps() >= totalSteps())
        return 0.0;
    const double step = secondsPerStep();
    const double setup = secondsPerSetUp();
    if (step < 0.0 || setup < 0.0)
        return -1.0;
    const double whole_pixel = setup + std::max(0, m_points_per_pixel - 1) * step;
    double left = 0.0;
    if (m_pixel_index > 0) {
        left += m_points == 0 ? whole_pixel : std::max(0, m_points_per_pixel - m_points) * step;
        left += std::max(0, m_pixel_count - m_pixel_index) * whole_pixel;
    } else {
        left += m_pixel_count * whole_pixel;
    }
    return left;
}
