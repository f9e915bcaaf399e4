// SerialConnection over a real pseudo-terminal: exact bytes out, one burst
// per reply, bounded waits and typed failures.
#include "PtyPair.h"

#include "vantrel/Device.h"
#include "vantrel/SerialConnection.h"

#include <QtTest>

#include <atomic>
#include <mutex>
#include <thread>

using namespace vantrel;

namespace {

// Qt calls a message handler on whichever thread logs, so the list is guarded by this mutex.
std::mutex g_log_mutex;
QStringList g_warnings;

// Stands in for the previous handler while installed: warnings and critical messages are
// collected, and other messages are dropped without being printed.
void captureWarnings(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    if (type == QtWarningMsg || type == QtCriticalMsg) {
        std::lock_guard<std::mutex> lock(g_log_mutex);
        g_warnings << message;
    }
}

}  // namespace

// The test plays the instrument on the master side of a pseudo-terminal, while the code under test
// opens the slave path as its port. Each test makes its own pair, so unread bytes cannot leak into
// the next one.
class TestSerialConnection : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls this before each test function and each data row. The pair made here is a
    // temporary that is gone again before the test opens its own.
    void init()
    {
        if (!PtyPair().ok())
            QSKIP("No pseudo-terminals on this machine");
    }

    void writesExactBytesAndReadsOneReply()
    {
        PtyPair pty;
        Device dev(pty.slavePath(), 0);
        // Without a response to wait for, the call returns after the write, so the same thread can
        // read the master side next. The expected bytes carry no line ending.
        dev["smu1"]["set"]["range"](1, CallOptions::noResponse());
        QCOMPARE(pty.receive(), QByteArray("smu1 set range 1"));

        // This call blocks until its reply arrives, so the instrument's part has to run on a
        // second thread.
        std::thread peer([&] {
            QCOMPARE(pty.receive(), QByteArray("smu1 oneshot 0.5"));
            pty.send("[0.5,1e-3]\n");
        });
        const ReplyValue iv = dev["smu1"]["oneshot"](0.5);
        peer.join();
        // Two numbers in one bracket come back as a table with one row, not as a flat list.
        QCOMPARE(iv, ReplyValue(ReplyValue::Table{{0.5, 0.001}}));
    }

    void readWithoutWaitReturnsWhatIsThere_data()
    {
        QTest::addColumn<QByteArray>("waiting");
        QTest::newRow("nothing") << QByteArray();
        QTest::newRow("one reply") << QByteArray("[1e-6]\n");
    }
    void readWithoutWaitReturnsWhatIsThere()
    {
        QFETCH(QByteArray, waiting);
        PtyPair pty;
        SerialConnection link(pty.slavePath());
        if (!waiting.isEmpty()) {
            pty.send(waiting);
            QTest::qWait(50);   // let the bytes reach the port's input queue
        }
        QElapsedTimer clock;
        clock.start();
        // With nothing waiting, the result is an optional that holds an empty string, which
        // differs from an empty optional.
        QCOMPARE(link.read(false), std::optional<QString>(QString::fromUtf8(waiting)));
        QVERIFY(clock.elapsed() < 1000);
    }

    void twoBurstsAreTwoReplies()
    {
        PtyPair pty;
        SerialConnection link(pty.slavePath());
        std::atomic<bool> second_sent{false};
        std::thread peer([&] {
            // The first pause lets the read begin before any byte arrives. The 150 ms after it are
            // the silence that must end the first reply; a read that waited through them would
            // return both lines together.
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
            pty.send("first\n");
            std::this_thread::sleep_for(std::chrono::milliseconds(150));
            pty.send("second\n");
            second_sent = true;
        });
        QCOMPARE(link.read(true), std::optional<QString>(QStringLiteral("first\n")));
        // Waits until the second burst is written, so the next read tests how bursts are kept
        // apart and not how the peer thread is scheduled.
        QTRY_VERIFY_WITH_TIMEOUT(second_sent.load(), 5000);
        peer.join();
        QCOMPARE(link.read(true), std::optional<QString>(QStringLiteral("second\n")));
    }

    void firstByteWaitIsBounded()
    {
        PtyPair pty;
        SerialConnection link(pty.slavePath(), kSerialTimeout, kWriteTimeout, 0.3);
        QElapsedTimer clock;
        clock.start();
        QVERIFY_EXCEPTION_THROWN(link.read(true), SerialError);
        QVERIFY(clock.elapsed() >= 290);
        QVERIFY(clock.elapsed() < 3000);
    }

    // A stop request ends the wait for a reply that has not begun; a reply
    // already on the line is still read whole.
    void stopEndsTheWaitForAReply_data()
    {
        QTest::addColumn<QByteArray>("waiting");
        QTest::newRow("silent port") << QByteArray();
        QTest::newRow("reply on the line") << QByteArray("[1e-6]\n");
    }
    void stopEndsTheWaitForAReply()
    {
        QFETCH(QByteArray, waiting);
        PtyPair pty;
        Device dev(pty.slavePath(), 0);
        if (!waiting.isEmpty()) {
            pty.send(waiting);
            QTest::qWait(50);
        }
        QElapsedTimer clock;
        clock.start();
        // The check turns true 200 ms after the clock starts. In the silent row that falls in the
        // middle of the wait, so the call has to ask it repeatedly and not just once at the start.
        dev.setCancelCheck([&clock] { return clock.elapsed() >= 200; });
        if (waiting.isEmpty()) {
            QVERIFY_EXCEPTION_THROWN(dev["smu1"]["measurei"](), Cancelled);
            QVERIFY2(clock.elapsed() >= 190 && clock.elapsed() < 1500, qPrintable(QString::number(clock.elapsed())));
        } else {
            QTest::qSleep(250);   // the stop is requested before the read
            // The reply was on the line before the command went out, so this also relies on the
            // write leaving unread input in place.
            QCOMPARE(dev["smu1"]["measurei"](), ReplyValue(ReplyValue::List{1e-6}));
        }
    }

    void replyThatIsNotUtf8FailsAsDecodeError()
    {
        PtyPair pty;
        SerialConnection link(pty.slavePath());
        // The bytes 0xff and 0xfe never occur in valid UTF-8, so this reply cannot be decoded.
        pty.send(QByteArray("\xff\xfe\n", 3));
        QVERIFY_EXCEPTION_THROWN(link.read(true), DecodeError);
    }

    void writeThatCannotDrainTimesOut()
    {
        PtyPair pty;   // nobody reads the master: the line's buffers fill up
        SerialConnection link(pty.slavePath(), kSerialTimeout, 0.2);
        QElapsedTimer clock;
        clock.start();
        try {
            // One mebibyte (1 << 20 bytes) is far more than a terminal's buffers hold, so the
            // write must stall and run into its 0.2 s bound.
            link.write(QByteArray(1 << 20, 'x'));
            QFAIL("write did not time out");
        } catch (const SerialError &e) {
            // SerialError also covers ports that fail to open, so the message is checked to make
            // sure that this one is the timeout.
            QVERIFY2(QString::fromUtf8(e.what()).contains("timed out"), e.what());
        }
        QVERIFY(clock.elapsed() >= 190);
        QVERIFY(clock.elapsed() < 3000);
    }

    void missingPortFailsToOpen()
    {
        QVERIFY_EXCEPTION_THROWN(Device(QStringLiteral("/nonexistent/ttyMIRETH"), 0), SerialError);
        QVERIFY_EXCEPTION_THROWN(Device::USB(QStringLiteral("/nonexistent/ttyMIRETH")), SerialError);
        // COM with a number names the port "COM<number>" (absent here).
        try {
            Device::COM(3);
            QFAIL("COM3 opened");
        } catch (const SerialError &e) {
            QVERIFY2(QString::fromUtf8(e.what()).contains("COM3"), e.what());
        }
    }

    void closedPortFailsAsSerialError()
    {
        PtyPair pty;
        Device dev(pty.slavePath(), 0);
        dev.close();
        // A closed handle reports the error type of its own link: SerialError here, where a
        // network handle gives ConnectionError.
        QVERIFY_EXCEPTION_THROWN(dev["smu1"]["measurei"](), SerialError);
    }

    void backgroundCallOverSerialIsClean()
    {
        // The exchange runs on another thread than the one that opened the port.
        PtyPair pty;
        g_warnings.clear();
        const QtMessageHandler previous = qInstallMessageHandler(captureWarnings);
        std::atomic<bool> done{false};
        ReplyValue got;
        {
            // The device is destroyed inside this block while the handler is still installed, so
            // warnings raised during its teardown are caught as well.
            Device dev(pty.slavePath(), 0);
            std::thread peer([&] {
                if (pty.receive() == "smu2 measurei")
                    pty.send("[2e-9]\n");
            });
            // The value is stored before the atomic flag is set, so once the main thread sees done
            // it can read got without a lock.
            dev["smu2"]["measurei"](CallOptions::withCallback([&](const ReplyValue &v) {
                got = v;
                done = true;
            }));
            QTRY_VERIFY_WITH_TIMEOUT(done.load(), 10000);
            peer.join();
        }
        // Put back before the comparisons, because a failing one returns from the test and would
        // leave the capturing handler in place.
        qInstallMessageHandler(previous);
        QCOMPARE(got, ReplyValue(ReplyValue::List{2e-9}));
        std::lock_guard<std::mutex> lock(g_log_mutex);
        QVERIFY2(g_warnings.isEmpty(), qPrintable(g_warnings.join('\n')));
    }
};

QTEST_GUILESS_MAIN(TestSerialConnection)
#include "tst_serialconnection.moc"
