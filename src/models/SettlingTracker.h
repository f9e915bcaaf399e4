// Follows a cell's maximum power point when its current lags the voltage
// (perovskites: ions move for seconds to minutes after every step). After
// each step it holds the voltage and fits the readings with a relaxation,
// and a drift of the light beside it when there is one; once the settled
// power can be predicted, it compares that with the last one. The comparison
// and the step are those of perturb and observe (an MppTracker fed settled
// powers, whose step adapts to the slope of the settled curve). It learns
// the relaxation's time constant from the transients it sees and holds each
// voltage for kHoldShare of it, so that a cell without memory is tracked at
// every reading, as perturb and observe does, with a longer look every
// kProbeEvery steps. While the light changes it waits, following the
// maximum's voltage with the logarithm of the light.
// Pure arithmetic, no instrument: the campaign's hold feeds it readings with
// their times; what it keeps is bounded by kHeldReadings whatever the hold's
// length or the readings' rate.
#pragma once

#include "models/MppTracker.h"
#include "models/PowerTracker.h"

#include <optional>
#include <vector>

class SettlingTracker : public PowerTracker
{
public:
    // Starts at `start_v` within 0 V ... `voc`. `fixed_step` (V): every step
    // that long; `fixed_delay` (s): each voltage held that long and its last
    // reading taken as settled, instead of learning.
    SettlingTracker(double start_v, double voc, std::optional<double> fixed_step = std::nullopt,
                    std::optional<double> fixed_delay = std::nullopt);

    double voltage() const override { return m_climb.voltage(); }
    void reading(double time, double power) override;

    // The relaxation's time constant learned so far (s); 0: none seen.
    double timeConstant() const { return m_tau; }
    // How long a voltage is held now before its power counts (s).
    double delay() const;
    double step() const { return m_climb.step(); }
    // Steps taken, and the settled power the last one was judged by (W).
    int steps() const { return m_steps; }
    double settledPower() const { return m_settled; }
    // Readings kept of the present hold (merged beyond kHeldReadings).
    int heldReadings() const { return int(m_held.size()); }

    // A voltage is held this many time constants: the settled power is then
    // predicted from the readings with about 2.5 times their noise, and on a
    // cell with long memory the tracker still moves often enough to follow.
    static constexpr double kHoldShare = 0.5;
    // Readings a held voltage takes at least: enough to tell a relaxation
    // from a drift of the light, and both from noise. While no memory is
    // known, the tracker holds only the first two steps and every
    // kProbeEvery-th, to see whether the power settles at all.
    static constexpr int kHeldFirst = 5;
    static constexpr int kProbeEvery = 16;
    // Such a look lasts at least this long, however fast the readings come:
    // a relaxation of tens of seconds shows in a few seconds, not in a few
    // readings 10 ms apart.
    static constexpr double kShortestLook = 4.0;  // s
    // The time constants a fit tries: 0 (over by the next reading) and from
    // kShortestTimeConstant up by a factor of 2^(1/4) (a fit a step off the
    // true one predicts the settled power within a few per cent of the
    // transient), kTimeConstants in all.
    // One that only the longest explains is a drift of the light, not a
    // relaxation.
    static constexpr double kShortestTimeConstant = 0.25;  // s
    static constexpr int kTimeConstants = 47;
    // No voltage is held longer, whatever the readings show.
    static constexpr double kLongestHold = 180.0;  // s
    // A drift while nothing is learned yet is watched this long for the bend
    // of a slow relaxation.
    static constexpr double kLongestLook = 60.0;  // s
    // A hold over which the settled power drifts by more than this share is
    // under changing light: the comparison waits for steady light.
    static constexpr double kLightChange = 0.01;
    // How far the maximum power point's voltage moves per e-fold of light,
    // as a share of the open-circuit voltage: n kT/q over Voc for a cell
    // (about 0.04 for n = 1.5 and Voc = 1 V), kept a little short so that
    // perturb and observe finishes the move from the side it came from.
    static constexpr double kVoltagePerLightFold = 0.03;
    // A relaxation or a drift of the light counts when its fit removes this
    // many times the readings' variance, itself at least kNoiseFloor of the
    // power: a change below what a reading resolves is no memory worth
    // waiting for.
    static constexpr double kSignificance = 25.0;
    static constexpr double kNoiseFloor = 1.0e-5;
    // A learned time constant stays in use while its fit leaves at most this
    // much more than the best one.
    static constexpr double kAgreement = 2.0;
    // Weight of a new estimate in the learned time constant (in its
    // logarithm), and the most one hold may change it by: a change of light
    // that a relaxation happens to fit must not undo what many holds taught.
    static constexpr double kLearningWeight = 0.5;
    static constexpr double kLargestLearningFactor = 2.0;
    // Only a hold whose fit leaves at most this many times the noise of the
    // readings teaches: that noise is the lowest variance holds leave, let
    // rise by kNoiseRise per hold so that it follows a noisier instrument.
    static constexpr double kTeachingFit = 10.0;
    static constexpr double kNoiseRise = 1.5;
    // A drift of the light larger than this between two steps is a change of
    // light, not a drift that could be scaled out.
    static constexpr double kLargestRescale = 0.5;
    // Holds in a row without a relaxation after which the memory learned is
    // halved: near the maximum the steps are short and their transients
    // small, so one quiet hold proves little.
    static constexpr int kQuietHolds = 4;
    // Readings kept of one hold; beyond it, pairs are merged (the first,
    // right after the step, is kept alone).
    static constexpr int kHeldReadings = 64;

private:
    struct Held
    {
        double time = 0.0;   // s since the step
        double power = 0.0;  // W
        double weight = 1.0; // readings merged into it
    };
    // The held readings as p(t) = settled + b * exp(-t / tau) + drift * t,
    // each term only when asked for.
    struct Fit
    {
        bool valid = false;
        double tau = -1.0;     // s; < 0: no relaxation term; 0: the first reading alone
        bool drifts = false;   // with a drift of the light
        double at_end = 0.0;   // the settled power at the last reading, W
        double drift = 0.0;    // W/s
        double residual = 0.0; // weighted sum of squared residuals
    };
    Fit fit(double tau, bool drifts) const;
    // The best fit over the time constants tried (a longest one excluded).
    Fit bestRelaxation(bool drifts) const;
    static double candidate(int index);
    void hold(double since_step, double power);
    void step(double time, const Fit &settled);
    // Scales the power the next step is compared with by the light's drift
    // since it was taken.
    void carry(double time, double drift);
    void learn(double tau);
    void quiet();

    MppTracker m_climb;
    double m_width = 0.0;      // V: the open-circuit voltage, signed
    std::optional<double> m_fixed_delay;
    std::vector<Held> m_held;
    double m_step_time = 0.0;  // time of the hold's first reading
    double m_voltage_since = 0.0; // time of the first reading at this voltage
    double m_last_time = 0.0;
    double m_tau = 0.0;
    int m_quiet = 0;           // holds in a row that showed no relaxation
    int m_steps = 0;
    double m_settled = 0.0;
    double m_settled_time = 0.0;
    double m_noise = 0.0;      // the readings' variance, W^2; 0: not yet seen
};
