/*
 * Advances a first-order lag in closed form and turns what remains of it into a current; a time
 * constant that is not positive disables both.
 */
#include "PixelMemory.h"

#include <algorithm>
#include <cmath>

namespace smusim {

PixelMemory::PixelMemory(double tau, double amplitude, double reference_voltage, double state)
    : tau_(tau), amplitude_(amplitude), reference_voltage_(reference_voltage > 0.0 ? reference_voltage : 1.0),
      state_(state)
{
}

void PixelMemory::follow(double voltage, double seconds)
{
    if (!(seconds > 0.0))
        return;
    if (!(tau_ > 0.0)) {
        state_ = voltage;
        return;
    }
    // With tau 2, state 1 and voltage 0, two seconds leave exp(-1), about 0.37.
    state_ = voltage + (state_ - voltage) * std::exp(-seconds / tau_);
}

double PixelMemory::extraCurrent(double voltage, double photo_current) const
{
    if (!(tau_ > 0.0) || !(photo_current > 0.0))
        return 0.0;
    const double lag = std::clamp((state_ - voltage) / reference_voltage_, -kLargestLag, kLargestLag);
    return -amplitude_ * photo_current * lag;
}

} // namespace smusim
