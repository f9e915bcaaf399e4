#include "DiodeModel.h"

#include <algorithm>
#include <cmath>

namespace smusim {

namespace {
constexpr double kBoltzmannOverCharge = 8.617333262e-5; // V/K
constexpr double kMaxExponent = 700.0;                   // keeps exp() finite
constexpr int kMaxIterations = 200;
} // namespace

DiodeModel DiodeModel::diode(const DiodeParameters& parameters)
{
    DiodeModel m;
    m.kind_ = Kind::Diode;
    m.parameters_ = parameters;
    return m;
}

DiodeModel DiodeModel::shorted(double resistance)
{
    DiodeModel m;
    m.kind_ = Kind::Short;
    m.resistance_ = resistance;
    return m;
}

DiodeModel DiodeModel::open()
{
    return DiodeModel();
}

double DiodeModel::thermalVoltage(double temperature)
{
    return kBoltzmannOverCharge * temperature;
}

double DiodeModel::junctionCurrent(double vd, bool light) const
{
    const DiodeParameters& p = parameters_;
    const double nvt = p.ideality * thermalVoltage(p.temperature);
    const double x = std::min(vd / nvt, kMaxExponent);
    return p.saturation_current * std::expm1(x) + vd / p.shunt_resistance
        - (light ? p.photo_current : 0.0);
}

double DiodeModel::current(double voltage, bool light) const
{
    if (kind_ != Kind::Diode)
        return voltage / resistance_;

    const DiodeParameters& p = parameters_;
    const double rs = p.series_resistance;
    if (rs <= 0.0)
        return junctionCurrent(voltage, light);

    // Solve h(Vd) = Vd + Rs * g(Vd) - V = 0 for the junction voltage; h rises
    // strictly, so a bracket plus safeguarded Newton always converges.
    auto h = [&](double vd) { return vd + rs * junctionCurrent(vd, light) - voltage; };
    const double nvt = p.ideality * thermalVoltage(p.temperature);

    double lo = voltage;
    double hi = voltage;
    double step = 0.1;
    if (h(voltage) > 0.0) {
        for (int i = 0; i < kMaxIterations && h(lo) > 0.0; ++i) {
            lo -= step;
            step *= 2.0;
        }
    } else {
        for (int i = 0; i < kMaxIterations && h(hi) < 0.0; ++i) {
            hi += step;
            step *= 2.0;
        }
    }

    double vd = 0.5 * (lo + hi);
    for (int i = 0; i < kMaxIterations; ++i) {
        const double f = h(vd);
        if (f == 0.0)
            break;
        if (f < 0.0)
            lo = vd;
        else
            hi = vd;
        const double x = std::min(vd / nvt, kMaxExponent);
        const double slope = 1.0 + rs * (p.saturation_current * std::exp(x) / nvt + 1.0 / p.shunt_resistance);
        double next = vd - f / slope;
        if (!(next > lo && next < hi))
            next = 0.5 * (lo + hi); // Newton left the bracket: bisect
        const bool converged = std::fabs(next - vd) < 1e-15 || hi - lo < 1e-15;
        vd = next;
        if (converged)
            break;
    }
    return (voltage - vd) / rs;
}

double DiodeModel::openCircuitVoltage(bool light) const
{
    if (kind_ != Kind::Diode || !light)
        return 0.0;
    // Current rises with voltage: bisect for the zero crossing.
    double lo = 0.0;
    double hi = 0.5;
    while (current(hi, light) < 0.0 && hi < 100.0)
        hi *= 2.0;
    for (int i = 0; i < 200 && hi - lo > 1e-13; ++i) {
        const double mid = 0.5 * (lo + hi);
        if (current(mid, light) < 0.0)
            lo = mid;
        else
            hi = mid;
    }
    return 0.5 * (lo + hi);
}

} // namespace smusim
