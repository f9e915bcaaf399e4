#include "models/CampaignLifetime.h"

#include <cmath>

namespace {

// When the ratio falls from `before` (at t0) to `after` (at t1) past
// `threshold`: on the straight line between the two.
double crossing(double t0, double before, double t1, double after, double threshold)
{
    if (!(before > after))
        return t1;
    return t0 + (before - threshold) / (before - after) * (t1 - t0);
}

}  // namespace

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
    // The pixel's power in this round: its best direction, at that row's time.
    std::optional<double> best;
    double time = rows.last().time;
    for (CampaignTrendRow &row : rows) {
        const QPair<int, int> key{row.pixel, row.sweep == FiguresOfMerit::Sweep::Forward ? 0 : 1};
        const std::optional<double> &pmax = row.figures.pmax;
        if (pmax && *pmax > 0.0 && !m_first_by_direction.contains(key))
            m_first_by_direction.insert(key, *pmax);
        row.relative_pmax.reset();
        if (m_first_by_direction.contains(key))
            row.relative_pmax = pmax ? *pmax / m_first_by_direction.value(key) : 0.0;
        if (pmax && *pmax > 0.0 && (!best || *pmax > *best)) {
            best = pmax;
            time = row.time;
        }
    }

    Pixel &p = m_pixels[number];
    p.latest_time = time;
    p.latest_pmax = best;
    if (!p.first_pmax) {
        if (best) {
            p.first_pmax = best;
            p.previous_time = time;
            p.previous_ratio = 1.0;
        }
        return;
    }
    const double ratio = best ? *best / *p.first_pmax : 0.0;
    if (!p.t95 && ratio <= kT95)
        p.t95 = crossing(p.previous_time, p.previous_ratio, time, ratio, kT95);
    if (!p.t80 && ratio <= kT80)
        p.t80 = crossing(p.previous_time, p.previous_ratio, time, ratio, kT80);
    p.previous_time = time;
    p.previous_ratio = ratio;
}

bool CampaignLifetime::allBelow(double fraction) const
{
    bool any = false;
    for (const Pixel &p : m_pixels) {
        const std::optional<double> ratio = p.ratio();
        if (!ratio)
            continue;
        if (!(*ratio < fraction))
            return false;
        any = true;
    }
    return any;
}
