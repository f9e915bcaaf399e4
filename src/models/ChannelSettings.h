// One channel of the instrument as a run uses it: which SMU it is, whether
// its current range follows the current, the range it starts at and its
// sampling setting, as the instrument takes them.
#pragma once

#include <QString>

struct ChannelSettings
{
    // The highest current range a run starts at (200 mA) and the lowest (20 uA).
    static constexpr int kHighestRange = 1;
    static constexpr int kLowestRange = 5;

    QString smu;             // "smu1" or "smu2"
    bool auto_range = true;  // automatic ranging, starting at kHighestRange
    int range = kHighestRange;
    int osr = 6;             // the instrument's sampling setting, 1..9

    bool operator==(const ChannelSettings &other) const
    {
        return smu == other.smu && auto_range == other.auto_range && range == other.range && osr == other.osr;
    }
};
