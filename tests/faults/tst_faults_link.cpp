// The instrument link's bounds under a run: the real engine and transports,
// with their shipped bounds, against a network instrument played by the test
// that does not answer the connection, falls silent, trickles its replies or
// never ends them. Each run must end within its bound and still send every
// switch-off command. Then two runs on one instrument: a second run in this
// process and mireth-cli in another are refused before any command.
#include "InstrumentPeer.h"

#include "../vantrel/RawPeer.h"

#include "TestPaths.h"
#include "models/IVMeasurement.h"
#include "models/MeasurementFailure.h"
#include "util/FileFunctions.h"
#include "util/FindDevices.h"
#include "util/InstrumentLock.h"
#include "vantrel/Constants.h"
#include "vantrel/Device.h"

#include <QtTest>

#include <future>
#include <memory>

using faults::InstrumentPeer;

namespace {

// Each case on an address of its own: a connection attempt that the system
// leaves pending must not meet the next case's listener.
const QString kPeerBase = QStringLiteral("127.0.0.%1");
constexpr int kFirstPeer = 210;
const QString kSoftware = QStringLiteral("Mireth");
// Scheduling slack on a loaded two-core machine.
constexpr double kSlack = 1.5;

const QStringList kOutputsOff{"smu1 set enabled False", "smu2 set enabled False", "smu1 set voltage 0",
                              "smu2 set voltage 0"};

QStringList boardToIdle()
{
    QStringList commands{"pixgateio set direction ppins 0 0", "pixgateio set direction ppins 1 0"};
    for (int pin = 0; pin < 12; ++pin)
        commands << QStringLiteral("pixgateio set value pin %1 False").arg(pin);
    commands << QStringLiteral("pixgateio set value pin 13 0");
    return commands;
}

// One pixel swept 0, 0.05, 0.1 V at a fixed range, by hand or through the board.
SettingsRecord runSettings(const QString &address, bool board, const IntList &pixels = {1})
{
    SettingsRecord record = SettingsRecord::firstRun();
    const auto set = [&record](const char *section, const char *key, const SettingValue &value) {
        SettingsSection s = record.section(QLatin1String(section));
        s.set(QLatin1String(key), value);
        record.setSection(QLatin1String(section), s);
    };
    set("SYSTEM", "address", address);
    set("SYSTEM", "i_range", 1);
    set("MEASUREMENT", "end_v", 0.1);
    set("MEASUREMENT", "inc_v", 0.05);
    set("DEVICE", "switching", board ? 0 : 1);
    set("DEVICE", "pixel_list", pixels);
    return record;
}

// The most one command without reply costs while the instrument babbles.
constexpr double kPerSetting = vantrel::kNoReplyReadTimeout + vantrel::kNoReplyPause + vantrel::kDefaultSleep;

struct RunOutcome
{
    bool returned = false;        // ended without a failure
    bool completed = false;
    QString failure;
    QString switch_off_failure;
    QStringList messages;
    double seconds = 0.0;
};

}  // namespace

Q_DECLARE_METATYPE(InstrumentPeer::Fault)

class TestLinkFaults : public QObject
{
    Q_OBJECT

private:
    int m_next_peer = kFirstPeer;

    QString nextAddress() { return kPeerBase.arg(m_next_peer++); }

    // Runs the engine on its own thread. With a peer, the time counts from
    // its fault, or from the stop requested `stop_after_fault` after it.
    RunOutcome measure(IVMeasurement &engine, const SettingsRecord &record, const InstrumentPeer *peer = nullptr,
                       double stop_after_fault = -1.0)
    {
        RunOutcome outcome;
        std::mutex mutex;
        QElapsedTimer clock;
        clock.start();
        // As the window and mireth-cli do before handing a run over: a
        // refused run leaves its stop request set.
        engine.clearStop();
        auto run = std::async(std::launch::async, [&] {
            try {
                const auto [result, completed] = engine.measureRunner(record, [&](const QString &text) {
                    std::lock_guard<std::mutex> lock(mutex);
                    outcome.messages << text;
                });
                outcome.returned = true;
                outcome.completed = completed;
            } catch (const MeasurementFailure &failure) {
                outcome.failure = failure.message();
                outcome.switch_off_failure = failure.switchOffMessage();
            } catch (const std::exception &failure) {
                outcome.failure = QString::fromUtf8(failure.what());
            }
        });
        if (peer) {
            while (!peer->faulted() && run.wait_for(std::chrono::milliseconds(2)) != std::future_status::ready) {
            }
            clock.restart();
            if (stop_after_fault >= 0) {
                QTest::qSleep(static_cast<int>(stop_after_fault * 1000));
                engine.setStop();
                clock.restart();
            }
        }
        run.wait();
        outcome.seconds = clock.nsecsElapsed() / 1e9;
        return outcome;
    }

private slots:
    void initTestCase()
    {
        vantrel::Device::setTransportFactory({});
    }

    // The instrument misbehaves at the first reading of the sweep. The run
    // ends within the fault's bound plus the switch-off, and the switch-off
    // sends all its commands however the instrument babbles.
    void misbehavingInstrumentEndsTheRunWithinItsBound_data()
    {
        QTest::addColumn<InstrumentPeer::Fault>("fault");
        QTest::addColumn<bool>("board");
        QTest::addColumn<double>("stop");        // seconds after the fault; negative: none
        QTest::addColumn<QString>("failure");    // {address} stands for the instrument's; empty: a stop
        QTest::addColumn<double>("least");
        QTest::addColumn<double>("most");        // less the slack
        QTest::addColumn<QStringList>("after");  // what the instrument receives after the fault

        const QString slow = QStringLiteral("The instrument at {address}:8888 did not end its reply within 2 s.");
        const QString big = QStringLiteral("The instrument at {address}:8888 sent a reply longer than 64 KiB.");
        const double outputs = kOutputsOff.size() * kPerSetting;
        const double with_board = (kOutputsOff.size() + boardToIdle().size()) * kPerSetting;
        using F = InstrumentPeer::Fault;
        QTest::newRow("trickling reply") << F::Trickle << false << -1.0 << slow << vantrel::kReplyEndTimeout
                                         << vantrel::kReplyEndTimeout + outputs << kOutputsOff;
        QTest::newRow("endless reply") << F::Flood << false << -1.0 << big << 0.0 << outputs << kOutputsOff;
        QTest::newRow("endless reply, board") << F::Flood << true << -1.0 << big << 0.0 << with_board
                                              << kOutputsOff + boardToIdle();
        // A stop while no reply has begun takes effect once the reply is
        // late by the grace; while one trickles in, at the reply's bound.
        QTest::newRow("stop while silent") << F::Silent << false << 0.5 << QString() << IVMeasurement::kStopGrace
                                           << IVMeasurement::kStopGrace + vantrel::kCancelSlice + outputs
                                           << kOutputsOff;
        QTest::newRow("stop while trickling") << F::Trickle << false << 0.5 << slow << vantrel::kReplyEndTimeout - 0.5
                                              << vantrel::kReplyEndTimeout - 0.5 + outputs << kOutputsOff;
    }
    void misbehavingInstrumentEndsTheRunWithinItsBound()
    {
        QFETCH(InstrumentPeer::Fault, fault);
        QFETCH(bool, board);
        QFETCH(double, stop);
        QFETCH(QString, failure);
        QFETCH(double, least);
        QFETCH(double, most);
        QFETCH(QStringList, after);
        const QString address = nextAddress();
        InstrumentPeer peer(address, fault, QStringLiteral("smu1 oneshot"));
        QVERIFY(peer.ok());
        IVMeasurement engine;
        const RunOutcome outcome = measure(engine, runSettings(address, board), &peer, stop);

        QVERIFY(peer.faulted());
        if (failure.isEmpty()) {
            QVERIFY2(outcome.returned, qPrintable(outcome.failure));
            QVERIFY(!outcome.completed);
        } else {
            QCOMPARE(outcome.failure, QString(failure).replace(QStringLiteral("{address}"), address));
        }
        QCOMPARE(outcome.switch_off_failure, QString());
        QVERIFY2(outcome.seconds >= least - 0.02 && outcome.seconds <= most + kSlack,
                 qPrintable(QStringLiteral("%1 s, bound %2 s").arg(outcome.seconds).arg(most)));
        QCOMPARE(peer.commandsAfterFault(), after);
    }

    // Nothing answers the connection: the run gives up after the connect
    // bound, once, and says nothing of outputs it never reached.
    void instrumentThatNeverAnswersTheConnection()
    {
        const QString address = nextAddress();
        rawpeer::FullListener deaf(address, vantrel::kInstrumentPort);
        if (!deaf.ok())
            QSKIP("the accept queue of a loopback listener does not fill here");
        IVMeasurement engine;
        const RunOutcome outcome = measure(engine, runSettings(address, false));
        QCOMPARE(outcome.failure, QStringLiteral("Could not connect to the instrument at %1:8888: no answer within %2 s.")
                                      .arg(address)
                                      .arg(vantrel::kConnectTimeout));
        QCOMPARE(outcome.switch_off_failure, QString());
        QVERIFY2(outcome.seconds >= vantrel::kConnectTimeout - 0.02
                     && outcome.seconds <= vantrel::kConnectTimeout + kSlack,
                 qPrintable(QString::number(outcome.seconds)));
    }

    // Nothing listens: the refusal is told once, nothing about outputs.
    void refusedConnectionSaysNothingOfOutputs()
    {
        const QString address = nextAddress();
        IVMeasurement engine;
        const RunOutcome outcome = measure(engine, runSettings(address, false));
        QVERIFY2(outcome.returned, qPrintable(outcome.failure));
        QVERIFY(!outcome.completed);
        QCOMPARE(outcome.messages.size(), 1);
        QVERIFY2(outcome.messages.first().startsWith(QStringLiteral("Could not connect to the instrument at %1:8888")
                                                         .arg(address)),
                 qPrintable(outcome.messages.first()));
        QVERIFY(outcome.seconds < 1.0 + kSlack);
    }

    // Two runs in this process on one instrument: the second is refused
    // before it sends anything, the riser lookup leaves the instrument
    // alone, and once the first run has ended the second runs.
    void secondRunInThisProcessIsRefused()
    {
        const QString address = nextAddress();
        InstrumentPeer peer(address, InstrumentPeer::Fault::None, QString());
        QVERIFY(peer.ok());
        // The first run waits at its manual-switch prompt, holding the instrument.
        IVMeasurement first;
        std::atomic<bool> prompted{false};
        auto first_run = std::async(std::launch::async, [&] {
            return first.measureRunner(runSettings(address, false, {1, 2}), {}, {},
                                       [&](int) { prompted = true; });
        });
        QTRY_VERIFY_WITH_TIMEOUT(prompted.load(), 10000);
        const int sent = peer.commands().size();

        IVMeasurement second;
        const RunOutcome refused = measure(second, runSettings(address, false));
        const QString busy = QStringLiteral("The instrument at %1 is in use by a measurement in this program.").arg(address);
        QCOMPARE(refused.failure, busy);
        QVERIFY(refused.messages.isEmpty());
        const FindDevices::RiserLookup lookup = FindDevices::lookUpRiser(address);
        QVERIFY(lookup.busy);
        QVERIFY(!lookup.answered);
        QCOMPARE(lookup.failure, busy);
        QCOMPARE(peer.commands().size(), sent);

        first.setStop();
        QCOMPARE(first_run.get().second, false);
        const RunOutcome after = measure(second, runSettings(address, false));
        QVERIFY2(after.returned && after.completed, qPrintable(after.failure));
        QCOMPARE(FindDevices::lookUpRiser(address).riser_id, 70);
    }

    // A run of mireth-cli while this process holds the instrument: refused
    // with who holds it, exit status 1, nothing sent; once the lock is gone
    // the same command measures.
    void secondRunInAnotherProcessIsRefused()
    {
        const QString address = nextAddress();
        InstrumentPeer peer(address, InstrumentPeer::Fault::None, QString());
        QVERIFY(peer.ok());
        QTemporaryDir out;
        QVERIFY(out.isValid());
        SettingsRecord record = runSettings(address, false);
        SettingsSection saving = record.section(QStringLiteral("SAVING"));
        saving.set(QStringLiteral("save_directory"), out.path());
        record.setSection(QStringLiteral("SAVING"), saving);
        FileFunctions::writeConfigFile(kSoftware, QStringLiteral("Locked"), record);

        const auto runCli = [](QByteArray *err) {
            QProcess cli;
            cli.start(QStringLiteral(MIRETH_BIN_DIR "/mireth-cli"), {"measure", "--profile", "Locked", "--quiet"});
            if (!cli.waitForStarted(30000))
                return -1;
            cli.closeWriteChannel();
            if (!cli.waitForFinished(60000)) {
                cli.kill();
                cli.waitForFinished();
                return -2;
            }
            *err = cli.readAllStandardError();
            return cli.exitStatus() == QProcess::NormalExit ? cli.exitCode() : -3;
        };

        QByteArray err;
        {
            const InstrumentLock held(address);
            QVERIFY(held.held());
            QCOMPARE(runCli(&err), 1);
        }
        const QString program = QFileInfo(QCoreApplication::applicationFilePath()).fileName();
        const QString refusal = QStringLiteral("The instrument at %1 is in use by a measurement in %2 (process %3).")
                                    .arg(address, program)
                                    .arg(QCoreApplication::applicationPid());
        QVERIFY2(err.contains(refusal.toUtf8()), err.constData());
        QCOMPARE(peer.commands(), QStringList());

        QCOMPARE(runCli(&err), 0);
        const QStringList commands = peer.commands();
        QVERIFY2(commands.mid(commands.size() - kOutputsOff.size()) == kOutputsOff, qPrintable(commands.join(" | ")));
    }
};

QTEST_GUILESS_MAIN(TestLinkFaults)

#include "tst_faults_link.moc"
