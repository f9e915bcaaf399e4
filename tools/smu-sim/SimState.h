#pragma once
// Snapshots of the instrument's settings, for tests that check what the
// application left behind (outputs off, 0 V, pixels released).

#include <array>

namespace smusim {

struct ChannelState {
    int range = 1;           // 1 (200 mA) to 5 (20 uA)
    int osr = 1;             // 2^(osr+6) samples per reading
    double voltage = 0.0;    // set voltage, V
    bool enabled = false;    // output on
    bool error = false;      // the last reading overflowed its range
};

struct BoardState {
    std::array<int, 2> direction{{0, 0}};   // ports 0 (pins 0-7) and 1 (pins 8-15); 1 reads
    std::array<bool, 16> pins{};             // the driven value of every pin
};

} // namespace smusim
