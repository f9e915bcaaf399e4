#pragma once
// The slow internal state of a hysteretic cell (mobile ions in a perovskite):
// a voltage x that follows the cell's terminal voltage V with time constant
// tau, and the current it adds to the steady-state curve while it lags:
//
//   dx/dt = (V - x) / tau
//   I(V, x) = I_ss(V) - a * Iph * clamp((x - V) / Vref, -1, 1)
//
// a is the amplitude, Iph the photocurrent under the present light and Vref
// the cell's open-circuit voltage in full light. Held until settled (x = V)
// the cell gives exactly its steady-state curve; a state above the voltage
// (coming down from open circuit, as in a reverse sweep) delivers more
// current, one below it (a forward sweep) less. Used by the instrument for
// each pixel; pure arithmetic, time in seconds as the caller keeps it.

namespace smusim {

class PixelMemory
{
public:
    PixelMemory() = default;
    PixelMemory(double tau, double amplitude, double reference_voltage, double state);

    double timeConstant() const { return tau_; }
    double amplitude() const { return amplitude_; }
    double state() const { return state_; }

    // The state after `seconds` at the constant terminal voltage `voltage`:
    // exact for a voltage that stays constant over the interval.
    void follow(double voltage, double seconds);
    void settleAt(double voltage) { state_ = voltage; }

    // Current (A, into the device) the lagging state adds at `voltage` with
    // photocurrent `photo_current` (A, positive under light).
    double extraCurrent(double voltage, double photo_current) const;

    // The share of the photocurrent one Vref of lag moves at most.
    static constexpr double kLargestLag = 1.0;

private:
    double tau_ = 0.0;
    double amplitude_ = 0.0;
    double reference_voltage_ = 1.0;
    double state_ = 0.0;
};

} // namespace smusim
