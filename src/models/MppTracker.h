// Follows a cell's maximum power point by perturb and observe: each reading
// moves the set voltage one step, and a fall in delivered power turns the
// direction round. The step adapts to the slope of the power curve between
// the last two readings: large after a change in power (a change of light,
// or a start away from the maximum, where a first run of gains lengthens it
// further), small at steady state, where it dithers closely around the
// maximum. Confined to 0 V ... the open-circuit voltage.
// Pure arithmetic, no instrument: the campaign's hold feeds it readings.
#pragma once

#include "models/PowerTracker.h"

#include <optional>

class MppTracker : public PowerTracker
{
public:
    // Starts at `start_v` (clamped into the interval), within 0 V ... `voc`;
    // `fixed_step` (V): every step that long instead of adapting.
    MppTracker(double start_v, double voc, std::optional<double> fixed_step = std::nullopt);

    // The voltage for the next reading.
    double voltage() const override { return m_voltage; }
    // The power the device delivered at voltage() (W, positive when it
    // delivers); moves voltage() on.
    void reading(double power);
    // The same: one step per reading, whenever it was taken.
    void reading(double, double power) override { reading(power); }

    // The light changed by `factor` since the last reading: the power it
    // is compared with is scaled alike, so that only the step's own effect
    // turns the direction round.
    void rescale(double factor);

    // Moves the voltage by `dv` (kept within the interval) without a
    // reading: the next reading starts the comparisons afresh.
    void shift(double dv);

    double step() const { return m_step; }
    double low() const { return m_low; }
    double high() const { return m_high; }

    // Steps as fractions of the interval's width: the first, the shortest
    // and the longest.
    static constexpr double kFirstStep = 0.01;
    static constexpr double kShortestStep = 0.002;
    static constexpr double kLongestStep = 0.02;
    // The step is this share of the relative slope of the power curve (the
    // relative change in power per width of the interval) times the width:
    // near the maximum the power curve of a cell makes this about half the
    // distance to it, so that it is approached without circling it.
    static constexpr double kStepGain = 0.025;
    // Until the first turn, after this many gains in a row the step doubles
    // at each further gain, up to kLongestStride: a start far from the
    // maximum is crossed quickly.
    static constexpr int kGainsToStride = 3;
    static constexpr double kLongestStride = 0.1;

private:
    void move();

    double m_low = 0.0;
    double m_high = 0.0;
    double m_voltage = 0.0;
    double m_step = 0.0;
    std::optional<double> m_fixed_step;
    double m_direction = 1.0;
    int m_gains = 0;  // gains in a row
    bool m_turned = false;
    bool m_has_previous = false;
    double m_previous_voltage = 0.0;
    double m_previous_power = 0.0;
};
