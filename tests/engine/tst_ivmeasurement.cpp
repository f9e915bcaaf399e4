// The measurement engine against a recording fake instrument: command series,
// pauses, ranging, the voltage list, prompts, stops and failures.
#include "ChangedRecord.h"
#include "FakeSmu.h"

#include "models/IVMeasurement.h"
#include "vantrel/Errors.h"

#include <QElapsedTimer>
#include <QtTest>

#include <chrono>
#include <future>
#include <thread>

namespace {

// 50 ms in nanoseconds, the unit of the fake's write timestamps. It is a lower bound between two
// writes; longer gaps pass.
constexpr qint64 kPauseNs = 50'000'000;

// Builds the record for a run from a base record with the listed section, key and value changes
// applied. The loopback address counts as a network address, so a test that needs the serial route
// must override it.
SettingsRecord settings(const QVector<Change> &changes = {})
{
    return changedRecord(QStringLiteral("127.0.0.70"), changes);
}

// Sent whenever the board is put to rest: both directions back to 0, pins 0 to 11 off, then pin
// 13. The commands are compared as exact text and in this order, so the final "0" in place of
// "False" matters.
const QStringList kBoardIdle{
    "pixgateio set direction ppins 0 0", "pixgateio set direction ppins 1 0",
    "pixgateio set value pin 0 False",   "pixgateio set value pin 1 False",
    "pixgateio set value pin 2 False",   "pixgateio set value pin 3 False",
    "pixgateio set value pin 4 False",   "pixgateio set value pin 5 False",
    "pixgateio set value pin 6 False",   "pixgateio set value pin 7 False",
    "pixgateio set value pin 8 False",   "pixgateio set value pin 9 False",
    "pixgateio set value pin 10 False",  "pixgateio set value pin 11 False",
    "pixgateio set value pin 13 0",
};
// The check for a device holder: directions are turned to 1, pin 15 is read, and the directions go
// back to 0. The fake's answer to the read is its pin15 member, which noDeviceHolder() changes.
const QStringList kRiserPin{
    "pixgateio set direction ppins 0 1", "pixgateio set direction ppins 1 1",
    "pixgateio get value pin 15",        "pixgateio set direction ppins 0 0",
    "pixgateio set direction ppins 1 0",
};
// Both outputs are disabled before either voltage is zeroed, the sweeping SMU first. This is the
// order with SMU 1 sweeping; with SMU 2 sweeping the two names change places, as
// switchOffSeries_data() spells out.
const QStringList kOff{"smu1 set enabled False", "smu2 set enabled False", "smu1 set voltage 0",
                       "smu2 set voltage 0"};

// Callbacks of one run, recorded from the worker thread.
struct Recorder
{
    // Guards events and snapshots, which engine callbacks and helper threads may write while a
    // test reads. The two hooks below are not guarded, so set them before run() is called.
    std::mutex mutex;
    QStringList events;  // "next 1", "switch 1", "message ...", "data n"
    QVector<PointLists> snapshots;
    // Called after the "switch n" event is recorded. With several manual pixels the engine waits
    // after this prompt until setSwitchClicked() or setStop() is called, so a test without either
    // would not end.
    std::function<void(int)> on_switch;
    // Called after each snapshot is stored, on the thread that runs the engine. Tests use it to
    // stop the run or to arm a failure at an exact point count.
    std::function<void(const PointLists &)> on_data;

    // Must not be called with the mutex already held, since std::mutex cannot be locked twice by
    // one thread.
    void add(const QString &event)
    {
        std::lock_guard<std::mutex> lock(mutex);
        events << event;
    }
    // The texts given to the message callback, in order, with the eight characters of "message "
    // cut off.
    QStringList messages()
    {
        std::lock_guard<std::mutex> lock(mutex);
        QStringList out;
        for (const QString &e : events)
            if (e.startsWith("message "))
                out << e.mid(8);
        return out;
    }
    // Returns a copy made under the lock, so the caller can search it while a run is still adding
    // events.
    QStringList all()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return events;
    }

    // Runs the engine to its end on the calling thread and wires its four callbacks to the
    // recorder. The pair holds the measured pixels and whether the run completed. Exceptions from
    // the engine pass through, which the rejection and failure tests rely on.
    std::pair<ResultRecord, bool> run(IVMeasurement &engine, const SettingsRecord &record)
    {
        return engine.measureRunner(
            record, [this](const QString &m) { add("message " + m); },
            [this](const PointLists &p) {
                {
                    // The inner block releases the lock before on_data runs. A hook that calls
                    // add() or messages() would otherwise lock the same mutex again and hang.
                    std::lock_guard<std::mutex> lock(mutex);
                    snapshots << p;
                    events << QStringLiteral("data %1").arg(p.size());
                }
                if (on_data)
                    on_data(p);
            },
            [this](int pixel) {
                // Recorded before the hook runs, so "switch n" stands ahead of whatever the hook
                // or a thread started by it adds. manualPrompts() depends on that order.
                add(QStringLiteral("switch %1").arg(pixel));
                if (on_switch)
                    on_switch(pixel);
            },
            [this](const QString &pixel) { add("next " + pixel); });
    }
};

// The run's settings of `record`, as a run takes them.
void load(IVMeasurement &engine, const SettingsRecord &record)
{
    // The reader yields either settings or a refusal text. The check leaves only this helper, not
    // the calling test, and keeps an empty result from being dereferenced below.
    const RunSettings::From read = RunSettings::from(record);
    QVERIFY2(read.settings, qPrintable(read.refusal));
    // After this call a test can use measureIV(), autoRange(), resetRange() or sweepVoltage()
    // directly. No set-up commands have been sent, so where the range matters the test also sets
    // the fake's range itself.
    engine.useSettings(*read.settings);
}

// Ends a run left waiting when a check fails, so the test does not hang.
struct StopOnExit
{
    // Declare the guard after the std::async future. Locals are destroyed in reverse order, so the
    // stop is set first, and the future's destructor, which blocks until the task ends, can then
    // return.
    IVMeasurement &engine;
    ~StopOnExit() { engine.setStop(); }
};

}  // namespace

// Qt Test runs these private slots in turn, and a slot ending in _data supplies the rows for the
// slot of the same name. Each test builds its own fake and engine, so no range, stop flag or
// recorded command passes from one test or row to the next.
class TestIVMeasurement : public QObject
{
    Q_OBJECT

private slots:
    void rejectedBeforeAnyCommand_data();
    void rejectedBeforeAnyCommand();
    void addressDecidesTransport_data();
    void addressDecidesTransport();
    void initialisationSeries_data();
    void initialisationSeries();
    void switchOffSeries_data();
    void switchOffSeries();
    void fixedRangeStep();
    void autoRangedStepSeries_data();
    void autoRangedStepSeries();
    void complianceStepThenAdjustment_data();
    void complianceStepThenAdjustment();
    void autoRangeAdjustment_data();
    void autoRangeAdjustment();
    void resetRangeSeries_data();
    void resetRangeSeries();
    void secondaryRanging_data();
    void secondaryRanging();
    void resetRangeSecondarySeries_data();
    void resetRangeSecondarySeries();
    void completedRunSeriesAndResult();
    void secondaryCurrentIsMeasuredAfterThePrimaryReading();
    void hysteresisReturnsToTheStart();
    void snapshotsNeverChange();
    void manualPrompts_data();
    void manualPrompts();
    void stopDuringPromptSwitchesOff();
    void stopDuringSettleEndsStepWithinMilliseconds();
    void stoppedStepIsNoPoint_data();
    void stoppedStepIsNoPoint();
    void fixedRangeOverflowIsComplianceWithoutReading_data();
    void fixedRangeOverflowIsComplianceWithoutReading();
    void fixedRangeOverflowIsSaid();
    void secondaryReplyThatIsNoNumber_data();
    void secondaryReplyThatIsNoNumber();
    void unreadSecondaryIsSaidOncePerPixel();
    void stopDuringLastPixelKeepsPartialRecord();
    void noDeviceHolder();
    void serialFailureAtInitialisation();
    void failureMidSweepSwitchesOffAndCarriesPartialData();
    void failedSwitchOffIsReportedWithoutHidingTheFailure();
};

// Every row is a change that makes the record unusable, together with the exact text the engine
// must give for it.
void TestIVMeasurement::rejectedBeforeAnyCommand_data()
{
    QTest::addColumn<QVector<Change>>("changes");
    QTest::addColumn<QString>("text");

    QTest::newRow("zero increment") << QVector<Change>{{"MEASUREMENT", "inc_v", 0.0}}
                                    << "Voltage increment cannot be zero.";
    QTest::newRow("equal voltages") << QVector<Change>{{"MEASUREMENT", "start_v", 1.0}, {"MEASUREMENT", "end_v", 1.0}}
                                    << "Start and end voltage cannot be equal.";
    // Two faults at once: the sweep starts at 0.0, so an end of 0.0 also makes the voltages equal.
    // The expected text fixes that the increment is checked first.
    QTest::newRow("zero increment first")
        << QVector<Change>{{"MEASUREMENT", "inc_v", 0.0}, {"MEASUREMENT", "end_v", 0.0}}
        << "Voltage increment cannot be zero.";
    QTest::newRow("range index outside the list") << QVector<Change>{{"SYSTEM", "i_range", -1}}
                                                  << "Invalid current range.";
    QTest::newRow("no address") << QVector<Change>{{"SYSTEM", "address", QString()}} << "No instrument address.";
}

// A bad record must be refused by exception before the instrument is touched, so no switch-off is
// needed afterwards.
void TestIVMeasurement::rejectedBeforeAnyCommand()
{
    QFETCH(QVector<Change>, changes);
    QFETCH(QString, text);
    FakeSmu smu;
    IVMeasurement engine;
    smu.attach(engine);
    Recorder recorder;
    try {
        recorder.run(engine, settings(changes));
        // Reached only when run() returns normally. QFAIL leaves the function by return, not by a
        // throw, so the catch below does not swallow it.
        QFAIL("the run was not rejected");
    } catch (const std::invalid_argument &e) {
        QCOMPARE(QString::fromUtf8(e.what()), text);
    }
    // No handle was opened, nothing was sent and no callback was made, not even "next".
    QCOMPARE(smu.link->opened(), 0);
    QVERIFY(smu.commands().isEmpty());
    QVERIFY(recorder.all().isEmpty());
    // A rejected run leaves the engine in the stopped state, not as if a run were still going on.
    QVERIFY(engine.stopRequested());
}

// Port 0 marks the serial route and 8888 the network route. The choice depends on the form of the
// address alone and is case-sensitive: "COM4" is a port, "com4" a host name.
void TestIVMeasurement::addressDecidesTransport_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<int>("port");
    QTest::newRow("COM4") << "COM4" << 0;
    QTest::newRow("lower-case com4 is a network name") << "com4" << 8888;
    QTest::newRow("device path") << "/dev/ttyUSB0" << 0;
    QTest::newRow("pseudo-terminal") << "/dev/pts/7" << 0;
    QTest::newRow("IP address") << "192.168.0.5" << 8888;
}

void TestIVMeasurement::addressDecidesTransport()
{
    QFETCH(QString, address);
    QFETCH(int, port);
    FakeSmu smu;
    IVMeasurement engine;
    smu.attach(engine);
    // Manual switching keeps the board out of it, so the switch-off below sends only SMU commands.
    load(engine, settings({{"SYSTEM", "address", address}, {"DEVICE", "switching", 1}}));
    QCOMPARE(engine.settings().port, port);
    // Switching off is used here merely to make the engine open a handle. The fake notes the
    // address and port it was asked for, and exactly one entry is expected.
    engine.switchOff();
    QCOMPARE(smu.opened_addresses, QStringList{QStringLiteral("%1:%2").arg(address).arg(port)});
}

// The expected series show two conversions. The oversampling setting is an index and is sent plus
// one: osr 0 becomes "osr 1" and second_osr 8 becomes "osr 9". With auto-ranging, the ranges start
// at 1.
void TestIVMeasurement::initialisationSeries_data()
{
    QTest::addColumn<QVector<Change>>("changes");
    QTest::addColumn<QStringList>("commands");

    const QVector<Change> manual{{"DEVICE", "switching", 1}};
    QTest::newRow("manual") << manual
                            << QStringList{"smu1 set range 1", "smu1 set osr 6", "smu2 set range 1",
                                           "smu2 set osr 6", "smu1 set enabled 1"};
    // A held secondary gets its voltage before any output is enabled, and its own output comes on
    // last, after the primary's.
    QTest::newRow("manual, secondary held")
        << (manual + QVector<Change>{{"SECONDARY", "secondary_smu", true}, {"SECONDARY", "second_v", 0.5},
                                     {"SECONDARY", "second_i_range", 4}, {"SECONDARY", "second_osr", 8}})
        << QStringList{"smu1 set range 1", "smu1 set osr 6", "smu2 set range 4", "smu2 set osr 9",
                       "smu2 set voltage 0.5", "smu1 set enabled 1", "smu2 set enabled 1"};
    // primary_smu_no counts from zero, so 1 selects smu2. Range 3 and osr index 0 then go to smu2,
    // while smu1 gets the secondary settings and its output stays off.
    QTest::newRow("manual, SMU 2 sweeps at a fixed range")
        << (manual + QVector<Change>{{"SYSTEM", "primary_smu_no", 1}, {"SYSTEM", "i_range", 3}, {"SYSTEM", "osr", 0}})
        << QStringList{"smu2 set range 3", "smu2 set osr 1", "smu1 set range 1", "smu1 set osr 6",
                       "smu2 set enabled 1"};
    // Pixels count from 1 and pins from 0, so pixel 3 is pin 2. All pins are switched off before
    // that one goes on, so that no other pixel stays connected, and the output is enabled only
    // after the pixel is selected.
    QTest::newRow("automated")
        << QVector<Change>{}
        << (QStringList{"smu1 set range 1", "smu1 set osr 6", "smu2 set range 1", "smu2 set osr 6"} + kRiserPin
            + kBoardIdle + QStringList{"pixgateio set value pin 2 True", "smu1 set enabled 1"});
    // The secondary voltage is set along with the SMU settings, before the board is touched. Its
    // text keeps the decimal, "-1.0", because the comparison is by string.
    QTest::newRow("automated, secondary held")
        << QVector<Change>{{"SECONDARY", "secondary_smu", true}, {"SECONDARY", "second_v", -1.0}}
        << (QStringList{"smu1 set range 1", "smu1 set osr 6", "smu2 set range 1", "smu2 set osr 6",
                        "smu2 set voltage -1.0"}
            + kRiserPin + kBoardIdle
            + QStringList{"pixgateio set value pin 2 True", "smu1 set enabled 1", "smu2 set enabled 1"});
}

// Checks the commands of one device set-up, the pauses between them and the single handle that
// carries them all.
void TestIVMeasurement::initialisationSeries()
{
    QFETCH(QVector<Change>, changes);
    QFETCH(QStringList, commands);
    FakeSmu smu;
    IVMeasurement engine;
    smu.attach(engine);
    load(engine, settings(changes));

    QElapsedTimer timer;
    timer.start();
    // The pixel number shows only in the automated rows, where it selects pin 2; the manual rows
    // send the same series for any pixel.
    engine.initialiseDevice(3);
    const qint64 took = timer.nsecsElapsed();
    QCOMPARE(smu.commands(), commands);
    QCOMPARE(smu.link->opened(), 1);
    QCOMPARE(smu.link->closed(), 1);

    // 0.05 s after every setting except the secondary voltage and output, and
    // the 1 s before the handle is closed.
    const auto writes = smu.link->writes();
    // Compares each write with its successor, so the last write is not covered here. The secondary
    // output command, when sent, is that last write. The wait after it is checked by the total
    // time below.
    for (int i = 0; i + 1 < writes.size(); ++i) {
        const QString command = QString::fromUtf8(writes[i].bytes);
        if (command.startsWith("smu2 set voltage") || command.contains(" get "))
            continue;
        QVERIFY2(writes[i + 1].at_ns - writes[i].at_ns >= kPauseNs, qPrintable(command));
    }
    // The time of the whole call minus the span from first to last write leaves what passed before
    // the first and after the last. If the call took 1.25 s and its writes spanned 0.2 s, 1.05 s
    // remains, enough for the closing second.
    QVERIFY(took - writes.last().at_ns + writes.first().at_ns >= 1'000'000'000);
    // The plain manual series has five settings: 5 x 0.05 s + 1 s = 1.25 s. The automated one has
    // 26 commands, of which the pin read has no pause: 25 x 0.05 s + 1 s = 2.25 s. Both limits sit
    // just below these sums.
    QVERIFY(took >= (engine.settings().switching == 1 ? 1'200'000'000 : 2'200'000'000));
}

// The sweeping SMU is always named first. With automated switching the board goes to idle only
// after both SMUs are off and at 0 V.
void TestIVMeasurement::switchOffSeries_data()
{
    QTest::addColumn<QVector<Change>>("changes");
    QTest::addColumn<QStringList>("commands");
    QTest::newRow("manual") << QVector<Change>{{"DEVICE", "switching", 1}} << kOff;
    QTest::newRow("automated") << QVector<Change>{} << kOff + kBoardIdle;
    QTest::newRow("SMU 2 sweeps")
        << QVector<Change>{{"DEVICE", "switching", 1}, {"SYSTEM", "primary_smu_no", 1}}
        << QStringList{"smu2 set enabled False", "smu1 set enabled False", "smu2 set voltage 0",
                       "smu1 set voltage 0"};
}

// One handle carries the whole series, and unlike in the set-up every command is followed by the
// pause, with no exceptions.
void TestIVMeasurement::switchOffSeries()
{
    QFETCH(QVector<Change>, changes);
    QFETCH(QStringList, commands);
    FakeSmu smu;
    IVMeasurement engine;
    smu.attach(engine);
    load(engine, settings(changes));
    engine.switchOff();
    QCOMPARE(smu.commands(), commands);
    QCOMPARE(smu.link->opened(), 1);
    const auto writes = smu.link->writes();
    for (int i = 0; i + 1 < writes.size(); ++i)
        QVERIFY(writes[i + 1].at_ns - writes[i].at_ns >= kPauseNs);
}

// At a fixed range a step is two readings at the same voltage, and only the second is recorded.
// The step asks neither for the error flag nor for another range.
void TestIVMeasurement::fixedRangeStep()
{
    FakeSmu smu;
    IVMeasurement engine;
    smu.attach(engine);
    load(engine, settings({{"SYSTEM", "i_range", 3}}));
    // No set-up ran, so the fake has not been told the range; it is set by hand to match the
    // engine.
    smu.range[1] = 3;
    // Counts the readings so that the two replies differ. Equal replies could not show which of
    // them the step keeps.
    int shot = 0;
    // The script sees a command first. Returning nullopt leaves the answer to the fake's usual
    // behaviour, as in the other tests that set one.
    smu.script = [&shot](const QString &command) -> std::optional<QString> {
        if (command == "smu1 oneshot 0.5")
            return ++shot == 1 ? QString("[0.5,0.0004]\n") : QString("[0.4999,0.0005]\n");
        return std::nullopt;
    };
    const IVMeasurement::StepRecord step = engine.measureIV(0.5);
    QCOMPARE(smu.commands(), (QStringList{"smu1 oneshot 0.5", "smu1 oneshot 0.5"}));
    QCOMPARE(step.voltage, 0.4999);  // the second reading, voltage as reported
    QCOMPARE(step.primary_current, 0.0005);
    // No secondary measurement was asked for, so the field stays 0.0 and no smu2 command appears
    // above.
    QCOMPARE(step.secondary_current, 0.0);
    QCOMPARE(smu.link->opened(), 1);
    QCOMPARE(engine.m_primary.range, 3);
}

// Range numbers run against the current: 1 is the widest range and 5 the narrowest, so "up" means
// a smaller number. The number 0 means that no range is left, and it is never sent to the
// instrument.
void TestIVMeasurement::autoRangedStepSeries_data()
{
    QTest::addColumn<int>("range");
    QTest::addColumn<double>("amps");  // the fake's current at every voltage
    QTest::addColumn<QStringList>("commands");
    QTest::addColumn<int>("rangeAfter");
    QTest::addColumn<double>("recorded");

    // 2 mA at range 3 is over its 1.5 mA limit: one range up inside the step.
    QTest::newRow("moves up once") << 3 << 0.002
                                   << QStringList{"smu1 oneshot 0.5", "smu1 set range 2", "smu1 oneshot 0.5",
                                                  "smu1 oneshot 0.5"}
                                   << 2 << 0.002;
    // No first row at range 4: up until a reading arrives.
    QTest::newRow("no reading, then up") << 4 << 0.0003
                                         << QStringList{"smu1 oneshot 0.5", "smu1 set range 3", "smu1 oneshot 0.5",
                                                        "smu1 oneshot 0.5"}
                                         << 3 << 0.0003;
    // Negative currents never trigger the in-step limit.
    QTest::newRow("negative") << 3 << -0.0019 << QStringList{"smu1 oneshot 0.5", "smu1 oneshot 0.5"} << 3
                              << -0.0019;
    // Above range 1: compliance, the set voltage with zero current.
    QTest::newRow("compliance") << 1 << 0.5 << QStringList{"smu1 oneshot 0.5"} << 0 << 0.0;
}

// After a range change the step reads again at the new range, and then takes the second reading
// that it records. That is why the rows that move up list three oneshots.
void TestIVMeasurement::autoRangedStepSeries()
{
    QFETCH(int, range);
    QFETCH(double, amps);
    QFETCH(QStringList, commands);
    QFETCH(int, rangeAfter);
    QFETCH(double, recorded);
    FakeSmu smu;
    IVMeasurement engine;
    smu.attach(engine);
    load(engine, settings());
    // The engine and the fake have to start at the same range. The fake withholds readings above
    // its own range, so a mismatch would change the series under test.
    engine.m_primary.range = range;
    smu.range[1] = range;
    smu.current[1] = [amps](double) { return amps; };
    const IVMeasurement::StepRecord step = engine.measureIV(0.5);
    QCOMPARE(smu.commands(), commands);
    QCOMPARE(engine.m_primary.range, rangeAfter);
    // Holds for the compliance row too: without a reading the step reports the voltage it was
    // asked to set.
    QCOMPARE(step.voltage, 0.5);
    QCOMPARE(step.primary_current, recorded);
    QCOMPARE(smu.link->opened(), 1);
}

// Starts from range 0, where a step in compliance leaves the engine. With the error flag clear,
// the step's 0 A counts as a small current and brings the range back to 1. With the flag set, the
// range stays 0 and compliance is reported.
void TestIVMeasurement::complianceStepThenAdjustment_data()
{
    QTest::addColumn<bool>("errorFlag");
    QTest::addColumn<QStringList>("adjustment");
    QTest::addColumn<bool>("compliance");
    QTest::addColumn<int>("rangeAfter");
    QTest::newRow("flag clear") << false << QStringList{"smu1 get error", "smu1 set range 1"} << false << 1;
    QTest::newRow("flag set") << true << QStringList{"smu1 get error"} << true << 0;
}

// Joins the two halves of one sweep point: the step that runs out of ranges, and the adjustment
// that decides whether the next step may measure again.
void TestIVMeasurement::complianceStepThenAdjustment()
{
    QFETCH(bool, errorFlag);
    QFETCH(QStringList, adjustment);
    QFETCH(bool, compliance);
    QFETCH(int, rangeAfter);
    FakeSmu smu;
    IVMeasurement engine;
    smu.attach(engine);
    load(engine, settings());
    // An empty list is the reply without a reading. Given to every oneshot, it drives the step up
    // until no range is left.
    smu.script = [](const QString &c) -> std::optional<QString> {
        return c.contains("oneshot") ? std::optional<QString>("[]\n") : std::nullopt;
    };
    smu.error[1] = errorFlag;
    const auto step = engine.measureIV(0.1);
    QCOMPARE(step.voltage, 0.1);
    QCOMPARE(step.primary_current, 0.0);
    QCOMPARE(engine.m_primary.range, 0);
    // Drops the step's commands, so that the list compared below holds the adjustment alone.
    smu.link->clearRecords();
    // The return value is true for compliance. The new range is written into the SMU state passed
    // in, where the next step finds it.
    QCOMPARE(engine.autoRange(engine.m_primary, step.primary_current), compliance);
    QCOMPARE(smu.commands(), adjustment);
    QCOMPARE(engine.m_primary.range, rangeAfter);
}

// Each row is a start range, a current and the error flag. The limits are applied to the magnitude
// of the current, unlike the limit inside a step, which negative currents do not reach.
void TestIVMeasurement::autoRangeAdjustment_data()
{
    QTest::addColumn<int>("range");
    QTest::addColumn<double>("current");
    QTest::addColumn<bool>("errorFlag");
    QTest::addColumn<int>("rangeAfter");
    QTest::addColumn<bool>("compliance");

    // Range 3 is left above 1.5 mA, so 1.6 mA moves to range 2.
    QTest::newRow("1.6 mA at range 3 goes up") << 3 << 0.0016 << false << 2 << false;
    QTest::newRow("0.9 mA at range 2 goes down") << 2 << 0.0009 << false << 3 << false;
    QTest::newRow("negative current by magnitude") << 2 << -0.0009 << false << 3 << false;
    QTest::newRow("range 5 never goes down") << 5 << 1e-9 << false << 5 << false;
    // 1.2 mA lies below the 1.5 mA limit of range 3 and is not small enough for range 4, so only
    // the flag is asked for.
    QTest::newRow("in range stays") << 3 << 0.0012 << false << 3 << false;
    // The same 1.2 mA as above: the flag alone is enough to move up, whatever the reading says.
    QTest::newRow("error flag goes up") << 3 << 0.0012 << true << 2 << false;
    // Going up from range 1 leads to 0. That is the compliance case, and no range command is sent
    // for it.
    QTest::newRow("above range 1 is compliance") << 1 << 0.3 << false << 0 << true;
    // 1 nA would fit range 5, but one call moves at most one range. Getting further down takes
    // further points or resetRange().
    QTest::newRow("one step at a time") << 1 << 1e-9 << false << 2 << false;
}

// Calls the adjustment alone, with no reading before it, so the only commands are the flag query
// and at most one range change.
void TestIVMeasurement::autoRangeAdjustment()
{
    QFETCH(int, range);
    QFETCH(double, current);
    QFETCH(bool, errorFlag);
    QFETCH(int, rangeAfter);
    QFETCH(bool, compliance);
    FakeSmu smu;
    IVMeasurement engine;
    smu.attach(engine);
    load(engine, settings());
    engine.m_primary.range = range;
    smu.error[1] = errorFlag;
    QCOMPARE(engine.autoRange(engine.m_primary, current), compliance);
    QCOMPARE(engine.m_primary.range, rangeAfter);
    // The flag is asked for in every row. A range command follows only when the number changed and
    // is a real range, so not for 0.
    QStringList expected{"smu1 get error"};
    if (rangeAfter != range && rangeAfter != 0)
        expected << QStringLiteral("smu1 set range %1").arg(rangeAfter);
    QCOMPARE(smu.commands(), expected);
    // The query and the range change share one handle.
    QCOMPARE(smu.link->opened(), 1);
}

// The search starts at range 1 whatever range was left, and steps down until the reading fits. The
// start series uses one handle, and each step down uses two more, one to adjust and one to read:
// range 3 takes 1 + 2 x 2 = 5, range 5 takes 1 + 4 x 2 = 9.
void TestIVMeasurement::resetRangeSeries_data()
{
    QTest::addColumn<double>("amps");
    QTest::addColumn<bool>("errorFlag");
    QTest::addColumn<QStringList>("commands");
    QTest::addColumn<int>("rangeAfter");
    QTest::addColumn<bool>("compliance");
    QTest::addColumn<int>("handles");

    const QStringList start{"smu1 set range 1", "smu1 oneshot 0.0", "smu1 get error"};
    QTest::newRow("large current stays at range 1") << 0.05 << false << start << 1 << false << 1;
    // The same current as in the row above, so compliance here comes from the flag alone. The
    // range stays 1, unlike in the last row, where it ends at 0.
    QTest::newRow("error flag at range 1") << 0.05 << true << start << 1 << true << 1;
    QTest::newRow("down to range 3")
        << 0.0008 << false
        << start + QStringList{"smu1 get error", "smu1 set range 2", "smu1 oneshot 0.0", "smu1 get error",
                               "smu1 set range 3", "smu1 oneshot 0.0"}
        << 3 << false << 5;
    QTest::newRow("down to range 5")
        << 1e-7 << false
        << start + QStringList{"smu1 get error", "smu1 set range 2", "smu1 oneshot 0.0",
                               "smu1 get error", "smu1 set range 3", "smu1 oneshot 0.0",
                               "smu1 get error", "smu1 set range 4", "smu1 oneshot 0.0",
                               "smu1 get error", "smu1 set range 5", "smu1 oneshot 0.0"}
        << 5 << false << 9;
    // Above range 1 at the start voltage: no reading, and no range is left.
    QTest::newRow("no first row is compliance") << 0.5 << false << start << 0 << true << 2;
}

// The range left at 4 must not show in the series, which begins with "set range 1" in every row.
void TestIVMeasurement::resetRangeSeries()
{
    QFETCH(double, amps);
    QFETCH(bool, errorFlag);
    QFETCH(QStringList, commands);
    QFETCH(int, rangeAfter);
    QFETCH(bool, compliance);
    QFETCH(int, handles);
    FakeSmu smu;
    IVMeasurement engine;
    smu.attach(engine);
    load(engine, settings());
    engine.m_primary.range = 4;  // left by a previous pixel
    smu.current[1] = [amps](double) { return amps; };
    smu.error[1] = errorFlag;
    // True means that the pixel is in compliance already at the start voltage.
    QCOMPARE(engine.resetRange(engine.m_primary), compliance);
    QCOMPARE(smu.commands(), commands);
    QCOMPARE(engine.m_primary.range, rangeAfter);
    QCOMPARE(smu.link->opened(), handles);
}

// The secondary is ranged in two places with different limits: inside the step, and again by
// autoRange() after it. Each row follows one current through both.
void TestIVMeasurement::secondaryRanging_data()
{
    QTest::addColumn<int>("range");
    QTest::addColumn<double>("amps");
    QTest::addColumn<QStringList>("stepCommands");  // after the two oneshots
    QTest::addColumn<int>("rangeAfterStep");
    QTest::addColumn<QStringList>("adjustment");
    QTest::addColumn<int>("rangeAfterAdjustment");

    // In the step the half-scale value (0.01 A at range 2) already moves up;
    // the adjustment after a step would move only above 0.015 A.
    QTest::newRow("0.012 A at range 2") << 2 << 0.012
                                       << QStringList{"smu2 measurei", "smu2 set range 1", "smu2 measurei"} << 1
                                       << QStringList{"smu2 get error"} << 1;
    // Inside the step only positive currents are compared, so -0.5 A stays at range 3. The
    // adjustment takes the magnitude and goes up, but by one range only, to 2.
    QTest::newRow("negative never moves up in the step")
        << 3 << -0.5 << QStringList{"smu2 measurei"} << 3
        << QStringList{"smu2 get error", "smu2 set range 2"} << 2;
    // The step never moves down. 0.5 mA is recorded at range 2, and range 3 applies from the next
    // step on.
    QTest::newRow("small current comes down after the step")
        << 2 << 0.0005 << QStringList{"smu2 measurei"} << 2 << QStringList{"smu2 get error", "smu2 set range 3"}
        << 3;
}

void TestIVMeasurement::secondaryRanging()
{
    QFETCH(int, range);
    QFETCH(double, amps);
    QFETCH(QStringList, stepCommands);
    QFETCH(int, rangeAfterStep);
    QFETCH(QStringList, adjustment);
    QFETCH(int, rangeAfterAdjustment);
    FakeSmu smu;
    IVMeasurement engine;
    smu.attach(engine);
    // The primary is held at fixed range 1, so it adds exactly two oneshots and no range commands
    // to the series.
    load(engine, settings({{"SECONDARY", "second_i", true}, {"SYSTEM", "i_range", 1}}));
    engine.m_secondary.range = range;
    smu.range[2] = range;
    // Negative readings are never above the fake's range.
    smu.current[2] = [amps](double) { return amps; };
    // Answers negative currents directly as text, so the fake's own range check plays no part in
    // those rows.
    smu.script = [amps](const QString &c) -> std::optional<QString> {
        if (c == "smu2 measurei" && amps < 0)
            return QStringLiteral("[%1]\n").arg(vantrel::textForm(amps));
        return std::nullopt;
    };
    const auto step = engine.measureIV(0.1);
    // The secondary is read after both primary readings, through the same handle.
    QCOMPARE(smu.commands(), QStringList({"smu1 oneshot 0.1", "smu1 oneshot 0.1"}) + stepCommands);
    QCOMPARE(step.secondary_current, amps);
    QCOMPARE(engine.m_secondary.range, rangeAfterStep);
    QCOMPARE(smu.link->opened(), 1);

    // Separates the commands of the step from those of the adjustment that follows.
    smu.link->clearRecords();
    QCOMPARE(engine.autoRange(engine.m_secondary, step.secondary_current), false);
    QCOMPARE(smu.commands(), adjustment);
    QCOMPARE(engine.m_secondary.range, rangeAfterAdjustment);
}

// Works like the primary search but reads with "measurei", which takes no voltage. After the start
// series the current is read once more before the first adjustment, so the second and third rows
// continue with a "measurei".
void TestIVMeasurement::resetRangeSecondarySeries_data()
{
    QTest::addColumn<double>("amps");
    QTest::addColumn<bool>("errorFlag");
    QTest::addColumn<QStringList>("commands");
    QTest::addColumn<int>("rangeAfter");
    QTest::addColumn<bool>("compliance");

    const QStringList start{"smu2 set range 1", "smu2 measurei", "smu2 get error"};
    QTest::newRow("error flag") << 1e-3 << true << start << 1 << true;
    QTest::newRow("down to range 3")
        << 8e-4 << false
        << start + QStringList{"smu2 measurei", "smu2 get error", "smu2 set range 2", "smu2 measurei",
                               "smu2 get error", "smu2 set range 3", "smu2 measurei"}
        << 3 << false;
    // 0.5 A is above even range 1, so the repeated reading also brings nothing. The range ends at
    // 0 and compliance is returned.
    QTest::newRow("no reading is compliance")
        << 0.5 << false << start + QStringList{"smu2 measurei"} << 0 << true;
}

// Only the secondary's commands may appear: searching its range must not set a voltage on the
// primary or read it.
void TestIVMeasurement::resetRangeSecondarySeries()
{
    QFETCH(double, amps);
    QFETCH(bool, errorFlag);
    QFETCH(QStringList, commands);
    QFETCH(int, rangeAfter);
    QFETCH(bool, compliance);
    FakeSmu smu;
    IVMeasurement engine;
    smu.attach(engine);
    load(engine, settings({{"SECONDARY", "second_i", true}}));
    smu.current[2] = [amps](double) { return amps; };
    smu.error[2] = errorFlag;
    QCOMPARE(engine.resetRange(engine.m_secondary), compliance);
    QCOMPARE(smu.commands(), commands);
    QCOMPARE(engine.m_secondary.range, rangeAfter);
}

// The reference for a whole run: the exact commands, callbacks, handles and result of the simplest
// sweep. A change to the order of any part of the run shows up here first.
void TestIVMeasurement::completedRunSeriesAndResult()
{
    FakeSmu smu;
    IVMeasurement engine;
    smu.attach(engine);
    Recorder recorder;
    // One pixel, manual, fixed range 1: 0.0, 0.1, 0.2 V.
    const auto [result, completed] =
        recorder.run(engine, settings({{"DEVICE", "switching", 1}, {"DEVICE", "pixel_list", IntList{2}},
                                       {"SYSTEM", "i_range", 1}}));
    QVERIFY(completed);
    QCOMPARE(result.pixels(), QVector<int>{2});
    const PointLists points = result.value(2);
    // The secondary list is absent, not filled with zeros, when no secondary current was asked
    // for.
    QCOMPARE(points.keys(), (QStringList{"voltage", "primary_current"}));
    QCOMPARE(points.voltage(), (QVector<double>{0.0, 0.1, 0.2}));
    // Unless told otherwise the fake's SMU 1 gives 1 mA per volt, so 0.1 V reads 0.0001 A.
    QCOMPARE(points.primaryCurrent(), (QVector<double>{0.0, 0.0001, 0.0002}));

    QStringList expected{"smu1 set range 1", "smu1 set osr 6", "smu2 set range 1", "smu2 set osr 6",
                         "smu1 set enabled 1"};
    // Two readings for each voltage, with nothing between the steps: a fixed range needs no
    // adjustment.
    for (const char *v : {"0.0", "0.1", "0.2"})
        expected << QStringLiteral("smu1 oneshot %1").arg(v) << QStringLiteral("smu1 oneshot %1").arg(v);
    expected += kOff + kOff;  // after the sweep and at the end of the run
    QCOMPARE(smu.commands(), expected);
    // A single manual pixel is announced by "next" but not prompted for, so there is no "switch
    // 2". Each recorded point gives one data callback with the list so far.
    QCOMPARE(recorder.all(), (QStringList{"next 2", "message Measuring pixel 2", "data 1", "data 2", "data 3"}));
    // init, three steps, two switch-offs: one handle each
    QCOMPARE(smu.link->opened(), 6);
    QCOMPARE(smu.link->closed(), 6);
}

// Two steps, 0.0 and 0.1 V, with the secondary at its own fixed range 5. The fake's SMU 2 answers
// 1e-6 A by default.
void TestIVMeasurement::secondaryCurrentIsMeasuredAfterThePrimaryReading()
{
    FakeSmu smu;
    IVMeasurement engine;
    smu.attach(engine);
    Recorder recorder;
    const auto [result, completed] = recorder.run(
        engine, settings({{"DEVICE", "switching", 1}, {"DEVICE", "pixel_list", IntList{1}}, {"SYSTEM", "i_range", 2},
                          {"SECONDARY", "second_i", true}, {"SECONDARY", "second_i_range", 5},
                          {"MEASUREMENT", "end_v", 0.1}}));
    QVERIFY(completed);
    const PointLists points = result.value(1);
    QCOMPARE(points.keys(), (QStringList{"voltage", "primary_current", "secondary_current"}));
    QCOMPARE(points.secondaryCurrent(), (QVector<double>{1e-6, 1e-6}));
    const QStringList commands = smu.commands();
    const int first = commands.indexOf("smu1 oneshot 0.0");
    // Each "measurei" comes after the second oneshot of its step, so the secondary current belongs
    // to the same moment as the recorded primary reading.
    QCOMPARE(commands.mid(first, 6), (QStringList{"smu1 oneshot 0.0", "smu1 oneshot 0.0", "smu2 measurei",
                                                  "smu1 oneshot 0.1", "smu1 oneshot 0.1", "smu2 measurei"}));
    QVERIFY(!commands.contains("smu2 set enabled 1"));  // the secondary output stays off
}

// 0 to 1.0 V by 0.1 V gives 11 points, and the way back adds 10 because the end voltage is not
// measured twice: 21 in all. Index 10 is therefore the turning point and index 11 already 0.9 V.
void TestIVMeasurement::hysteresisReturnsToTheStart()
{
    FakeSmu smu;
    IVMeasurement engine;
    smu.attach(engine);
    Recorder recorder;
    const auto [result, completed] = recorder.run(
        engine, settings({{"DEVICE", "switching", 1}, {"DEVICE", "pixel_list", IntList{1}}, {"SYSTEM", "i_range", 1},
                          {"MEASUREMENT", "end_v", 1.0}, {"MEASUREMENT", "hysteresis", 1}}));
    QVERIFY(completed);
    const QVector<double> v = result.value(1).voltage();
    QCOMPARE(v.size(), 21);
    QCOMPARE(v[10], 1.0);
    QCOMPARE(v[11], 0.9);
    // QCOMPARE allows doubles a relative tolerance, which is nothing against 0.0. The way back
    // must end on exactly zero, not on a rounding remainder.
    QCOMPARE(v.last(), 0.0);
    // Three steps of 0.1 do not give exactly 0.3 in double arithmetic. The voltage is sent with
    // all the digits needed to restore that double, not rounded for display.
    QVERIFY(smu.commands().contains("smu1 oneshot 0.30000000000000004"));
}

// Receivers may keep a snapshot while the sweep goes on. All of them are examined after the run:
// if they shared the growing list, the early ones would have more points by now.
void TestIVMeasurement::snapshotsNeverChange()
{
    FakeSmu smu;
    IVMeasurement engine;
    smu.attach(engine);
    Recorder recorder;
    const auto [result, completed] = recorder.run(
        engine, settings({{"DEVICE", "switching", 1}, {"DEVICE", "pixel_list", IntList{1}}, {"MEASUREMENT", "end_v", 1.0}}));
    QVERIFY(completed);
    // 0 to 1.0 V by 0.1 V, one snapshot for each point.
    QCOMPARE(recorder.snapshots.size(), 11);
    for (int i = 0; i < recorder.snapshots.size(); ++i) {
        const PointLists &s = recorder.snapshots[i];
        QCOMPARE(s.size(), i + 1);
        QCOMPARE(s.primaryCurrent().size(), i + 1);
        // Snapshot i must still be the first i + 1 points of the final result.
        QCOMPARE(s.voltage(), result.value(1).voltage().mid(0, i + 1));
    }
}

// A prompt is needed only when there is something to change over. With several pixels even the
// first gets one.
void TestIVMeasurement::manualPrompts_data()
{
    QTest::addColumn<IntList>("pixels");
    QTest::addColumn<QStringList>("events");
    QTest::newRow("one pixel, no prompt") << IntList{1} << QStringList{"next 1"};
    QTest::newRow("before each of three")
        << IntList{1, 2, 3} << QStringList{"next 1", "switch 1", "next 2", "switch 2", "next 3", "switch 3"};
}

// Follows the prompts in a run of three pixels and shows that no output is switched on before the
// user has confirmed the change.
void TestIVMeasurement::manualPrompts()
{
    QFETCH(IntList, pixels);
    QFETCH(QStringList, events);
    FakeSmu smu;
    IVMeasurement engine;
    smu.attach(engine);
    Recorder recorder;
    // Each pixel's set-up starts only after its confirmation.
    std::atomic<int> confirmed{0};
    recorder.on_switch = [&](int) {
        // Confirms from another thread after 20 ms, while the engine is already waiting. A set-up
        // that did not wait would record "enabled" before "confirm".
        std::thread([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            // Recorded before the click, because the engine may go on at once and add "enabled"
            // from its own thread.
            recorder.add(QStringLiteral("confirm"));
            ++confirmed;
            engine.setSwitchClicked();
        }).detach();
    };
    // Marks the moment the output command reaches the instrument, in the same event list as the
    // prompts, so that their order can be compared.
    smu.script = [&](const QString &c) -> std::optional<QString> {
        if (c == "smu1 set enabled 1")
            recorder.add("enabled");
        return std::nullopt;
    };
    const auto [result, completed] = recorder.run(
        engine, settings({{"DEVICE", "switching", 1}, {"DEVICE", "pixel_list", pixels},
                          {"SYSTEM", "i_range", 1}, {"MEASUREMENT", "end_v", 0.1}}));
    QVERIFY(completed);
    QCOMPARE(result.pixels(), pixels);
    QStringList seen;
    // Leaves out messages, data, confirmations and outputs; only the order of "next" and "switch"
    // is compared with the row.
    for (const QString &e : recorder.all())
        if (e.startsWith("next") || e.startsWith("switch"))
            seen << e;
    QCOMPARE(seen, events);
    if (pixels.size() > 1) {
        // switch N, confirm, then the set-up that switches the output on
        const QStringList all = recorder.all();
        for (int p : pixels) {
            const int at = all.indexOf(QStringLiteral("switch %1").arg(p));
            // value() gives an empty string past the end of the list, so a missing event fails the
            // comparison and does not stop the program.
            QCOMPARE(all.value(at + 1), QString("confirm"));
            QCOMPARE(all.value(at + 2), QString("enabled"));
        }
    }
}

// Nobody confirms the prompt, so only the stop can end the wait. The run then has to switch off
// although it has not set anything up yet.
void TestIVMeasurement::stopDuringPromptSwitchesOff()
{
    FakeSmu smu;
    IVMeasurement engine;
    smu.attach(engine);
    Recorder recorder;
    std::promise<void> prompted;
    // The check for pixel 1 keeps set_value() to a single call, as a second call on the same
    // promise throws.
    recorder.on_switch = [&](int pixel) {
        if (pixel == 1)
            prompted.set_value();
    };
    // The run blocks at the prompt, so it needs its own thread, which leaves this one free to stop
    // it.
    auto run = std::async(std::launch::async, [&] {
        return recorder.run(engine, settings({{"DEVICE", "switching", 1}, {"DEVICE", "pixel_list", IntList{1, 2}}}));
    });
    const StopOnExit guard{engine};
    // The waits have a time limit, so that a run that never gets here fails the test and does not
    // hang it.
    QCOMPARE(prompted.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
    engine.setStop();
    QCOMPARE(run.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    const auto [result, completed] = run.get();
    QVERIFY(!completed);
    QVERIFY(result.isEmpty());
    // The switch-off is all that was sent: no set-up had started for pixel 1, and pixel 2 was
    // never reached.
    QCOMPARE(smu.commands(), kOff);
    engine.setSwitchClicked();  // too late: nothing happens
    QCOMPARE(smu.commands(), kOff);
}

// The settle time is 10 s, so a step that slept through it would be far beyond the 200 ms allowed
// here. The stop is sent once the first reading has been requested.
void TestIVMeasurement::stopDuringSettleEndsStepWithinMilliseconds()
{
    FakeSmu smu;
    IVMeasurement engine;
    smu.attach(engine);
    Recorder recorder;
    std::promise<void> settling;
    std::atomic<bool> told{false};
    smu.script = [&](const QString &c) -> std::optional<QString> {
        // The first reading of the first step: its settle time starts now.
        if (c == "smu1 oneshot 0.0" && !told.exchange(true))
            settling.set_value();
        return std::nullopt;
    };
    QElapsedTimer sinceStop;
    // -1 means that the switch-off has not been seen. The responder writes only while the value is
    // negative, so the first switch-off counts.
    std::atomic<qint64> stepEndedAfter{-1};
    // Wraps the fake's own responder to take the time and then passes the command on, so the
    // script above still runs.
    smu.link->setResponder([&smu, &sinceStop, &stepEndedAfter](const QString &command) {
        // The switch-off follows the step the stop ended.
        if (command == "smu1 set enabled False" && stepEndedAfter < 0)
            stepEndedAfter = sinceStop.nsecsElapsed();
        return smu.respond(command);
    });
    auto run = std::async(std::launch::async, [&] {
        return recorder.run(engine, settings({{"DEVICE", "switching", 1}, {"DEVICE", "pixel_list", IntList{1}},
                                              {"SYSTEM", "i_range", 1}, {"MEASUREMENT", "settle_time", 10.0}}));
    });
    const StopOnExit guard{engine};
    QCOMPARE(settling.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
    // Everything sent from here on is the reaction to the stop. The check at the end takes the
    // list from this index.
    const int before = smu.commands().size();
    // Started before the stop is set, since the other thread reads the timer as soon as it reacts.
    sinceStop.start();
    engine.setStop();
    QCOMPARE(run.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    const auto [result, completed] = run.get();
    QVERIFY(!completed);
    QVERIFY2(stepEndedAfter >= 0 && stepEndedAfter < 200'000'000,
             qPrintable(QString("step ended %1 ms after the stop").arg(stepEndedAfter / 1e6)));
    // The stopped step was never measured: no point, no data notification.
    QVERIFY(result.value(1).isEmpty());
    QVERIFY(recorder.snapshots.isEmpty());
    // The sweep returned without switching off; the run switched off once.
    QCOMPARE(smu.commands().mid(before), kOff);
}

// Each row names the step that is stopped and the voltages that must remain, which are those of
// the steps before it.
void TestIVMeasurement::stoppedStepIsNoPoint_data()
{
    QTest::addColumn<int>("stopAtStep");     // 1-based, counting the way back too
    QTest::addColumn<bool>("hysteresis");
    QTest::addColumn<QVector<double>>("kept");  // the voltages recorded

    // 0 to 0.5 V by 0.1 with a 0.2 s settle time, the stop at the step's
    // first reading: the set voltage with 0 A there once made Voc 0.5 V.
    QTest::newRow("first step") << 1 << false << QVector<double>{};
    // The sixth step is 0.5 V, so the five points up to 0.4 V remain.
    QTest::newRow("near open circuit") << 6 << false << QVector<double>{0.0, 0.1, 0.2, 0.30000000000000004, 0.4};
    // Steps 1 to 6 go up to 0.5 V, step 7 is 0.4 V on the way back, and step 8 is stopped. Seven
    // points remain.
    QTest::newRow("on the way back") << 8 << true
                                     << QVector<double>{0.0, 0.1, 0.2, 0.30000000000000004, 0.4, 0.5, 0.4};
}

// Calls the sweep directly, without the run around it, so that its result and its callbacks can be
// compared with nothing else in between.
void TestIVMeasurement::stoppedStepIsNoPoint()
{
    QFETCH(int, stopAtStep);
    QFETCH(bool, hysteresis);
    QFETCH(QVector<double>, kept);
    FakeSmu smu;
    IVMeasurement engine;
    smu.attach(engine);
    load(engine, settings({{"SYSTEM", "i_range", 2}, {"MEASUREMENT", "end_v", 0.5},
                                    {"MEASUREMENT", "settle_time", 0.2},
                                    {"MEASUREMENT", "hysteresis", hysteresis ? 1 : 0}}));
    smu.range[1] = 2;
    // A cell: -1 mA at 0 V, open circuit near 0.6 V.
    smu.current[1] = [](double v) { return -1e-3 + v * 1.6e-3; };
    int readings = 0;
    smu.script = [&](const QString &c) -> std::optional<QString> {
        // Two readings a step at a fixed range: the stop arrives in its settle time.
        if (c.startsWith("smu1 oneshot") && ++readings == 2 * stopAtStep - 1)
            engine.setStop();
        return std::nullopt;
    };
    QVector<PointLists> snapshots;
    const IVMeasurement::SweepResult sweep =
        engine.sweepVoltage([&snapshots](const PointLists &p) { snapshots << p; });
    QCOMPARE(sweep.points.voltage(), kept);
    QVERIFY(!sweep.points.primaryRead().contains(false));
    // The cell's current crosses zero at 0.625 V, beyond the sweep. An exact 0.0 could therefore
    // only come from a step that was not read.
    QVERIFY(!sweep.points.primaryCurrent().contains(0.0));
    // Nothing else saw the step either: one notification per recorded point.
    QCOMPARE(snapshots.size(), kept.size());
    if (!kept.isEmpty())
        QCOMPARE(snapshots.last(), sweep.points);
    // The stopped step did not ask for its second reading, and no later step began.
    QCOMPARE(readings, 2 * stopAtStep - 1);
    QVERIFY(!smu.commands().contains("smu1 set enabled False"));  // stopped: the run switches off
}

void TestIVMeasurement::fixedRangeOverflowIsComplianceWithoutReading_data()
{
    // The sign selects the case. 3 withholds every reading from the third on, -3 the third alone,
    // and 0 none, because the count starts at 1.
    QTest::addColumn<int>("overFromShot");     // from this "oneshot" on "[]"; negative: this one only
    QTest::addColumn<QVector<bool>>("read");   // per step
    QTest::addColumn<bool>("compliance");

    // 0, 0.1, 0.2 V at the fixed 20 mA range; two readings a step.
    QTest::newRow("within the range") << 0 << QVector<bool>{true, true, true} << false;
    // Readings 3 and 4 belong to the second step, 0.1 V, so the first step is still read.
    QTest::newRow("above from the first reading on") << 3 << QVector<bool>{true, false, false} << true;
    // One of the two readings is enough: the first, at reading 3, arrived, but the step still
    // counts as not read.
    QTest::newRow("above at a step's second reading") << 4 << QVector<bool>{true, false, false} << true;
    // Only the second step is lost. The third is read normally, yet the compliance of the sweep
    // remains set.
    QTest::newRow("above once, in the middle") << -3 << QVector<bool>{true, false, true} << true;
}

// At a fixed range the engine cannot move up when a reading is missing. It keeps the point with
// its set voltage, marks it as not read and goes on to the next voltage.
void TestIVMeasurement::fixedRangeOverflowIsComplianceWithoutReading()
{
    QFETCH(int, overFromShot);
    QFETCH(QVector<bool>, read);
    QFETCH(bool, compliance);
    FakeSmu smu;
    IVMeasurement engine;
    smu.attach(engine);
    load(engine, settings({{"SYSTEM", "i_range", 2}, {"DEVICE", "switching", 1}}));
    smu.range[1] = 2;
    int shot = 0;
    smu.script = [&](const QString &c) -> std::optional<QString> {
        if (!c.startsWith("smu1 oneshot"))
            return std::nullopt;
        ++shot;
        const bool over = overFromShot > 0 ? shot >= overFromShot : shot == -overFromShot;
        return over ? std::optional<QString>("[]\n") : std::nullopt;
    };
    // An empty callback is allowed: the sweep then reports no snapshots.
    const IVMeasurement::SweepResult sweep = engine.sweepVoltage({});
    QCOMPARE(sweep.points.voltage(), (QVector<double>{0.0, 0.1, 0.2}));
    QCOMPARE(sweep.points.primaryRead(), read);
    for (int k = 0; k < read.size(); ++k) {
        // A lost point holds 0 A like a true zero would. Only the flag in primaryRead() tells the
        // two apart.
        if (!read[k])
            QCOMPARE(sweep.points.primaryCurrent().at(k), 0.0);  // what the data files hold
    }
    // Any step above the range, not only the last: a fixed range has no next step to recover.
    QCOMPARE(sweep.primary_compliance, compliance);
    // Unlike with auto-ranging, the range does not become 0, and no range command is sent either.
    QCOMPARE(engine.m_primary.range, 2);
    QVERIFY(smu.commands().filter("set range").isEmpty());
}

// The run says it once for the pixel, as with auto-ranging, and the next
// pixel starts clear of it.
void TestIVMeasurement::fixedRangeOverflowIsSaid()
{
    FakeSmu smu;
    IVMeasurement engine;
    smu.attach(engine);
    Recorder recorder;
    // Tells the fake's current function which pixel is connected, since the function itself is
    // given only the voltage.
    std::atomic<int> pixel{0};
    recorder.on_switch = [&](int p) {
        pixel = p;
        // The click is made inside the prompt callback, before the engine starts to wait, and
        // still counts.
        engine.setSwitchClicked();
    };
    // Pixel 1 draws more than 20 mA from 0.1 V on; pixel 2 stays within.
    smu.current[1] = [&pixel](double v) { return pixel == 1 && v > 0.05 ? 0.03 : 1e-3; };
    const auto [result, completed] = recorder.run(
        engine,
        settings({{"DEVICE", "switching", 1}, {"DEVICE", "pixel_list", IntList{1, 2}}, {"SYSTEM", "i_range", 2}}));
    QVERIFY(completed);
    QCOMPARE(result.value(1).primaryRead(), (QVector<bool>{true, false, false}));
    QCOMPARE(result.value(2).primaryRead(), (QVector<bool>{true, true, true}));
    // Two lost points give one message, placed after pixel 1 was measured and before pixel 2
    // begins.
    QCOMPARE(recorder.messages(),
             (QStringList{"Measuring pixel 1", "Current compliance reached.", "Measuring pixel 2"}));
}

// Four replies that are not a usable number. In the second the first entry is a number, but the
// reply as a whole is still no reading.
void TestIVMeasurement::secondaryReplyThatIsNoNumber_data()
{
    QTest::addColumn<QString>("reply");
    QTest::newRow("text") << "abc\n";
    QTest::newRow("list of no number") << "[1.0;abc]\n";
    QTest::newRow("empty list") << "[]\n";
    QTest::newRow("nothing") << "\n";
}

// The step keeps its primary reading; the second current is no reading, 0 A.
void TestIVMeasurement::secondaryReplyThatIsNoNumber()
{
    QFETCH(QString, reply);
    FakeSmu smu;
    IVMeasurement engine;
    smu.attach(engine);
    load(engine, settings({{"SYSTEM", "i_range", 2}, {"SECONDARY", "second_i", true},
                                    {"SECONDARY", "second_i_range", 3}}));
    smu.range[1] = 2;
    smu.range[2] = 3;
    // Replaces only the secondary's answer; the primary is answered by the fake as usual, 0.1 mA
    // at 0.1 V.
    smu.script = [&](const QString &c) -> std::optional<QString> {
        return c == "smu2 measurei" ? std::optional<QString>(reply) : std::nullopt;
    };
    const IVMeasurement::StepRecord step = engine.measureIV(0.1);
    QCOMPARE(step.primary_current, 1e-4);
    QVERIFY(step.primary_read);
    QCOMPARE(step.secondary_current, 0.0);
    // The flag separates this 0 A from a measured zero, and the step is not taken for a stopped
    // one either.
    QVERIFY(!step.secondary_read);
    QVERIFY(!step.stopped);
    QCOMPARE(smu.commands().count("smu2 measurei"), 1);  // a fixed range asks once
}

// Counts lost secondary readings for each pixel separately, reports each count once, and starts
// the next pixel at zero.
void TestIVMeasurement::unreadSecondaryIsSaidOncePerPixel()
{
    FakeSmu smu;
    IVMeasurement engine;
    smu.attach(engine);
    Recorder recorder;
    recorder.on_switch = [&engine](int) { engine.setSwitchClicked(); };
    // Readings 1 to 3 belong to pixel 1, which loses its first and third point. Readings 4 to 6
    // belong to pixel 2, which loses its second, reading 5.
    const QVector<int> garbled{1, 3, 5};  // of the six "smu2 measurei", three steps a pixel
    int measured = 0;
    smu.script = [&](const QString &c) -> std::optional<QString> {
        // The counter advances only for "measurei", because && does not evaluate its right side
        // for other commands.
        if (c == "smu2 measurei" && garbled.contains(++measured))
            return QStringLiteral("abc\n");
        return std::nullopt;
    };
    const auto [result, completed] = recorder.run(
        engine, settings({{"DEVICE", "switching", 1}, {"DEVICE", "pixel_list", IntList{1, 2}}, {"SYSTEM", "i_range", 2},
                          {"SECONDARY", "second_i", true}, {"SECONDARY", "second_i_range", 3}}));
    QVERIFY(completed);
    QCOMPARE(result.value(1).secondaryRead(), (QVector<bool>{false, true, false}));
    QCOMPARE(result.value(2).secondaryRead(), (QVector<bool>{true, false, true}));
    QCOMPARE(result.value(2).secondaryCurrent(), (QVector<double>{1e-6, 0.0, 1e-6}));
    // Each notice follows the sweep of its own pixel, and the wording changes between "points" and
    // "point" with the count.
    QCOMPARE(recorder.messages(),
             (QStringList{"Measuring pixel 1",
                          "Secondary current could not be read at 2 points of pixel 1: recorded as 0 A.",
                          "Measuring pixel 2",
                          "Secondary current could not be read at 1 point of pixel 2: recorded as 0 A."}));
}

// A stop in the middle of a pixel must keep what was measured: the finished pixel in full, and the
// stopped one up to its last point.
void TestIVMeasurement::stopDuringLastPixelKeepsPartialRecord()
{
    FakeSmu smu;
    IVMeasurement engine;
    smu.attach(engine);
    Recorder recorder;
    std::atomic<int> pixel{0};
    recorder.on_switch = [&](int p) {
        pixel = p;
        engine.setSwitchClicked();
    };
    // The stop is set inside the data callback of the second point, which is recorded by then. The
    // third step, 0.2 V, must not become a point.
    recorder.on_data = [&](const PointLists &p) {
        if (pixel == 2 && p.size() == 2)
            engine.setStop();
    };
    const auto [result, completed] = recorder.run(
        engine, settings({{"DEVICE", "switching", 1}, {"DEVICE", "pixel_list", IntList{1, 2}}, {"SYSTEM", "i_range", 1},
                          {"MEASUREMENT", "end_v", 0.5}}));
    QVERIFY(!completed);
    QCOMPARE(result.pixels(), (QVector<int>{1, 2}));
    // 0 to 0.5 V by 0.1 V.
    QCOMPARE(result.value(1).size(), 6);
    QCOMPARE(result.value(2).voltage(), (QVector<double>{0.0, 0.1}));
    QVERIFY(smu.commands().endsWith(kOff.last()));
    QCOMPARE(smu.commands().mid(smu.commands().size() - 4), kOff);
}

// The missing holder is reported as a message and an incomplete run, not as an exception. The
// default settings switch automatically, which is what makes the engine look for a holder.
void TestIVMeasurement::noDeviceHolder()
{
    FakeSmu smu;
    smu.pin15 = "0\n";
    IVMeasurement engine;
    smu.attach(engine);
    Recorder recorder;
    const auto [result, completed] = recorder.run(engine, settings());
    QVERIFY(!completed);
    QVERIFY(result.isEmpty());
    QCOMPARE(recorder.messages(), QStringList{"No device holder detected."});
    const QStringList commands = smu.commands();
    // The run ends with the full switch-off, board included, even though no output had been
    // enabled.
    QCOMPARE(commands.mid(commands.size() - kOff.size() - kBoardIdle.size()), kOff + kBoardIdle);
    QVERIFY(!commands.contains("smu1 set enabled 1"));
}

// A serial failure during the set-up ends the run with a general message and without a throw. A
// failure during the sweep is thrown as MeasurementFailure, as the next test shows.
void TestIVMeasurement::serialFailureAtInitialisation()
{
    FakeSmu smu;
    IVMeasurement engine;
    smu.attach(engine);
    Recorder recorder;
    recorder.on_switch = [&](int) { engine.setSwitchClicked(); };
    // The port dies at the output command: the failure must not leave it on.
    smu.link->failNextWrite(std::make_exception_ptr(vantrel::SerialError("Write timeout")), "smu1 set enabled 1");
    const auto [result, completed] =
        recorder.run(engine, settings({{"DEVICE", "switching", 1}, {"DEVICE", "pixel_list", IntList{1, 2}}}));
    QVERIFY(!completed);
    QVERIFY(result.isEmpty());
    // The text of the exception is not shown, and "Measuring pixel 1" is absent because that
    // message comes only after the set-up.
    QCOMPARE(recorder.messages(), QStringList{"Error communicating with system."});
    QVERIFY(smu.commands().endsWith("smu2 set voltage 0"));
    // Only one write was made to fail, so the switch-off gets through and is the last thing sent.
    QCOMPARE(smu.commands().mid(smu.commands().size() - 4), kOff);
}

// The exception has to carry everything measured so far, since the run returns no result when it
// throws.
void TestIVMeasurement::failureMidSweepSwitchesOffAndCarriesPartialData()
{
    FakeSmu smu;
    IVMeasurement engine;
    smu.attach(engine);
    Recorder recorder;
    std::atomic<int> pixel{0};
    recorder.on_switch = [&](int p) {
        pixel = p;
        engine.setSwitchClicked();
    };
    // The instrument stops answering at the fourth step of the second pixel.
    recorder.on_data = [&](const PointLists &p) {
        // Armed in the callback of the third point, so it hits the next oneshot, at 0.3 V. Pixel 2
        // keeps 0.0, 0.1 and 0.2 V.
        if (pixel == 2 && p.size() == 3)
            smu.link->failNextWrite(
                std::make_exception_ptr(vantrel::SocketError("The instrument stopped answering.")), "smu1 oneshot");
    };
    try {
        recorder.run(engine, settings({{"DEVICE", "switching", 1}, {"DEVICE", "pixel_list", IntList{1, 2}},
                                       {"SYSTEM", "i_range", 1}, {"MEASUREMENT", "end_v", 0.5}}));
        QFAIL("the failure did not end the run");
    } catch (const MeasurementFailure &failure) {
        QCOMPARE(failure.message(), QString("The instrument stopped answering."));
        QCOMPARE(QString(failure.what()), failure.message());
        // Empty means that the switch-off after the failure succeeded, which the last four
        // commands confirm.
        QVERIFY(failure.switchOffMessage().isEmpty());
        const ResultRecord &partial = failure.partialResult();
        QCOMPARE(partial.pixels(), (QVector<int>{1, 2}));
        QCOMPARE(partial.value(1).size(), 6);
        QCOMPARE(partial.value(2).voltage(), (QVector<double>{0.0, 0.1, 0.2}));
    }
    QCOMPARE(smu.commands().mid(smu.commands().size() - 4), kOff);
}

// The connection is lost for good, so the switch-off fails as well. The exception has to name the
// original failure and report the switch-off separately.
void TestIVMeasurement::failedSwitchOffIsReportedWithoutHidingTheFailure()
{
    FakeSmu smu;
    IVMeasurement engine;
    smu.attach(engine);
    Recorder recorder;
    smu.script = [&](const QString &c) -> std::optional<QString> {
        // Refuses new handles from the second step on. That step already holds its handle and
        // still completes; opening the next one fails, and so does opening one for the switch-off.
        if (c == "smu1 oneshot 0.1")
            smu.link->failOpen(std::make_exception_ptr(vantrel::ConnectionError("Connection refused")));
        return std::nullopt;
    };
    try {
        recorder.run(engine, settings({{"DEVICE", "switching", 1}, {"DEVICE", "pixel_list", IntList{1}},
                                       {"SYSTEM", "i_range", 1}}));
        QFAIL("the failure did not end the run");
    } catch (const MeasurementFailure &failure) {
        // The next step's handle could not be opened.
        QCOMPARE(failure.message(), QString("Connection refused"));
        QCOMPARE(failure.switchOffMessage(), QString("Connection refused"));
        // The points at 0.0 and 0.1 V were complete before the connection went.
        QCOMPARE(failure.partialResult().value(1).size(), 2);
    }
    // Told once, by whoever reports the failure, not also as progress.
    QVERIFY(!recorder.messages().join('\n').contains("switched off"));
}

// Runs the tests with a QCoreApplication, so no display is needed. The moc file is included below
// because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestIVMeasurement)
#include "tst_ivmeasurement.moc"
