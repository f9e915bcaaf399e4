// The UDP discovery probe on loopback addresses, the named constructors and
// the environment overrides of the instrument link.
#include "RawPeer.h"

#include "vantrel/Device.h"
#include "vantrel/Environment.h"
#include "vantrel/SerialUtils.h"

#include <QtTest>

#include <memory>

using namespace vantrel;

namespace {

const QString kTarget = QStringLiteral("127.0.0.12");   // where the probe goes
const QStringList kInstruments{QStringLiteral("127.0.0.15"), QStringLiteral("127.0.0.16"),
                               QStringLiteral("127.0.0.17")};

// Restoring in the destructor matters because a failing QCOMPARE or QVERIFY returns from the test
// at once; the variable is put back on that path too, so later tests see the original environment.
struct EnvGuard
{
    QByteArray name;
    bool was_set;
    QByteArray old;
    explicit EnvGuard(const char *n) : name(n), was_set(qEnvironmentVariableIsSet(n)), old(qgetenv(n)) {}
    ~EnvGuard()
    {
        // qgetenv gives an empty array both for an unset variable and for one set to nothing, so
        // was_set decides which of the two states comes back.
        if (was_set)
            qputenv(name.constData(), old);
        else
            qunsetenv(name.constData());
    }
};

}  // namespace

// Qt Test runs these slots one after another, and they share kTarget and kDiscoveryPort. The fake
// responders and peers are therefore locals that last for one test or one data row.
class TestDiscovery : public QObject
{
    Q_OBJECT

private slots:
    void repliesCollectedInOrder()
    {
        // The replies come in the order .15, .17, .16, which is not numeric order, so a search
        // that sorted its result would fail the comparison.
        rawpeer::UdpResponder responder(kTarget, kDiscoveryPort, {kInstruments[0], kInstruments[2], kInstruments[1]});
        QVERIFY(responder.ok());
        const QStringList found = Device::discoverAddresses(kTarget, 0.5);
        QCOMPARE(found, (QStringList{kInstruments[0], kInstruments[2], kInstruments[1]}));
        QCOMPARE(responder.lastProbe(), QByteArray("qorv"));
    }

    void instrumentAnsweringTwiceIsListedOnce()
    {
        // The repeated address comes after a different one, so dropping only adjacent duplicates
        // would not be enough. The expected list keeps it at its first position.
        rawpeer::UdpResponder responder(kTarget, kDiscoveryPort, {kInstruments[0], kInstruments[1], kInstruments[0]});
        QVERIFY(responder.ok());
        QCOMPARE(Device::discoverAddresses(kTarget, 0.5), (QStringList{kInstruments[0], kInstruments[1]}));
    }

    // Replies that never stop: from one sender over and over, from a few at
    // once, or new senders one after another. Each sender counts once, a
    // repeated reply does not hold the search open, and nothing holds it
    // past its deadline.
    void floodOfRepliesEndsWithinTheDeadline_data()
    {
        QTest::addColumn<int>("senders");
        QTest::addColumn<bool>("flood");     // all at once, over and over; else one new sender every 60 ms
        QTest::addColumn<double>("window");  // the quiet time that ends the search
        QTest::addColumn<int>("found");      // -1: some, fewer than the senders
        QTest::addColumn<double>("seconds"); // the search ends by then
        QTest::newRow("one sender floods") << 1 << true << kDiscoveryTimeout << 1 << 0.6;
        QTest::newRow("three senders flood") << 3 << true << kDiscoveryTimeout << 3 << 0.6;
        // With 60 ms between new senders the 0.5 s quiet time never runs out, so the deadline has
        // to end this search. All 40 senders would need about 2.4 s. How many get in depends on
        // timing, hence -1 instead of a count.
        QTest::newRow("new senders keep coming") << 40 << false << 0.5 << -1 << kDiscoveryDeadline + 0.6;
    }
    void floodOfRepliesEndsWithinTheDeadline()
    {
        QFETCH(int, senders);
        QFETCH(bool, flood);
        QFETCH(double, window);
        QFETCH(int, found);
        QFETCH(double, seconds);
        QStringList addresses;
        for (int i = 0; i < senders; ++i)
            addresses << QStringLiteral("127.0.1.%1").arg(10 + i);
        // Both pointers live outside the branch so that the sender keeps running during the
        // search. One of them stays null: a row with found >= 0 must also have flood set, because
        // flooding is dereferenced in that case below.
        std::unique_ptr<rawpeer::UdpFlood> flooding;
        std::unique_ptr<rawpeer::UdpResponder> arriving;
        if (flood) {
            flooding = std::make_unique<rawpeer::UdpFlood>(kTarget, kDiscoveryPort, addresses, 4000);
            QVERIFY(flooding->ok());
        } else {
            arriving = std::make_unique<rawpeer::UdpResponder>(kTarget, kDiscoveryPort, addresses, 60);
            QVERIFY(arriving->ok());
        }
        QElapsedTimer clock;
        clock.start();
        const QStringList listed = Device::discoverAddresses(kTarget, window);
        const double took = clock.elapsed() / 1000.0;
        QVERIFY2(took <= seconds, qPrintable(QString::number(took)));
        if (found >= 0) {
            QCOMPARE(listed.size(), found);
            // Flooding senders have no fixed arrival order, so the addresses are compared as sets.
            // The size check before it catches duplicates, which a set would hide.
            QCOMPARE(QSet<QString>(listed.cbegin(), listed.cend()), QSet<QString>(addresses.cbegin(), addresses.cend()));
            // Shows that repeats really went out: with three senders, more than 30 replies must
            // have been sent for the row to mean anything.
            QVERIFY(flooding->sent() > 10 * senders);
        } else {
            // Cut off by the deadline, in the order they came.
            QVERIFY2(took >= kDiscoveryDeadline - 0.05, qPrintable(QString::number(took)));
            QVERIFY2(listed.size() > 5 && listed.size() < senders, qPrintable(listed.join(' ')));
            // The list must be an exact prefix of the senders: none skipped, none out of order,
            // none twice.
            QCOMPARE(listed, addresses.mid(0, listed.size()));
        }
    }

    void discoverOpensOneHandlePerReply()
    {
        QStringList commands;
        std::mutex m;
        auto script = [&](rawpeer::Conversation &c) {
            const QByteArray got = c.receive();
            {
                // Both peers run this one script and may do so at the same time, so the shared
                // list is changed under the mutex. The lock is released before the reply is sent.
                std::lock_guard<std::mutex> lock(m);
                commands << QString::fromUtf8(got);
            }
            c.send("ok\n");
            // Keeps the conversation open after the reply, so that the client's read ends on
            // silence and not on a closed connection.
            c.receive(500, 500);
        };
        // The peers have to listen before the search starts, because discover connects to the
        // addresses that replied and throws if one refuses.
        rawpeer::TcpPeer a(kInstruments[0], kInstrumentPort, script);
        rawpeer::TcpPeer b(kInstruments[1], kInstrumentPort, script);
        rawpeer::UdpResponder responder(kTarget, kDiscoveryPort, {kInstruments[1], kInstruments[0]});
        QVERIFY(a.ok() && b.ok() && responder.ok());
        // Taken once the peers and the responder exist, so their own listening sockets are part of
        // the baseline.
        const int before = rawpeer::openDescriptors();
        {
            // The inner block destroys the devices, and with them their connections, before the
            // descriptors are counted again.
            std::vector<Device> devices = Device::discover(kTarget, 0.5);
            QCOMPARE(devices.size(), size_t(2));
            QCOMPARE(devices[0]["product"]["id"](), ReplyValue(QStringLiteral("ok")));
            QCOMPARE(devices[1]["product"]["id"](), ReplyValue(QStringLiteral("ok")));
        }
        // The peers close their side once ours is gone.
        QTRY_COMPARE_WITH_TIMEOUT(rawpeer::openDescriptors(), before, 5000);
        // One accepted connection per peer shows that the call on the device used the connection
        // opened by discover and did not make a second one.
        QCOMPARE(a.accepted(), 1);
        QCOMPARE(b.accepted(), 1);
    }

    void nothingAnswersGivesEmptyAfterTimeoutAndNoSocketLeft()
    {
        const int before = rawpeer::openDescriptors();
        QElapsedTimer clock;
        clock.start();
        QVERIFY(Device::discover(kTarget).empty());
        const qint64 ms = clock.elapsed();
        // The lower bound rules out a search that returns without waiting, the upper one a search
        // that hangs.
        QVERIFY2(ms >= 95 && ms < 1500, qPrintable(QString::number(ms)));
        QCOMPARE(rawpeer::openDescriptors(), before);
    }

    void failingConnectPassesOnAfterClosingProbeSocket()
    {
        // An instrument answers the probe but refuses the command connection.
        rawpeer::UdpResponder responder(kTarget, kDiscoveryPort, {kInstruments[2]});
        QVERIFY(responder.ok());
        const int before = rawpeer::openDescriptors();
        QVERIFY_EXCEPTION_THROWN(Device::discover(kTarget, 0.3), ConnectionError);
        // Compared straight after the exception, without a retry, so the probe socket must already
        // be closed when the error reaches the caller.
        QCOMPARE(rawpeer::openDescriptors(), before);
    }

    void probeGoesToEnvironmentAddressByDefault()
    {
        EnvGuard guard("MIRETH_BROADCAST_ADDRESS");
        qputenv("MIRETH_BROADCAST_ADDRESS", kTarget.toLatin1());
        QCOMPARE(defaultBroadcastAddress(), kTarget);
        rawpeer::UdpResponder responder(kTarget, kDiscoveryPort, {kInstruments[0]});
        QVERIFY(responder.ok());
        // Passing no address selects the environment's one. The responder listens on kTarget, so
        // finding its instrument proves where the probe went.
        QCOMPARE(Device::discoverAddresses(std::nullopt, 0.3), QStringList{kInstruments[0]});
        QCOMPARE(responder.probes(), 1);
        qunsetenv("MIRETH_BROADCAST_ADDRESS");
        // The same process now gets the general broadcast address, so the variable must be read on
        // each call and not remembered from the first.
        QCOMPARE(defaultBroadcastAddress(), QStringLiteral("255.255.255.255"));
    }

    void serialPortOverride_data()
    {
        QTest::addColumn<bool>("set");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QStringList>("expected");
        // The separator is a colon on Unix and a semicolon on Windows, so the rows and their
        // expected lists are built from it.
        const QString sep(QDir::listSeparator());
        QTest::newRow("set but empty: no ports") << true << "" << QStringList();
        QTest::newRow("one") << true << "/dev/pts/7" << QStringList{"/dev/pts/7"};
        QTest::newRow("two in order") << true << "/dev/pts/9" + sep + "/dev/pts/3"
                                      << QStringList{"/dev/pts/9", "/dev/pts/3"};
        // On Unix this value is ":COM3::", which splits into four items, three of them empty; just
        // COM3 may remain.
        QTest::newRow("empty items skipped") << true << sep + "COM3" + sep + sep << QStringList{"COM3"};
    }
    void serialPortOverride()
    {
        QFETCH(bool, set);
        QFETCH(QString, value);
        QFETCH(QStringList, expected);
        EnvGuard guard("MIRETH_SERIAL_PORTS");
        if (set)
            qputenv("MIRETH_SERIAL_PORTS", value.toUtf8());
        QCOMPARE(serialPortCandidates(), expected);
    }

    void serialPortsKeepsOnlyThoseThatOpen()
    {
        EnvGuard guard("MIRETH_SERIAL_PORTS");
        const QString sep(QDir::listSeparator());
        // Neither path exists, so both are candidates but fail to open, and the result is an empty
        // list instead of an exception.
        qputenv("MIRETH_SERIAL_PORTS", ("/nonexistent/ttyA" + sep + "/nonexistent/ttyB").toUtf8());
        QCOMPARE(serial_ports(), QStringList());
        // Set but empty means no candidates at all, which also hides the real ports of the
        // machine. USB then has nothing to open and must keep trying for its 0.3 s before it
        // throws; 290 ms leaves room for timer rounding.
        qputenv("MIRETH_SERIAL_PORTS", QByteArray());
        QElapsedTimer clock;
        clock.start();
        QVERIFY_EXCEPTION_THROWN(Device::USB(std::nullopt, kSerialTimeout, kWriteTimeout, 0.3), SerialError);
        QVERIFY(clock.elapsed() >= 290);
        QVERIFY(clock.elapsed() < 5000);
    }

    void firstGivesUpWhenNothingIsFound()
    {
        EnvGuard guard("MIRETH_SERIAL_PORTS");
        qputenv("MIRETH_SERIAL_PORTS", QByteArray());
        QElapsedTimer clock;
        clock.start();
        // No responder runs and no serial port is offered, so both ways to an instrument fail; the
        // error that comes out is the serial one.
        QVERIFY_EXCEPTION_THROWN(Device::first(kTarget, 0.05, 0.3), SerialError);
        QVERIFY(clock.elapsed() < 5000);
    }

    void firstTakesTheInstrumentThatAnswers()
    {
        EnvGuard guard("MIRETH_SERIAL_PORTS");
        qputenv("MIRETH_SERIAL_PORTS", QByteArray());
        // The peer answers nothing but the exact text "product id", so getting V-750 back also
        // proves how the names of the call are joined on the wire.
        rawpeer::TcpPeer peer(kInstruments[1], kInstrumentPort, [](rawpeer::Conversation &c) {
            if (c.receive() == "product id")
                c.send("V-750\n");
            c.receive(500, 500);
        });
        rawpeer::UdpResponder responder(kTarget, kDiscoveryPort, {kInstruments[1]});
        QVERIFY(peer.ok() && responder.ok());
        Device dev = Device::first(kTarget, 0.3, 5.0);
        QCOMPARE(dev["product"]["id"](), ReplyValue(QStringLiteral("V-750")));
    }

    void serialAddressTellsPortsFromNetwork_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("serial");
        QTest::newRow("COM3") << "COM3" << true;
        // Lower case and two digits: the COM prefix is matched without regard to case, and the
        // number may be longer than one digit.
        QTest::newRow("com12") << "com12" << true;
        QTest::newRow("device path") << "/dev/ttyUSB0" << true;
        QTest::newRow("pty") << "/dev/pts/4" << true;
        QTest::newRow("ip") << "192.168.1.20" << false;
        QTest::newRow("loopback") << "127.0.0.1" << false;
    }
    void serialAddressTellsPortsFromNetwork()
    {
        QFETCH(QString, address);
        QFETCH(bool, serial);
        QCOMPARE(isSerialAddress(address), serial);
    }
};

// Runs the tests under a QCoreApplication, so no display is needed. The moc output is included
// below because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestDiscovery)
#include "tst_discovery.moc"
