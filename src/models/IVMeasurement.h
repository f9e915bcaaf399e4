// The measurement engine: runs one whole I-V measurement from a run's
// settings on the worker thread, pixel by pixel: set-up, starting range,
// sweep, switch-off. Knows nothing of widgets; its caller binds the four
// callbacks (queued Qt signals, console lines) and may call setStop /
// setSwitchClicked from any thread. The ranging state is the run's own.
#pragma once

#include "models/MeasurementFailure.h"
#include "models/PointLists.h"
#include "models/ResultRecord.h"
#include "models/RunSettings.h"
#include "util/SettingsRecord.h"

#include <QObject>
#include <QString>
#include <QVector>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <utility>

namespace vantrel {
class Device;
class ReplyValue;
}

class IVMeasurement : public QObject
{
    Q_OBJECT

public:
    using MessageCallback = std::function<void(const QString &message)>;
    using DataCallback = std::function<void(const PointLists &points)>;
    using SwitchCallback = std::function<void(int pixel)>;
    using NextCallback = std::function<void(const QString &pixel)>;
    // Opens an instrument handle; the real transports unless replaced (tests).
    using DeviceFactory = std::function<vantrel::Device(const QString &address, int port)>;

    // What a run tells its caller, each from the worker thread.
    struct Callbacks
    {
        MessageCallback message_callback;
        DataCallback data_callback;      // the pixel so far, after each point
        SwitchCallback switch_callback;  // manual switching: connect this pixel
        NextCallback next_callback;      // a pixel's sweep is about to begin
    };

    // One step's readings; internal to the sweep. A current that is no
    // reading stays 0 A and is marked so.
    struct StepRecord
    {
        double voltage = 0.0;
        double primary_current = 0.0;
        double secondary_current = 0.0;
        bool primary_read = true;
        bool secondary_read = true;
        bool compliance = false;  // the primary current was above the range
        bool stopped = false;     // a stop request ended it before its reading: no point
    };
    // A pixel's point lists with the compliance flags of its last step; with
    // a fixed primary range, the primary flag tells whether any step was
    // above the range.
    struct SweepResult
    {
        PointLists points;
        bool primary_compliance = false;
        bool secondary_compliance = false;
        int secondary_unread = 0;  // steps whose secondary current could not be read
    };

    // Current range table, index 0 (above range 1) to 5 (20 uA): the largest
    // current a range may keep, and half its full scale.
    static const double limit_i_up[6];
    static const double limit_i_down[6];

    // A stop request gives up a wait for a reply that has not begun once the
    // reply is this late after the stop; a reply due sooner (a slow reading,
    // an instrument busy for a moment) is waited for, so that the switch-off
    // that follows reaches an instrument ready to take it.
    static constexpr double kStopGrace = 1.0;

    explicit IVMeasurement(QObject *parent = nullptr);
    ~IVMeasurement() override;

    // Runs the measurement. Returns the result record and whether every pixel
    // was measured without a stop. Throws InstrumentBusy before any command
    // when another run holds the instrument, and MeasurementFailure (carrying
    // the data measured so far and the kind of failure) when the run ends
    // unexpectedly, after trying to switch the outputs off.
    std::pair<ResultRecord, bool> measure(const RunSettings &settings, const Callbacks &callbacks = {});
    // The same from a settings record; throws std::invalid_argument with the
    // refusal text before any command when RunSettings refuses the record.
    std::pair<ResultRecord, bool> measureRunner(const SettingsRecord &set_dict,
                                                MessageCallback message_callback = {},
                                                DataCallback data_callback = {},
                                                SwitchCallback switch_callback = {},
                                                NextCallback next_callback = {});

    // The settings of the instrument exchanges outside a run (openDevice,
    // switchOff); a run takes its own.
    void useSettings(const RunSettings &settings);
    const RunSettings &settings() const { return m_settings; }
    // Where the secondary channel's range stands after the last run: a hold
    // between runs keeps it there.
    int secondaryRange() const { return m_secondary.range; }

    void setStop();
    // Clears the stop request. The run does not clear it itself: the caller
    // clears it before handing the run to its thread, so that a stop that
    // comes before the run begins is kept.
    void clearStop();
    bool stopRequested() const { return m_stop.load(); }
    void setSwitchClicked();

    // For a caller that keeps one instrument for longer than a run (a
    // campaign, between its rounds too): it holds the instrument's lock
    // itself and names the address here, and runs on that address go under
    // its lock instead of taking their own (which the caller's would
    // refuse). Empty: every run takes its own lock. `left_by_crash`: the
    // caller's lock found the instrument left by a run that crashed, so the
    // next run under it switches the outputs off first.
    void setCallerLock(const QString &address, bool left_by_crash = false);
    void setDeviceFactory(DeviceFactory factory) { m_device_factory = std::move(factory); }

    // A handle on the settings' instrument: a stop request ends its waits
    // for a reply (kStopGrace).
    vantrel::Device openDevice();
    void switchOff();
    // The switch-off, tried kSwitchOffAttempts times kSwitchOffRetryPause
    // apart, whatever failed before it. False with the last failure's text
    // when every attempt failed.
    bool trySwitchOff(QString *failure);
    static constexpr int kSwitchOffAttempts = 3;
    static constexpr double kSwitchOffRetryPause = 0.25;

    // A reply that holds no reading (an empty table, list or text): the
    // current was above the range, the reply itself is sound.
    static bool isEmptyReading(const vantrel::ReplyValue &reply);

private:
    // The steps of a run, tried one by one by the engine's own tests.
    friend class TestIVMeasurement;

    // A channel's ranging during a run: where it stands, and how it reads
    // its current at the start voltage.
    struct Ranging
    {
        const ChannelSettings *channel = nullptr;
        int range = ChannelSettings::kHighestRange;
        // The start-voltage reading of resetRange; none above the range.
        std::function<std::optional<double>(vantrel::Device &)> read_at_start;
        // The secondary channel reads once more after its error flag.
        bool reread_after_flag = false;
    };

    void initialiseDevice(int pixel);
    SweepResult sweepVoltage(const DataCallback &data_callback);
    StepRecord measureIV(double set_v);
    std::pair<double, bool> setVoltage(vantrel::Device &SMU, double set_v);
    bool checkCompliance(vantrel::Device &SMU, double set_v, double current);
    // The secondary current of a step; none when no reading came.
    std::optional<double> measureSecondary(vantrel::Device &SMU);

    // One ranging routine for either channel: back to the highest range and
    // down to where the start voltage reads; after a step, one range up or
    // down; one range up (true when none is left: compliance).
    bool resetRange(Ranging &ranging);
    bool autoRange(Ranging &ranging, double current);
    bool changeRangeUp(vantrel::Device &SMU, Ranging &ranging);
    void setRange(vantrel::Device &SMU, const QString &smu_no, int i_range);

    // A handle for the switch-off, which a stop request must not cut short.
    vantrel::Device openSwitchOffDevice();
    bool waitForSwitch();
    // trySwitchOff, when this run has opened a handle at all.
    bool switchOffIfUsed(QString *failure);
    bool runSteps(const QVector<double> &voltages, const DataCallback &data_callback, SweepResult &result);

    RunSettings m_settings;
    Ranging m_primary;
    Ranging m_secondary;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_switch_clicked{false};
    DeviceFactory m_device_factory;

    std::mutex m_wait_mutex;
    std::condition_variable m_wait;
    // The pixel being swept: kept here so that a failure can hand it on.
    PointLists m_current_points;
    // A handle was opened during this run: only then can an output be on.
    bool m_connected = false;
    QString m_caller_lock;  // InstrumentLock::key of the address a caller holds locked
    bool m_caller_left_by_crash = false;
};
