// The simulator's injected faults: a dropped connection or hung-up pty, an
// instrument that stops answering (for good, for a while, for a number of
// commands), malformed replies, late replies, and measuring time at a set
// sample rate, which holds later commands back as on the instrument.

#include "RawPty.h"
#include "RawTcp.h"
#include "SmuSimulator.h"

#include <QFileInfo>
#include <QNetworkDatagram>
#include <QTemporaryDir>
#include <QUdpSocket>
#include <QtTest>

#include <memory>
#include <mutex>

using namespace smusim;

namespace {

// Starts a SmuSimulator with chosen faults on one fixed loopback address and talks to it as a bare
// TCP, serial or UDP peer. What the peer receives is then held against the simulator's own command
// log and channel state, which tells a command that was run from one that was only received. The
// "after" options count the commands handled normally before the fault sets in. Each test owns its
// simulator, and as address and port are fixed, one must be gone before the next starts.
const QString kAddress = QStringLiteral("127.0.0.33");
const QByteArray kSerialReply("008045C504D2\n");

// Overwrites the address and faults in the options passed in, so callers set only the rest there.
// Returns null after logging the reason when the start fails, which is why callers check the
// pointer before using it.
std::unique_ptr<SmuSimulator> startSimulator(const FaultOptions& faults, SimOptions options = SimOptions())
{
    options.address = kAddress;
    options.faults = faults;
    auto sim = std::make_unique<SmuSimulator>(options);
    QString error;
    if (!sim->start(&error)) {
        qWarning("%s", qPrintable(error));
        return nullptr;
    }
    return sim;
}

} // namespace

class TestSimFaults : public QObject
{
    Q_OBJECT

private slots:
    void dropClosesTheTcpConnectionOnce()
    {
        FaultOptions f;
        f.drop_after = 2;
        auto sim = startSimulator(f);
        QVERIFY(sim);
        RawTcp tcp;
        QVERIFY(tcp.connectTo(kAddress, 8888));
        QCOMPARE(tcp.exchange("serial"), kSerialReply);
        QVERIFY(tcp.sendSilent("smu1 set range 2"));
        // Two commands in one write, with no separator. The first of them is the third overall, so
        // with drop_after = 2 it triggers the drop.
        tcp.write("smu1 set range 4smu1 get error"); // the third goes down with the connection
        QVERIFY(tcp.closedByPeer(5000));
        // Still 2: the command that triggered the drop was logged but not run. The one behind it
        // is not even logged, hence three entries for four commands sent.
        QCOMPARE(sim->channelState(1).range, 2);
        const QVector<LoggedCommand> log = sim->commandLog();
        QCOMPARE(log.size(), 3);
        QVERIFY(log.at(2).dropped);
        QCOMPARE(log.at(2).cmd, QStringLiteral("smu1 set range 4"));

        // The instrument is still there for the next connection.
        RawTcp again;
        QVERIFY(again.connectTo(kAddress, 8888));
        QCOMPARE(again.exchange("serial"), kSerialReply);
        QVERIFY(again.sendSilent("smu1 set range 5"));
        // This reply ends in a zero byte instead of a newline, so the length must be given for the
        // comparison to include it.
        QCOMPARE(again.exchange("smu1 get error"), QByteArray("false\0", 6));
        QCOMPARE(sim->channelState(1).range, 5);
    }

    void dropHangsUpThePtyAndServesAFreshOne()
    {
        QTemporaryDir dir;
        SimOptions o;
        o.pty_link = dir.filePath(QStringLiteral("ttySMU"));
        FaultOptions f;
        f.drop_after = 1;
        auto sim = startSimulator(f, o);
        QVERIFY(sim);
        // The signal comes from the simulator's thread.
        std::mutex changed_mutex;
        QStringList changed;
        // The direct connection runs the lambda at once on the emitting thread, so the list is
        // shared between two threads and needs the lock.
        connect(sim.get(), &SmuSimulator::pty_changed_signal, sim.get(), [&](const QString &path) {
            std::lock_guard<std::mutex> lock(changed_mutex);
            changed << path;
        }, Qt::DirectConnection);
        // Returns a copy made under the lock, so the checks never read the list while it is being
        // appended to.
        const auto changes = [&] {
            std::lock_guard<std::mutex> lock(changed_mutex);
            return changed;
        };
        const QString first = sim->ptyPath();
        RawPty pty(o.pty_link);
        QVERIFY(pty.isOpen());
        QCOMPARE(pty.exchange("smu1 set range 3", 100), QByteArray());
        pty.write("serial");
        QVERIFY(pty.hungUp(5000));
        // The peer may see the hang-up before the signal has been emitted, so this waits instead
        // of checking once.
        QTRY_COMPARE_WITH_TIMEOUT(changes().size(), 1, 5000);
        const QString second = sim->ptyPath();
        QCOMPARE(changes().at(0), second);
        QVERIFY(second != first);
        // The link has been pointed at the new terminal, so a client that reopens the same path
        // reaches it.
        QCOMPARE(QFileInfo(o.pty_link).symLinkTarget(), second);
        QVERIFY(sim->readyLine().contains(QStringLiteral("pty=") + second));

        RawPty fresh(o.pty_link);
        QCOMPARE(fresh.exchange("serial"), kSerialReply);
        QCOMPARE(sim->channelState(1).range, 3); // the instrument kept its state
        QVERIFY(sim->commandLog().at(1).dropped);
    }

    void hang_data()
    {
        QTest::addColumn<int>("hang_ms");
        QTest::addColumn<int>("fault_count");
        QTest::addColumn<int>("ignored"); // commands left unanswered after the first
        // With both limits at 0 the hang has no end; a positive hang_ms or fault_count ends it by
        // time or by number of commands.
        QTest::newRow("for good") << 0 << 0 << 3;
        QTest::newRow("for two commands") << 0 << 2 << 2;
        QTest::newRow("for 300 ms") << 300 << 0 << 2;
    }
    void hang()
    {
        QFETCH(int, hang_ms);
        QFETCH(int, fault_count);
        QFETCH(int, ignored);
        FaultOptions f;
        f.hang_after = 1;
        f.hang_ms = hang_ms;
        f.fault_count = fault_count;
        auto sim = startSimulator(f);
        QVERIFY(sim);
        RawTcp tcp;
        QVERIFY(tcp.connectTo(kAddress, 8888));
        QCOMPARE(tcp.exchange("smu1 set range 2", 50), QByteArray());
        QElapsedTimer clock;
        clock.start();
        QCOMPARE(tcp.exchange("smu1 set range 4", 50), QByteArray()); // not run
        QCOMPARE(sim->channelState(1).range, 2);

        // While it hangs, discovery goes unanswered too.
        QUdpSocket udp;
        QVERIFY(udp.bind(QHostAddress(QStringLiteral("127.0.0.1")), 0));
        udp.writeDatagram("qorv", QHostAddress(kAddress), 8889);
        QVERIFY(!udp.waitForReadyRead(100));

        // For the 300 ms row the listening times so far add up to about 50 + 100 + 100 = 250 ms,
        // which keeps this command inside the hang. Longer waits above would break that row.
        QCOMPARE(tcp.exchange("serial", 100), QByteArray());
        // Waits until 320 ms after the clock started, just past the hang; qMax avoids a negative
        // wait if that time has already gone by.
        if (hang_ms > 0)
            QTest::qWait(qMax(0, hang_ms + 20 - int(clock.elapsed())));
        QCOMPARE(tcp.exchange("serial", 300), ignored >= 3 ? QByteArray() : kSerialReply);
        int count = 0;
        for (const LoggedCommand& e : sim->commandLog())
            count += e.ignored ? 1 : 0;
        // The discovery probe is logged as ignored but does not use up fault_count: the
        // two-command row ignores two commands and the probe, three entries in all.
        QCOMPARE(count, ignored + 1); // and the probe

        // Clearing the faults ends any hang.
        sim->clearFaults();
        QCOMPARE(tcp.exchange("serial"), kSerialReply);
    }

    void garbageReplies()
    {
        FaultOptions f;
        f.garbage_after = 1;
        // Counts spoiled replies, not commands: the silent "set enabled" below falls within the
        // fault yet leaves all four for the queries that follow.
        f.fault_count = 4;
        auto sim = startSimulator(f);
        QVERIFY(sim);
        RawTcp tcp;
        QVERIFY(tcp.connectTo(kAddress, 8888));
        QCOMPARE(tcp.exchange("serial"), kSerialReply);
        QVERIFY(tcp.sendSilent("smu1 set enabled 1")); // no reply to spoil
        QSet<QByteArray> forms;
        for (const QByteArray& c : {QByteArray("smu1 oneshot 0.5"), QByteArray("smu1 get error"), QByteArray("serial"),
                                    QByteArray("pixgateio get rbid")}) {
            const QByteArray reply = tcp.exchange(c);
            QVERIFY(!reply.isEmpty());
            // The pattern is a well-formed bracketed reply of one or two numbers; garbage that
            // matched it could pass for a real reading.
            QVERIFY2(!QRegularExpression(QStringLiteral("^\\[-?[0-9.e-]+(,-?[0-9.e-]+)?\\]\n$"))
                          .match(QString::fromLatin1(reply)).hasMatch(), reply.constData());
            QVERIFY(reply != kSerialReply && reply != QByteArray("false\0", 6) && reply != "[70]\n");
            forms.insert(reply);
        }
        QCOMPARE(forms.size(), 4);
        QVERIFY(forms.contains(QByteArray("\xff\xfe\xfd\n"))); // not even UTF-8
        QCOMPARE(tcp.exchange("serial"), kSerialReply);
        int garbled = 0;
        for (const LoggedCommand& e : sim->commandLog())
            garbled += e.garbage ? 1 : 0;
        QCOMPARE(garbled, 4);
    }

    void lateReplies()
    {
        FaultOptions f;
        f.delay_ms = 150;
        auto sim = startSimulator(f);
        QVERIFY(sim);
        RawTcp tcp;
        QVERIFY(tcp.connectTo(kAddress, 8888));
        QElapsedTimer clock;
        clock.start();
        tcp.write("smu1 set range 3serial");
        const QByteArray first = tcp.read(5000, 1);
        QCOMPARE(first, kSerialReply);
        // The delay is 150 ms; one millisecond of slack allows for the clock counting in whole
        // milliseconds.
        QVERIFY2(clock.elapsed() >= 149, qPrintable(QString::number(clock.elapsed())));

        // Replies stay in order; each waits for the one before it.
        clock.restart();
        tcp.write("serialproduct id");
        QByteArray both;
        // With a quiet time of 1 ms a read may end between the two replies, so this collects until
        // 13 + 6 = 19 bytes are in. The delays add up: 2 x 150 = 300 ms, checked below as 299.
        while (both.size() < kSerialReply.size() + 6 && clock.elapsed() < 5000)
            both += tcp.read(5000, 1);
        QCOMPARE(both, kSerialReply + "V-750\n");
        QVERIFY2(clock.elapsed() >= 299, qPrintable(QString::number(clock.elapsed())));
    }

    void lateReplyToAClosedSerialPortIsLost()
    {
        FaultOptions f;
        f.delay_ms = 200;
        auto sim = startSimulator(f);
        QVERIFY(sim);
        {
            RawPty gone(sim->ptyPath());
            gone.write("serial");
            // Closes the port only once the command has been taken in, while its reply is still
            // being held back.
            QTRY_COMPARE_WITH_TIMEOUT(sim->commandCount(), 1, 5000);
        }
        RawPty next(sim->ptyPath());
        QTest::qWait(400);
        // waiting() gives -1 if the query fails, so 0 really means an empty buffer, well after the
        // 200 ms at which the reply was due.
        QCOMPARE(next.waiting(), 0);
        QCOMPARE(next.exchange("product id"), QByteArray("V-750\n"));
    }

    // 128 samples at osr 1 and 1280 samples per second: 0.1 s per reading.
    void measuringTimeHoldsLaterCommandsBack()
    {
        SimOptions o;
        o.sample_rate = 1280;
        auto sim = startSimulator(FaultOptions(), o);
        QVERIFY(sim);
        RawTcp a;
        RawTcp b;
        QVERIFY(a.connectTo(kAddress, 8888));
        QVERIFY(b.connectTo(kAddress, 8888));
        QElapsedTimer clock;
        clock.start();
        a.write("smu1 oneshot 0");
        // Nothing orders commands across two connections, so the reading must be under way before
        // the other one sends.
        QTRY_COMPARE_WITH_TIMEOUT(sim->commandCount(), 1, 5000);
        b.write("serial");
        QCOMPARE(b.read(5000, 1), kSerialReply);
        QVERIFY2(clock.elapsed() >= 99, qPrintable(QString::number(clock.elapsed())));
        QVERIFY(a.read(0, 1).startsWith('[')); // already there
    }

    void setFaultsRestartsTheCount()
    {
        FaultOptions f;
        f.hang_after = 0;
        auto sim = startSimulator(f);
        QVERIFY(sim);
        RawTcp tcp;
        QVERIFY(tcp.connectTo(kAddress, 8888));
        QCOMPARE(tcp.exchange("serial", 200), QByteArray());
        FaultOptions drop;
        drop.drop_after = 1;
        sim->setFaults(drop);
        // Shows that the count begins anew: had the earlier ignored command still counted,
        // drop_after = 1 would have dropped this one instead of the next.
        QCOMPARE(tcp.exchange("serial"), kSerialReply);
        tcp.write("serial");
        QVERIFY(tcp.closedByPeer(5000));
    }
};

QTEST_GUILESS_MAIN(TestSimFaults)
#include "tst_simfaults.moc"
