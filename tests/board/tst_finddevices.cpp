// Instrument search and riser lookup against the simulator over loopback
// sockets and pseudo-terminals, plus ports that misbehave.
#include "TestPaths.h"
#include "util/FindDevices.h"
#include "util/InstrumentLock.h"

#include <QtTest>

#include <fcntl.h>
#include <memory>
#include <sys/inotify.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

using FindDevices::FindOptions;
using FindDevices::FindResult;

namespace {

// Starts simulator processes and hand-made terminals, points the search at them through two
// environment variables or FindOptions, and compares what FindDevices reports. A Sim blocks in its
// constructor until the simulator says it is ready, so a test checks ready() before it searches;
// afterwards commands() reads back from the simulator's log what was sent over one transport.
// TestPty supplies ports that stay silent or take no more bytes, and OpenWatch tells whether a
// port was opened. The environment belongs to the whole process, so init() puts it back to a state
// that finds nothing before a test sets its own ports.
const QString kSimBinary = QStringLiteral(MIRETH_BIN_DIR "/smu-sim");
const QString kNobody = QStringLiteral("127.0.0.69");   // nothing listens here

// One simulated instrument, started for a test and stopped at its end.
class Sim
{
public:
    // Returns once the simulator has printed a line beginning with "ready", or with ready_ still
    // false if it could not be started, exited early or stayed quiet for about 15 s. The address
    // is part of the log's name, so simulators that run together need different ones.
    Sim(const QString &address, const QString &ptyLink, const QStringList &extra)
        : log_(QDir::temp().filePath(QStringLiteral("sim-%1.log").arg(address)))
    {
        // Data rows reuse an address one after the other; commands logged for the previous row
        // must not be taken for this one's.
        QFile::remove(log_);
        QStringList args{"--address", address, "--log", log_};
        if (ptyLink.isEmpty())
            args << "--no-pty";
        else
            args << "--pty-link" << ptyLink;
        process_.setProcessChannelMode(QProcess::SeparateChannels);
        process_.start(kSimBinary, args + extra);
        if (!process_.waitForStarted(10000))
            return;
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < 15000 && !ready_) {
            // A line may already be buffered from the last read, and waitForReadyRead() reacts to
            // new data alone, so the buffer is checked first.
            if (!process_.canReadLine() && !process_.waitForReadyRead(500)) {
                // Half a second without output is no failure while the process runs; once it has
                // ended, no ready line can come any more.
                if (process_.state() != QProcess::Running)
                    return;
                continue;
            }
            ready_ = process_.readLine().startsWith("ready");
        }
    }
    ~Sim()
    {
        // The simulator is asked to end and killed if it has not done so after 5 s, so that its
        // address and link are free for the next row.
        process_.terminate();
        if (!process_.waitForFinished(5000)) {
            process_.kill();
            process_.waitForFinished(5000);
        }
    }
    bool ready() const { return ready_; }
    // Commands the instrument received over `transport` ("serial", "tcp", "udp").
    QStringList commands(const QString &transport) const
    {
        QFile file(log_);
        QStringList list;
        if (!file.open(QIODevice::ReadOnly))
            return list;
        // The log holds one JSON object per line. The empty piece behind the last newline parses
        // to an empty object, whose transport matches none of the names asked for.
        for (const QByteArray &line : file.readAll().split('\n')) {
            const QJsonObject o = QJsonDocument::fromJson(line).object();
            if (o.value("transport").toString() == transport)
                list << o.value("cmd").toString();
        }
        return list;
    }

private:
    QString log_;
    QProcess process_;
    bool ready_ = false;
};

// A pseudo-terminal the test holds: silent, and optionally with its output
// buffer full so that nothing more can be written to it.
class TestPty
{
public:
    // Each early return leaves ok_ false, and the destructor closes whichever descriptors were
    // opened by then. O_NOCTTY keeps the terminal from becoming the controlling terminal of the
    // test process.
    explicit TestPty(bool stuffed)
    {
        master_ = ::posix_openpt(O_RDWR | O_NOCTTY);
        if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0)
            return;
        path_ = QString::fromLocal8Bit(::ptsname(master_));
        // Non-blocking, because the filling loop below relies on write() failing when the buffer
        // is full; a blocking descriptor would hang there.
        slave_ = ::open(::ptsname(master_), O_RDWR | O_NOCTTY | O_NONBLOCK);
        termios t;
        if (slave_ < 0 || ::tcgetattr(slave_, &t) != 0)
            return;
        ::cfmakeraw(&t);
        ::tcsetattr(slave_, TCSANOW, &t);
        if (stuffed) {
            // The line moves bytes on to the master side in the background:
            // keep filling until a whole round finds no room at all.
            const QByteArray block(1024, 'x');
            // At most 200 rounds with 20 ms between them, so filling gives up after about 4 s of
            // pauses. `written` counts successful writes, not bytes.
            for (int round = 0; round < 200; ++round) {
                int written = 0;
                while (::write(slave_, block.constData(), block.size()) > 0)
                    ++written;
                // The first round cannot end the loop: only after a pause does a round without a
                // single write show that the background transfer has no room left either.
                if (written == 0 && round > 0)
                    break;
                QThread::msleep(20);
            }
        }
        ok_ = true;
    }
    ~TestPty()
    {
        if (slave_ >= 0)
            ::close(slave_);
        if (master_ >= 0)
            ::close(master_);
    }
    bool ok() const { return ok_; }
    QString path() const { return path_; }

private:
    int master_ = -1;
    int slave_ = -1;
    QString path_;
    bool ok_ = false;
};

// Counts the opens of a file from the moment it is made.
class OpenWatch
{
public:
    // Opens made before this point are not counted, so a test creates its TestPty first and the
    // watch after it. If the watch cannot be set, the descriptor is closed and ok() turns false.
    explicit OpenWatch(const QString &path)
    {
        fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (fd_ >= 0 && ::inotify_add_watch(fd_, QFile::encodeName(path).constData(), IN_OPEN) < 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    ~OpenWatch()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    bool ok() const { return fd_ >= 0; }
    // Reading removes the events from the queue, so the count is kept in opens_ and a later call
    // adds to it. The descriptor is non-blocking: an empty queue ends the loop instead of waiting.
    // The system may merge identical unread events, so the number is a lower bound, good for
    // telling none from some.
    int opens()
    {
        alignas(inotify_event) char buffer[4096];
        ssize_t n;
        while ((n = ::read(fd_, buffer, sizeof buffer)) > 0) {
            // Events have different lengths: the fixed header is followed by `len` bytes of name,
            // and the next event begins behind them.
            for (char *p = buffer; p < buffer + n; p += sizeof(inotify_event) + reinterpret_cast<inotify_event *>(p)->len)
                ++opens_;
        }
        return opens_;
    }

private:
    int fd_ = -1;
    int opens_ = 0;
};

// An empty list sets the variable to an empty text instead of removing it.
void setSerialPorts(const QStringList &ports)
{
    qputenv("MIRETH_SERIAL_PORTS", ports.join(QDir::listSeparator()).toUtf8());
}

QString link(const QString &name)
{
    return QDir::temp().filePath(name);
}

FindOptions probeTo(const QString &address)
{
    FindOptions options;
    // This goes before MIRETH_BROADCAST_ADDRESS: init() points the variable at an address where
    // nobody listens, and tests using probeTo() still find their simulator.
    options.broadcast_address = address;
    return options;
}

}  // namespace

class TestFindDevices : public QObject
{
    Q_OBJECT

private slots:
    // A skip in here skips the whole test class, not just one function.
    void initTestCase()
    {
        if (!QFileInfo::exists(kSimBinary))
            QSKIP("smu-sim is not built");
        if (!TestPty(false).ok())
            QSKIP("No pseudo-terminals on this machine");
    }

    // Runs before every test function and every data row, so ports set by an earlier one do not
    // leak into the next.
    void init()
    {
        setSerialPorts({});
        qputenv("MIRETH_BROADCAST_ADDRESS", kNobody.toLatin1());
    }

    void nothingConnectedGivesEmptyResults()
    {
        QElapsedTimer clock;
        clock.start();
        const FindResult found = FindDevices::findDevices();
        const qint64 ms = clock.elapsed();
        QVERIFY(found.devices.isEmpty());
        QVERIFY(found.errors.isEmpty());
        // The lower limit catches a search that returns without waiting for answers to its probe,
        // the upper one a search that hangs.
        QVERIFY2(ms >= 95 && ms < 2000, qPrintable(QString::number(ms)));
    }

    void usbInstrumentsFirstThenNetwork()
    {
        // With TCP and UDP off this simulator can be reached through its link alone; its address
        // merely names the log. The board numbers differ so that the labels V11 and V22 show which
        // instrument was found where.
        Sim usb(QStringLiteral("127.0.0.60"), link("usb-a"), {"--no-tcp", "--no-udp", "--board-number", "11"});
        Sim net(QStringLiteral("127.0.0.61"), QString(), {"--board-number", "22"});
        QVERIFY(usb.ready() && net.ready());
        setSerialPorts({link("usb-a")});
        qputenv("MIRETH_BROADCAST_ADDRESS", "127.0.0.61");   // the default target
        const FindResult found = FindDevices::findDevices();
        QCOMPARE(found.addresses(), (QStringList{link("usb-a"), "127.0.0.61"}));
        QCOMPARE(found.label(link("usb-a")), QStringLiteral("V11"));
        QCOMPARE(found.label("127.0.0.61"), QStringLiteral("V22"));
        QVERIFY(found.errors.isEmpty());
        // The probe on the bare port, then two serial number reads on a handle.
        QCOMPARE(usb.commands("serial"), (QStringList{"product id", "serial", "serial"}));
        QCOMPARE(net.commands("udp"), QStringList{"qorv"});
        // Over the network the product id is asked last, after the two serial number reads, while
        // on the serial port it comes first as the probe.
        QCOMPARE(net.commands("tcp"), (QStringList{"serial", "serial", "product id"}));
    }

    void sameInstrumentUnderBothAddresses()
    {
        // One simulator serves both transports here. The search does not merge the two finds: the
        // same V1234 is listed once per address, USB first.
        Sim sim(QStringLiteral("127.0.0.62"), link("usb-b"), {});
        QVERIFY(sim.ready());
        setSerialPorts({link("usb-b")});
        const FindResult found = FindDevices::findDevices(probeTo("127.0.0.62"));
        QCOMPARE(found.addresses(), (QStringList{link("usb-b"), "127.0.0.62"}));
        QCOMPARE(found.label(link("usb-b")), QStringLiteral("V1234"));
        QCOMPARE(found.label("127.0.0.62"), QStringLiteral("V1234"));
    }

    void instrumentsLeftOut_data()
    {
        QTest::addColumn<QStringList>("simArgs");
        QTest::newRow("year 67") << QStringList{"--year", "67"};
        QTest::newRow("wrong product id") << QStringList{"--product-id", "V-751"};
    }
    void instrumentsLeftOut()
    {
        QFETCH(QStringList, simArgs);
        Sim sim(QStringLiteral("127.0.0.63"), link("usb-c"), simArgs);
        QVERIFY(sim.ready());
        setSerialPorts({link("usb-c")});
        const FindResult found = FindDevices::findDevices(probeTo("127.0.0.63"));
        // The simulator runs and can be reached both ways, but an instrument that does not qualify
        // is passed over without being told as an error.
        QVERIFY2(found.devices.isEmpty(), qPrintable(found.addresses().join(", ")));
        QVERIFY(found.errors.isEmpty());
    }

    void portWhoseWriteTimesOutIsAnErrorAndTheSearchGoesOn()
    {
        TestPty stuffed(true);
        TestPty silent(false);
        QVERIFY(stuffed.ok() && silent.ok());
        Sim sim(QStringLiteral("127.0.0.64"), link("usb-d"), {"--no-tcp", "--no-udp"});
        QVERIFY(sim.ready());
        // The working port stands behind the two bad ones, so it is found only if the search
        // carries on after the timeout. The silent port and the missing one are passed over; the
        // port that refuses the write is the one error.
        setSerialPorts({stuffed.path(), silent.path(), link("usb-d"), "/nonexistent/ttyMIRETH"});
        QElapsedTimer clock;
        clock.start();
        const FindResult found = FindDevices::findDevices();
        QCOMPARE(found.errors, QStringList{stuffed.path()});
        QCOMPARE(found.addresses(), QStringList{link("usb-d")});
        QVERIFY(clock.elapsed() >= 1000);   // the full write timeout was spent
    }

    void excludedAddressesAreNotProbed()
    {
        Sim sim(QStringLiteral("127.0.0.65"), link("usb-e"), {});
        QVERIFY(sim.ready());
        setSerialPorts({link("usb-e")});
        FindOptions options = probeTo("127.0.0.65");
        // Leaving out goes by address, not by instrument: the same simulator is still found over
        // the network, and its serial side receives no command. Below, the roles are swapped.
        options.exclude = QStringList{link("usb-e")};
        FindResult found = FindDevices::findDevices(options);
        QCOMPARE(found.addresses(), QStringList{"127.0.0.65"});
        QVERIFY(sim.commands("serial").isEmpty());

        options.exclude = QStringList{"127.0.0.65"};
        found = FindDevices::findDevices(options);
        QCOMPARE(found.addresses(), QStringList{link("usb-e")});
    }

    // A port that a run holds (here or in another program) or that the
    // caller leaves out is not opened at all, not even to see whether it
    // opens: the run re-opens its port for every step. A held port is told
    // as busy.
    void portsInUseAreNeverOpened_data()
    {
        QTest::addColumn<QString>("locked");     // {port} stands for the port
        QTest::addColumn<QString>("excluded");
        QTest::addColumn<bool>("opened");
        // This row shows that the watch does see the search open a port; without it the rows
        // expecting no open would prove nothing.
        QTest::newRow("free port") << QString() << QString() << true;
        QTest::newRow("held by a run") << "{port}" << QString() << false;
        // With the port at /dev/pts/7, {n} becomes 7 and this reads /dev//pts/7: another spelling
        // of the same device, which must count as held too.
        QTest::newRow("held, written otherwise") << "/dev//pts/{n}" << QString() << false;
        QTest::newRow("left out by the caller") << QString() << "{port}" << false;
        QTest::newRow("left out, written otherwise") << QString() << "/dev/pts//{n}" << false;
    }
    void portsInUseAreNeverOpened()
    {
        QFETCH(QString, locked);
        QFETCH(QString, excluded);
        QFETCH(bool, opened);
        TestPty port(false);
        QVERIFY(port.ok());
        const QString n = QFileInfo(port.path()).fileName();
        const auto fill = [&](QString text) {
            return text.replace(QStringLiteral("{port}"), port.path()).replace(QStringLiteral("{n}"), n);
        };
        // The watch is in place before the lock is taken, so in the rows expecting no open the
        // lock must not open the port either.
        OpenWatch watch(port.path());
        if (!watch.ok())
            QSKIP("opens of a terminal cannot be watched here");
        // Held until the function returns, and so during the whole search. Rows without a lock get
        // an empty one.
        const InstrumentLock run = locked.isEmpty() ? InstrumentLock() : InstrumentLock(fill(locked));
        QVERIFY(locked.isEmpty() || run.held());
        setSerialPorts({port.path()});
        FindOptions options;
        if (!excluded.isEmpty())
            options.exclude << fill(excluded);
        const FindResult found = FindDevices::findDevices(options);
        QVERIFY(found.devices.isEmpty());
        QVERIFY(found.errors.isEmpty());
        // A held port is listed under the path given to the search, even where the lock was taken
        // under another spelling. A port left out by the caller is not listed as busy.
        QCOMPARE(found.busy, locked.isEmpty() ? QStringList() : QStringList{port.path()});
        QCOMPARE(watch.opens() > 0, opened);
    }

    // A network instrument that a run holds is neither identified nor asked
    // for its riser: it answers the probe and is told as busy.
    void networkInstrumentInUseIsNotAsked()
    {
        Sim sim(QStringLiteral("127.0.0.67"), QString(), {});
        QVERIFY(sim.ready());
        const InstrumentLock run(QStringLiteral("127.0.0.67"));
        QVERIFY(run.held());
        const FindResult found = FindDevices::findDevices(probeTo("127.0.0.67"));
        QVERIFY(found.devices.isEmpty());
        QCOMPARE(found.busy, QStringList{"127.0.0.67"});
        const FindDevices::RiserLookup lookup = FindDevices::lookUpRiser(QStringLiteral("127.0.0.67"));
        QVERIFY(lookup.busy);
        QVERIFY(!lookup.answered);
        QCOMPARE(lookup.failure, QStringLiteral("The instrument at 127.0.0.67 is in use by a measurement in this program."));
        // The single probe comes from the search; the lookup, which finds the address held, has
        // added nothing on either transport.
        QCOMPARE(sim.commands("udp"), QStringList{"qorv"});
        QCOMPARE(sim.commands("tcp"), QStringList());
    }

    // The lookup tells an instrument without riser or board (it answered)
    // from one that did not answer.
    void riserLookupTellsNoAnswerFromNoBoard_data()
    {
        QTest::addColumn<bool>("simulated");
        QTest::addColumn<QStringList>("simArgs");
        QTest::addColumn<bool>("network");
        QTest::addColumn<bool>("answered");
        QTest::addColumn<int>("riser");
        QTest::addColumn<QString>("failure");       // the start of it
        QTest::newRow("riser, network") << true << QStringList() << true << true << 70 << QString();
        QTest::newRow("riser, USB") << true << QStringList{"--no-tcp", "--no-udp"} << false << true << 70 << QString();
        // Riser 0 with an answer means no board, while the two rows below give riser 0 without
        // one. `answered` is what tells them apart.
        QTest::newRow("no board") << true << QStringList{"--no-board"} << true << true << 0 << QString();
        QTest::newRow("nothing listening") << false << QStringList() << true << false << 0
                                           << "Could not connect to the instrument at 127.0.0.69:8888";
        QTest::newRow("no such port") << false << QStringList() << false << false << 0
                                      << "Could not open the serial port /nonexistent/ttyMIRETH";
    }
    void riserLookupTellsNoAnswerFromNoBoard()
    {
        QFETCH(bool, simulated);
        QFETCH(QStringList, simArgs);
        QFETCH(bool, network);
        QFETCH(bool, answered);
        QFETCH(int, riser);
        QFETCH(QString, failure);
        // Created for some rows only, yet it must outlive the lookup, hence the pointer at
        // function level.
        std::unique_ptr<Sim> sim;
        QString address = network ? kNobody : QStringLiteral("/nonexistent/ttyMIRETH");
        if (simulated) {
            sim = std::make_unique<Sim>(QStringLiteral("127.0.0.68"), network ? QString() : link("usb-g"), simArgs);
            QVERIFY(sim->ready());
            address = network ? QStringLiteral("127.0.0.68") : link("usb-g");
        }
        const FindDevices::RiserLookup lookup = FindDevices::lookUpRiser(address);
        QCOMPARE(lookup.answered, answered);
        QVERIFY(!lookup.busy);
        QCOMPARE(lookup.riser_id, riser);
        QVERIFY2(lookup.failure.startsWith(failure), qPrintable(lookup.failure));
        // Every text starts with an empty one, so the check above accepts any message when none is
        // expected; this one catches that.
        QCOMPARE(lookup.failure.isEmpty(), failure.isEmpty());
    }

    void riserIdOverBothTransports_data()
    {
        QTest::addColumn<QStringList>("simArgs");
        QTest::addColumn<int>("riser");
        QTest::newRow("twelve-pixel riser") << QStringList{} << 70;
        QTest::newRow("other riser") << QStringList{"--riser", "65"} << 65;
        QTest::newRow("no board") << QStringList{"--no-board"} << 0;
    }
    void riserIdOverBothTransports()
    {
        QFETCH(QStringList, simArgs);
        QFETCH(int, riser);
        Sim sim(QStringLiteral("127.0.0.66"), link("usb-f"), simArgs);
        QVERIFY(sim.ready());
        QCOMPARE(FindDevices::getPixgateRiserID(QStringLiteral("127.0.0.66")), riser);
        QCOMPARE(FindDevices::getPixgateRiserID(link("usb-f")), riser);
        // One lookup costs exactly one command, sent on the transport that the address stands for.
        QCOMPARE(sim.commands("tcp"), QStringList{"pixgateio get rbid"});
        QCOMPARE(sim.commands("serial"), QStringList{"pixgateio get rbid"});
    }

    // This form of the lookup returns a bare number, so 0 covers both a missing board and an
    // instrument that cannot be reached; lookUpRiser() keeps them apart.
    void riserIdIsZeroWhenNothingAnswers_data()
    {
        QTest::addColumn<QString>("address");
        QTest::newRow("empty") << QString();
        QTest::newRow("nothing listening") << kNobody;
        QTest::newRow("missing serial port") << "/nonexistent/ttyMIRETH";
    }
    void riserIdIsZeroWhenNothingAnswers()
    {
        QFETCH(QString, address);
        QCOMPARE(FindDevices::getPixgateRiserID(address), 0);
    }

    void riserIdIsZeroOnASilentPort()
    {
        // Unlike the missing port above, this one opens and takes the command, but no reply comes.
        TestPty silent(false);
        QVERIFY(silent.ok());
        QCOMPARE(FindDevices::getPixgateRiserID(silent.path()), 0);
    }
};

QTEST_GUILESS_MAIN(TestFindDevices)
#include "tst_finddevices.moc"
