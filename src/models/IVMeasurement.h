// The measurement engine: runs one whole I-V measurement from a settings
// record on the worker thread, pixel by pixel: set-up, starting range, sweep,
// switch-off. Knows nothing of widgets; the presenter binds the four callbacks
// to queued Qt signals and may call setStop / setSwitchClicked from any thread.
#pragma once

#include "models/MeasurementFailure.h"
#include "models/PointLists.h"
#include "models/ResultRecord.h"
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
    // was measured without a stop. Throws std::invalid_argument with the
    // rejection text before any command when the sweep is rejected,
    // InstrumentBusy before any command when another run holds the
    // instrument, and MeasurementFailure (carrying the data measured so far
    // and the kind of failure) when the run ends unexpectedly, after trying
    // to switch the outputs off.
    std::pair<ResultRecord, bool> measureRunner(const SettingsRecord &set_dict,
                                                MessageCallback message_callback = {},
                                                DataCallback data_callback = {},
                                                SwitchCallback switch_callback = {},
                                                NextCallback next_callback = {});

    // Takes in the record and builds the voltage list; throws
    // std::invalid_argument with the rejection text. Returns false.
    bool updateSettings(const SettingsRecord &settings_dict);
    void initialiseDevice(int pixel);
    void switchOff();
    void setStop();
    // Clears the stop request. The run does not clear it itself: the caller
    // clears it before handing the run to its thread, so that a stop that
    // comes before the run begins is kept.
    void clearStop();
    void setSwitchClicked();

    // For a caller that keeps one instrument for longer than a run (a
    // campaign, between its rounds too): it holds the instrument's lock
    // itself and names the address here, and runs on that address go under
    // its lock instead of taking their own (which the caller's would
    // refuse). Empty: every run takes its own lock.
    void setCallerLock(const QString &address);

    // A handle on the run's instrument: a stop request ends its waits for a
    // reply (kStopGrace). For anything that talks to the instrument between
    // runs with the run's settings (updateSettings).
    vantrel::Device openDevice();
    // The switch-off, tried kSwitchOffAttempts times kSwitchOffRetryPause
    // apart, whatever failed before it. False with the last failure's text
    // when every attempt failed.
    bool trySwitchOff(QString *failure);
    static constexpr int kSwitchOffAttempts = 3;
    static constexpr double kSwitchOffRetryPause = 0.25;

    SweepResult sweepVoltage(const DataCallback &data_callback);
    StepRecord measureIV(double set_v);
    std::pair<double, bool> setVoltage(vantrel::Device &SMU, double set_v);
    bool checkCompliance(vantrel::Device &SMU, double set_v, double current);
    bool resetRange();
    bool autoRange(double current);
    bool changeRangeUp(vantrel::Device &SMU);
    bool setRange(vantrel::Device &SMU, const QString &smu_no, int i_range);

    // The secondary current of a step; none when no reading came.
    std::optional<double> measureSecondary(vantrel::Device &SMU);
    bool resetRangeSecondary();
    bool autoRangeSecondary(double current);
    bool changeRangeUpSecondary(vantrel::Device &SMU);

    // The evenly spread sweep points from start to end (at least one).
    static QVector<double> voltageList(double start_v, double end_v, double inc_v);
    // A reply that holds no reading (an empty table, list or text): the
    // current was above the range, the reply itself is sound.
    static bool isEmptyReading(const vantrel::ReplyValue &reply);

    // Fields taken from the settings record at the start of each run.
    QString address;
    int port = 0;
    QString primary_smu_no = QStringLiteral("smu1");
    QString secondary_smu_no = QStringLiteral("smu2");
    bool auto_range = true;
    int i_range = 1;
    int osr = 6;
    double start_v = 0.0;
    double end_v = 1.0;
    double inc_v = 0.1;
    double settle_time = 0.0;
    int hysteresis = 0;
    int switching = 0;
    QVector<int> pixel_list;
    bool use_secondary = false;
    double second_v = 0.0;
    bool plot_secondary = false;
    bool second_auto_range = true;
    int second_i_range = 1;
    int second_osr = 6;
    QVector<double> volt_list;

    std::atomic<bool> stop{false};
    std::atomic<bool> switch_clicked{false};

    DeviceFactory device_factory;

private:
    // A handle for the switch-off, which a stop request must not cut short.
    vantrel::Device openSwitchOffDevice();
    bool waitForSwitch();
    // trySwitchOff, when this run has opened a handle at all.
    bool switchOffIfUsed(QString *failure);
    bool runSteps(const QVector<double> &voltages, const DataCallback &data_callback,
                  SweepResult &result);

    std::mutex m_wait_mutex;
    std::condition_variable m_wait;
    // The pixel being swept: kept here so that a failure can hand it on.
    PointLists m_current_points;
    // A handle was opened during this run: only then can an output be on.
    bool m_connected = false;
    QString m_caller_lock;  // InstrumentLock::key of the address a caller holds locked
};
