#include "DeviceSet.h"

#include <cmath>
#include <random>

namespace smusim {

namespace {

// Saturation current that puts the open-circuit voltage near `voc`.
double saturationFor(double photo_current, double voc, double ideality, double temperature)
{
    return photo_current / std::expm1(voc / (ideality * DiodeModel::thermalVoltage(temperature)));
}

// Open circuit just inside the default sweep's end (1.0 V), so that a first
// run finds every pixel's Voc, and close enough to it that the currents a
// little beyond (1.05 V) still read on the 2 mA range.
constexpr double kTypicalVoc = 0.988;
constexpr double kVocSpread = 0.006;

} // namespace

DeviceSet::DeviceSet(const SimOptions& options)
{
    std::mt19937_64 rng(options.seed);
    std::uniform_real_distribution<double> spread(-1.0, 1.0);
    for (int n = 1; n <= kPixelCount; ++n) {
        DiodeParameters p;
        p.photo_current = 1.0e-3 * (1.0 + 0.05 * spread(rng));
        p.ideality = 1.5 + 0.1 * spread(rng);
        const double voc = kTypicalVoc + kVocSpread * spread(rng);
        p.saturation_current = saturationFor(p.photo_current, voc, p.ideality, p.temperature);
        p.series_resistance = 20.0 + 8.0 * spread(rng);
        p.shunt_resistance = 1.0e5 * std::pow(2.0, spread(rng));
        DiodeModel model = DiodeModel::diode(p);
        const auto bad = options.bad_pixels.constFind(n);
        if (bad != options.bad_pixels.constEnd())
            model = *bad == PixelFault::Short ? DiodeModel::shorted() : DiodeModel::open();
        pixels_.append(model);
    }

    // A silicon reference photodiode, read at about 0 V.
    DiodeParameters r;
    r.photo_current = 80.0e-6;
    r.ideality = 1.05;
    r.saturation_current = saturationFor(r.photo_current, 0.45, r.ideality, r.temperature);
    r.series_resistance = 5.0;
    r.shunt_resistance = 1.0e8;
    reference_ = DiodeModel::diode(r);
}

const DiodeModel& DeviceSet::pixel(int number) const
{
    if (number < 1 || number > pixels_.size())
        return open_;
    return pixels_.at(number - 1);
}

} // namespace smusim
