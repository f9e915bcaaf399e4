// vantrel-cli as a black box: its JSON lines, exit codes and messages against
// a raw loopback peer and a pseudo-terminal.
#include "PtyPair.h"
#include "RawPeer.h"

#include "TestPaths.h"
#include "vantrel/Constants.h"

#include <QtTest>

using rawpeer::Conversation;
using rawpeer::TcpPeer;

namespace {

const QString kPeer = QStringLiteral("127.0.0.20");
const QString kProbeTarget = QStringLiteral("127.0.0.21");
const QString kResponder = QStringLiteral("127.0.0.22");
const QString kNobody = QStringLiteral("127.0.0.23");

// A status of -1 marks a run that did not start, did not end in time or crashed. No test expects
// it, so such a run fails on the status comparison.
struct Result
{
    int status = -1;
    QString out;
    QString err;
};

// Blocks until the program ends, without running the caller's event loop. The timeout applies to
// the start and to the finish separately, so a call can take up to twice timeoutMs before it gives
// up.
Result runCli(const QStringList &args, int timeoutMs = 20000)
{
    QProcess p;
    p.start(QStringLiteral(MIRETH_BIN_DIR "/vantrel-cli"), args);
    Result r;
    if (!p.waitForStarted(timeoutMs) || !p.waitForFinished(timeoutMs)) {
        // The killed process is waited for, so that the QProcess is not destroyed while its child
        // still runs. The Result returned keeps its defaults, and partial output is dropped.
        p.kill();
        p.waitForFinished();
        return r;
    }
    // After a crash exitCode() has no meaning, so the status is -1 instead.
    r.status = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = QString::fromUtf8(p.readAllStandardOutput());
    r.err = QString::fromUtf8(p.readAllStandardError());
    return r;
}

}  // namespace

class TestVantrelCli : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // A skip in initTestCase skips all the tests of the class, so a build without the program
        // does not report failures.
        if (!QFileInfo::exists(QStringLiteral(MIRETH_BIN_DIR "/vantrel-cli")))
            QSKIP("vantrel-cli is not built");
    }

    // In each row, args follow "send ADDRESS", command is the exact bytes the peer must get, reply
    // is what it sends back, and line is the standard output without its final newline.
    void sendPrintsOneJsonLine_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QByteArray>("command");
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<QString>("line");
        // One bracketed row of two numbers becomes a table, hence the nested list. The numbers are
        // written anew, so 1e-3 comes out as 0.001.
        QTest::newRow("table") << QStringList{"smu1", "oneshot", "--num", "0.5"} << QByteArray("smu1 oneshot 0.5")
                               << QByteArray("[0.5,1e-3]\n") << R"({"kind": "table", "value": [[0.5, 0.001]]})";
        // A single number in brackets stays a list and does not collapse to a number. The exponent
        // is padded to two digits.
        QTest::newRow("list") << QStringList{"smu2", "measurei"} << QByteArray("smu2 measurei")
                              << QByteArray("[2.5e-6]\n") << R"({"kind": "list", "value": [2.5e-06]})";
        // The reply 1 is printed as 1.0: a number is a real, even when the instrument sends an
        // integer.
        QTest::newRow("number") << QStringList{"pixgateio", "get", "value", "pin", "--int", "15"}
                                << QByteArray("pixgateio get value pin 15") << QByteArray("1\n")
                                << R"({"kind": "number", "value": 1.0})";
        // Typed options keep their place among the plain words, and each value is rewritten in its
        // text form: true becomes True and 1e-5 becomes 1e-05.
        QTest::newRow("typed in order") << QStringList{"x", "--bool", "true", "--num", "1e-5", "y", "--int", "-2"}
                                        << QByteArray("x True 1e-05 y -2") << QByteArray("abc\n")
                                        << R"({"kind": "text", "value": "abc"})";
        QTest::newRow("texts") << QStringList{"a"} << QByteArray("a") << QByteArray("a\nb\n")
                               << R"({"kind": "texts", "value": ["a", "b"]})";
        // The explicit length of 5 keeps the NUL in the reply; without it the array would end at
        // "true". The expected line is a raw string, so the escape in it is six literal
        // characters.
        QTest::newRow("NUL escaped") << QStringList{"smu1", "get", "error"} << QByteArray("smu1 get error")
                                     << QByteArray("true\0", 5) << R"({"kind": "text", "value": "true\u0000"})";
        // Without a format the reply stays text, including its newline, which JSON shows as a
        // backslash and an n.
        QTest::newRow("format none") << QStringList{"smu1", "measurei", "--format-none"} << QByteArray("smu1 measurei")
                                     << QByteArray("[1]\n") << R"({"kind": "text", "value": "[1]\n"})";
        // The semicolon before the closing bracket adds no third element.
        QTest::newRow("format array") << QStringList{"q", "--format", "array"} << QByteArray("q")
                                      << QByteArray("[1;2;]\n") << R"({"kind": "list", "value": [1.0, 2.0]})";
    }
    void sendPrintsOneJsonLine()
    {
        QFETCH(QStringList, args);
        QFETCH(QByteArray, command);
        QFETCH(QByteArray, reply);
        QFETCH(QString, line);
        QByteArray received;
        TcpPeer peer(kPeer, vantrel::kInstrumentPort, [&](Conversation &c) {
            received = c.receive();
            c.send(reply);
            c.receive(3000);
        });
        // The peer must be listening before the program starts, or the connection would be
        // refused.
        QVERIFY(peer.ok());
        const Result r = runCli(QStringList{"send", kPeer} + args);
        QCOMPARE(r.status, 0);
        QCOMPARE(r.out, line + "\n");
        // The peer's script fills received, so it is compared only after the peer has finished.
        peer.finish();
        QCOMPARE(received, command);
    }

    void sendWithoutResponseOverPseudoTerminal()
    {
        PtyPair pty;
        if (!pty.ok())
            QSKIP("No pseudo-terminals on this machine");
        // The path of the pseudo-terminal stands where other tests pass an IP address, which makes
        // the program use a serial port. With --no-response it still prints its JSON line, holding
        // an empty text.
        const Result r = runCli({"send", pty.slavePath(), "smu1", "set", "range", "--int", "1", "--no-response",
                                 "--sleep", "0.05"});
        QCOMPARE(r.status, 0);
        QCOMPARE(r.out, QStringLiteral("{\"kind\": \"text\", \"value\": \"\"}\n"));
        // The command goes out with no line ending after it.
        QCOMPARE(pty.receive(), QByteArray("smu1 set range 1"));
    }

    void serialPrintsTheFields()
    {
        TcpPeer peer(kPeer, vantrel::kInstrumentPort, [&](Conversation &c) {
            // Another command gets no reply, so the expected output also proves that exactly
            // "serial" was sent. The last four hex digits of the reply, 04D2, are 1234 in decimal,
            // the board number printed below.
            if (c.receive() == "serial")
                c.send("008045C504D2\n");
            c.receive(3000);
        });
        QVERIFY(peer.ok());
        const Result r = runCli({"serial", kPeer});
        QCOMPARE(r.status, 0);
        QCOMPARE(r.out, QStringLiteral(
            "{\"board_number\": 1234, \"week\": 5, \"year\": 23, \"model\": 1, \"product\": 2}\n"));
    }

    // Here kind is the word that must follow "vantrel-cli: " in the error message. It is empty for
    // the two usage errors, where the wording is left open and only the exit code and some output
    // on standard error are required.
    void failuresHaveTheirOwnExitCodes_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("kind");
        QTest::newRow("refused") << QStringList{"send", kNobody, "x"} << QByteArray() << 4 << "connection";
        QTest::newRow("missing serial port") << QStringList{"send", "/nonexistent/ttyMIRETH", "x"} << QByteArray() << 3
                                             << "serial";
        // The reply arrives intact but is no number, so this is a conversion failure (7). The next
        // row fails a step earlier, with 6: the byte 0xff never occurs in UTF-8.
        QTest::newRow("conversion") << QStringList{"send", kPeer, "x", "--format", "number"} << QByteArray("abc\n") << 7
                                    << "conversion";
        QTest::newRow("decode") << QStringList{"send", kPeer, "x"} << QByteArray("\xff\n") << 6 << "decode";
        QTest::newRow("serial not hex") << QStringList{"serial", kPeer} << QByteArray("zz\n") << 7 << "conversion";
        QTest::newRow("usage") << QStringList{"send", kPeer, "x", "--num", "abc"} << QByteArray() << 2 << "";
        QTest::newRow("unknown command") << QStringList{"frobnicate"} << QByteArray() << 2 << "";
    }
    void failuresHaveTheirOwnExitCodes()
    {
        QFETCH(QStringList, args);
        QFETCH(QByteArray, reply);
        QFETCH(int, status);
        QFETCH(QString, kind);
        // The peer is started for each row, even for those whose command never reaches it.
        TcpPeer peer(kPeer, vantrel::kInstrumentPort, [&](Conversation &c) {
            c.receive();
            c.send(reply);
            c.receive(3000);
        });
        QVERIFY(peer.ok());
        const Result r = runCli(args);
        QCOMPARE(r.status, status);
        // A failed run leaves standard output empty, so a caller reading JSON lines from it gets
        // no partial result.
        QVERIFY(r.out.isEmpty());
        QCOMPARE(r.err.count('\n') >= 1, true);
        if (!kind.isEmpty())
            QVERIFY2(r.err.startsWith("vantrel-cli: " + kind + " error: "), qPrintable(r.err));
    }

    void discoverListsAnsweringAddresses()
    {
        rawpeer::UdpResponder responder(kProbeTarget, vantrel::kDiscoveryPort, {kResponder, kPeer});
        QVERIFY(responder.ok());
        const Result r = runCli({"discover", "--broadcast", kProbeTarget, "--timeout", "0.5"});
        QCOMPARE(r.status, 0);
        QCOMPARE(r.out, kResponder + "\n" + kPeer + "\n");
    }

    // Finding nothing is a normal result: exit code 0 and no output, not even an empty line.
    void discoverWithNothingThereIsEmpty()
    {
        const Result r = runCli({"discover", "--broadcast", kNobody});
        QCOMPARE(r.status, 0);
        QCOMPARE(r.out, QString());
    }

    void portsFollowsTheEnvironment()
    {
        PtyPair pty;
        if (!pty.ok())
            QSKIP("No pseudo-terminals on this machine");
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // The list holds one path that does not exist and one that does. Only the existing one may
        // be printed, so the variable gives candidates and not a fixed answer.
        env.insert("MIRETH_SERIAL_PORTS", "/nonexistent/ttyMIRETH" + QString(QDir::listSeparator()) + pty.slavePath());
        p.setProcessEnvironment(env);
        p.start(QStringLiteral(MIRETH_BIN_DIR "/vantrel-cli"), {"ports"});
        QVERIFY(p.waitForFinished(20000));
        QCOMPARE(p.exitCode(), 0);
        QCOMPARE(QString::fromUtf8(p.readAllStandardOutput()), pty.slavePath() + "\n");
    }

    void logLevelComesFromTheEnvironment_data()
    {
        QTest::addColumn<QString>("level");
        QTest::addColumn<bool>("debugShown");
        QTest::newRow("unset: warn") << QString() << false;
        QTest::newRow("debug, any case") << "DeBuG" << true;
        QTest::newRow("error") << "error" << false;
        QTest::newRow("unknown: warn") << "verbose" << false;
    }
    void logLevelComesFromTheEnvironment()
    {
        QFETCH(QString, level);
        QFETCH(bool, debugShown);
        TcpPeer peer(kPeer, vantrel::kInstrumentPort, [&](Conversation &c) {
            c.receive();
            c.send("1\n");
            c.receive(3000);
        });
        QVERIFY(peer.ok());
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Both variables could come from the caller's environment and change what is logged. LOG
        // is put back only for a row with a level, so the first row runs with it unset and not
        // empty.
        env.remove("LOG");
        env.remove("QT_LOGGING_RULES");
        if (!level.isEmpty())
            env.insert("LOG", level);
        p.setProcessEnvironment(env);
        p.start(QStringLiteral(MIRETH_BIN_DIR "/vantrel-cli"), {"send", kPeer, "x"});
        QVERIFY(p.waitForFinished(20000));
        QCOMPARE(p.exitCode(), 0);
        const QString err = QString::fromUtf8(p.readAllStandardError());
        // The connection message serves as the marker: it must appear at debug level and stay away
        // at the others.
        QCOMPARE(err.contains("Connected to " + kPeer), debugShown);
    }

    void helpForEachCommand_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("usage");
        QTest::newRow("main") << QStringList{"--help"} << "Usage: vantrel-cli COMMAND";
        QTest::newRow("send") << QStringList{"send", "--help"} << "Usage: vantrel-cli send ADDRESS";
        QTest::newRow("serial") << QStringList{"serial", "--help"} << "Usage: vantrel-cli serial ADDRESS";
        QTest::newRow("discover") << QStringList{"discover", "--help"} << "Usage: vantrel-cli discover";
        QTest::newRow("ports") << QStringList{"ports", "--help"} << "Usage: vantrel-cli ports";
    }
    void helpForEachCommand()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, usage);
        const Result r = runCli(args);
        QCOMPARE(r.status, 0);
        // Only the start of the help is compared, so the text after the usage line can change
        // freely. Help goes to standard output with exit code 0, unlike a usage error.
        QVERIFY2(r.out.startsWith(usage), qPrintable(r.out));
    }
};

QTEST_GUILESS_MAIN(TestVantrelCli)
#include "tst_vantrelcli.moc"
