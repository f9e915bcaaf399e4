// SocketConnection against a raw loopback peer: exact bytes, replies ending
// on silence, bounded waits, peer close and refused connections.
#include "RawPeer.h"

#include "vantrel/Device.h"
#include "vantrel/SocketConnection.h"

#include <QtTest>

using namespace vantrel;
using rawpeer::Conversation;
using rawpeer::TcpPeer;

namespace {

const QString kPeer = QStringLiteral("127.0.0.11");
const QString kDeafPeer = QStringLiteral("127.0.0.13");   // its accept queue is full
constexpr int kSparePort = 18811;   // nothing listens here
constexpr int kDeafPort = 18812;
// Scheduling slack on a loaded two-core machine.
constexpr double kSlack = 1.5;

// The two kinds run into different limits of a read: Trickle lasts too long while staying small,
// Flood grows too big in a short time.
enum class Babble { Trickle, Flood };

// Answers the first command with bytes that never end: one every 10 ms (far
// inside the silence that ends a reply, even on a loaded machine), or
// as fast as the line takes them, until our side goes or 15 s pass.
void babble(Conversation &c, Babble kind)
{
    // Waits for the command first, so the bytes count as its reply and not as input left over from
    // before it.
    c.receive();
    QElapsedTimer clock;
    clock.start();
    // One byte every 10 ms makes about 200 bytes in 2 s, far below 64 KiB, so a trickle meets the
    // time limit. A flood reaches 64 KiB after 64 of these blocks, so it meets the size limit.
    const QByteArray block = kind == Babble::Trickle ? QByteArray("1") : QByteArray(1024, '7');
    while (clock.elapsed() < 15000 && c.trySend(block)) {
        if (kind == Babble::Trickle)
            c.pause(10);
    }
}

// Uses nanoseconds because elapsed() cuts to whole milliseconds, while the bounds are compared as
// fractions of a second.
double secondsSince(const QElapsedTimer &clock)
{
    return clock.nsecsElapsed() / 1e9;
}

}  // namespace

// Lets a test data column hold a Babble, which addColumn and QFETCH need. The macro has to stand
// at global scope, outside the unnamed namespace.
Q_DECLARE_METATYPE(Babble)

class TestSocketConnection : public QObject
{
    Q_OBJECT

private slots:
    void exchangeOverNetworkHandle()
    {
        QByteArray command;
        TcpPeer peer(kPeer, kInstrumentPort, [&](Conversation &c) {
            command = c.receive();
            c.send("[0.5,");
            c.pause(20);   // within the receive timeout: still one reply
            c.send("1e-3]\n");
            // Holds the connection open after the reply. Closing here could reach the client
            // before the silence that ends the reply, and its read would fail.
            c.receive(2000);
        });
        QVERIFY(peer.ok());
        Device dev = Device::Network(kPeer);
        const ReplyValue iv = dev["smu1"]["oneshot"](0.5);
        QCOMPARE(iv, ReplyValue(ReplyValue::Table{{0.5, 0.001}}));
        // The peer stores the command before it sends the reply, so the text is complete by the
        // time the call has returned.
        QCOMPARE(command, QByteArray("smu1 oneshot 0.5"));
    }

    void replyEndsAfterReceiveTimeoutOfSilence_data()
    {
        QTest::addColumn<bool>("wait");
        QTest::addColumn<QByteArray>("reply");
        QTest::newRow("awaited reply") << true << QByteArray("1.5\n");
        QTest::newRow("no wait, silent link") << false << QByteArray();
    }
    void replyEndsAfterReceiveTimeoutOfSilence()
    {
        QFETCH(bool, wait);
        QFETCH(QByteArray, reply);
        TcpPeer peer(kPeer, kInstrumentPort, [&](Conversation &c) {
            c.receive();
            if (!reply.isEmpty())
                c.send(reply);
            c.receive(2000);
        });
        QVERIFY(peer.ok());
        SocketConnection link(kPeer, kInstrumentPort);
        link.write(QByteArray("smu1 get error"));
        // The clock starts before the 50 ms sleep, so in the row without waiting that sleep counts
        // towards the 69 ms checked below and the read itself adds at least about 19 ms.
        QElapsedTimer clock;
        clock.start();
        if (!wait)
            QTest::qSleep(50);   // let the command land; nothing comes back
        const auto text = link.read(wait);
        const qint64 ms = clock.elapsed();
        // A silent link gives an optional holding an empty string, not an empty optional.
        QCOMPARE(text, std::optional<QString>(QString::fromUtf8(reply)));
        QVERIFY2(ms >= 69, qPrintable(QString::number(ms)));
        QVERIFY2(ms < 2000, qPrintable(QString::number(ms)));
    }

    void firstByteWaitIsBounded()
    {
        TcpPeer peer(kPeer, kInstrumentPort, [](Conversation &c) { c.receive(3000, 3000); });
        QVERIFY(peer.ok());
        // The fourth argument bounds the wait for the first byte. The peer stays connected and
        // silent for longer than these 0.3 s, so the timeout and not a close ends the read.
        SocketConnection link(kPeer, kInstrumentPort, kTcpTimeout, 0.3);
        link.write(QByteArray("smu1 measurei"));
        QElapsedTimer clock;
        clock.start();
        QVERIFY_EXCEPTION_THROWN(link.read(true), SocketError);
        QVERIFY(clock.elapsed() >= 290);
        QVERIFY(clock.elapsed() < 3000);
    }

    // An instrument that neither accepts nor refuses the connection: the
    // attempt gives up after its bound, as a socket failure.
    void connectionAttemptIsBounded_data()
    {
        QTest::addColumn<bool>("shipped");
        QTest::addColumn<double>("bound");
        QTest::newRow("a handle's own bound") << false << 0.3;
        QTest::newRow("the shipped bound") << true << kConnectTimeout;
    }
    void connectionAttemptIsBounded()
    {
        QFETCH(bool, shipped);
        QFETCH(double, bound);
        // Checked at compile time, since the second row really waits for the shipped bound and a
        // large value would slow the whole run.
        static_assert(kConnectTimeout > 0 && kConnectTimeout <= 5.0, "a few seconds, at most 5");
        // Device::Network is given no port, so for the shipped bound the listener must sit on
        // kInstrumentPort. The other row names its port and uses kDeafPort.
        rawpeer::FullListener deaf(kDeafPeer, shipped ? kInstrumentPort : kDeafPort);
        if (!deaf.ok())
            QSKIP("the accept queue of a loopback listener does not fill here");
        QElapsedTimer clock;
        clock.start();
        try {
            if (shipped)
                Device::Network(kDeafPeer);
            else
                SocketConnection(kDeafPeer, kDeafPort, kTcpTimeout, kReplyTimeout, bound);
            QFAIL("connected to a listener that accepts nothing");
        } catch (const SocketError &e) {
            // The message must name the bound that was in force; with 0.3 it ends in "no answer
            // within 0.3 s."
            QVERIFY2(QString::fromUtf8(e.what()).endsWith(QStringLiteral("no answer within %1 s.").arg(bound)), e.what());
        }
        const double took = secondsSince(clock);
        // For a bound of 0.3 this accepts 0.28 to 1.8 s: a little under for timer rounding, more
        // above for a busy machine.
        QVERIFY2(took >= bound - 0.02 && took <= bound + kSlack, qPrintable(QString::number(took)));
    }

    // A reply that never ends: an awaited one fails once it has gone on for
    // its bound or grown past its size, and the connection is closed (the
    // rest would be taken for the next reply); the read after a command
    // without reply drops what comes and lets the next command go out.
    void endlessReplyIsCutOff_data()
    {
        QTest::addColumn<Babble>("kind");
        QTest::addColumn<bool>("wait");
        QTest::addColumn<QString>("failure");   // empty: no failure
        QTest::addColumn<double>("least");
        QTest::addColumn<double>("most");
        // These texts spell out the peer's address, the port and the limits, so they have to
        // change together with kPeer and the constants behind them.
        const QString slow = QStringLiteral("The instrument at 127.0.0.11:8888 did not end its reply within 2 s.");
        const QString big = QStringLiteral("The instrument at 127.0.0.11:8888 sent a reply longer than 64 KiB.");
        QTest::newRow("trickle, awaited") << Babble::Trickle << true << slow << kReplyEndTimeout
                                          << kReplyEndTimeout + kSlack;
        // No slack is added to the upper limit here: the size limit must end the read before the
        // time limit could.
        QTest::newRow("flood, awaited") << Babble::Flood << true << big << 0.0 << kReplyEndTimeout;
        QTest::newRow("trickle, no reply awaited") << Babble::Trickle << false << QString() << kNoReplyReadTimeout
                                                   << kNoReplyReadTimeout + kSlack;
        // The lower limit is zero, so the read is free to stop before its time is up when the
        // bytes come this fast.
        QTest::newRow("flood, no reply awaited") << Babble::Flood << false << QString() << 0.0
                                                 << kNoReplyReadTimeout + kSlack;
    }
    void endlessReplyIsCutOff()
    {
        QFETCH(Babble, kind);
        QFETCH(bool, wait);
        QFETCH(QString, failure);
        QFETCH(double, least);
        QFETCH(double, most);
        TcpPeer peer(kPeer, kInstrumentPort, [kind](Conversation &c) { babble(c, kind); });
        QVERIFY(peer.ok());
        SocketConnection link(kPeer, kInstrumentPort);
        link.write(QByteArray("smu1 oneshot 0.5"));
        QElapsedTimer clock;
        clock.start();
        // An empty failure text marks the rows where no reply is awaited. Their read must return
        // an empty string although bytes did arrive, because what comes in is thrown away.
        if (failure.isEmpty()) {
            QCOMPARE(link.read(wait), std::optional<QString>(QString()));
            const double took = secondsSince(clock);
            QVERIFY2(took >= least - 0.02 && took <= most, qPrintable(QString::number(took)));
            // An exception from this write would fail the test, so it shows that the connection
            // survived the dropped bytes.
            link.write(QByteArray("smu1 set enabled False"));   // still open
            return;
        }
        try {
            link.read(wait);
            QFAIL("an endless reply was taken");
        } catch (const SocketError &e) {
            QCOMPARE(QString::fromUtf8(e.what()), failure);
        }
        const double took = secondsSince(clock);
        QVERIFY2(took >= least - 0.02 && took <= most, qPrintable(QString::number(took)));
        // After the failed read the link is closed, so the next command is refused instead of
        // being matched with the rest of the old reply.
        QVERIFY_EXCEPTION_THROWN(link.write(QByteArray("smu1 set enabled False")), ConnectionError);
    }

    // A stop request ends the wait for a reply that has not begun at once;
    // a reply under way is read to its end or its bound.
    void stopEndsTheWaitForAReply_data()
    {
        QTest::addColumn<bool>("silent");
        QTest::addColumn<QString>("kind");   // of the failure
        QTest::addColumn<double>("most");
        QTest::newRow("silent instrument") << true << "cancelled" << 0.3 + kSlack;
        // The stop comes at 0.3 s, when bytes are already arriving, so it must not cut the reply
        // short. The trickle then runs into the limit for ending a reply, and the failure is
        // "socket", not "cancelled".
        QTest::newRow("reply under way") << false << "socket" << kReplyEndTimeout + kSlack;
    }
    void stopEndsTheWaitForAReply()
    {
        QFETCH(bool, silent);
        QFETCH(QString, kind);
        QFETCH(double, most);
        TcpPeer peer(kPeer, kInstrumentPort, [silent](Conversation &c) {
            if (silent)
                c.receive(10000, 10000);
            else
                babble(c, Babble::Trickle);
        });
        QVERIFY(peer.ok());
        Device dev = Device::Network(kPeer);
        QElapsedTimer clock;
        clock.start();
        // Handed over after the handle was made: it reaches the transport.
        dev.setCancelCheck([&clock] { return clock.elapsed() >= 300; });
        // Catching the common base class and comparing kind() lets one handler serve both rows,
        // and a wrong kind of error shows up by name.
        try {
            dev["smu1"]["measurei"]();
            QFAIL("the exchange ended normally");
        } catch (const Error &e) {
            QCOMPARE(QString::fromLatin1(e.kind()), kind);
        }
        const double took = secondsSince(clock);
        // The check first turns true at 300 ms, so an exchange that ended before 0.29 s would have
        // failed for some other reason.
        QVERIFY2(took >= 0.29 && took <= most, qPrintable(QString::number(took)));
    }

    void peerCloseFailsAsConnectionError_data()
    {
        QTest::addColumn<QByteArray>("partial");
        QTest::newRow("before any reply") << QByteArray();
        QTest::newRow("in the middle of a reply") << QByteArray("[0.5,");
    }
    void peerCloseFailsAsConnectionError()
    {
        QFETCH(QByteArray, partial);
        TcpPeer peer(kPeer, kInstrumentPort, [&](Conversation &c) {
            c.receive();
            if (!partial.isEmpty())
                c.send(partial);
            c.close();
        });
        QVERIFY(peer.ok());
        SocketConnection link(kPeer, kInstrumentPort);
        link.write(QByteArray("smu1 oneshot 0.5"));
        QElapsedTimer clock;
        clock.start();
        // The partial row matters most: "[0.5," must not be handed over as a finished reply just
        // because the peer went away after it.
        QVERIFY_EXCEPTION_THROWN(link.read(true), ConnectionError);
        QVERIFY(clock.elapsed() < 2000);   // no endless receiving of nothing
    }

    void refusedConnectionIsConnectionError()
    {
        QVERIFY_EXCEPTION_THROWN(Device(kPeer, kSparePort), ConnectionError);
        // The device and the bare connection are both tried, so the error has to come through the
        // device with its type unchanged.
        QVERIFY_EXCEPTION_THROWN(SocketConnection(kPeer, kSparePort), ConnectionError);
    }

    void badAddressIsSocketError()
    {
        QVERIFY_EXCEPTION_THROWN(Device(QStringLiteral("not an address at all"), kInstrumentPort), SocketError);
    }

    void repliesAreDecodedWhole_data()
    {
        QTest::addColumn<QByteArray>("first");
        QTest::addColumn<QByteArray>("second");
        QTest::addColumn<bool>("valid");
        // The bytes 0xc2 0xb5 are one character, the micro sign, sent 20 ms apart; decoding block
        // by block would break it. The literal is split before the A because a hex escape takes in
        // all hex digits that follow, and A is one.
        QTest::newRow("character split across blocks") << QByteArray("2 \xc2") << QByteArray("\xb5" "A\n") << true;
        QTest::newRow("not UTF-8") << QByteArray("\xff\xfe") << QByteArray("\n") << false;
    }
    void repliesAreDecodedWhole()
    {
        QFETCH(QByteArray, first);
        QFETCH(QByteArray, second);
        QFETCH(bool, valid);
        TcpPeer peer(kPeer, kInstrumentPort, [&](Conversation &c) {
            c.receive();
            c.send(first);
            c.pause(20);
            c.send(second);
            c.receive(2000);
        });
        QVERIFY(peer.ok());
        SocketConnection link(kPeer, kInstrumentPort);
        link.write(QStringLiteral("x"));
        // The expected text is decoded from the joined blocks, so the split between them must
        // leave no trace in the result.
        if (valid)
            QCOMPARE(link.read(true), std::optional<QString>(QString::fromUtf8(first + second)));
        else
            QVERIFY_EXCEPTION_THROWN(link.read(true), DecodeError);
    }

    void writeAfterPeerClosedFailsWithoutKillingTheProcess()
    {
        TcpPeer peer(kPeer, kInstrumentPort, [](Conversation &c) { c.close(); });
        QVERIFY(peer.ok());
        SocketConnection link(kPeer, kInstrumentPort);
        // The peer closes as soon as it has accepted. Waiting for that, and then a little longer,
        // lets the close reach this side before the first write.
        QTRY_COMPARE_WITH_TIMEOUT(peer.accepted(), 1, 5000);
        QTest::qSleep(50);
        bool failed = false;
        // The first write after a close can still succeed, because TCP reports the broken
        // connection only once the other side has answered with a reset. So up to 50 writes are
        // tried, 10 ms apart.
        for (int i = 0; i < 50 && !failed; ++i) {
            try {
                link.write(QByteArray("smu1 set enabled False"));
                QTest::qSleep(10);
            } catch (const ConnectionError &) {
                failed = true;
            }
        }
        // Reaching this line is part of the test: on Unix a write to a broken connection raises
        // SIGPIPE, which by default ends the process.
        QVERIFY(failed);
    }

    void closedHandleFailsAsConnectionError()
    {
        TcpPeer peer(kPeer, kInstrumentPort, [](Conversation &c) { c.receive(2000, 2000); });
        QVERIFY(peer.ok());
        Device dev = Device::Network(kPeer);
        dev.close();
        // The peer is still connected, so the error has to come from the handle having been closed
        // on this side.
        QVERIFY_EXCEPTION_THROWN(dev["smu1"]["measurei"](), ConnectionError);
    }
};

QTEST_GUILESS_MAIN(TestSocketConnection)
#include "tst_socketconnection.moc"
