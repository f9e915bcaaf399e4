// The instrument's side of a campaign between its sweep rounds: each pixel
// held at its maximum power point in turn by a tracker (the others open on
// the board), every pixel open with the outputs off, or all the campaign's
// pixels routed together and held at one voltage. Talks to the SMU and the
// board with the engine's own set-up commands, on the engine's handles, and
// switches the outputs off at the end of every hold it powered. A link
// failure that one fresh handle does not cure leaves as a
// CampaignLinkFailure, for the campaign to ride out as an outage; a reply
// that cannot be read, as a CampaignReplyFailure, for the campaign to give
// up the hold and go on; any other failure, and the wait a stop request
// cancelled (vantrel::Cancelled), leave as they are.
#pragma once

#include "models/CampaignSettings.h"
#include "models/CampaignStatus.h"
#include "util/SettingsRecord.h"

#include <QString>
#include <QVector>

#include <functional>
#include <stdexcept>

class IVMeasurement;
namespace vantrel {
class Device;
}

// The link to the instrument failed (a closed or refused connection, a
// timeout, a failing serial port): the campaign's outage handling takes over.
class CampaignLinkFailure : public std::runtime_error
{
public:
    explicit CampaignLinkFailure(const QString &reason);
    QString reason() const { return QString::fromUtf8(what()); }
};

// The instrument answered with a reply that cannot be read (not the number
// or the form it must have, not text): the campaign gives up the round or
// the hold under way and goes on.
class CampaignReplyFailure : public std::runtime_error
{
public:
    explicit CampaignReplyFailure(const QString &reason);
    QString reason() const { return QString::fromUtf8(what()); }
};

// One tracker reading: delivered power is -V * I, positive for a lit cell.
struct CampaignReading
{
    int pixel = 0;
    double time = 0.0;  // s since the campaign's first start
    double voltage = 0.0;
    double current = 0.0;
    double power = 0.0;
};

class CampaignHold
{
public:
    // What the hold needs from its campaign.
    struct Context
    {
        std::function<double()> now;                    // campaign time, s
        std::function<bool(double until)> wait_until;   // false: a stop was requested
        std::function<bool()> stop_requested;
        std::function<void(CampaignStatus::Activity activity, int pixel)> activity;
        // A pixel's tracking begins / ends; a reading was taken. False: the
        // files failed, the hold ends.
        std::function<bool(int pixel)> begin_tracking;
        std::function<void()> end_tracking;
        std::function<bool(const CampaignReading &reading)> reading;
    };

    // Where a pixel's tracking starts, from its last sweep.
    struct Target
    {
        int pixel = 0;
        double vmpp = 0.0;  // V
        double voc = 0.0;   // V: the tracker stays within 0 V ... voc
        double isc = 0.0;   // A: sets the current range
    };

    // `engine` holds the run's settings (updateSettings) and opens handles.
    CampaignHold(IVMeasurement &engine, const CampaignSettings &settings, Context context);

    // Each returns at `deadline` (campaign time) or at a stop request.
    // `outputs_off`: the outputs are off and the board idle already (a
    // round just ended), so nothing need be sent.
    void openCircuit(double deadline, bool outputs_off);
    void holdVoltage(const IntList &pixels, double deadline);
    // Tracks the targets in turn for the dwell time each, from `cursor`
    // (moved on, so that the next hold carries on with the next pixel).
    void track(const QVector<Target> &targets, int &cursor, double deadline);

    // The smallest current range that holds `current` with a margin.
    static int rangeFor(double current);
    static constexpr double kRangeMargin = 1.25;

private:
    vantrel::Device open() const;
    void setUp(vantrel::Device &SMU, int range);
    void send(vantrel::Device &SMU, const QString &channel, const char *what, const QString &value);
    // A reading at `voltage`; false for no reading (the current exceeds the
    // largest range the hold may use).
    bool measure(vantrel::Device &SMU, double voltage, double &measured_v, double &current);
    void dwell(vantrel::Device &SMU, const Target &target, double until);
    void switchOff();

    IVMeasurement &m_engine;
    CampaignSettings m_settings;
    Context m_context;
    int m_range = 1;
    bool m_output_on = false;
    int m_routed = 0;  // the pixel the board routes now; 0 none
};
