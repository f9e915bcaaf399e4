// The simulator as the application meets it: every command and reply form
// over TCP and over the pseudo-terminal, back-to-back commands on the serial
// line, the USB probe, the discovery reply, state that outlives connections
// and transports, the command log, and many short connections in a row.

#include "RawPty.h"
#include "RawTcp.h"
#include "SmuSimulator.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkDatagram>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QUdpSocket>
#include <QtTest>

#include <algorithm>
#include <memory>

using namespace smusim;

namespace {

// Runs the simulator inside the test process and talks to it through real TCP, UDP and pty
// handles, then compares the replies with the simulator's own command log and state.
// startSimulator builds an instance for one test, and destroying it at the end of the scope frees
// the address and ports for the next. Peer hides the choice of transport from the command table.
// The clients often block the test thread without running its event loop, so the simulator has to
// answer on its own. Commands without a reply give no sign of completion, so their effect is
// polled for or checked after a short wait.
const QString kAddress = QStringLiteral("127.0.0.31");
// Matches 0, -0.0009 and 1e-05, but not .5, 1e+05 or nan. It is inserted into the reply patterns
// with arg().
const QString kNum = QStringLiteral("-?[0-9]+(\\.[0-9]+)?(e-?[0-9]+)?");

// Takes the options by value and overwrites the address, so a caller sets only what its test is
// about. On failure it prints the reason and returns null, which callers must check before using
// the result.
std::unique_ptr<SmuSimulator> startSimulator(SimOptions options = SimOptions())
{
    options.address = kAddress;
    auto sim = std::make_unique<SmuSimulator>(options);
    QString error;
    if (!sim->start(&error)) {
        qWarning("%s", qPrintable(error));
        return nullptr;
    }
    return sim;
}

// One peer of either transport, for tables that run over both.
class Peer
{
public:
    // Any name other than "serial" means TCP. A failed connection is not reported here, so a test
    // checks isOpen() before the first exchange.
    Peer(const QString& transport, SmuSimulator* sim) : serial_(transport == QLatin1String("serial"))
    {
        if (serial_)
            pty_ = std::make_unique<RawPty>(sim->ptyPath());
        else
            tcp_.connectTo(kAddress, sim->tcpPort());
    }
    bool isOpen() const { return serial_ ? pty_->isOpen() : tcp_.socket().state() == QAbstractSocket::ConnectedState; }
    // first_ms is handed on to the helper of the chosen transport. A command that stays silent
    // costs this wait, which is why silent() passes only 100.
    QByteArray exchange(const QByteArray& command, int first_ms = 5000)
    {
        return serial_ ? pty_->exchange(command, first_ms) : tcp_.exchange(command, first_ms);
    }
    // The application pauses 0.05 s after a command without reply; the test
    // only needs to know that nothing came back.
    bool silent(const QByteArray& command) { return exchange(command, 100).isEmpty(); }

private:
    // Set once in the constructor. Each access to pty_ depends on it, because pty_ stays null over
    // TCP.
    bool serial_;
    std::unique_ptr<RawPty> pty_;
    // Mutable so that the const isOpen() can call socket() on it as on a non-const object.
    mutable RawTcp tcp_;
};

} // namespace

class TestSimProtocol : public QObject
{
    Q_OBJECT

private slots:
    void commandForms_data()
    {
        QTest::addColumn<QString>("transport");
        QTest::addColumn<QList<QByteArray>>("setup");
        QTest::addColumn<QByteArray>("command");
        QTest::addColumn<QString>("reply"); // a whole-reply pattern; empty: no reply
        // The board is present in these rows, so the sequence also sets pin 0, which the
        // --no-board rows of the program test leave out.
        const QList<QByteArray> lit{"smu1 set enabled 1", "pixgateio set value pin 0 True", "smu1 set range 3"};
        const QList<QByteArray> reading{"pixgateio set direction ppins 0 1", "pixgateio set direction ppins 1 1"};
        for (const QString& transport : {QStringLiteral("tcp"), QStringLiteral("serial")}) {
            // The transport in the name keeps the rows of both passes apart. The lambda returns a
            // pointer because a plain auto return type would drop the reference that newRow()
            // gives.
            auto row = [&](const char* name) { return &QTest::newRow(qPrintable(transport + QLatin1String(": ") + QLatin1String(name))); };
            *row("serial") << transport << QList<QByteArray>{} << QByteArray("serial") << QStringLiteral("008045C504D2\n");
            *row("product id") << transport << QList<QByteArray>{} << QByteArray("product id") << QStringLiteral("V-750\n");
            *row("rbid") << transport << QList<QByteArray>{} << QByteArray("pixgateio get rbid") << QStringLiteral("\\[70\\]\n");
            *row("riser pin") << transport << reading << QByteArray("pixgateio get value pin 15") << QStringLiteral("1\n");
            *row("error clear") << transport << QList<QByteArray>{} << QByteArray("smu1 get error") << QStringLiteral("false\\x00");
            *row("error set") << transport << QList<QByteArray>{"smu1 set enabled 1", "pixgateio set value pin 0 True", "smu1 set range 5", "smu1 oneshot 0"}
                              << QByteArray("smu1 get error") << QStringLiteral("true\\x00");
            *row("oneshot") << transport << lit << QByteArray("smu1 oneshot 0.5")
                            << QStringLiteral("\\[%1,%1\\]\n").arg(kNum);
            *row("oneshot, shortest voltage form") << transport << lit << QByteArray("smu1 oneshot 0.30000000000000004")
                                                   << QStringLiteral("\\[0\\.(29|30)[0-9]*,-0\\.000[0-9]+\\]\n");
            *row("oneshot overflow") << transport << QList<QByteArray>{"smu1 set enabled 1", "pixgateio set value pin 0 True", "smu1 set range 5"}
                                     << QByteArray("smu1 oneshot 0") << QStringLiteral("\\[\\]\n");
            *row("measurei") << transport << QList<QByteArray>{"smu2 set enabled True", "smu2 set range 4"} << QByteArray("smu2 measurei")
                             << QStringLiteral("\\[%1\\]\n").arg(kNum);
            // Known commands that must give no answer; the command doubles as the row name. On the
            // wire they look just like the unknown one after the loop, and only the log's unknown
            // flag tells them apart.
            for (const char* silent : {"smu1 set range 1", "smu2 set osr 9", "smu1 set voltage 1e-05", "smu1 set enabled False",
                                       "pixgateio set direction ppins 0 0", "pixgateio set value pin 14 False"})
                *row(silent) << transport << QList<QByteArray>{} << QByteArray(silent) << QString();
            *row("unknown") << transport << QList<QByteArray>{} << QByteArray("smu1 self-destruct") << QString();
        }
    }
    void commandForms()
    {
        QFETCH(QString, transport);
        QFETCH(QList<QByteArray>, setup);
        QFETCH(QByteArray, command);
        QFETCH(QString, reply);
        // A new simulator for each row, so ranges, pins and error flags set by one row cannot
        // reach the next.
        auto sim = startSimulator();
        QVERIFY(sim);
        Peer peer(transport, sim.get());
        QVERIFY(peer.isOpen());
        // Uses exchange even though most of these commands are silent: the "error set" row
        // includes a oneshot, whose reply has to be read before the tested command is sent.
        for (const QByteArray& c : setup)
            peer.exchange(c, 20);
        if (reply.isEmpty()) {
            QVERIFY(peer.silent(command));
        } else {
            const QByteArray got = peer.exchange(command);
            const QRegularExpression pattern(QLatin1Char('^') + reply + QLatin1Char('$'));
            // The size is passed because a "get error" reply ends in a NUL byte that must stay in
            // the compared text. Percent encoding makes that byte visible in a failure message.
            QVERIFY2(pattern.match(QString::fromLatin1(got.constData(), got.size())).hasMatch(), got.toPercentEncoding().constData());
        }
        // Setup commands are logged too, so the tested one is the last entry. This also proves
        // that a silent command arrived, which silence alone would not.
        const LoggedCommand last = sim->commandLog().constLast();
        QCOMPARE(last.cmd, QString::fromLatin1(command));
        QCOMPARE(last.transport, transport);
        QCOMPARE(last.unknown, command == "smu1 self-destruct");
    }

    // With no separators, the end of a command must be found from its own form: 0.25 ends where
    // pixgateio begins, and the 1 after ppins 0 ends where smu1 begins.
    void backToBackCommandsOverSerial()
    {
        auto sim = startSimulator();
        QVERIFY(sim);
        RawPty pty(sim->ptyPath());
        QVERIFY(pty.isOpen());
        // One burst, no terminators: what a slow reader sees after the
        // application wrote a no-reply command and, 1 ms later, the next one.
        QCOMPARE(pty.exchange("smu2 set voltage 0.25pixgateio set direction ppins 0 1smu1 set osr 3product id"),
                 QByteArray("V-750\n"));
        // Only the last command of the burst replies, so its reply shows that the three before it
        // were taken off the line. The log must hold four separate entries in the order sent.
        QCOMPARE(sim->commandTexts(),
                 (QStringList{"smu2 set voltage 0.25", "pixgateio set direction ppins 0 1", "smu1 set osr 3", "product id"}));
        QCOMPARE(sim->channelState(2).voltage, 0.25);
        QCOMPARE(sim->channelState(1).osr, 3);
        // In "ppins 0 1" the first number selects the entry and the second is its new value.
        QCOMPARE(sim->boardState().direction[0], 1);
    }

    void commandSplitAcrossWritesIsJoined()
    {
        auto sim = startSimulator();
        QVERIFY(sim);
        RawPty pty(sim->ptyPath());
        pty.write("smu1 set vol");
        // A short gap makes two separate writes likely while staying inside the time for which the
        // simulator holds an incomplete command.
        QTest::qWait(5);
        pty.write("tage 0.75");
        // The command has no reply to wait for, so the log is polled until the joined text appears
        // as one entry.
        QTRY_COMPARE_WITH_TIMEOUT(sim->commandTexts(), QStringList{"smu1 set voltage 0.75"}, 5000);
        QCOMPARE(sim->channelState(1).voltage, 0.75);
        // A piece that never completes is taken as it is, as an unknown command.
        pty.write("smu1 set");
        // Nothing follows the fragment, so the count reaches 2 only once the simulator stops
        // waiting for the rest.
        QTRY_COMPARE_WITH_TIMEOUT(sim->commandCount(), 2, 5000);
        QVERIFY(sim->commandLog().constLast().unknown);
        QCOMPARE(sim->commandLog().constLast().cmd, QStringLiteral("smu1 set"));
    }

    // The USB probe reads only five bytes; the rest must not linger for the
    // next opener, as on a real port.
    void productIdProbeOverSerial_data()
    {
        QTest::addColumn<QString>("product_id");
        QTest::newRow("instrument") << QStringLiteral("V-750");
        // The longer name leaves more than a newline behind after a five-byte read.
        QTest::newRow("another device") << QStringLiteral("X-100 rev B");
    }
    void productIdProbeOverSerial()
    {
        QFETCH(QString, product_id);
        SimOptions o;
        o.product_id = product_id;
        auto sim = startSimulator(o);
        QVERIFY(sim);
        {
            RawPty probe(sim->ptyPath());
            QVERIFY(probe.write("product id"));
            QCOMPARE(probe.readAtMost(5, 5000), product_id.toUtf8().left(5));
            // V-750 and its newline are six bytes, so one is left; the eleven characters of the
            // other name leave seven. This shows that there really is something to drop before the
            // port is opened again.
            QCOMPARE(probe.waiting(), product_id.size() + 1 - 5); // the rest of the reply
        }
        // The simulator drops the rest once it sees the close; wait for that
        // rather than race it.
        RawPty next(sim->ptyPath());
        QTRY_COMPARE_WITH_TIMEOUT(next.waiting(), 0, 5000);
        // A leftover byte would stand in front of the serial number and fail this exact
        // comparison.
        QCOMPARE(next.exchange("serial"), QByteArray("008045C504D2\n"));
    }

    void discoveryReplyGoesToTheSender()
    {
        auto sim = startSimulator();
        QVERIFY(sim);
        QUdpSocket udp;
        // Port 0 lets the system pick a free port. The socket is bound before the probe is sent,
        // so the reply has a fixed place to go.
        QVERIFY(udp.bind(QHostAddress(QStringLiteral("127.0.0.1")), 0));
        const QHostAddress target(kAddress);
        QCOMPARE(udp.writeDatagram("qorv", target, 8889), qint64(4));
        QTRY_VERIFY_WITH_TIMEOUT(udp.hasPendingDatagrams(), 5000);
        const QNetworkDatagram reply = udp.receiveDatagram();
        // The reply must come from the very address and port that were probed, not from another
        // local address or a temporary port.
        QCOMPARE(reply.senderAddress(), target);
        QCOMPARE(reply.senderPort(), 8889);
        // Only the presence of a payload is required; its content is left open.
        QVERIFY(!reply.data().isEmpty());

        // Anything else is not a probe: logged, not answered.
        udp.writeDatagram("hello", target, 8889);
        // Waits until the second datagram is in the log before listening for an answer, so the
        // silence cannot come from a datagram that was still on its way.
        QTRY_COMPARE_WITH_TIMEOUT(sim->commandCount(), 2, 5000);
        QVERIFY(!udp.waitForReadyRead(200));
        const QVector<LoggedCommand> log = sim->commandLog();
        QCOMPARE(log.at(0).transport, QStringLiteral("udp"));
        QCOMPARE(log.at(0).cmd, QStringLiteral("qorv"));
        QVERIFY(!log.at(0).unknown);
        QVERIFY(log.at(1).unknown);

        // Two probes, two replies.
        udp.writeDatagram("qorv", target, 8889);
        udp.writeDatagram("qorv", target, 8889);
        int replies = 0;
        QElapsedTimer clock;
        clock.start();
        while (replies < 2 && clock.elapsed() < 5000) {
            // The queue is checked before waiting because both replies may arrive together, and
            // the second would then bring no new arrival to wait for.
            if (udp.hasPendingDatagrams() || udp.waitForReadyRead(100)) {
                udp.receiveDatagram();
                ++replies;
            }
        }
        QCOMPARE(replies, 2);
    }

    void statePersistsAcrossConnectionsAndTransports()
    {
        auto sim = startSimulator();
        QVERIFY(sim);
        {
            RawTcp tcp;
            // This connection is closed at the end of the block, before the pty opens, so the
            // settings have to live in the simulator and not in the connection.
            QVERIFY(tcp.connectTo(kAddress, 8888));
            QVERIFY(tcp.sendSilent("smu1 set range 5"));
            QVERIFY(tcp.sendSilent("smu1 set enabled 1"));
            QVERIFY(tcp.sendSilent("pixgateio set value pin 0 True"));
        }
        {
            RawPty pty(sim->ptyPath());
            QCOMPARE(pty.exchange("smu1 oneshot 0"), QByteArray("[]\n")); // 1 mA on the 20 uA range
        }
        RawTcp again;
        QVERIFY(again.connectTo(kAddress, 8888));
        // The length is given because the literal contains a NUL, which would otherwise end the
        // byte array after four characters. The flag was raised over serial and is read here over
        // TCP.
        QCOMPARE(again.exchange("smu1 get error"), QByteArray("true\0", 5));
        const ChannelState ch = sim->channelState(1);
        QCOMPARE(ch.range, 5);
        QVERIFY(ch.enabled);
        QVERIFY(ch.error);
        QVERIFY(sim->boardState().pins[0]);
        // Every handle is its own connection in the log.
        const QVector<LoggedCommand> log = sim->commandLog();
        // Three silent commands, one oneshot and one error query make five entries. Entries 0 to 2
        // belong to the first connection, 3 to the pty and 4 to the second connection.
        QCOMPARE(log.size(), 5);
        QCOMPARE(log.at(0).conn, log.at(2).conn);
        QVERIFY(log.at(3).conn != log.at(0).conn);
        QCOMPARE(log.at(3).transport, QStringLiteral("serial"));
        QVERIFY(log.at(4).conn != log.at(3).conn);
    }

    void serialSessionsAreToldApart()
    {
        auto sim = startSimulator();
        QVERIFY(sim);
        {
            RawPty a(sim->ptyPath());
            QCOMPARE(a.exchange("serial"), QByteArray("008045C504D2\n"));
            QCOMPARE(a.exchange("product id"), QByteArray("V-750\n"));
        }
        {
            // Opens right after the first handle closes, without a pause, so the simulator must
            // notice a close even when the next open follows at once.
            RawPty b(sim->ptyPath());
            QCOMPARE(b.exchange("serial"), QByteArray("008045C504D2\n"));
        }
        const QVector<LoggedCommand> log = sim->commandLog();
        QCOMPARE(log.size(), 3);
        QCOMPARE(log.at(0).conn, log.at(1).conn);
        // The device path is the same both times, so the connection number is what separates the
        // sessions in the log.
        QVERIFY(log.at(2).conn != log.at(1).conn);
    }

    void idleConnectionStaysOpen()
    {
        auto sim = startSimulator();
        QVERIFY(sim);
        RawTcp tcp;
        QVERIFY(tcp.connectTo(kAddress, 8888));
        QCOMPARE(tcp.exchange("product id"), QByteArray("V-750\n"));
        // Half a second of silence must not make the simulator hang up. The second exchange then
        // shows that the same socket still works.
        QVERIFY(!tcp.closedByPeer(500));
        QCOMPARE(tcp.exchange("product id"), QByteArray("V-750\n"));
    }

    // The application opens one connection per sweep step.
    void manyShortConnectionsAreFast()
    {
        auto sim = startSimulator();
        QVERIFY(sim);
        const int kConnections = 300;
        QVector<double> round_trips;
        QElapsedTimer total;
        total.start();
        for (int k = 0; k < kConnections; ++k) {
            // Started before the connect, so a slow accept counts as well as a slow reply.
            QElapsedTimer one;
            one.start();
            QTcpSocket socket;
            socket.connectToHost(kAddress, 8888);
            QVERIFY(socket.waitForConnected(5000));
            socket.write("smu1 oneshot 0.1");
            QByteArray reply;
            // Stops at the newline that ends a reply, so no quiet time after it is measured. A
            // wait that fails or times out also ends the loop, and the check below then fails.
            while (!reply.endsWith('\n') && socket.waitForReadyRead(5000))
                reply += socket.readAll();
            QVERIFY(reply.startsWith('[') && reply.endsWith("]\n"));
            round_trips << one.nsecsElapsed() / 1e6;
            // Drops the connection at once instead of waiting for an orderly close, before the
            // next one is opened.
            socket.abort();
        }
        const double seconds = total.elapsed() / 1000.0;
        std::sort(round_trips.begin(), round_trips.end());
        // Entry 150 of the 300 sorted times. A few slow rounds on a busy machine do not move it,
        // as they would move the mean.
        const double median = round_trips.at(round_trips.size() / 2);
        qInfo("%d connections in %.3f s, median connect + exchange %.3f ms", kConnections, seconds, median);
        QVERIFY2(median < 20.0, qPrintable(QString::number(median)));
        // One command per connection, so the count also shows that none was lost, split or logged
        // twice.
        QTRY_COMPARE_WITH_TIMEOUT(sim->commandCount(), kConnections, 5000);
    }

    // And over USB, where every step opens and closes the port.
    void manySerialSessionsAreFast()
    {
        auto sim = startSimulator();
        QVERIFY(sim);
        const int kSessions = 200;
        QVector<double> round_trips;
        for (int k = 0; k < kSessions; ++k) {
            RawPty pty(sim->ptyPath());
            QVERIFY(pty.isOpen());
            // Started after the port is open, so unlike the TCP test this measures the exchange
            // alone.
            QElapsedTimer one;
            one.start();
            QVERIFY(pty.write("smu1 oneshot 0.1"));
            QByteArray reply;
            // The reply may arrive in pieces. The clock bounds the whole loop to about 5 s even if
            // each read returns nothing.
            while (!reply.endsWith('\n') && one.elapsed() < 5000)
                reply += pty.read(5000, 0);
            QVERIFY(reply.startsWith('[') && reply.endsWith("]\n"));
            round_trips << one.nsecsElapsed() / 1e6;
        }
        std::sort(round_trips.begin(), round_trips.end());
        const double median = round_trips.at(round_trips.size() / 2);
        qInfo("%d serial sessions, median exchange %.3f ms", kSessions, median);
        QVERIFY2(median < 20.0, qPrintable(QString::number(median)));
        // Each session sent one command and got its whole reply, so the log must hold exactly one
        // entry per session.
        QCOMPARE(sim->commandCount(), kSessions);
    }

    void commandLogFileIsWrittenLive()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        SimOptions o;
        o.log_file = dir.filePath(QStringLiteral("log.jsonl"));
        auto sim = startSimulator(o);
        QVERIFY(sim);
        RawTcp tcp;
        QVERIFY(tcp.connectTo(kAddress, 8888));
        // Three kinds of log line follow: a command without reply, one whose reply contains a NUL,
        // and an unknown one with characters that JSON must escape.
        QVERIFY(tcp.sendSilent("smu1 set range 2"));
        tcp.exchange("smu1 get error");
        // An unknown command gets no answer, so the wait is cut to 100 ms. It only has to be long
        // enough for the line to reach the file.
        tcp.exchange("smu1 \"quoted\"\\", 100);

        // Read while the simulator still runs: every line is flushed.
        QFile file(o.log_file);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QList<QByteArray> lines = file.readAll().split('\n');
        // Splitting after the final newline yields an empty fourth piece. Its presence proves that
        // the last line was written whole.
        QCOMPARE(lines.size(), 4); // three lines and the empty rest
        QVERIFY(lines.last().isEmpty());
        const QVector<LoggedCommand> log = sim->commandLog();
        double previous = 0;
        for (int i = 0; i < 3; ++i) {
            QJsonParseError error;
            const QJsonObject o = QJsonDocument::fromJson(lines.at(i), &error).object();
            QCOMPARE(error.error, QJsonParseError::NoError);
            QCOMPARE(o.value(QStringLiteral("transport")).toString(), QStringLiteral("tcp"));
            QCOMPARE(o.value(QStringLiteral("cmd")).toString(), log.at(i).cmd);
            QCOMPARE(o.value(QStringLiteral("conn")).toInt(), log.at(i).conn);
            const double t = o.value(QStringLiteral("t")).toDouble();
            // Times may be equal but never go back from one line to the next.
            QVERIFY(t >= previous);
            // The file holds the time as decimal text, so it is allowed to differ from the value
            // in memory by less than 10 microseconds.
            QVERIFY(std::fabs(t - log.at(i).t) < 1e-5);
            previous = t;
        }
        // A silent command has no reply field at all, rather than an empty one.
        QVERIFY(!lines.at(0).contains("reply"));
        // Six bytes, the NUL included: it has to survive both the writing and the parsing of the
        // JSON text.
        QCOMPARE(QJsonDocument::fromJson(lines.at(1)).object().value(QStringLiteral("reply")).toString(),
                 QString::fromLatin1("false\0", 6));
        QCOMPARE(QJsonDocument::fromJson(lines.at(2)).object().value(QStringLiteral("cmd")).toString(),
                 QStringLiteral("smu1 \"quoted\"\\"));
        QCOMPARE(QJsonDocument::fromJson(lines.at(2)).object().value(QStringLiteral("unknown")).toBool(), true);

        // The log's clock is the monotonic clock of this machine.
        QElapsedTimer now;
        now.start();
        // previous now holds the time of the third line, in seconds, while the timer gives
        // milliseconds. Times counted from another starting point, such as the calendar, would
        // normally lie far outside the 60 s.
        QVERIFY(std::fabs(previous - now.msecsSinceReference() / 1000.0) < 60.0);
    }

    void startFailsWhenThePortIsTaken()
    {
        auto first = startSimulator();
        QVERIFY(first);
        SimOptions o;
        o.address = kAddress;
        // Built directly, because startSimulator would print the error and return null, leaving
        // nothing to check.
        SmuSimulator second(o);
        QString error;
        QVERIFY(!second.start(&error));
        // The message has to name the port, so that the user can tell what is in the way.
        QVERIFY2(error.contains(QStringLiteral("8888")), qPrintable(error));
        QVERIFY(!second.isRunning());
    }

    void ptyLinkFollowsAndIsRemoved()
    {
        QTemporaryDir dir;
        SimOptions o;
        o.pty_link = dir.filePath(QStringLiteral("ttySMU"));
        {
            auto sim = startSimulator(o);
            QVERIFY(sim);
            QCOMPARE(QFileInfo(o.pty_link).symLinkTarget(), sim->ptyPath());
            // Declared after sim, so it is destroyed first and the pty is closed before the
            // simulator goes away.
            RawPty pty(o.pty_link);
            QCOMPARE(pty.exchange("product id"), QByteArray("V-750\n"));
            QVERIFY(sim->readyLine().contains(QStringLiteral("link=") + o.pty_link));
        }
        // Both checks are needed: exists() follows the link and is false for one that points
        // nowhere, so isSymLink() has to rule out such a leftover.
        QVERIFY(!QFileInfo::exists(o.pty_link) && !QFileInfo(o.pty_link).isSymLink());

        // A regular file in the way is never replaced.
        QFile file(o.pty_link);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        // startSimulator set the address only in its own copy of the options, so this directly
        // built simulator needs it here.
        o.address = kAddress;
        SmuSimulator sim(o);
        QString error;
        QVERIFY(!sim.start(&error));
        // The failed start must leave the file where it was, still a regular file and not a link.
        QVERIFY(QFileInfo(o.pty_link).isFile());
    }

    void readyLineNamesEveryTransport()
    {
        auto sim = startSimulator();
        QVERIFY(sim);
        // The pattern ends right after the pty path, so without a link option the line must not
        // carry a link part.
        const QRegularExpression form(QStringLiteral("^ready tcp=127\\.0\\.0\\.31:8888 udp=127\\.0\\.0\\.31:8889 pty=/dev/pts/[0-9]+$"));
        QVERIFY2(form.match(sim->readyLine()).hasMatch(), qPrintable(sim->readyLine()));
        SimOptions o;
        o.pty = false;
        o.udp = false;
        // Port 0 asks the system for a free one. With UDP and the pty off, the second simulator
        // can then run beside the first on the same address.
        o.tcp_port = 0;
        o.address = kAddress;
        SmuSimulator other(o);
        QVERIFY(other.start());
        QVERIFY(other.tcpPort() != 0);
        // Disabled transports are left out of the line altogether, and the port shown is the one
        // really bound, not the 0 that was asked for.
        QCOMPARE(other.readyLine(), QStringLiteral("ready tcp=127.0.0.31:%1").arg(other.tcpPort()));
        QVERIFY(other.ptyPath().isEmpty());
    }
};

// Creates a core application without a GUI, so the tests run without a display; the polling checks
// rely on its event processing.
QTEST_GUILESS_MAIN(TestSimProtocol)
#include "tst_simprotocol.moc"
