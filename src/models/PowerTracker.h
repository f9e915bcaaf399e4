// What a campaign's hold asks of a maximum power point tracker: the voltage
// for the next reading, and the power the cell delivered there. Two
// algorithms: MppTracker (perturb and observe, a step at every reading) and
// SettlingTracker (a step once the power has settled, for cells whose
// current lags the voltage). Pure arithmetic: no instrument, no clock of
// its own.
#pragma once

#include <memory>
#include <optional>

class PowerTracker
{
public:
    enum class Algorithm { PerturbObserve, Settling };

    // Which tracker a campaign uses, and how.
    struct Choice
    {
        Algorithm algorithm = Algorithm::Settling;
        std::optional<double> step;   // V, a fixed step; none: the tracker adapts it
        std::optional<double> delay;  // s after a step before the power counts; none: learned
        bool operator==(const Choice &other) const
        {
            return algorithm == other.algorithm && step == other.step && delay == other.delay;
        }
    };

    virtual ~PowerTracker() = default;

    // The voltage for the next reading.
    virtual double voltage() const = 0;
    // The power delivered at voltage() (W, positive when the cell delivers),
    // read at `time` (s, any origin, never falling); moves voltage() on.
    virtual void reading(double time, double power) = 0;

    // Starts at `start_v` within 0 V ... `voc`.
    static std::unique_ptr<PowerTracker> create(const Choice &choice, double start_v, double voc);
};
