// What each pixel of a campaign was electrically doing, and for how long:
// being swept, tracked at its maximum power point, held at a fixed
// voltage, open (not connected, or the outputs off), or left with the
// outputs off while the instrument was unreachable. Counted from the
// campaign's own activity changes, so it says what the campaign did, not
// what it was asked to do: with one instrument and twelve pixels each sits
// at its maximum power point only about a twelfth of the hold. Totals in
// seconds since the first start, a few numbers per pixel; a resume carries
// on from the totals its trends file holds (the time the program was not
// running is not counted). Used on the campaign's thread.
#pragma once

#include "models/CampaignStatus.h"
#include "util/SettingsRecord.h"

#include <QMap>
#include <QString>

#include <array>
#include <optional>

class CampaignDuty
{
public:
    enum State { kSweeping, kMaximumPower, kFixedVoltage, kOpen, kOutage, kStates };
    using Times = std::array<double, kStates>;  // s in each state

    // `pixels`: the campaign's pixels; `reference`: the one that holds a
    // reference cell (never held, so open while the others are), or 0.
    CampaignDuty(const IntList &pixels, int reference);

    // The campaign's activity changed at `time` (campaign seconds), with
    // `pixel` the one swept or tracked: the time since the previous change
    // goes to each pixel's state then. Starting and Ended count nothing.
    void enter(CampaignStatus::Activity activity, int pixel, double time);
    // A pixel's totals so far (the state under way counted up to `time`).
    Times times(int pixel, double time) const;
    // On resume: a pixel's totals as its latest trends row gave them.
    void restore(int pixel, const Times &times);

    // The state of `pixel` while the campaign does `activity` to `active`;
    // none while nothing is counted.
    std::optional<State> stateOf(CampaignStatus::Activity activity, int active, int pixel) const;

private:
    IntList m_pixels;
    int m_reference = 0;
    QMap<int, Times> m_totals;
    std::optional<CampaignStatus::Activity> m_activity;  // since m_since
    int m_active = 0;
    double m_since = 0.0;
};
