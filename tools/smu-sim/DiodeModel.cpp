/*
 * Solves a device's terminal current from its voltage and searches that relation for the
 * open-circuit voltage and the maximum power point. For a diode, currentUnder finds the inner
 * junction voltage numerically; shorts and open circuits are plain resistors. Both searches call
 * the current function repeatedly, so one search on a diode costs many inner solves. Nothing is
 * cached and no query changes the model.
 */
#include "DiodeModel.h"

#include <algorithm>
#include <cmath>

namespace smusim {

namespace {
constexpr double kBoltzmannOverCharge = 8.617333262e-5; // V/K
constexpr double kMaxExponent = 700.0;                   // keeps exp() finite
constexpr int kMaxIterations = 200;
constexpr double kVoltageCeiling = 100.0;               // V, no device reaches it
constexpr double kPowerPointTolerance = 1e-9;           // V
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

double DiodeModel::junctionCurrent(double vd, double photo_current) const
{
    const DiodeParameters& p = parameters_;
    const double nvt = p.ideality * thermalVoltage(p.temperature);
    // The cap matters for trial voltages far above the solution, where the exponential would
    // otherwise become infinite and spoil the solve.
    const double x = std::min(vd / nvt, kMaxExponent);
    return p.saturation_current * std::expm1(x) + vd / p.shunt_resistance - photo_current;
}

double DiodeModel::current(double voltage, bool light) const
{
    return currentUnder(voltage, light ? 1.0 : 0.0);
}

double DiodeModel::currentUnder(double voltage, double illumination) const
{
    if (kind_ != Kind::Diode)
        return voltage / resistance_;

    const DiodeParameters& p = parameters_;
    const double photo = p.photo_current * illumination;
    const double rs = p.series_resistance;
    // Without series resistance the junction sees the terminal voltage itself, and the division by
    // rs at the end would fail.
    if (rs <= 0.0)
        return junctionCurrent(voltage, photo);

    // Solve h(Vd) = Vd + Rs * g(Vd) - V = 0 for the junction voltage; h rises
    // strictly, so a bracket plus safeguarded Newton always converges.
    auto h = [&](double vd) { return vd + rs * junctionCurrent(vd, photo) - voltage; };
    const double nvt = p.ideality * thermalVoltage(p.temperature);

    double lo = voltage;
    double hi = voltage;
    double step = 0.1;
    // The sign at the terminal voltage tells on which side the root lies, and doubling steps then
    // enclose it. With 0 V, 1 mA of photocurrent and 20 ohm, h(0) is -0.02, so hi moves to 0.1,
    // where h is about +0.08.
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
        // The negated test also catches a NaN step, which would fail both comparisons.
        if (!(next > lo && next < hi))
            next = 0.5 * (lo + hi); // Newton left the bracket: bisect
        const bool converged = std::fabs(next - vd) < 1e-15 || hi - lo < 1e-15;
        vd = next;
        if (converged)
            break;
    }
    // The drop across the series resistance gives the terminal current by Ohm's law.
    return (voltage - vd) / rs;
}

double DiodeModel::openCircuitVoltage(bool light) const
{
    return openCircuitVoltageUnder(light ? 1.0 : 0.0);
}

double DiodeModel::openCircuitVoltageUnder(double illumination) const
{
    if (kind_ != Kind::Diode || !(illumination > 0.0))
        return 0.0;
    // Current rises with voltage: bisect for the zero crossing.
    double lo = 0.0;
    double hi = 0.5;
    // Doubling from 0.5 V passes the ceiling at 128 V at the latest, so the loop ends even if the
    // current never turns positive.
    while (currentUnder(hi, illumination) < 0.0 && hi < kVoltageCeiling)
        hi *= 2.0;
    for (int i = 0; i < kMaxIterations && hi - lo > 1e-13; ++i) {
        const double mid = 0.5 * (lo + hi);
        if (currentUnder(mid, illumination) < 0.0)
            lo = mid;
        else
            hi = mid;
    }
    return 0.5 * (lo + hi);
}

PowerPoint DiodeModel::maximumPowerPoint(double illumination) const
{
    return maximumPowerPointOf([this, illumination](double v) { return currentUnder(v, illumination); });
}

PowerPoint DiodeModel::maximumPowerPointOf(const std::function<double(double)>& current_at)
{
    // Power is delivered between 0 V and the open-circuit voltage, where the
    // current is negative; it has one maximum there.
    if (!(current_at(0.0) < 0.0))
        return {};
    double hi = 0.5;
    while (current_at(hi) < 0.0 && hi < kVoltageCeiling)
        hi *= 2.0;
    const auto power = [&](double v) { return -v * current_at(v); };
    // Golden-section search: each step keeps one inner point and its power, so only one new
    // evaluation is needed. On 0 to 1 V the points are 0.382 and 0.618; if the right one gives
    // more, the bracket becomes 0.382 to 1 and the new point is 0.764.
    const double ratio = (std::sqrt(5.0) - 1.0) / 2.0;
    double lo = 0.0;
    double a = hi - ratio * (hi - lo);
    double b = lo + ratio * (hi - lo);
    double pa = power(a);
    double pb = power(b);
    for (int i = 0; i < kMaxIterations && hi - lo > kPowerPointTolerance; ++i) {
        if (pa < pb) {
            lo = a;
            a = b;
            pa = pb;
            b = lo + ratio * (hi - lo);
            pb = power(b);
        } else {
            hi = b;
            b = a;
            pb = pa;
            a = hi - ratio * (hi - lo);
            pa = power(a);
        }
    }
    const double v = 0.5 * (lo + hi);
    return {v, std::max(0.0, power(v))};
}

} // namespace smusim
