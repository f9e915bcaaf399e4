/*
 * Searches for the voltage of greatest power between 0 V and voc, which may be negative. Each
 * reading() compares the power with the one before, settles direction and step length, and leaves
 * it to move() to set the next voltage. The first reading, and the first after shift(), has
 * nothing to compare with and only moves on.
 */
#include "models/MppTracker.h"

#include <algorithm>
#include <cmath>

MppTracker::MppTracker(double start_v, double voc, std::optional<double> fixed_step)
{
    if (!std::isfinite(voc))
        voc = 0.0;
    // A voc of -0.6 V gives the interval -0.6 V to 0 V. One that is not finite gives zero width,
    // and the voltage then stays at 0 V.
    m_low = std::min(0.0, voc);
    m_high = std::max(0.0, voc);
    m_step = kFirstStep * (m_high - m_low);
    if (fixed_step && std::isfinite(*fixed_step) && *fixed_step > 0.0) {
        m_fixed_step = std::min(*fixed_step, m_high - m_low);
        m_step = *m_fixed_step;
    }
    m_voltage = std::isfinite(start_v) ? std::clamp(start_v, m_low, m_high) : 0.5 * (m_low + m_high);
    // Towards 0 V first: beyond the maximum the power falls much faster.
    m_direction = voc < 0.0 ? 1.0 : -1.0;
}

void MppTracker::reading(double power)
{
    if (!std::isfinite(power))
        power = 0.0;
    const double width = m_high - m_low;
    if (m_has_previous && width > 0.0) {
        const double moved = std::fabs(m_voltage - m_previous_voltage) / width;
        // Equal power does not turn the direction; it counts as a gain if the voltage moved.
        if (power < m_previous_power) {
            m_direction = -m_direction;
            m_gains = 0;
            m_turned = true;
        } else if (moved > 0.0) {
            ++m_gains;
        }
        const double level = 0.5 * (std::fabs(power) + std::fabs(m_previous_power));
        double slope = 0.0;
        if (moved > 0.0 && level > 0.0)
            slope = std::fabs(power - m_previous_power) / level / moved;
        // On a 1 V interval, a 0.01 V move that raises the power from 1.000 to 1.004 W gives a
        // slope of about 0.4 and so a step of about 0.01 V.
        const double step = kStepGain * slope;
        // On a 1 V interval, the third, fourth and fifth gain before any turn stretch a 0.02 V
        // step to 0.04, 0.08 and 0.1 V; a fall then brings it to 0.05 V.
        double next = std::isfinite(step) ? std::clamp(step, kShortestStep, kLongestStep) * width
                                          : kLongestStep * width;
        // Started far from the maximum, on the way to it: stride out; a
        // stride that went past it comes half the way back.
        if (!m_turned && m_gains >= kGainsToStride)
            next = std::max(next, std::min(m_step * 2.0, kLongestStride * width));
        else if (m_gains == 0 && m_step > kLongestStep * width)
            next = std::max(next, m_step / 2.0);
        m_step = m_fixed_step ? *m_fixed_step : next;
    }
    m_has_previous = true;
    m_previous_voltage = m_voltage;
    m_previous_power = power;
    move();
}

void MppTracker::rescale(double factor)
{
    // When the light drops to 0.9, a previous 10 mW becomes 9 mW, so a reading of 9.1 mW is a gain
    // and not a fall.
    if (std::isfinite(factor) && factor > 0.0)
        m_previous_power *= factor;
}

void MppTracker::shift(double dv)
{
    if (!std::isfinite(dv))
        return;
    m_voltage = std::clamp(m_voltage + dv, m_low, m_high);
    m_has_previous = false;
}

void MppTracker::move()
{
    double next = m_voltage + m_direction * m_step;
    if (next > m_high || next < m_low) {
        // At the edge of the interval: come back inside.
        m_direction = -m_direction;
        // From 0.995 V with a 0.01 V step and a limit of 1 V, the next voltage is 0.985 V. The
        // clamp matters for a fixed step so long that it overshoots the other end as well.
        next = std::clamp(m_voltage + m_direction * m_step, m_low, m_high);
    }
    m_voltage = next;
}
