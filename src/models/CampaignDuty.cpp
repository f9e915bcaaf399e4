/*
 * Books campaign time to one state per pixel. Each activity change closes the interval since the
 * previous change, under the activity and active pixel that held during it, and then stores the
 * new pair. A query adds the interval still open to a copy of the totals, so asking changes
 * nothing.
 */
#include "models/CampaignDuty.h"

#include <algorithm>

CampaignDuty::CampaignDuty(const IntList &pixels, int reference) : m_pixels(pixels), m_reference(reference)
{
    for (int pixel : pixels)
        m_totals.insert(pixel, Times{});
}

std::optional<CampaignDuty::State> CampaignDuty::stateOf(CampaignStatus::Activity activity, int active,
                                                         int pixel) const
{
    using Activity = CampaignStatus::Activity;
    switch (activity) {
    case Activity::Starting:
    case Activity::Ended:
        return std::nullopt;
    case Activity::Sweeping:
        // The board routes only the pixel being swept.
        return pixel == active ? kSweeping : kOpen;
    case Activity::Tracking:
        return pixel == active ? kMaximumPower : kOpen;
    case Activity::HoldingVoltage:
        return pixel == m_reference ? kOpen : kFixedVoltage;
    case Activity::Unreachable:
        return kOutage;
    case Activity::HoldingOpen:
    case Activity::Waiting:
        break;
    }
    return kOpen;
}

void CampaignDuty::enter(CampaignStatus::Activity activity, int pixel, double time)
{
    if (m_activity && time > m_since) {
        for (auto it = m_totals.begin(); it != m_totals.end(); ++it) {
            if (const std::optional<State> state = stateOf(*m_activity, m_active, it.key()))
                (*it)[*state] += time - m_since;
        }
    }
    m_activity = activity;
    m_active = pixel;
    // The mark does not go back: after a change at 100 s, one stamped 90 s books nothing and
    // leaves the mark at 100, so those ten seconds are not counted twice.
    m_since = std::max(m_since, time);
}

CampaignDuty::Times CampaignDuty::times(int pixel, double time) const
{
    Times totals = m_totals.value(pixel, Times{});
    if (m_activity && time > m_since) {
        if (const std::optional<State> state = stateOf(*m_activity, m_active, pixel))
            totals[*state] += time - m_since;
    }
    return totals;
}

void CampaignDuty::restore(int pixel, const Times &times)
{
    // Replaces the pixel's totals rather than adding to them, so it belongs before the first
    // enter().
    m_totals.insert(pixel, times);
}
