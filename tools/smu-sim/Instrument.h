#pragma once
// The instrument itself: two SMU channels and the switch board, and what
// each command does to them and answers. Not thread-safe: the server runs it
// on its own thread and guards snapshots taken from elsewhere.

#include "CommandGrammar.h"
#include "DeviceSet.h"
#include "PixelMemory.h"
#include "SimOptions.h"
#include "SimState.h"

#include <QByteArray>
#include <QList>
#include <QVector>

#include <functional>
#include <optional>
#include <random>

namespace smusim {

class Instrument
{
public:
    struct Outcome {
        bool known = false;        // false: not a command this instrument takes; no reply
        QByteArray reply;          // empty: the command has no reply
        double busy_seconds = 0.0; // time the instrument spends on it (measuring)
        // A reading of the sweeping channel with pixels routed: their true
        // maximum power point at that moment, to score a tracker against.
        std::optional<PowerPoint> mpp;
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

    // Seconds since t = 0 of ageing, irradiance and the cells' memory.
    double elapsed() const;
    // Replaces the monotonic clock with one that gives the elapsed seconds
    // itself, so that tests and benchmarks can run hours of a cell's
    // memory, light and age in moments.
    void setClock(std::function<double()> elapsed);
    // The irradiance fraction at elapsed time t (0 while the light is off),
    // the lamp's drift included.
    double irradiance(double t) const;
    // The lamp's drift at elapsed time t: 1 without --lamp-drift.
    double lampFactor(double t) const;
    // The photocurrent factor of `pixel` at t: irradiance times ageing
    // (none for the stable pixel).
    double illumination(int pixel, double t) const;
    // The routed pixels' true maximum power point now; none when no pixel is routed.
    std::optional<PowerPoint> routedPowerPoint() const;

    // Each pixel's ageing time constant (s), index pixel - 1; empty without ageing.
    static QVector<double> ageingTimes(const SimOptions& options);
    // Each pixel's memory time constant (s), index pixel - 1; empty without --memory.
    static QVector<double> memoryTimes(const SimOptions& options);
    // A pixel's memory as of the last command; none without --memory.
    const PixelMemory* memory(int pixel) const;

    static double fullScale(int range);
    static int riserPixelCount(int riser_id);

    static constexpr double kOverflowFactor = 1.1;
    static constexpr double kAgeingSpread = 0.2; // tau within +-20 % of --ageing
    static constexpr double kMemorySpread = 0.2; // tau within +-20 % of --memory
    static constexpr double kMaxVoltage = 20.0;

private:
    QByteArray measure(int number, bool with_voltage, double* busy_seconds);
    double gaussian();
    // `settled`: the steady-state current, as if every memory had followed.
    double deviceCurrentAt(int number, double voltage, double t, bool settled = false) const;
    // Moves every pixel's memory on to now, at the voltage each has had
    // since the last command (which alone changes it).
    void advanceMemory();
    // What a pixel's terminals see: the sweeping channel's voltage while it
    // is routed and the output on; otherwise it is open, at its open-circuit voltage.
    double terminalVoltage(int pixel, const QList<int>& routed, double t) const;

    SimOptions options_;
    const DeviceSet* devices_;
    ChannelState channels_[2];
    double offsets_[2] = {0.0, 0.0};
    BoardState board_;
    bool light_;
    std::mt19937_64 noise_rng_;
    std::normal_distribution<double> normal_{0.0, 1.0};
    double origin_ = 0.0;       // monotonic seconds at t = 0
    QVector<double> ageing_;    // tau per pixel
    std::function<double()> clock_; // elapsed seconds; empty: the monotonic clock
    QVector<PixelMemory> memory_;   // per pixel; empty without --memory
    double memory_at_ = 0.0;        // elapsed time the memory was moved on to
    // Each pixel's open-circuit voltage for the illumination it was worked out at.
    mutable QVector<QPair<double, double>> open_voltage_;

    // The last power point worked out, while nothing it depends on changes.
    mutable QList<int> mpp_pixels_;
    mutable QVector<double> mpp_illumination_;
    mutable std::optional<PowerPoint> mpp_cached_;
};

} // namespace smusim
