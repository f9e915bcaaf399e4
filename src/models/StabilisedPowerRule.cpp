/*
 * Decides from a stream of power readings when a hold may end. reading() passes each one to two
 * stores: keep() holds the recent window that fit() draws its line through, and record() holds the
 * lowest and highest power over the whole hold, which settlingTime() searches afterwards. Both
 * stores halve themselves by merging neighbours when they grow past their bound, giving up detail
 * but not coverage. The last fitted line stays in m_judged, from which the power and the drift are
 * read.
 */
#include "models/StabilisedPowerRule.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr double kSecondsPerMinute = 60.0;
// The first bins are this wide (s); merging doubles it.
constexpr double kFirstBinWidth = 0.05;

}  // namespace

StabilisedPowerRule::StabilisedPowerRule(double time_limit, double drift_limit)
    : m_time_limit(time_limit), m_drift_limit(drift_limit), m_bin_width(kFirstBinWidth)
{
}

double StabilisedPowerRule::window(double elapsed)
{
    // After 12 s the window is still 10 s, after 40 s it is 20 s, and from 120 s on it stays at 60
    // s.
    return std::clamp(elapsed / 2.0, kShortestWindow, kLongestWindow);
}

StabilisedPowerRule::Verdict StabilisedPowerRule::reading(double time, double power)
{
    if (m_verdict != Verdict::Holding)
        return m_verdict;
    // Dropped before it touches any state: a single NaN in the window would turn every sum in
    // fit() into NaN.
    if (!std::isfinite(time) || !std::isfinite(power))
        return m_verdict;
    // A time that steps back is raised to the latest one, since both stores rely on entries in
    // time order.
    time = m_count > 0 ? std::max(time, m_last_time) : time;
    m_last_time = time;
    ++m_count;
    keep(time, power);
    record(time, power);

    // The window is full once the hold lasts kShortestWindow: from then on it
    // is at most half the hold. Its lower edge only moves on, so what it
    // drops never returns.
    if (m_count == 1)
        m_first_time = time;
    if (time - m_first_time >= kShortestWindow && m_window.size() >= 3) {
        m_judged = fit();
        // The limit applies to rises and falls alike. With 0.02 W at the end, a slope of 0.000001
        // W/s is 0.003 per minute and the hold goes on at the default limit of 0.002; half that
        // slope gives 0.0015 and settles it. A fitted power of zero or less has no meaningful
        // share, and infinity keeps it from settling.
        const double relative = m_judged->at_end > 0.0
                                    ? std::fabs(m_judged->slope) * kSecondsPerMinute / m_judged->at_end
                                    : INFINITY;
        if (relative < m_drift_limit)
            m_verdict = Verdict::Settled;
    }
    // Tested after the drift, so a reading that meets both conditions counts as settled.
    if (m_verdict == Verdict::Holding && time >= m_time_limit)
        m_verdict = Verdict::TimeLimit;
    return m_verdict;
}

void StabilisedPowerRule::keep(double time, double power)
{
    m_window.push_back(Held{time, power, 1.0});
    const double edge = time - window(time);
    // The newest entry is never older than the edge, so the window cannot become empty here. A
    // merged entry stays or goes as a whole, by its mean time.
    const auto kept = std::find_if(m_window.begin(), m_window.end(), [edge](const Held &h) { return h.time >= edge; });
    m_window.erase(m_window.begin(), kept);
    if (int(m_window.size()) <= kWindowReadings)
        return;
    // Neighbours merged into their weighted mean: the fit hardly changes.
    std::vector<Held> merged;
    merged.reserve(m_window.size() / 2 + 1);
    // 513 entries become 256 pairs and the odd last one, 257 in all. Adding the weights keeps the
    // weighted means of time and power exact; only the spread inside a pair is lost.
    for (std::size_t k = 0; k + 1 < m_window.size(); k += 2) {
        const Held &a = m_window[k];
        const Held &b = m_window[k + 1];
        const double w = a.weight + b.weight;
        merged.push_back(Held{(a.time * a.weight + b.time * b.weight) / w,
                              (a.power * a.weight + b.power * b.weight) / w, w});
    }
    if (m_window.size() % 2 == 1)
        merged.push_back(m_window.back());
    m_window.swap(merged);
}

void StabilisedPowerRule::record(double time, double power)
{
    // Bins start at the time of a reading, not on a fixed grid, so a pause leaves no empty bins
    // behind.
    if (!m_bins.empty() && time < m_bins.back().start + m_bin_width) {
        Bin &bin = m_bins.back();
        bin.end = time;
        bin.low = std::min(bin.low, power);
        bin.high = std::max(bin.high, power);
        return;
    }
    m_bins.push_back(Bin{time, time, power, power});
    if (int(m_bins.size()) <= kEnvelopeBins)
        return;
    std::vector<Bin> merged;
    merged.reserve(m_bins.size() / 2 + 1);
    for (std::size_t k = 0; k + 1 < m_bins.size(); k += 2) {
        const Bin &a = m_bins[k];
        const Bin &b = m_bins[k + 1];
        merged.push_back(Bin{a.start, b.end, std::min(a.low, b.low), std::max(a.high, b.high)});
    }
    if (m_bins.size() % 2 == 1)
        merged.push_back(m_bins.back());
    m_bins.swap(merged);
    // Must follow the merge, so that new bins are as coarse as the merged ones and the store does
    // not fill up again at the old pace.
    m_bin_width *= 2.0;
}

StabilisedPowerRule::Line StabilisedPowerRule::fit() const
{
    double sw = 0.0;
    double st = 0.0;
    double sp = 0.0;
    for (const Held &h : m_window) {
        sw += h.weight;
        st += h.weight * h.time;
        sp += h.weight * h.power;
    }
    // Needs at least one entry, which reading() ensures by asking for three before it calls this.
    const double mean_t = st / sw;
    const double mean_p = sp / sw;
    double stt = 0.0;
    double stp = 0.0;
    for (const Held &h : m_window) {
        stt += h.weight * (h.time - mean_t) * (h.time - mean_t);
        stp += h.weight * (h.time - mean_t) * (h.power - mean_p);
    }
    Line line;
    // Weighted least squares: powers 1, 2 and 3 at 0, 10 and 20 s give 20 / 200 = 0.1 per second,
    // and 2 + 0.1 * 10 = 3 at the end. Entries that all share one time have no slope to find and
    // count as flat.
    line.slope = stt > 0.0 ? stp / stt : 0.0;
    line.at_end = mean_p + line.slope * (m_last_time - mean_t);
    return line;
}

std::optional<double> StabilisedPowerRule::stabilisedPower() const
{
    if (!m_judged)
        return std::nullopt;
    return m_judged->at_end;
}

std::optional<double> StabilisedPowerRule::drift() const
{
    if (!m_judged || m_judged->at_end <= 0.0)
        return std::nullopt;
    return m_judged->slope * kSecondsPerMinute / m_judged->at_end;
}

std::optional<double> StabilisedPowerRule::settlingTime() const
{
    if (m_verdict != Verdict::Settled || !m_judged || m_bins.empty())
        return std::nullopt;
    // The band is only known now, from the final power, which is why extremes were stored rather
    // than a running time. For 0.02 W it reaches from 0.0198 to 0.0202 W.
    const double target = m_judged->at_end;
    const double band = std::fabs(target) * kSettledBand;
    // The first reading after the last bin that left the band.
    for (std::size_t k = m_bins.size(); k-- > 0;) {
        const Bin &bin = m_bins[k];
        // One reading outside marks its whole bin, so with coarse bins the time found can be later
        // than the true one, not earlier. If the newest bin itself left the band, its end is the
        // best answer there is.
        if (bin.low < target - band || bin.high > target + band)
            return k + 1 < m_bins.size() ? m_bins[k + 1].start : bin.end;
    }
    return m_bins.front().start;
}
