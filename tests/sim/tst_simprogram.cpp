// The smu-sim program as scripts and other test suites run it: --help, the
// ready line, the options reaching the instrument, refusals with a clear
// message, and a clean stop on SIGINT and SIGTERM that removes the pty link.

#include "RawPty.h"
#include "RawTcp.h"
#include "SmuSimulator.h"
#include "TestPaths.h"

#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>

namespace {

// Runs the built smu-sim binary as a child process and judges it from outside, by its output, exit
// code, TCP replies, pty and log file. Tests that need a running instrument call startProgram,
// which returns once the ready line is in, and only then connect. Tests that expect an early exit
// start the process directly and wait for it to finish. Rows come from the _data slot of the same
// name, which Qt Test calls first. The listening tests share one address and its ports, so each
// child must be gone before the next one starts.
const QString kAddress = QStringLiteral("127.0.0.34");
const QString kProgram = QStringLiteral(MIRETH_BIN_DIR "/smu-sim");

// Starts the program and waits for its ready line.
bool startProgram(QProcess& process, const QStringList& arguments, QString* ready)
{
    // The address is part of every start made here because the tests connect to kAddress and the
    // ready line pattern spells it out.
    process.start(kProgram, QStringList{QStringLiteral("--address"), kAddress} + arguments);
    if (!process.waitForStarted(10000))
        return false;
    QByteArray out;
    QElapsedTimer clock;
    clock.start();
    // Ends at the first newline, after 10 s, or as soon as the program exits, so a refused start
    // fails at once instead of using up the timeout.
    while (!out.contains('\n') && clock.elapsed() < 10000 && process.state() == QProcess::Running) {
        process.waitForReadyRead(100);
        // Read even when the wait timed out or the program ended, so text written just before an
        // exit still reaches the caller through *ready.
        out += process.readAllStandardOutput();
    }
    *ready = QString::fromUtf8(out).trimmed();
    // *ready is filled on this failure too, and callers print it as the failure message. It stays
    // untouched only if the process never started.
    return ready->startsWith(QLatin1String("ready "));
}

// Asks with SIGTERM first and kills only after 10 s without an exit.
void stopProgram(QProcess& process)
{
    // processId() is 0 when nothing runs, and kill() with pid 0 would signal the whole process
    // group, this test included.
    if (process.state() == QProcess::Running) {
        ::kill(pid_t(process.processId()), SIGTERM);
        if (!process.waitForFinished(10000))
            process.kill();
    }
    // Collects the process after a forced kill. If it has already finished, this returns at once.
    process.waitForFinished(10000);
}

} // namespace

class TestSimProgram : public QObject
{
    Q_OBJECT

private slots:
    void helpDescribesEveryOption()
    {
        QProcess process;
        process.start(kProgram, {QStringLiteral("--help")});
        QVERIFY(process.waitForFinished(10000));
        QCOMPARE(process.exitCode(), 0);
        const QString help = QString::fromUtf8(process.readAllStandardOutput());
        // The list is written out by hand, so a new option is checked only after it is added here.
        for (const char* option :
             {"--address", "--tcp-port", "--udp-port", "--no-tcp", "--no-udp", "--no-pty", "--pty-link", "--log", "--seed",
              "--dark", "--no-noise", "--sample-rate", "--bad-pixels", "--swap-channels", "--riser", "--no-holder", "--no-board",
              "--board-number", "--week", "--year", "--model", "--product", "--product-id", "--drop-after", "--hang-after",
              "--hang-ms", "--garbage-after", "--fault-count", "--delay-ms", "--allow-network", "--help"}) {
            // An option needs its own line: two spaces, the name, at most one value word in
            // capitals, then a description. Because a space must follow the name, the --product-id
            // line cannot pass for --product.
            const QRegularExpression line(QStringLiteral("\n  %1( [A-Z]+)? +\\S").arg(QRegularExpression::escape(QLatin1String(option))));
            QVERIFY2(line.match(help).hasMatch(), option);
        }
        QVERIFY(help.startsWith(QLatin1String("Usage: smu-sim")));
    }

    void optionsReachTheInstrument_data()
    {
        // Only the last command's reply is compared; the earlier commands prepare the state. An
        // empty pattern means that no byte may come back.
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QList<QByteArray>>("commands");
        QTest::addColumn<QString>("reply"); // pattern of the last command's reply
        // Whether the reading is lit or dark depends on the program's arguments, so the dark row
        // sends the same commands.
        const QList<QByteArray> lit{"smu1 set enabled 1", "smu1 set range 3", "smu1 oneshot 0"};
        // In the expected serial, board number 42 is the closing 002A in hex, and year 67 is the
        // seven bits 1000011 above the lowest six bits of 50C5.
        QTest::newRow("serial fields") << QStringList{"--year", "67", "--board-number", "42"} << QList<QByteArray>{"serial"}
                                       << QStringLiteral("008050C5002A\n");
        QTest::newRow("product id") << QStringList{"--product-id", "X-100"} << QList<QByteArray>{"product id"}
                                    << QStringLiteral("X-100\n");
        QTest::newRow("riser") << QStringList{"--riser", "65"} << QList<QByteArray>{"pixgateio get rbid"} << QStringLiteral("\\[65\\]\n");
        // A missing board still answers, with 0 in the brackets, rather than staying silent.
        QTest::newRow("no board") << QStringList{"--no-board"} << QList<QByteArray>{"pixgateio get rbid"} << QStringLiteral("\\[0\\]\n");
        QTest::newRow("no holder") << QStringList{"--no-holder"}
                                   << QList<QByteArray>{"pixgateio set direction ppins 1 1", "pixgateio get value pin 15"}
                                   << QStringLiteral("0\n");
        QTest::newRow("holder") << QStringList{}
                                << QList<QByteArray>{"pixgateio set direction ppins 1 1", "pixgateio get value pin 15"}
                                << QStringLiteral("1\n");
        // Without noise the dark reading is exactly zero, so the pattern needs no tolerance. With
        // --no-board these rows send no pin command before the reading.
        QTest::newRow("dark, exact") << QStringList{"--dark", "--no-noise", "--no-board"} << lit << QStringLiteral("\\[0,0\\]\n");
        QTest::newRow("lit") << QStringList{"--no-noise", "--no-board"} << lit << QStringLiteral("\\[0,-0\\.0009[0-9]+\\]\n");
        // A bare pixel number acts as a short: 0.1 in gives 0.05 out, some fifty times the lit
        // reading, and this row uses range 1 instead of 3.
        QTest::newRow("shorted pixel")
            << QStringList{"--no-noise", "--no-board", "--bad-pixels", "1"}
            << QList<QByteArray>{"smu1 set enabled 1", "smu1 set range 1", "smu1 oneshot 0.1"} << QStringLiteral("\\[0\\.1,0\\.05\\]\n");
        // Each entry can name its own kind of defect. Channel 1 reads zero here, so the short
        // given for 2 does not leak into it.
        QTest::newRow("open pixel") << QStringList{"--no-noise", "--no-board", "--bad-pixels", "2:short,1:open"} << lit
                                    << QStringLiteral("\\[0,0\\]\n");
        // smu2 must now give the reading that smu1 gives in the lit row.
        QTest::newRow("swapped channels")
            << QStringList{"--no-noise", "--no-board", "--swap-channels"}
            << QList<QByteArray>{"smu2 set enabled 1", "smu2 set range 3", "smu2 oneshot 0"} << QStringLiteral("\\[0,-0\\.0009[0-9]+\\]\n");
        QTest::newRow("hang") << QStringList{"--hang-after", "0"} << QList<QByteArray>{"serial"} << QString();
        QTest::newRow("garbage") << QStringList{"--garbage-after", "0"} << QList<QByteArray>{"serial"} << QStringLiteral("\\[0\\.5,abc\\]\n");
        QTest::newRow("drop") << QStringList{"--drop-after", "1"} << QList<QByteArray>{"serial", "serial"} << QString();
        // The 50 ms delay is well below the 300 ms that the test waits, so the reply is late but
        // complete.
        QTest::newRow("late") << QStringList{"--delay-ms", "50", "--sample-rate", "100000"} << QList<QByteArray>{"serial"}
                              << QStringLiteral("008045C504D2\n");
    }
    void optionsReachTheInstrument()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QList<QByteArray>, commands);
        QFETCH(QString, reply);
        QProcess process;
        QString ready;
        QVERIFY2(startProgram(process, arguments + QStringList{"--no-pty"}, &ready), qPrintable(ready));
        RawTcp tcp;
        QVERIFY(tcp.connectTo(kAddress, 8888));
        QByteArray last;
        for (const QByteArray& c : commands)
            last = tcp.exchange(c, 300);
        // Stopped before the comparison, because a failing check returns from the function and
        // would skip the clean stop.
        stopProgram(process);
        // Silence is compared directly: as a pattern, ^$ would also accept a lone newline.
        if (reply.isEmpty())
            QCOMPARE(last, QByteArray());
        else
            QVERIFY2(QRegularExpression(QLatin1Char('^') + reply + QLatin1Char('$')).match(QString::fromLatin1(last)).hasMatch(),
                     last.constData());
    }

    void readyLogAndCleanStop_data()
    {
        QTest::addColumn<int>("signal_number");
        QTest::newRow("SIGTERM") << int(SIGTERM);
        QTest::newRow("SIGINT") << int(SIGINT);
    }
    void readyLogAndCleanStop()
    {
        QFETCH(int, signal_number);
        QTemporaryDir dir;
        const QString link = dir.filePath(QStringLiteral("ttySMU"));
        const QString log = dir.filePath(QStringLiteral("commands.jsonl"));
        QProcess process;
        QString ready;
        QVERIFY2(startProgram(process, {"--pty-link", link, "--log", log}, &ready), qPrintable(ready));
        // Group 1 is the pty device and group 2 the link; the checks below tie the two together.
        const QRegularExpressionMatch m =
            QRegularExpression(QStringLiteral("^ready tcp=127\\.0\\.0\\.34:8888 udp=127\\.0\\.0\\.34:8889 pty=(/dev/pts/[0-9]+) link=(.+)$"))
                .match(ready);
        QVERIFY2(m.hasMatch(), qPrintable(ready));
        QCOMPARE(m.captured(2), link);
        QCOMPARE(QFileInfo(link).symLinkTarget(), m.captured(1));

        {
            // Talks through the link rather than the device path, and the block closes the pty
            // before the signal is sent.
            RawPty pty(link);
            QCOMPARE(pty.exchange("product id"), QByteArray("V-750\n"));
        }
        QFile file(log);
        QTRY_VERIFY_WITH_TIMEOUT(file.size() > 0, 5000); // written while it runs
        QVERIFY(file.open(QIODevice::ReadOnly));
        // Compares raw text, so the order and spacing of the log fields count as well. The reply's
        // newline appears as an escaped \n.
        QVERIFY(file.readAll().contains("\"transport\": \"serial\", \"conn\": 1, \"cmd\": \"product id\", \"reply\": \"V-750\\n\"}\n"));

        ::kill(pid_t(process.processId()), signal_number);
        QVERIFY(process.waitForFinished(10000));
        // A program that died from the signal itself would report CrashExit, so this shows that
        // the signal was handled.
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(process.exitCode(), 0);
        // isSymLink() also sees a link whose target is gone; exists() follows the link and would
        // miss it.
        QVERIFY(!QFileInfo(link).isSymLink());
    }

    void refusals_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("exit_code");
        QTest::addColumn<QString>("message");
        // Exit code 2 stands for a refused command line, unlike the 1 for a busy port below. The
        // message must name the offending option or value, or the option that lifts the refusal.
        QTest::newRow("unknown option") << QStringList{"--bogus"} << 2 << QStringLiteral("--bogus");
        QTest::newRow("missing value") << QStringList{"--riser"} << 2 << QStringLiteral("--riser");
        QTest::newRow("bad number") << QStringList{"--riser", "seventy"} << 2 << QStringLiteral("seventy");
        QTest::newRow("pixel 13") << QStringList{"--bad-pixels", "13"} << 2 << QStringLiteral("--bad-pixels");
        QTest::newRow("week 64") << QStringList{"--week", "64"} << 2 << QStringLiteral("--week");
        QTest::newRow("not loopback") << QStringList{"--address", "192.0.2.1"} << 2 << QStringLiteral("--allow-network");
        QTest::newRow("stray argument") << QStringList{"8888"} << 2 << QStringLiteral("8888");
    }
    void refusals()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, exit_code);
        QFETCH(QString, message);
        QProcess process;
        // Started without startProgram, so that the row's arguments are the whole command line.
        process.start(kProgram, arguments);
        QVERIFY(process.waitForFinished(10000));
        QCOMPARE(process.exitCode(), exit_code);
        // Standard output stays empty, so a script waiting there for the ready line cannot take an
        // error for it.
        QVERIFY(process.readAllStandardOutput().isEmpty());
        const QString error = QString::fromUtf8(process.readAllStandardError());
        QVERIFY2(error.startsWith(QLatin1String("smu-sim: ")) && error.contains(message), qPrintable(error));
    }

    void busyPortFails()
    {
        smusim::SimOptions o;
        o.address = kAddress;
        o.pty = false;
        smusim::SmuSimulator first(o);
        // The simulator in this process must own the port before the child tries it, and it keeps
        // the port until the function returns.
        QVERIFY(first.start());
        QProcess process;
        process.start(kProgram, {QStringLiteral("--address"), kAddress});
        QVERIFY(process.waitForFinished(10000));
        QCOMPARE(process.exitCode(), 1);
        const QString error = QString::fromUtf8(process.readAllStandardError());
        QVERIFY2(error.contains(QStringLiteral("127.0.0.34:8888")), qPrintable(error));
    }
};

QTEST_GUILESS_MAIN(TestSimProgram)
#include "tst_simprogram.moc"
