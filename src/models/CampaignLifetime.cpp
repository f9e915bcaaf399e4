/*
 * Turns each round's rows into per-pixel lifetimes without keeping the rounds. addSweep() gives
 * the rows their ratio to their direction's first power, takes the best direction as the round's
 * value and hands it to moveOn(), which looks for threshold crossings between it and the previous
 * value. Rounds must come in time order, since each is interpolated from the last one taken.
 */
#include "models/CampaignLifetime.h"

#include "models/CampaignLight.h"

#include <cmath>

namespace {

// When the ratio falls from `before` (at t0) to `after` (at t1) past
// `threshold`: on the straight line between the two.
double crossing(double t0, double before, double t1, double after, double threshold)
{
    if (!(before > after))
        return t1;
    // With 0.97 at 10 h and 0.92 at 20 h, a threshold of 0.95 is crossed at 10 + 0.02 / 0.05 * 10
    // = 14 h.
    return t0 + (before - threshold) / (before - after) * (t1 - t0);
}

}  // namespace

CampaignLifetime::CampaignLifetime(int reference) : m_reference(reference) {}

std::optional<double> CampaignLifetime::Pixel::ratio() const
{
    if (!first_pmax || !(*first_pmax > 0.0))
        return std::nullopt;
    return latest_pmax ? *latest_pmax / *first_pmax : 0.0;
}

void CampaignLifetime::addSweep(QVector<CampaignTrendRow> &rows)
{
    if (rows.isEmpty())
        return;
    const int number = rows.first().pixel;
    // The pixel's value in this round: its best direction, at that row's time.
    std::optional<double> best;
    double time = rows.last().time;
    bool light_known = true;
    bool forward = false;
    bool reverse = false;
    for (CampaignTrendRow &row : rows) {
        const QPair<int, int> key{row.pixel, row.sweep == FiguresOfMerit::Sweep::Forward ? 0 : 1};
        const std::optional<double> &pmax = row.figures.pmax;
        // Just a positive power can be the first, which keeps zero out of the division below; the
        // row that sets it gets 1.
        if (pmax && *pmax > 0.0 && !m_first_by_direction.contains(key))
            m_first_by_direction.insert(key, *pmax);
        row.relative_pmax.reset();
        if (m_first_by_direction.contains(key))
            row.relative_pmax = pmax ? *pmax / m_first_by_direction.value(key) : 0.0;

        const std::optional<double> value = normalised() ? row.normalised_pmax : pmax;
        // One row without enough light drops the whole round from the pixel's lifetime, both
        // directions.
        if (normalised() && !(row.light && *row.light >= CampaignLight::kLeastLight))
            light_known = false;
        if (value && *value > 0.0) {
            (row.sweep == FiguresOfMerit::Sweep::Forward ? forward : reverse) = true;
            if (!best || *value > *best) {
                best = value;
                time = row.time;
            }
        }
    }
    if (number == m_reference)
        return;  // a reference, not a device under test
    Pixel &p = m_pixels[number];
    if (rows.last().duty)
        p.duty = rows.last().duty;
    // A round whose light is not known tells nothing of the pixel.
    if (!light_known)
        return;
    p.forward |= forward;
    p.reverse |= reverse;
    p.latest_time = time;
    p.latest_pmax = best;
    if (!p.first_pmax) {
        if (best) {
            p.first_pmax = best;
            p.max_pmax = best;
            p.first_time = time;
            p.max_time = time;
            p.previous_time = time;
            p.previous_value = *best;
        }
        return;
    }
    // Once there is a first value, a round without one counts as 0: full power at 0 h and none at
    // 10 h give T95 at 0.5 h and T80 at 2 h.
    moveOn(p, time, best.value_or(0.0));
}

void CampaignLifetime::moveOn(Pixel &p, double time, double value) const
{
    const double first = *p.first_pmax;
    const double before = p.previous_value;
    if (!p.t95 && value <= kT95 * first)
        p.t95 = crossing(p.previous_time, before / first, time, value / first, kT95);
    if (!p.t80 && value <= kT80 * first)
        p.t80 = crossing(p.previous_time, before / first, time, value / first, kT80);

    // Burn-in: the largest value until the figure first falls to 95 % of it.
    if (!p.burn_in_over && value > *p.max_pmax) {
        p.max_pmax = value;
        p.max_time = time;
    }
    // Read after this round's value could raise it. After a rise from 10 to 12 mW, Ts95 is reached
    // at 11.4 mW but T95 at 9.5 mW.
    const double peak = *p.max_pmax;
    if (!p.ts95 && value <= kT95 * peak) {
        p.ts95 = crossing(p.previous_time, before / peak, time, value / peak, kT95);
        p.burn_in_over = true;
    }
    if (!p.ts80 && value <= kT80 * peak)
        p.ts80 = crossing(p.previous_time, before / peak, time, value / peak, kT80);

    // Set by the one pair of rounds that spans 1000 h: 0.92 at 990 h and 0.88 at 1010 h give 0.90.
    if (!p.retained && p.previous_time < kRetainedAt && time >= kRetainedAt) {
        const double share = (kRetainedAt - p.previous_time) / (time - p.previous_time);
        p.retained = (before + share * (value - before)) / first;
    }
    p.previous_time = time;
    p.previous_value = value;
}

bool CampaignLifetime::allBelow(double fraction) const
{
    bool any = false;
    for (const Pixel &p : m_pixels) {
        const std::optional<double> ratio = p.ratio();
        if (!ratio)
            continue;
        // A ratio equal to the fraction is not yet below it, and one such pixel settles the
        // answer.
        if (!(*ratio < fraction))
            return false;
        any = true;
    }
    return any;
}
