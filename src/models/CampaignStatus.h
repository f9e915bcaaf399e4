// What a campaign is doing now, for a status line or a window: the round,
// the activity ("Sweeping pixel 3", "Tracking pixel 5", "Instrument
// unreachable since 2024-05-01 03:12, retrying"), the time since the first
// start, the time to the next round and, with a duration, the time left (or
// that the round under way is finished past its end). A snapshot:
// the campaign makes one on request from any thread.
#pragma once

#include <QDateTime>
#include <QString>

#include <optional>

struct CampaignStatus
{
    enum class Activity {
        Starting,
        Sweeping,        // `pixel`, 0 while setting up the round
        Tracking,        // `pixel`
        HoldingOpen,     // every pixel open, outputs off
        HoldingVoltage,  // the pixels at `hold_voltage`
        Waiting,         // nothing to hold: until the next round
        Unreachable,     // since `unreachable_since`
        Ended,
    };

    Activity activity = Activity::Starting;
    int round = 0;  // the round under way or last done; 0 before the first
    int pixel = 0;
    double hold_voltage = 0.0;
    QDateTime unreachable_since;
    double elapsed = 0.0;                  // s since the first start
    std::optional<double> next_round_in;   // s; absent while a round runs or once ended
    std::optional<double> time_left;       // s; with a duration only
    bool finishing_round = false;          // the duration is over: the round under way is finished

    // "Sweeping pixel 3", "Tracking pixel 5", "Holding the pixels at 0.0 V",
    // "Instrument unreachable since 2024-05-01 03:12, retrying", ...
    QString activityText() const;
    // "Round 3, Tracking pixel 5, elapsed 1:05:09, next round in 4:07, 21:54:51 left"
    QString text() const;
};
