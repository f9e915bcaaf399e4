#pragma once
// The instrument itself: two SMU channels and the switch board, and what
// each command does to them and answers. Not thread-safe: the server runs it
// on its own thread and guards snapshots taken from elsewhere.

#include "CommandGrammar.h"
#include "DeviceSet.h"
#include "SimOptions.h"
#include "SimState.h"

#include <QByteArray>
#include <QList>

#include <random>

namespace smusim {

class Instrument
{
public:
    struct Outcome {
        bool known = false;        // false: not a command this instrument takes; no reply
        QByteArray reply;          // empty: the command has no reply
        double busy_seconds = 0.0; // time the instrument spends on it (measuring)
    };

    Instrument(const SimOptions& options, const DeviceSet* devices);

    Outcome execute(const QByteArray& command);

    ChannelState channel(int number) const;
    BoardState board() const { return board_; }
    bool light() const { return light_; }
    void setLight(bool on) { light_ = on; }

    // Pixels the sweeping channel reaches now (board routing, riser, holder).
    QList<int> connectedPixels() const;

    // Current into whatever channel `number` is wired to at `voltage`, A.
    double deviceCurrent(int number, double voltage) const;

    static double fullScale(int range);
    static int riserPixelCount(int riser_id);

    static constexpr double kOverflowFactor = 1.1;
    static constexpr double kMaxVoltage = 20.0;

private:
    QByteArray measure(int number, bool with_voltage, double* busy_seconds);
    double gaussian();

    SimOptions options_;
    const DeviceSet* devices_;
    ChannelState channels_[2];
    double offsets_[2] = {0.0, 0.0};
    BoardState board_;
    bool light_;
    std::mt19937_64 noise_rng_;
    std::normal_distribution<double> normal_{0.0, 1.0};
};

} // namespace smusim
