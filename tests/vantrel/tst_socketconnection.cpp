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
constexpr int kSparePort = 18811;   // nothing listens here

}  // namespace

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
            c.receive(2000);
        });
        QVERIFY(peer.ok());
        Device dev = Device::Network(kPeer);
        const ReplyValue iv = dev["smu1"]["oneshot"](0.5);
        QCOMPARE(iv, ReplyValue(ReplyValue::Table{{0.5, 0.001}}));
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
        QElapsedTimer clock;
        clock.start();
        if (!wait)
            QTest::qSleep(50);   // let the command land; nothing comes back
        const auto text = link.read(wait);
        const qint64 ms = clock.elapsed();
        QCOMPARE(text, std::optional<QString>(QString::fromUtf8(reply)));
        QVERIFY2(ms >= 69, qPrintable(QString::number(ms)));
        QVERIFY2(ms < 2000, qPrintable(QString::number(ms)));
    }

    void firstByteWaitIsBounded()
    {
        TcpPeer peer(kPeer, kInstrumentPort, [](Conversation &c) { c.receive(3000, 3000); });
        QVERIFY(peer.ok());
        SocketConnection link(kPeer, kInstrumentPort, kTcpTimeout, 0.3);
        link.write(QByteArray("smu1 measurei"));
        QElapsedTimer clock;
        clock.start();
        QVERIFY_EXCEPTION_THROWN(link.read(true), SocketError);
        QVERIFY(clock.elapsed() >= 290);
        QVERIFY(clock.elapsed() < 3000);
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
        QVERIFY_EXCEPTION_THROWN(link.read(true), ConnectionError);
        QVERIFY(clock.elapsed() < 2000);   // no endless receiving of nothing
    }

    void refusedConnectionIsConnectionError()
    {
        QVERIFY_EXCEPTION_THROWN(Device(kPeer, kSparePort), ConnectionError);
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
        QTRY_COMPARE_WITH_TIMEOUT(peer.accepted(), 1, 5000);
        QTest::qSleep(50);
        bool failed = false;
        for (int i = 0; i < 50 && !failed; ++i) {
            try {
                link.write(QByteArray("smu1 set enabled False"));
                QTest::qSleep(10);
            } catch (const ConnectionError &) {
                failed = true;
            }
        }
        QVERIFY(failed);
    }

    void closedHandleFailsAsConnectionError()
    {
        TcpPeer peer(kPeer, kInstrumentPort, [](Conversation &c) { c.receive(2000, 2000); });
        QVERIFY(peer.ok());
        Device dev = Device::Network(kPeer);
        dev.close();
        QVERIFY_EXCEPTION_THROWN(dev["smu1"]["measurei"](), ConnectionError);
    }
};

QTEST_GUILESS_MAIN(TestSocketConnection)
#include "tst_socketconnection.moc"
