#include "models/SettlingTracker.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

namespace {

// A weighted least-squares fit has at most this many terms.
constexpr int kTerms = 3;
// A pivot this small against its column's scale: the terms cannot be told
// apart in these readings (a time constant far beyond the hold looks like a
// drift), and the fit is refused.
constexpr double kSingular = 1e-10;

}  // namespace

SettlingTracker::SettlingTracker(double start_v, double voc, std::optional<double> fixed_step,
                                 std::optional<double> fixed_delay)
    : m_climb(start_v, voc, fixed_step), m_width(std::isfinite(voc) ? voc : 0.0)
{
    if (fixed_delay && std::isfinite(*fixed_delay) && *fixed_delay >= 0.0)
        m_fixed_delay = fixed_delay;
    m_held.reserve(kHeldReadings);
}

double SettlingTracker::delay() const
{
    return m_fixed_delay ? *m_fixed_delay : kHoldShare * m_tau;
}

double SettlingTracker::candidate(int index)
{
    return index == 0 ? 0.0 : kShortestTimeConstant * std::pow(2.0, (index - 1) / 4.0);
}

SettlingTracker::Fit SettlingTracker::fit(double tau, bool drifts) const
{
    Fit result;
    result.tau = tau;
    result.drifts = drifts;
    const bool relaxes = tau >= 0.0;
    const int terms = 1 + (relaxes ? 1 : 0) + (drifts ? 1 : 0);
    const auto basis = [&](const Held &h) {
        std::array<double, kTerms> f{{1.0, 0.0, 0.0}};
        int k = 1;
        if (relaxes)
            f[k++] = tau == 0.0 ? (h.time == 0.0 ? 1.0 : 0.0) : std::exp(-h.time / tau);
        if (drifts)
            f[k++] = h.time;
        return f;
    };
    double weights = 0.0;
    for (const Held &h : m_held)
        weights += h.weight;
    if (weights < terms)
        return result;

    // Normal equations, solved by elimination with partial pivoting.
    double a[kTerms][kTerms + 1] = {};
    for (const Held &h : m_held) {
        const auto f = basis(h);
        for (int i = 0; i < terms; ++i) {
            for (int j = 0; j < terms; ++j)
                a[i][j] += h.weight * f[i] * f[j];
            a[i][terms] += h.weight * f[i] * h.power;
        }
    }
    double scale[kTerms];
    for (int i = 0; i < terms; ++i)
        scale[i] = a[i][i];
    for (int c = 0; c < terms; ++c) {
        int pivot = c;
        for (int r = c + 1; r < terms; ++r)
            if (std::fabs(a[r][c]) > std::fabs(a[pivot][c]))
                pivot = r;
        if (!(std::fabs(a[pivot][c]) > kSingular * scale[c]))
            return result;
        for (int j = 0; j <= terms; ++j)
            std::swap(a[c][j], a[pivot][j]);
        for (int r = 0; r < terms; ++r) {
            if (r == c)
                continue;
            const double m = a[r][c] / a[c][c];
            for (int j = c; j <= terms; ++j)
                a[r][j] -= m * a[c][j];
        }
    }
    double x[kTerms] = {};
    for (int i = 0; i < terms; ++i)
        x[i] = a[i][terms] / a[i][i];

    for (const Held &h : m_held) {
        const auto f = basis(h);
        double model = 0.0;
        for (int i = 0; i < terms; ++i)
            model += x[i] * f[i];
        result.residual += h.weight * (h.power - model) * (h.power - model);
    }
    result.drift = drifts ? x[terms - 1] : 0.0;
    result.at_end = x[0] + result.drift * m_held.back().time;
    result.valid = std::isfinite(result.at_end) && std::isfinite(result.residual);
    return result;
}

SettlingTracker::Fit SettlingTracker::bestRelaxation(bool drifts) const
{
    Fit best;
    // The longest time constant stands for a drift, not a relaxation.
    for (int k = 0; k + 1 < kTimeConstants; ++k) {
        const Fit f = fit(candidate(k), drifts);
        if (f.valid && (!best.valid || f.residual < best.residual))
            best = f;
    }
    const Fit longest = fit(candidate(kTimeConstants - 1), drifts);
    if (best.valid && longest.valid && longest.residual < best.residual)
        best.valid = false;
    return best;
}

void SettlingTracker::reading(double time, double power)
{
    if (!std::isfinite(power))
        power = 0.0;
    if (!std::isfinite(time) || time < m_last_time)
        time = m_last_time;
    m_last_time = time;
    if (m_held.empty())
        m_step_time = time;
    if (m_steps == 0 && m_held.empty())
        m_voltage_since = time;
    hold(time - m_step_time, power);
    const double held_for = time - m_step_time;
    Fit last;
    last.valid = true;
    last.at_end = power;

    if (m_fixed_delay) {
        if (held_for >= *m_fixed_delay)
            step(time, last);
        return;
    }
    const bool probe = m_steps < 2 || m_steps % kProbeEvery == 0;
    if (m_tau == 0.0 && !probe) {
        step(time, last);  // no memory seen: perturb and observe
        return;
    }
    double weights = 0.0;
    for (const Held &h : m_held)
        weights += h.weight;
    if (weights < kHeldFirst || (m_tau == 0.0 && held_for < kShortestLook))
        return;

    // Which of: steady, relaxing, drifting with the light, or both, the
    // readings show; a term counts only when it explains much more than noise.
    const Fit steady = fit(-1.0, false);
    const Fit relaxing = bestRelaxation(false);
    const Fit drifting = fit(-1.0, true);
    const Fit both = bestRelaxation(true);
    const double floor = kNoiseFloor * std::fabs(steady.at_end);
    double variance = floor * floor;
    if (both.valid)
        variance = std::max(variance, both.residual / (weights - 3.0));
    const auto better = [&](const Fit &simpler, const Fit &fuller) {
        return fuller.valid && (!simpler.valid || simpler.residual - fuller.residual > kSignificance * variance);
    };
    Fit chosen = steady;
    if (better(relaxing, both) && better(drifting, both))
        chosen = both;
    else if (better(steady, relaxing) && (!drifting.valid || relaxing.residual <= drifting.residual))
        chosen = relaxing;
    else if (better(steady, drifting))
        chosen = drifting;
    if (!chosen.valid)
        chosen = last;
    const double seen_tau = chosen.tau;  // the time constant these readings show best
    const double terms = 1.0 + (chosen.tau >= 0.0 ? 1.0 : 0.0) + (chosen.drifts ? 1.0 : 0.0);
    const double left = std::max(chosen.residual / std::max(1.0, weights - terms), floor * floor);
    // The time constant learned stays while it explains the readings as well.
    if (chosen.tau >= 0.0 && m_tau > 0.0) {
        const Fit learned = fit(m_tau, chosen.drifts);
        if (learned.valid && learned.residual <= kAgreement * chosen.residual + floor * floor * weights)
            chosen = learned;
    }

    const bool overdue = time - m_voltage_since >= kLongestHold;
    // The light changing: its change so far is carried into the power the
    // next step is compared with, and the hold starts afresh (a relaxation
    // goes on as the same exponential) until the light is steady.
    if (chosen.drifts && std::fabs(chosen.drift) * held_for > kLightChange * std::fabs(chosen.at_end) && !overdue) {
        if (m_tau == 0.0) {
            step(time, chosen);  // no memory to look for while the light changes
            return;
        }
        // The maximum moves with the logarithm of the light: follow it while waiting.
        const double level = chosen.at_end - chosen.drift * held_for;
        if (level > 0.0 && chosen.at_end > 0.0)
            m_climb.shift(kVoltagePerLightFold * m_width * std::log(chosen.at_end / level));
        carry(time, chosen.drift);
        m_held.clear();
        return;
    }
    // Relaxing: held until the relaxation seen is far enough on for its
    // settled power to be predicted. A drift with nothing learned yet may
    // be a slow relaxation: held on until it shows its bend, or for
    // kLongestLook. Otherwise none to wait for once the memory learned
    // would have shown.
    double wait = m_tau;
    if (chosen.tau >= 0.0)
        wait = chosen.tau;
    else if (chosen.drifts && m_tau == 0.0)
        wait = kLongestLook;
    if (held_for < kHoldShare * wait && !overdue)
        return;
    // Only a fit as good as the readings' noise allows, under steady light,
    // teaches (with nothing learned yet, any relaxation so seen is a start).
    const bool teaches = !chosen.drifts && (m_tau == 0.0 || m_noise == 0.0 || left <= kTeachingFit * m_noise);
    m_noise = m_noise > 0.0 ? std::min(left, m_noise * kNoiseRise) : left;
    if (teaches) {
        if (seen_tau > 0.0)
            learn(seen_tau);
        else
            quiet();  // steady, or a transient over by the next reading
    }
    step(time, chosen);
}

void SettlingTracker::hold(double since_step, double power)
{
    if (int(m_held.size()) >= kHeldReadings) {
        // Merge pairs after the first: the shape stays, the count halves.
        std::vector<Held> merged;
        merged.reserve(kHeldReadings);
        merged.push_back(m_held.front());
        for (size_t i = 1; i < m_held.size(); i += 2) {
            if (i + 1 >= m_held.size()) {
                merged.push_back(m_held[i]);
                break;
            }
            const Held &a = m_held[i];
            const Held &b = m_held[i + 1];
            const double w = a.weight + b.weight;
            merged.push_back({(a.time * a.weight + b.time * b.weight) / w, (a.power * a.weight + b.power * b.weight) / w, w});
        }
        m_held.swap(merged);
    }
    m_held.push_back({since_step, power, 1.0});
}

void SettlingTracker::carry(double time, double drift)
{
    if (m_steps > 0 && m_settled > 0.0) {
        const double factor = 1.0 + drift * (time - m_settled_time) / m_settled;
        if (std::fabs(factor - 1.0) <= kLargestRescale) {
            m_climb.rescale(factor);
            m_settled *= factor;
        }
    }
    m_settled_time = time;
}

void SettlingTracker::step(double time, const Fit &settled)
{
    // A drift of the light seen while held: the last settled power is
    // carried on to now, so that the comparison is of the step alone.
    if (settled.drifts)
        carry(time, settled.drift);
    m_settled = settled.at_end;
    m_settled_time = time;
    m_climb.reading(settled.at_end);
    m_held.clear();
    m_voltage_since = time;
    ++m_steps;
}

void SettlingTracker::learn(double tau)
{
    m_quiet = 0;
    if (m_tau <= 0.0) {
        m_tau = tau;
        return;
    }
    const double blended = std::exp((1.0 - kLearningWeight) * std::log(m_tau) + kLearningWeight * std::log(tau));
    m_tau = std::clamp(blended, m_tau / kLargestLearningFactor, m_tau * kLargestLearningFactor);
}

void SettlingTracker::quiet()
{
    // Holds in a row without a relaxation: the memory is forgotten step by step.
    if (++m_quiet < kQuietHolds)
        return;
    m_quiet = 0;
    m_tau = m_tau / 2.0 < kShortestTimeConstant ? 0.0 : m_tau / 2.0;
}
