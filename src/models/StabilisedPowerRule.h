// When a cell held at a fixed voltage has stopped drifting: the stop rule of
// the stabilised power output, fed one power reading at a time. The drift is
// the slope of a straight line fitted through the latest window of readings
// (half the hold so far, between kShortestWindow and kLongestWindow), as a
// share of the fitted power per minute; the hold has settled once it is below
// the limit, and ends at the time limit whatever it does. The settling time is
// the time from which every reading stayed within kSettledBand of the
// stabilised power. Pure arithmetic, no clock of its own: what it keeps is
// bounded by kWindowReadings and kEnvelopeBins however long the hold.
#pragma once

#include <optional>
#include <vector>

class StabilisedPowerRule
{
public:
    enum class Verdict { Holding, Settled, TimeLimit };

    // The power may change by this share per minute and count as stable.
    static constexpr double kDriftLimit = 0.002;
    // Without a time limit given, a hold ends after this long (s): a cell
    // that never settles must not keep the instrument for ever.
    static constexpr double kDefaultTimeLimit = 600.0;
    // The drift is judged over half the hold, within these bounds (s): long
    // enough that the noise of the readings does not pass for a drift, short
    // enough that a slow relaxation's early part is forgotten.
    static constexpr double kShortestWindow = 10.0;
    static constexpr double kLongestWindow = 60.0;
    // A reading within this share of the stabilised power counts as settled.
    static constexpr double kSettledBand = 0.01;
    // Readings kept of the window; beyond it, neighbours are merged.
    static constexpr int kWindowReadings = 512;
    // The hold's band history: bins of readings, merged in pairs when full.
    static constexpr int kEnvelopeBins = 256;

    explicit StabilisedPowerRule(double time_limit = kDefaultTimeLimit, double drift_limit = kDriftLimit);

    // A reading of the power (W) at `time` (s since the hold began, never
    // falling). Returns the verdict so far; once it is not Holding it stays.
    Verdict reading(double time, double power);
    Verdict verdict() const { return m_verdict; }

    // The fitted power at the latest reading over the window (W); none
    // before the window is full.
    std::optional<double> stabilisedPower() const;
    // The latest judged drift, a share of the power per minute (signed).
    std::optional<double> drift() const;
    // From when on (s since the hold began) every reading stayed within
    // kSettledBand of the stabilised power; none until the hold has settled.
    std::optional<double> settlingTime() const;
    double elapsed() const { return m_last_time; }  // s since the hold began, at the latest reading
    int readings() const { return m_count; }
    // What is kept, for a bound check.
    int keptReadings() const { return int(m_window.size()); }
    int keptBins() const { return int(m_bins.size()); }

    // The window the drift is judged over after `elapsed` seconds.
    static double window(double elapsed);

private:
    struct Held
    {
        double time = 0.0;
        double power = 0.0;
        double weight = 1.0;
    };
    struct Bin
    {
        double start = 0.0;
        double end = 0.0;
        double low = 0.0;
        double high = 0.0;
    };
    struct Line
    {
        double at_end = 0.0;  // W at the latest reading
        double slope = 0.0;   // W/s
    };
    Line fit() const;
    void keep(double time, double power);
    void record(double time, double power);

    double m_time_limit;
    double m_drift_limit;
    Verdict m_verdict = Verdict::Holding;
    std::vector<Held> m_window;
    std::vector<Bin> m_bins;
    double m_bin_width = 0.0;
    double m_first_time = 0.0;
    double m_last_time = 0.0;
    int m_count = 0;
    std::optional<Line> m_judged;
};
