// The stabilised power output against the simulated instrument in-process,
// on a clock the test runs (each reading takes a moment of it, each wait
// jumps it on), so that minutes of a cell's memory pass in moments: the
// stabilised power within 1 % of the cell's true steady-state maximum and
// settled within three time constants, on a cell without memory and on
// hysteretic ones; the tracking after the hold; a stop and a failure during
// the hold switch the output off and keep every reading in the file; the
// run's journal holds exactly the swept points and is closed however the
// run ends.
#include "DeviceSet.h"
#include "Instrument.h"
#include "JournalHolds.h"
#include "SimOptions.h"

#include "models/IVMeasurement.h"
#include "models/StabilisedPower.h"
#include "models/StabilisedPowerFile.h"
#include "util/RunJournal.h"
#include "vantrel/Device.h"
#include "vantrel/Errors.h"
#include "vantrel/FakeConnection.h"

#include <QTemporaryDir>
#include <QtTest>

#include <cmath>
#include <memory>
#include <mutex>

namespace {

// Drives the measurement object directly against a simulated instrument, with no child process and
// no real waiting. SimRig joins the parts: the engine's device factory hands out connections to
// one fake link, the link passes each command to the instrument, and both the instrument and the
// measurement read the rig's one clock. A test that measures attaches the engine to the rig and
// sets the clock before run; stops and failures are set off from within the callbacks. The
// outcome, the files and the state of the output are checked after run has returned.
constexpr int kPixel = 3;
constexpr double kReadingTime = 0.01;  // s of the instrument's clock a reading takes
constexpr int kSweepPoints = 2 * 106 - 1;  // 0 V to 1.05 V out and back, the turning point once

// A rig must outlive the engine attached to it and stay where it is: the instrument's clock, the
// link's responder, the device factory and the measurement's clock all hold its address. The tests
// declare it before the engine, so it is destroyed after it.
class SimRig
{
public:
    // Members are built in the order they are declared, and the instrument takes the address of
    // m_devices, so m_options and m_devices must stay above m_smu in the class.
    SimRig(double tau, double amplitude)
        : m_options(options(tau, amplitude)), m_devices(m_options), m_smu(m_options, &m_devices)
    {
        m_smu.setClock([this] { return now; });
        m_link->setResponder([this](const QString &command) { return respond(command); });
    }

    // The factory ignores its arguments: each device gets a new connection to the same link, so
    // the instrument keeps its state from one connection to the next.
    void attach(IVMeasurement &engine)
    {
        engine.setDeviceFactory([this](const QString &, int) {
            vantrel::Device device;
            device.add_connection(m_link->connect());
            return device;
        });
    }
    // The wait does not sleep, it moves the clock to the time asked for. With now at 5.01, a wait
    // until 5.20 sets 5.20, while one until 5.00 leaves 5.01, so time does not run back. It
    // returns false once the engine has been asked to stop.
    StabilisedPower::Clock clock(IVMeasurement &engine)
    {
        return StabilisedPower::Clock{[this] { return now; },
                                      [this, &engine](double until) {
                                          now = std::max(now, until);
                                          return !engine.stopRequested();
                                      }};
    }

    // The time constant of the measured pixel as the instrument has it, not the tau passed in.
    // Pixels count from 1 and the list from 0. Without memory the answer is 0 and the list is not
    // asked for.
    double tau() const
    {
        return m_options.memory > 0.0 ? smusim::Instrument::memoryTimes(m_options).at(kPixel - 1) : 0.0;
    }
    bool outputOn() const { return m_smu.channel(1).enabled; }
    // The power that came with the latest command outcome to carry one. It is 0 until then, so
    // read it after the run.
    double steadyMaximum() const { return m_mpp; }

    // From the next reading on, every reading's reply is garbled.
    void garbleReadings() { m_garble = true; }
    vantrel::FakeLink &link() { return *m_link; }

    SettingsRecord record(const QString &folder) const
    {
        SettingsRecord r = SettingsRecord::firstRun();
        // Takes a copy of the section, changes one key and puts it back, so that the section's
        // other keys stay as firstRun left them.
        const auto set = [&r](const char *section, const char *key, const SettingValue &value) {
            SettingsSection s = r.section(QLatin1String(section));
            s.set(QLatin1String(key), value);
            r.setSection(QLatin1String(section), s);
        };
        set("SYSTEM", "address", QStringLiteral("/dev/simulated-smu"));
        set("SYSTEM", "i_range", 3);
        set("MEASUREMENT", "start_v", 0.0);
        set("MEASUREMENT", "end_v", 1.05);
        set("MEASUREMENT", "inc_v", 0.01);
        set("MEASUREMENT", "settle_time", 0.0);
        set("MEASUREMENT", "hysteresis", 0);  // the measurement sweeps out and back itself
        set("DEVICE", "switching", 0);
        set("DEVICE", "pixel_list", IntList{kPixel});
        set("SAVING", "save_directory", folder);
        set("SAVING", "device_name", QStringLiteral("Cell"));
        return r;
    }

    double now = 0.0;

private:
    static smusim::SimOptions options(double tau, double amplitude)
    {
        smusim::SimOptions o;
        o.seed = 3;
        o.memory = tau;
        o.memory_amplitude = amplitude;
        return o;
    }
    // Answers one command on the link; no value means that the instrument gave no reply. Commands
    // containing "oneshot" are the readings: they cost time on the clock and can be garbled.
    std::optional<QString> respond(const QString &command)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const bool reading = command.contains(QLatin1String("oneshot"));
        // The clock moves before the command is carried out, so the instrument sees the time at
        // the end of the reading.
        if (reading)
            now += kReadingTime;
        const smusim::Instrument::Outcome outcome = m_smu.execute(command.toUtf8());
        if (outcome.mpp)
            m_mpp = outcome.mpp->power;
        // By now the instrument has carried the reading out, so garbling changes what the
        // measurement hears, not the clock or the state of the output.
        if (reading && m_garble)
            return QStringLiteral("[0.5,?]\n");
        if (outcome.reply.isEmpty())
            return std::nullopt;
        return QString::fromUtf8(outcome.reply);
    }

    smusim::SimOptions m_options;
    smusim::DeviceSet m_devices;
    smusim::Instrument m_smu;
    std::shared_ptr<vantrel::FakeLink> m_link = std::make_shared<vantrel::FakeLink>();
    std::mutex m_mutex;
    double m_mpp = 0.0;
    bool m_garble = false;
};

int pointsOf(const ResultRecord &result)
{
    int n = 0;
    for (int pixel : result.pixels())
        n += result.value(pixel).size();
    return n;
}

// Gives the lines without their ends. Skipping empty parts drops the piece after the last CRLF, so
// a heading and 25 readings count as 26. A file that cannot be opened gives an empty list.
QStringList fileLines(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll()).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
}

}  // namespace

class TestStabilisedPower : public QObject
{
    Q_OBJECT

private slots:
    void holdsTheSteadyStateMaximum_data()
    {
        QTest::addColumn<double>("tau");
        QTest::addColumn<double>("amplitude");
        QTest::addColumn<double>("track");  // s of tracking after the hold
        // The sweep's maximum lies close enough to the steady-state one that
        // the hold alone finds it within 1 %; with the strongest memory it
        // does not, and the tracking after it does.
        QTest::addColumn<bool>("hold_finds_it");
        QTest::newRow("no memory") << 0.0 << 0.3 << 0.0 << true;
        QTest::newRow("tau 1 s") << 1.0 << 0.3 << 0.0 << true;
        QTest::newRow("tau 10 s") << 10.0 << 0.3 << 0.0 << true;
        QTest::newRow("tau 30 s") << 30.0 << 0.3 << 0.0 << true;
        QTest::newRow("tau 10 s, then tracked") << 10.0 << 0.3 << 300.0 << true;
        QTest::newRow("tau 10 s, strongest memory, tracked") << 10.0 << 1.0 << 300.0 << false;
    }
    void holdsTheSteadyStateMaximum()
    {
        QFETCH(double, tau);
        QFETCH(double, amplitude);
        QFETCH(double, track);
        QFETCH(bool, hold_finds_it);
        QTemporaryDir dir;
        SimRig sim(tau, amplitude);
        IVMeasurement engine;
        sim.attach(engine);
        StabilisedPower::Options options;
        options.track_time = track;
        options.save_directory = dir.path();
        options.device_name = QStringLiteral("Cell");
        StabilisedPower spo(engine, sim.record(dir.path()), SettingsSection(), options);
        QCOMPARE(spo.problem(), QString());
        spo.setClock(sim.clock(engine));

        int sweep_points = 0;
        QVector<StabilisedPower::Reading> readings;
        StabilisedPower::Callbacks callbacks;
        // Each call brings the whole sweep so far, so the last one leaves the full count; adding
        // the sizes up would count points many times over.
        callbacks.data_callback = [&](const PointLists &points) { sweep_points = points.size(); };
        // A QVERIFY that fails in here leaves the callback, not the test: the run goes on to its
        // end with the test already marked as failed.
        callbacks.reading_callback = [&](const StabilisedPower::Reading &r) {
            readings << r;
            // The output is on while it is read, and only then.
            QVERIFY(sim.outputOn());
        };
        const StabilisedPower::Outcome outcome = spo.run(callbacks);
        QVERIFY2(outcome.completed, qPrintable(outcome.failure));
        QVERIFY(!sim.outputOn());
        QCOMPARE(sweep_points, kSweepPoints);
        QCOMPARE(outcome.figures.size(), 1);
        const StabilisedPowerFigures &f = outcome.figures.first().second;
        QCOMPARE(int(f.end), int(StabilisedPowerFigures::End::Settled));

        const double best = sim.steadyMaximum();
        const QString figures = QStringLiteral("stabilised %1 W, steady-state maximum %2 W, settled after %3 s "
                                               "(tau %4 s), held %5 s, forward %6 W, reverse %7 W")
                                    .arg(*f.stabilised_power)
                                    .arg(best)
                                    .arg(f.settling_time.value_or(-1.0))
                                    .arg(sim.tau())
                                    .arg(*f.hold_time)
                                    .arg(f.sweep.forward_pmax.value_or(0.0))
                                    .arg(f.sweep.reverse_pmax.value_or(0.0));
        qInfo("%s", qPrintable(figures));
        // Settled, it cannot hold more than the steady-state maximum.
        QVERIFY2(*f.stabilised_power < best * 1.002, qPrintable(figures));
        if (hold_finds_it)
            QVERIFY2(std::fabs(*f.stabilised_power / best - 1.0) < 0.01, qPrintable(figures));
        // For a pixel constant of 10 s this allows 30 s. Without memory 3 * 0 would allow no time
        // at all, so the limit is at least 1 s.
        QVERIFY2(f.settling_time && *f.settling_time <= std::max(3.0 * sim.tau(), 1.0), qPrintable(figures));
        if (tau > 0.0 && tau <= 10.0) {
            // A sweep about as fast as the memory shows more power on the way
            // back (one much faster than it leaves the cell where it began).
            QVERIFY2(*f.sweep.hysteresis_index > 0.0, qPrintable(figures));
        }

        // Every reading is in the file, in order, on one time axis.
        QCOMPARE(outcome.written_files.size(), 1);
        const QString path = dir.filePath(StabilisedPowerFile::fileName(QStringLiteral("Cell"), kPixel));
        QCOMPARE(outcome.written_files.first(), path);
        const QStringList lines = fileLines(path);
        QCOMPARE(lines.value(0), QStringLiteral("Time (s),V (V),I (A),P (W)"));
        QCOMPARE(lines.size(), readings.size() + 1);
        const QStringList last = lines.last().split(QLatin1Char(','));
        QCOMPARE(last.size(), 4);
        // QCOMPARE lets doubles differ by about one part in 1e12, so the file must carry its
        // numbers at nearly full precision, not rounded for reading.
        QCOMPARE(last.at(0).toDouble(), readings.last().time);
        QCOMPARE(last.at(3).toDouble(), readings.last().power);

        const auto tracked = std::count_if(readings.cbegin(), readings.cend(), [](const StabilisedPower::Reading &r) {
            return r.phase == StabilisedPower::Phase::Track;
        });
        if (track > 0.0) {
            QVERIFY(tracked > 0);
            QVERIFY(f.tracked_power);
            QVERIFY2(std::fabs(*f.tracked_power / best - 1.0) < 0.01,
                     qPrintable(QStringLiteral("tracked %1 W").arg(*f.tracked_power)));
            // Tracking must use its whole time after the hold: 12 s of hold and 300 s of tracking
            // end no earlier than 312 s, less a little for rounding.
            QVERIFY(readings.last().time >= *f.hold_time + track - 1e-6);
        } else {
            QCOMPARE(tracked, 0);
            QVERIFY(!f.tracked_power);
        }
    }

    void timeLimitEndsAHoldThatHasNotSettled()
    {
        QTemporaryDir dir;
        SimRig sim(30.0, 0.3);
        IVMeasurement engine;
        sim.attach(engine);
        StabilisedPower::Options options;
        options.time_limit = 20.0;
        StabilisedPower spo(engine, sim.record(dir.path()), SettingsSection(), options);
        spo.setClock(sim.clock(engine));
        const StabilisedPower::Outcome outcome = spo.run({});
        QVERIFY(outcome.completed);
        const StabilisedPowerFigures &f = outcome.figures.first().second;
        QCOMPARE(int(f.end), int(StabilisedPowerFigures::End::TimeLimit));
        // The hold may overrun its limit, but by less than two reading intervals: with readings
        // 0.2 s apart it has to end before 20.4 s.
        QVERIFY(*f.hold_time >= 20.0 && *f.hold_time < 20.0 + 2 * options.reading_interval);
        QVERIFY(!f.settling_time);
        // The settings record does name a save directory, yet it is the folder in Options that
        // decides, and that was left unset here.
        QVERIFY(outcome.written_files.isEmpty());  // no folder given: no file
        QVERIFY(!sim.outputOn());
    }

    // A stop or an unreadable reply during the hold: the output goes off, the
    // readings taken stay in the file, and the sweep is kept.
    void holdEndedEarlySwitchesOffAndKeepsItsReadings_data()
    {
        QTest::addColumn<bool>("stop");
        QTest::newRow("stopped") << true;
        QTest::newRow("unreadable reply") << false;
    }
    void holdEndedEarlySwitchesOffAndKeepsItsReadings()
    {
        QFETCH(bool, stop);
        constexpr int kReadings = 25;
        QTemporaryDir dir;
        SimRig sim(10.0, 0.3);
        IVMeasurement engine;
        sim.attach(engine);
        StabilisedPower::Options options;
        options.save_directory = dir.path();
        options.device_name = QStringLiteral("Cell");
        SettingsRecord record = sim.record(dir.path());
        SettingsSection device = record.section(QStringLiteral("DEVICE"));
        device.set(QStringLiteral("pixel_list"), IntList{kPixel, kPixel + 1});
        record.setSection(QStringLiteral("DEVICE"), device);
        StabilisedPower spo(engine, record, SettingsSection(), options);
        spo.setClock(sim.clock(engine));
        int readings = 0;
        StabilisedPower::Callbacks callbacks;
        callbacks.reading_callback = [&](const StabilisedPower::Reading &) {
            // The first 24 readings pass. The 25th is taken and then asks for the stop, or spoils
            // the replies from the 26th on, so both cases keep exactly 25.
            if (++readings < kReadings)
                return;
            if (stop)
                engine.setStop();
            else
                sim.garbleReadings();
        };
        const StabilisedPower::Outcome outcome = spo.run(callbacks);
        QVERIFY(!outcome.completed);
        QCOMPARE(outcome.stopped, stop);
        QCOMPARE(outcome.failed, !stop);
        QVERIFY(!sim.outputOn());
        QCOMPARE(outcome.sweeps.pixels(), QVector<int>{kPixel});  // the second pixel never began
        QCOMPARE(outcome.figures.size(), 1);
        const StabilisedPowerFigures &f = outcome.figures.first().second;
        QCOMPARE(int(f.end), int(stop ? StabilisedPowerFigures::End::Stopped : StabilisedPowerFigures::End::Failed));
        // A hold cut short gives no stabilised power, but the sweep before it was complete, so the
        // voltage chosen from it is still reported.
        QVERIFY(!f.stabilised_power);
        QVERIFY(f.sweep.hold_voltage);
        QCOMPARE(fileLines(outcome.written_files.value(0)).size(), kReadings + 1);
    }

    // Two pixels; the sweep's points are journaled, the hold's readings are
    // not (they have a file of their own).
    void journalHoldsTheSweptPointsAndIsClosed_data()
    {
        QTest::addColumn<QString>("end");  // how the run ends
        QTest::addColumn<int>("points");   // swept in all
        QTest::newRow("completed") << "completed" << 2 * kSweepPoints;
        QTest::newRow("stopped in the first hold") << "stop in hold" << kSweepPoints;
        // The 211 points of the first pixel and three of the second make 214; the failing link
        // below ends at the same point.
        QTest::newRow("stopped in the second sweep") << "stop in sweep" << kSweepPoints + 3;
        QTest::newRow("link fails in the second sweep") << "link fails" << kSweepPoints + 3;
    }
    void journalHoldsTheSweptPointsAndIsClosed()
    {
        QFETCH(QString, end);
        QFETCH(int, points);
        QTemporaryDir dir;
        SimRig sim(0.0, 0.3);
        IVMeasurement engine;
        sim.attach(engine);
        SettingsRecord record = sim.record(dir.path());
        SettingsSection device = record.section(QStringLiteral("DEVICE"));
        device.set(QStringLiteral("pixel_list"), IntList{kPixel, kPixel + 1});
        record.setSection(QStringLiteral("DEVICE"), device);
        StabilisedPower spo(engine, record, SettingsSection(), StabilisedPower::Options());
        spo.setClock(sim.clock(engine));
        // The journal is opened before the run; the text returned is the problem, empty when there
        // is none.
        QCOMPARE(spo.openJournal(dir.filePath(QStringLiteral("Journals"))), QString());
        const std::shared_ptr<RunJournal> journal = spo.journal();
        QVERIFY(journal && journal->isOpen());

        int pixel = 0;
        StabilisedPower::Callbacks callbacks;
        callbacks.next_callback = [&](const QString &p) { pixel = p.toInt(); };
        callbacks.data_callback = [&](const PointLists &p) {
            // Acts once, when the second pixel has exactly three points; the stop or the failed
            // write then keeps a fourth from being added.
            if (pixel != kPixel + 1 || p.size() != 3)
                return;
            if (end == QLatin1String("stop in sweep"))
                engine.setStop();
            else if (end == QLatin1String("link fails"))
                sim.link().failNextWrite(
                    std::make_exception_ptr(vantrel::SocketError("The instrument stopped answering.")), "smu1 oneshot");
        };
        // Takes effect at the first reading of the first hold, so the second pixel is not swept
        // and the total stays at 211.
        callbacks.reading_callback = [&](const StabilisedPower::Reading &) {
            if (end == QLatin1String("stop in hold"))
                engine.setStop();
        };
        const StabilisedPower::Outcome outcome = spo.run(callbacks);
        QCOMPARE(outcome.completed, end == QLatin1String("completed"));
        QCOMPARE(outcome.failed, end == QLatin1String("link fails"));
        QCOMPARE(pointsOf(outcome.sweeps), points);
        QVERIFY(!sim.outputOn());

        // Closed and in place, with every swept point and nothing else.
        verifyJournalHolds(*journal, outcome.sweeps, points);
        // A check that fails inside the helper returns from the helper alone, so the test has to
        // be ended here as well.
        if (QTest::currentTestFailed())
            return;
        // Read back from the disk. The record was given hysteresis 0, so finding 1 shows that the
        // journal stores the settings the sweep was really made with.
        const RunJournal::Contents contents = RunJournal::read(journal->path());
        QCOMPARE(contents.settings.measurement().toInt(QStringLiteral("hysteresis")), 1);  // as swept: out and back
    }

    void refusesBeforeSendingAnything_data()
    {
        QTest::addColumn<QString>("section");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<double>("limit");
        QTest::addColumn<QString>("problem");
        QTest::newRow("zero increment") << "MEASUREMENT" << "inc_v" << QVariant(0.0) << 600.0
                                        << "Voltage increment cannot be zero.";
        QTest::newRow("manual switching, two pixels")
            << "DEVICE" << "switching" << QVariant(1) << 600.0
            << "With manual pixel switching the stabilised power output measures one pixel at a time.";
        // The increment repeats the record's own 0.01, which leaves the time limit as the one
        // thing wrong in this row.
        QTest::newRow("no time limit") << "MEASUREMENT" << "inc_v" << QVariant(0.01) << 0.0
                                       << "The hold's time limit and reading interval must be above zero.";
    }
    void refusesBeforeSendingAnything()
    {
        QFETCH(QString, section);
        QFETCH(QString, key);
        QFETCH(QVariant, value);
        QFETCH(double, limit);
        QFETCH(QString, problem);
        QTemporaryDir dir;
        SimRig sim(0.0, 0.3);
        IVMeasurement engine;
        int opened = 0;
        // Used in place of sim.attach: it counts the openings and hands out a device with no
        // connection, so a count of 0 shows that the refusal came before any device was asked for.
        engine.setDeviceFactory([&opened](const QString &, int) {
            ++opened;
            return vantrel::Device();
        });
        SettingsRecord record = sim.record(dir.path());
        SettingsSection s = record.section(section);
        // The setting keeps the type of the row's value, so the switching mode is stored as an
        // integer and not as 1.0.
        if (value.type() == QVariant::Int)
            s.set(key, value.toInt());
        else
            s.set(key, value.toDouble());
        record.setSection(section, s);
        SettingsSection device = record.section(QStringLiteral("DEVICE"));
        // Two pixels in every row, though the number matters just to the row with manual
        // switching, which is refused for having more than one.
        device.set(QStringLiteral("pixel_list"), IntList{1, 2});
        record.setSection(QStringLiteral("DEVICE"), device);
        StabilisedPower::Options options;
        options.time_limit = limit;
        StabilisedPower spo(engine, record, SettingsSection(), options);
        QCOMPARE(spo.problem(), problem);
        // run is called in spite of the problem, to show that it refuses by itself and with the
        // same text, whether or not its caller asked problem() first.
        const StabilisedPower::Outcome outcome = spo.run({});
        QVERIFY(outcome.failed);
        QCOMPARE(outcome.failure, problem);
        QCOMPARE(opened, 0);
    }
};

QTEST_GUILESS_MAIN(TestStabilisedPower)
#include "tst_stabilisedpower.moc"
