// What a stability campaign does besides the sweep itself: how often the
// pixels are swept, how they are held in between, when it ends, which pixel
// holds a reference cell, and the conditions it ages the cells under.
// Checked here for the command line and the campaign window alike, and kept
// in the campaign's INI file as its CAMPAIGN section (times in seconds) and
// its CONDITIONS section.
#pragma once

#include "models/CampaignConditions.h"
#include "models/PowerTracker.h"
#include "util/PanelLimits.h"
#include "util/SettingsRecord.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <optional>

class CampaignSettings
{
public:
    // Between rounds: each pixel at its maximum power point in turn, every
    // pixel open (outputs off), or all pixels together at a fixed voltage.
    enum class Hold { MaximumPower, OpenCircuit, Voltage };

    double every = 600.0;   // s from the start of one round to the next
    Hold hold = Hold::MaximumPower;
    double hold_voltage = 0.0;  // V, for Hold::Voltage
    double dwell = 60.0;    // s each pixel is tracked in turn
    double sample = 1.0;    // s between two tracker readings; 0: as fast as the link allows
    std::optional<double> duration;  // s from the first start; none: no limit
    std::optional<double> until;     // end when every pixel's Pmax is below this share of its first
    double outage = 3600.0;          // s the instrument may be unreachable before the campaign ends
    // Pauses between attempts to reach the instrument again: the first,
    // doubling up to the longest.
    double retry_first = 5.0;
    double retry_longest = 300.0;
    // How the maximum power point is tracked: kept as tracker, tracker_step
    // and tracker_delay (empty: adapted, learned). A folder from before these
    // keys was tracked by perturb and observe, and is resumed so.
    PowerTracker::Choice tracker;
    // The pixel that holds a stable reference cell, swept first in every
    // round and never held; 0: none. Its short-circuit current at 1000 W/m²
    // (A), when it has been calibrated.
    int reference_pixel = 0;
    std::optional<double> reference_isc;
    CampaignConditions conditions;

    static const QString kSection;  // "CAMPAIGN"

    // "mpp", "voc" or a voltage ("0" for short circuit, "0.5"); false when none.
    bool setHold(const QString &text);
    // "mpp", "voc" or the voltage in its text form.
    QString holdText() const;
    // "settling" or "perturb-observe"; false when neither.
    bool setTrackerAlgorithm(const QString &text);
    QString trackerAlgorithmText() const;
    // "settling", "perturb-observe,0.005" or "settling,0.005,30s": the
    // algorithm, then optionally the step in volts and the delay as a
    // duration (empty: adapted, learned); false when malformed.
    bool setTracker(const QString &text);
    // For people: "settling, step adapted, delay learned".
    QString trackerDescription() const;

    // Empty when the settings can run; otherwise why not, one line.
    QString problem() const;
    // Why the hold is not the bias the protocol says, or empty.
    QString biasProblem() const;
    // Why a settings record cannot run unattended as a campaign, or empty:
    // no pixels, or several pixels switched by hand.
    static QString recordProblem(const SettingsRecord &record);
    // Why the reference pixel cannot be one of the record's, or empty.
    QString referenceProblem(const SettingsRecord &record) const;
    // The record's pixels with the reference's first (added when absent).
    IntList sweepOrder(const IntList &pixels) const;
    // For people: "each pixel at its maximum power point in turn, 60 s each".
    QString holdDescription() const;
    // Each value of a stored profile (or a campaign's INI file) that a
    // campaign takes otherwise than written, one line each, as mireth-cli
    // names them: held to a panel's range, rounded to its decimals, a pixel
    // the switching does not offer or named twice. A campaign runs
    // unattended, so a front end shows these and asks before it starts.
    static QStringList changesOf(const StoredProfile &profile);

    // The CAMPAIGN section, with the time of the first start.
    SettingsSection toSection(const QDateTime &started) const;
    // From a stored CAMPAIGN section; nullopt, with *problem, when a key is
    // missing or unreadable or the settings are refused.
    static std::optional<CampaignSettings> fromStored(const StoredSection &stored, QDateTime *started,
                                                      QString *problem);

    bool operator==(const CampaignSettings &other) const;

    // The widest hold voltage, as the sweep panels allow.
    static constexpr double kLargestVoltage = PanelLimits::kVoltLimit;
    // Pixel numbers the board can switch.
    static constexpr int kLargestPixel = PanelLimits::kPixelBoxes;
    // A reference current beyond the instrument's largest range is a typing mistake.
    static constexpr double kLargestReferenceCurrent = 0.2;  // A
};
