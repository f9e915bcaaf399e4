// Whole runs against the simulated instrument over TCP and over a
// pseudo-terminal: what the instrument was told, what it was left in, a
// connection that drops in the middle of a sweep, and the run after one
// whose program died holding the instrument.
#include "InProcessSim.h"

#include "models/IVMeasurement.h"
#include "util/FileLock.h"
#include "util/InstrumentLock.h"

#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <cmath>

using Change = std::tuple<QString, QString, SettingValue>;

namespace {

// The commands of one complete switch-off, in the order expected: both outputs off, both voltages
// to 0, then the board's pins, 19 in all. The tests compare this list with slices of the log, so a
// changed order or length in the engine must be followed here. The crash test also uses the first
// four entries alone.
const QStringList kOffAndIdle{
    "smu1 set enabled False", "smu2 set enabled False", "smu1 set voltage 0", "smu2 set voltage 0",
    "pixgateio set direction ppins 0 0", "pixgateio set direction ppins 1 0",
    "pixgateio set value pin 0 False",   "pixgateio set value pin 1 False",
    "pixgateio set value pin 2 False",   "pixgateio set value pin 3 False",
    "pixgateio set value pin 4 False",   "pixgateio set value pin 5 False",
    "pixgateio set value pin 6 False",   "pixgateio set value pin 7 False",
    "pixgateio set value pin 8 False",   "pixgateio set value pin 9 False",
    "pixgateio set value pin 10 False",  "pixgateio set value pin 11 False",
    "pixgateio set value pin 13 0",
};

// Starts from the record of a first run and puts this file's short two-pixel sweep over it, then
// the caller's changes.
SettingsRecord settings(const QString &address, const QVector<Change> &changes = {})
{
    SettingsRecord record = SettingsRecord::firstRun();
    QVector<Change> all{{"SYSTEM", "address", address},
                        {"SYSTEM", "i_range", 0},
                        {"MEASUREMENT", "start_v", 0.0},
                        {"MEASUREMENT", "end_v", 0.6},
                        {"MEASUREMENT", "inc_v", 0.2},
                        {"SECONDARY", "second_i", true},
                        {"SECONDARY", "second_i_range", 0},
                        {"DEVICE", "switching", 0},
                        {"DEVICE", "pixel_list", IntList{2, 5}}};
    // The caller's changes are appended last and the loop applies them in order, so for the same
    // key they win over the values above.
    all += changes;
    for (const auto &[section, key, value] : all) {
        SettingsSection s = record.section(section);
        s.set(key, value);
        // The section was changed in a local variable; storing it back is what brings the change
        // into the record.
        record.setSection(section, s);
    }
    return record;
}

// Owns one simulator and the folder for its terminal link. The folder is declared first and so is
// removed last. address() may be called only after start() returned true, since it uses the
// simulator.
struct Sim
{
    QTemporaryDir dir;
    std::unique_ptr<smusim::SmuSimulator> sim;

    bool start(const QString &address)
    {
        smusim::SimOptions options;
        options.address = address;
        options.udp = false;
        options.sample_rate = 0;
        // The link lies in this object's own temporary folder, so two simulators never share a
        // path.
        options.pty_link = dir.filePath("smu");
        sim = startInProcessSim(options);
        return sim != nullptr;
    }
    // Over serial the stable link, which follows the terminal across a hang-up.
    QString address(bool serial) const { return serial ? sim->options().pty_link : sim->address(); }
};

// Asks the simulator for its state instead of reading the log, so it checks the effect of the
// commands: both channels off and at 0 V, and no pixel connected.
void verifyLeftSafe(const smusim::SmuSimulator &sim)
{
    for (int channel : {1, 2}) {
        QVERIFY2(!sim.channelState(channel).enabled, qPrintable(QString("smu%1 output on").arg(channel)));
        QCOMPARE(sim.channelState(channel).voltage, 0.0);
    }
    QVERIFY(sim.connectedPixels().isEmpty());
}

}  // namespace

// Each test starts its own simulator, runs the engine against it in the same process and then
// compares the simulator's command log and final state with what is expected. Where no simulator
// can be started, the test is skipped and does not fail.
class TestEngineSim : public QObject
{
    Q_OBJECT

private slots:
    void twoPixelRun_data();
    void twoPixelRun();
    void connectionDropsMidSweep_data();
    void connectionDropsMidSweep();
    void aRunAfterACrashSwitchesOffFirst_data();
    void aRunAfterACrashSwitchesOffFirst();
};

void TestEngineSim::twoPixelRun_data()
{
    QTest::addColumn<bool>("serial");
    QTest::addColumn<QString>("host");
    // Each row has a host of its own, so a row does not meet the simulator of the one before.
    QTest::newRow("tcp") << false << "127.0.0.71";
    QTest::newRow("pty") << true << "127.0.0.72";
}

void TestEngineSim::twoPixelRun()
{
    QFETCH(bool, serial);
    QFETCH(QString, host);
#ifdef Q_OS_WIN
    if (serial)
        QSKIP("pseudo-terminals are POSIX-only (tests/windows drives the serial port through Wine's COM ports)");
#endif
    Sim sim;
    if (!sim.start(host))
        QSKIP("the simulator could not start here");

    IVMeasurement engine;
    QStringList messages;
    QVector<int> sizes;
    // The call returns when the run is over. The callbacks meanwhile collect the messages and the
    // number of points at each update.
    const auto [result, completed] = engine.measureRunner(
        settings(sim.address(serial)), [&](const QString &m) { messages << m; },
        [&](const PointLists &p) { sizes << p.size(); });

    QVERIFY(completed);
    // The results come in the order of the pixel list in settings().
    QCOMPARE(result.pixels(), (QVector<int>{2, 5}));
    for (int pixel : {2, 5}) {
        const PointLists points = result.value(pixel);
        QCOMPARE(points.keys(), (QStringList{"voltage", "primary_current", "secondary_current"}));
        // 0.6 / 0.2 is just below 3 in double precision: 0, 0.3 and 0.6 V.
        QCOMPARE(points.size(), 3);
        for (int i = 0; i < 3; ++i) {
            // The expected voltages are 0, 0.3 and 0.6 V. The tolerance leaves room for a measured
            // value that differs a little from the one set.
            QVERIFY(std::fabs(points.voltage()[i] - 0.3 * i) < 0.01);
            QVERIFY(std::isfinite(points.primaryCurrent()[i]));
        }
    }
    // The data callback fires after each point with all points of the current pixel so far, and
    // starts again at 1 for the next pixel.
    QCOMPARE(sizes, (QVector<int>{1, 2, 3, 1, 2, 3}));
    QVERIFY(messages.contains("Measuring pixel 2"));
    QVERIFY(messages.contains("Measuring pixel 5"));

    const QStringList log = sim.sim->commandTexts();
    // Each pixel was connected through the board before its sweep.
    QVERIFY(log.contains("pixgateio set value pin 1 True"));
    // Pins are numbered from 0 and pixels from 1, so pixel 2 is pin 1 and pixel 5 is pin 4.
    QVERIFY(log.contains("pixgateio set value pin 4 True"));
    QVERIFY(log.contains("smu2 measurei"));
    QVERIFY(log.contains("smu1 get error"));
    // Switched off after the last sweep and again at the end of the run.
    QCOMPARE(log.mid(log.size() - kOffAndIdle.size()), kOffAndIdle);
    // The last 38 commands must be two blocks of 19. This line takes the first of them, which also
    // shows that nothing was sent between the two.
    QCOMPARE(log.mid(log.size() - 2 * kOffAndIdle.size(), kOffAndIdle.size()), kOffAndIdle);
    verifyLeftSafe(*sim.sim);
    // A command the simulator does not know would mean that the engine and the instrument disagree
    // about the protocol.
    for (const auto &entry : sim.sim->commandLog())
        QVERIFY2(!entry.unknown, qPrintable(entry.cmd));
}

void TestEngineSim::connectionDropsMidSweep_data()
{
    QTest::addColumn<bool>("serial");
    QTest::addColumn<QString>("host");
    QTest::newRow("tcp") << false << "127.0.0.73";
    QTest::newRow("pty") << true << "127.0.0.74";
}

void TestEngineSim::connectionDropsMidSweep()
{
    QFETCH(bool, serial);
    QFETCH(QString, host);
#ifdef Q_OS_WIN
    if (serial)
        QSKIP("pseudo-terminals are POSIX-only (tests/windows drives the serial port through Wine's COM ports)");
#endif
    Sim sim;
    if (!sim.start(host))
        QSKIP("the simulator could not start here");

    IVMeasurement engine;
    // Written by the pixel callback and read by the data callback. Being atomic, it stays valid
    // even if the two run on different threads.
    std::atomic<int> pixel{0};
    QStringList messages;
    // The second pixel's link drops after its second point.
    const auto data = [&](const PointLists &p) {
        // The fault is set from inside the data callback, so it strikes while pixel 5 is being
        // swept and two of its three points are already kept.
        if (pixel == 5 && p.size() == 2) {
            smusim::FaultOptions faults;
            faults.drop_after = 0;
            sim.sim->setFaults(faults);
        }
    };
    try {
        engine.measureRunner(settings(sim.address(serial), {{"SECONDARY", "secondary_smu", true},
                                                            {"SECONDARY", "second_v", 0.5}}),
                             [&](const QString &m) { messages << m; }, data, {},
                             [&](const QString &p) { pixel = p.toInt(); });
        // Reached only when the run ends without throwing, which would mean the drop went
        // unnoticed.
        QFAIL("the drop did not end the run");
    } catch (const MeasurementFailure &failure) {
        QVERIFY(!failure.message().isEmpty());
        // Two things are told apart: the run failed and says why, but switching off afterwards
        // must not have failed as well.
        QVERIFY2(failure.switchOffMessage().isEmpty(), qPrintable(failure.switchOffMessage()));
        const ResultRecord &partial = failure.partialResult();
        QCOMPARE(partial.pixels(), (QVector<int>{2, 5}));
        // Pixel 2 was finished before the drop and keeps its three points; pixel 5 keeps the two
        // it had.
        QCOMPARE(partial.value(2).size(), 3);
        const int kept = partial.value(5).size();
        QCOMPARE(kept, 2);
        // Both current columns must have the same length: the point cut off by the drop may not
        // leave a value in just one of them.
        QCOMPARE(partial.value(5).secondaryCurrent().size(), kept);
    }
    QVERIFY(!messages.join('\n').contains("could not be switched off"));
    // The recovery attempt reached the instrument again and left it safe.
    const QStringList log = sim.sim->commandTexts();
    // The log must end with the full switch-off, although the link was lost during the sweep.
    QCOMPARE(log.mid(log.size() - kOffAndIdle.size()), kOffAndIdle);
    verifyLeftSafe(*sim.sim);
}

void TestEngineSim::aRunAfterACrashSwitchesOffFirst_data()
{
    // The flag decides whether the note of a dead run is laid down, and it is also the outcome
    // expected in the checks.
    QTest::addColumn<bool>("crashed");
    QTest::addColumn<QString>("host");
    QTest::newRow("after a run that died holding it") << true << "127.0.7.50";
    QTest::newRow("after a run that ended") << false << "127.0.7.51";
}

// A run whose program died may have left an output on: the next run switches
// the outputs off at 0 V before the board connects a pixel.
void TestEngineSim::aRunAfterACrashSwitchesOffFirst()
{
    QFETCH(bool, crashed);
    QFETCH(QString, host);
    Sim sim;
    if (!sim.start(host))
        QSKIP("the simulator could not start here");
#ifdef Q_OS_WIN
    // No pseudo-terminal on Windows; the lock is the same for every link.
    const QString address = sim.address(false);
#else
    // The terminal link lies in a new temporary folder, so its path has no lock note from an
    // earlier run.
    const QString address = sim.address(true);
#endif
    if (crashed) {
        // As a killed run leaves its lock: its note still in the file.
        QCOMPARE(FileLock::prepareMachineFolder(InstrumentLock::folder()), QString());
        QFile lock(InstrumentLock::lockFilePath(address));
        QVERIFY(lock.open(QIODevice::WriteOnly));
        // The note is written but no lock is taken, just as when the holder has died. The file is
        // closed at the end of this block, so the text is on disk before the engine looks.
        lock.write("999999\na measurement\nmireth-cli\n");
    }
    IVMeasurement engine;
    QStringList messages;
    const auto outcome = engine.measureRunner(settings(address), [&](const QString &m) { messages << m; });
    QVERIFY(outcome.second);
    const QStringList sent = sim.sim->commandTexts();
    // After a crash the first four commands must be both outputs off and both voltages to 0. After
    // a normal end the run must not begin with them, so the comparison has to equal the flag in
    // both rows.
    QCOMPARE(sent.mid(0, 4) == kOffAndIdle.mid(0, 4), crashed);
    // The user is told once about the earlier run, and not at all when there was none to report.
    QCOMPARE(messages.filter("ended without switching it off").size(), crashed ? 1 : 0);
    verifyLeftSafe(*sim.sim);
}

// The engine needs no window, so the test runs without a GUI application.
QTEST_GUILESS_MAIN(TestEngineSim)
#include "tst_engine_sim.moc"
