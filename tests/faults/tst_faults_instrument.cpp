// The instrument fails while a measurement runs: at a pixel's set-up, in the
// middle of the sweep, at the second channel's reading and at the switch-off,
// over USB and over the network. Each case checks what the user reads, how
// long the application waited, what the instrument was told afterwards, that
// what was measured is held for "Save Data", and that the next run works.
#include "FaultRig.h"

#include "util/InstrumentLock.h"
#include "views/SaveView.h"
#include "views/SecondaryView.h"
#include "views/SystemView.h"

#include <atomic>

using namespace e2e;
using namespace faults;

namespace {

const QString kSimAddress = QStringLiteral(FAULT_SIM_ADDRESS);
const QString kTitle = QStringLiteral("Kestova Mireth 4.0.4");

// How a faulted run ends for the user.
enum class Outcome {
    Completed,  // measured everything, saved by itself
    Held,       // failed; what was measured is held unsaved
    Nothing,    // failed before the first point
};

// The panels' set-up: one pixel swept 0, 0.05, 0.1 V at a fixed range.
// "manual": no switch board; "board": the board switches the pixel;
// "secondary": no board, the second channel held and read at every step.
// Commands of a run, counted from Start (what the fault counts):
//   manual    1-4 ranges and rates, 5 output on, 6-11 two readings a step,
//             12-15 switch-off after the sweep, 16-19 at the end of the run
//   secondary 1-7 set-up (5 second voltage, 7 second output on), three
//             commands a step (two readings, then "smu2 measurei"): 8-16
//   board     1-4, 5-9 the holder check (7 reads pin 15), 10-24 the board
//             to idle, 25 the pixel, 26 output on, 27-32 the readings
smusim::FaultOptions faultAfter(int drop, int hang, int garbage, int count = 0, int hang_ms = 0, int delay_ms = 0)
{
    smusim::FaultOptions f;
    f.drop_after = drop;
    f.hang_after = hang;
    f.garbage_after = garbage;
    f.fault_count = count;
    f.hang_ms = hang_ms;
    f.delay_ms = delay_ms;
    return f;
}

smusim::FaultOptions dropAt(int command) { return faultAfter(command - 1, -1, -1); }
// Silent from `command` on for a while: over before the application gives up.
smusim::FaultOptions hangAt(int command, int count = 0) { return faultAfter(-1, command - 1, -1, count, 300); }
smusim::FaultOptions garbageAt(int command) { return faultAfter(-1, -1, command - 1, 1); }
smusim::FaultOptions lateBy(int ms) { return faultAfter(-1, -1, -1, 0, 0, ms); }

// A real in full, so that rows compare exactly.
QString exact(double value)
{
    return QString::number(value, 'g', 17);
}

// The points a data file must hold: the second reading of each step, and
// with the second channel the "smu2 measurei" after it (0 when it is no list).
QStringList expectedRows(const QVector<QJsonObject> &log, bool secondary)
{
    QStringList rows;
    int readings = 0;
    QVector<double> point;
    for (const QJsonObject &entry : log) {
        if (isReading(entry) && !flagged(entry, "garbage") && !entry.value(QStringLiteral("reply")).toString().isEmpty()) {
            if (++readings % 2 == 0)
                point = replyNumbers(entry);
            else
                point.clear();
            if (point.size() == 2 && !secondary) {
                rows << exact(point[0]) + QLatin1Char(',') + exact(point[1]);
                point.clear();
            }
        } else if (secondary && point.size() == 2 && command(entry) == QLatin1String("smu2 measurei")
                   && !flagged(entry, "dropped") && !flagged(entry, "ignored")) {
            QString reply = entry.value(QStringLiteral("reply")).toString().trimmed();
            const bool list = !flagged(entry, "garbage") && reply.startsWith('[') && reply.endsWith(']');
            const double current = list ? reply.mid(1, reply.size() - 2).toDouble() : 0.0;
            rows << exact(point[0]) + QLatin1Char(',') + exact(point[1]) + QLatin1Char(',') + exact(current);
            point.clear();
        }
    }
    return rows;
}

// The data lines of a file as numbers, written back the way expectedRows has them.
QStringList fileRows(const QStringList &lines)
{
    QStringList rows;
    for (int i = 1; i < lines.size(); ++i) {
        QStringList values;
        for (const QString &field : lines[i].split(QLatin1Char(',')))
            values << exact(field.toDouble());
        rows << values.join(QLatin1Char(','));
    }
    return rows;
}

// The shipped transport, except that the n-th awaited reply to a command
// starting with `prefix` is replaced: a reply the simulator cannot give.
class ReplacedReply : public vantrel::Connection
{
public:
    ReplacedReply(std::unique_ptr<vantrel::Connection> inner, std::shared_ptr<std::atomic<int>> countdown,
                  const QString &prefix, const QString &reply)
        : m_inner(std::move(inner)), m_countdown(std::move(countdown)), m_prefix(prefix), m_reply(reply)
    {
    }
    std::optional<QString> read(bool wait) override
    {
        const std::optional<QString> reply = m_inner->read(wait);
        if (wait && m_last.startsWith(m_prefix) && --*m_countdown == 0)
            return m_reply;
        return reply;
    }
    void write(const QByteArray &command) override
    {
        m_last = QString::fromUtf8(command);
        m_inner->write(command);
    }
    void close() override { m_inner->close(); }

private:
    std::unique_ptr<vantrel::Connection> m_inner;
    std::shared_ptr<std::atomic<int>> m_countdown;
    QString m_prefix;
    QString m_reply;
    QString m_last;
};

}  // namespace

Q_DECLARE_METATYPE(smusim::FaultOptions)
Q_DECLARE_METATYPE(Outcome)

class TestInstrumentFaults : public QObject
{
    Q_OBJECT

private:
    // Builds the window on the instrument and sets the run up in its panels.
    void setUp(MainWindow &window, Instrument &instrument, const QString &transport, const QString &setup,
               const QString &folder)
    {
        const QString address = transport == QLatin1String("serial") ? instrument.ptyLink() : kSimAddress;
        setUpRun(window, {address, folder, QStringLiteral("0.1"), QStringLiteral("0.05"), false, {1}});
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(window.main_view->device_widget->switch_box->currentText(),
                 setup == QLatin1String("board") ? QStringLiteral("Automated") : QStringLiteral("Manual"));
        if (setup == QLatin1String("secondary")) {
            SecondaryView *secondary = window.main_view->secondary_widget;
            click(secondary->smu_2_on);
            click(secondary->measure_2_on);
            QVERIFY(pick(secondary->range_box, QStringLiteral("20 mA")));
            QVERIFY(secondary->getSettings().toBool(QStringLiteral("second_i")));
        }
    }

    // After a fault: the instrument answers normally again, and a run of the
    // same set-up measures, saves and switches off as always.
    void nextRunWorks(MainWindow &window, Instrument &instrument, const QString &address, const QString &folder,
                      bool secondary)
    {
        instrument.sim().clearFaults();
        // The search at the end of the run may have missed it while it
        // failed, and replies still on their way may hold it up a moment:
        // the user searches again until it is there.
        SystemView *system = window.main_view->system_widget;
        QElapsedTimer clock;
        clock.start();
        do {
            click(system->refresh_btn);
            if (system->address_box->currentText() == address)
                break;
            QTest::qWait(200);
        } while (clock.elapsed() < kStartTimeoutMs);
        QCOMPARE(system->address_box->currentText(), address);
        QVERIFY(window.main_view->control_widget->start_btn->isEnabled());
        const QStringList before = filesUnder(folder);
        instrument.sim().clearCommandLog();
        QVERIFY(runOnce(window) > 0);
        QCOMPARE(lastRunLines(window), (QStringList{"Starting measurement", "Measuring pixel 1",
                                                    "Data saved to " + folder, "Measurement finished"}));
        QCOMPARE(window.windowTitle(), kTitle);
        QStringList added = filesUnder(folder);
        for (const QString &file : before)
            added.removeAll(file);
        QCOMPARE(added.size(), 3);
        QString data;
        for (const QString &file : added) {
            if (file.contains(QLatin1String("Pixel 1")))
                data = file;
        }
        QVERIFY2(!data.isEmpty(), qPrintable(added.join(", ")));
        const QVector<QJsonObject> log = instrument.log();
        const QStringList rows = fileRows(readCsvLines(QDir(folder).filePath(data)));
        QCOMPARE(rows.size(), 3);
        QCOMPARE(rows, expectedRows(log, secondary));
        QVERIFY(instrument.outputsOff());
        QString why;
        QVERIFY2(outputsOffAfterLastReading(log, &why), qPrintable(why));
    }

private slots:
    void initTestCase() { useReplyTimeout(kShortReplyTimeout); }
    void cleanupTestCase() { useShippedTransports(); }
    void init() { forgetEverything(); }

    void faultDuringARun_data()
    {
        QTest::addColumn<QString>("setup");
        QTest::addColumn<smusim::FaultOptions>("faults");
        // The command the fault hits, as the instrument logged it.
        QTest::addColumn<QString>("hits");
        // What the run adds to the message box between its first and last
        // line; {port}, {address}, {timeout} and {folder} stand for the
        // values in use.
        QTest::addColumn<QStringList>("lines");
        QTest::addColumn<QStringList>("red");
        QTest::addColumn<Outcome>("outcome");
        QTest::addColumn<int>("points");    // measured, saved or held
        QTest::addColumn<bool>("marked");   // title marked unsaved
        // How long the application may wait on the fault before it acts.
        QTest::addColumn<double>("wait");

        const QString disconnected = QStringLiteral("The serial port {port} was disconnected.");
        const QString closed = QStringLiteral("The instrument at {address}:8888 closed the connection.");
        const QString usb_silent = QStringLiteral("The instrument on {port} did not reply within {timeout} s.");
        const QString tcp_silent = QStringLiteral("The instrument at {address}:8888 did not reply within {timeout} s.");
        const QString holder = QStringLiteral("No device holder detected.");
        const QString pixel = QStringLiteral("Measuring pixel 1");
        const QString saved = QStringLiteral("Data saved to {folder}");
        const QString garbled = QStringLiteral("Unexpected reply to \"smu1 oneshot 0.05\": \"0.5,abc\"");
        const double reply = kShortReplyTimeout;

        struct Row
        {
            const char *name;
            QString transport;
            QString setup;
            smusim::FaultOptions faults;
            QString hits;
            QStringList lines;
            QStringList red;
            Outcome outcome;
            int points;
            bool marked;
            double wait;
        };
        const QString usb = QStringLiteral("serial");
        const QString tcp = QStringLiteral("tcp");
        const QString manual = QStringLiteral("manual");
        const QString board = QStringLiteral("board");
        const QString second = QStringLiteral("secondary");
        const QVector<Row> rows{
            // A pixel's set-up.
            {"set-up: port hung up", usb, manual, dropAt(2), "smu1 set osr", {"Error communicating with system."}, {},
             Outcome::Nothing, 0, true, 0.0},
            {"set-up: connection closed", tcp, manual, dropAt(2), "smu1 set osr", {closed}, {}, Outcome::Nothing, 0,
             true, 0.0},
            // The holder check reads a pin of the board: a silent port reads
            // as no holder, a silent network link fails the run.
            {"set-up: board silent", usb, board, hangAt(7), "pixgateio get value pin 15", {holder}, {},
             Outcome::Nothing, 0, true, reply},
            {"set-up: board silent", tcp, board, hangAt(7), "pixgateio get value pin 15", {tcp_silent}, {tcp_silent},
             Outcome::Nothing, 0, false, reply},
            {"set-up: board garbled", usb, board, garbageAt(7), "pixgateio get value pin 15", {holder}, {},
             Outcome::Nothing, 0, true, 0.0},

            // The sweep: the second reading of the second step.
            {"sweep: port hung up", usb, manual, dropAt(9), "smu1 oneshot 0.05", {pixel, disconnected}, {disconnected},
             Outcome::Held, 1, true, 0.0},
            {"sweep: connection closed", tcp, manual, dropAt(9), "smu1 oneshot 0.05", {pixel, closed}, {closed},
             Outcome::Held, 1, true, 0.0},
            {"sweep: silent", usb, manual, hangAt(9), "smu1 oneshot 0.05", {pixel, usb_silent}, {usb_silent},
             Outcome::Held, 1, true, reply},
            {"sweep: silent", tcp, manual, hangAt(9), "smu1 oneshot 0.05", {pixel, tcp_silent}, {tcp_silent},
             Outcome::Held, 1, true, reply},
            {"sweep: garbled reading", usb, manual, garbageAt(9), "smu1 oneshot 0.05", {pixel, garbled}, {garbled},
             Outcome::Held, 1, true, 0.0},
            // Late within the bound: nothing to notice.
            {"sweep: late replies", usb, manual, lateBy(150), "", {pixel, saved}, {}, Outcome::Completed, 3, false, 0.0},
            {"sweep: late replies", tcp, manual, lateBy(150), "", {pixel, saved}, {}, Outcome::Completed, 3, false, 0.0},
            // Later than the bound: the first reading is given up.
            {"sweep: replies too late", usb, manual, lateBy(int(reply * 1000) + 700), "smu1 oneshot 0.0",
             {pixel, usb_silent}, {usb_silent}, Outcome::Held, 0, true, reply},

            // The second channel's reading at the second step.
            {"second channel: port hung up", usb, second, dropAt(13), "smu2 measurei", {pixel, disconnected},
             {disconnected}, Outcome::Held, 1, true, 0.0},
            {"second channel: silent", tcp, second, hangAt(13), "smu2 measurei", {pixel, tcp_silent}, {tcp_silent},
             Outcome::Held, 1, true, reply},
            // A reading that is no list counts as 0 A, said once, and the run goes on.
            {"second channel: garbled reading", usb, second, garbageAt(13), "smu2 measurei",
             {pixel, "Secondary current could not be read at 1 point of pixel 1: recorded as 0 A.", saved}, {},
             Outcome::Completed, 3, false, 0.0},

            // The switch-off after the sweep loses its first command.
            {"switch-off: port hung up", usb, manual, dropAt(12), "smu1 set enabled False", {pixel, disconnected},
             {disconnected}, Outcome::Held, 3, true, 0.0},
            {"switch-off: connection closed", tcp, manual, dropAt(12), "smu1 set enabled False", {pixel, closed},
             {closed}, Outcome::Held, 3, true, 0.0},
            // Ignored as a whole: the switch-off at the end of the run does it.
            {"switch-off: ignored once", usb, manual, hangAt(12, 4), "smu1 set enabled False", {pixel, saved}, {},
             Outcome::Completed, 3, false, 0.0},
        };
        for (const Row &row : rows) {
            if (row.transport != QLatin1String(FAULT_TRANSPORT))
                continue;
            QTest::newRow(row.name) << row.setup << row.faults << row.hits << row.lines << row.red << row.outcome
                                    << row.points << row.marked << row.wait;
        }
    }

    void faultDuringARun()
    {
        const QString transport = QStringLiteral(FAULT_TRANSPORT);
        QFETCH(QString, setup);
        QFETCH(smusim::FaultOptions, faults);
        QFETCH(QString, hits);
        QFETCH(QStringList, lines);
        QFETCH(QStringList, red);
        QFETCH(Outcome, outcome);
        QFETCH(int, points);
        QFETCH(bool, marked);
        QFETCH(double, wait);

        Instrument instrument(kSimAddress);
        smusim::SimOptions options;
        options.board = setup == QLatin1String("board");
        QVERIFY(instrument.start(options));
        QTemporaryDir saved;
        User user;
        MainWindow window;
        setUp(window, instrument, transport, setup, saved.path());
        if (QTest::currentTestFailed())
            return;
        const bool secondary = setup == QLatin1String("secondary");
        const auto fill = [&](QStringList texts) {
            texts.replaceInStrings(QStringLiteral("{port}"), instrument.ptyLink());
            texts.replaceInStrings(QStringLiteral("{address}"), kSimAddress);
            texts.replaceInStrings(QStringLiteral("{timeout}"), QString::number(kShortReplyTimeout));
            texts.replaceInStrings(QStringLiteral("{folder}"), saved.path());
            return texts;
        };

        instrument.sim().clearCommandLog();
        instrument.sim().setFaults(faults);
        const double took = runOnce(window);
        QVERIFY2(took > 0, "the run did not end");
        const QVector<QJsonObject> log = instrument.log();

        // What the user reads.
        QCOMPARE(lastRunLines(window), QStringList{"Starting measurement"} + fill(lines)
                                           + QStringList{"Measurement finished"});
        QCOMPARE(errorLines(window), fill(red));
        QCOMPARE(window.windowTitle(), marked ? QLatin1Char('*') + kTitle : kTitle);

        // The fault hit what it was meant for, and the application waited on
        // it no longer than its bound before it went on.
        int at = firstFaulted(log);
        if (at < 0 && !hits.isEmpty()) {
            for (at = 0; at < log.size() && !command(log[at]).startsWith(hits); ++at) {
            }
        }
        if (!hits.isEmpty()) {
            QVERIFY2(at >= 0 && at < log.size(), "the fault never happened");
            QVERIFY2(command(log[at]).startsWith(hits), qPrintable(command(log[at])));
            const int next = nextHandled(log, at);
            QVERIFY2(next > at, "nothing reached the instrument after the fault");
            const double waited = arrival(log[next]) - arrival(log[at]);
            QVERIFY2(waited >= wait - 0.05 && waited <= wait + kSlack,
                     qPrintable(QStringLiteral("waited %1 s on the fault, bound %2 s").arg(waited).arg(wait)));
            // Switched off once it answered again: both outputs, and nothing
            // switched on after.
            const QStringList offs = switchOffsAfter(log, at);
            QVERIFY2(offs.contains(QStringLiteral("smu1 set enabled False"))
                         && offs.contains(QStringLiteral("smu2 set enabled False")),
                     qPrintable(offs.join(" | ")));
        }
        QVERIFY(instrument.outputsOff());
        QString why;
        QVERIFY2(outputsOffAfterLastReading(log, &why), qPrintable(why));

        // What was measured: saved by itself, held for "Save Data", or nothing.
        SaveView *save = window.main_view->save_widget;
        switch (outcome) {
        case Outcome::Completed: {
            QCOMPARE(filesUnder(saved.path()), (QStringList{"Cell 7 Pixel 1.csv", "Cell 7 Results.csv",
                                                            "Settings/Cell 7 Settings.csv"}));
            const QStringList rows = fileRows(readCsvLines(saved.filePath(QStringLiteral("Cell 7 Pixel 1.csv"))));
            QCOMPARE(rows.size(), points);
            QCOMPARE(rows, expectedRows(log, secondary));
            break;
        }
        case Outcome::Held: {
            QCOMPARE(filesUnder(saved.path()), QStringList());
            click(save->save_data_btn);
            QCOMPARE(messageLines(window).last(), QStringLiteral("Data saved to ") + saved.path());
            QCOMPARE(window.windowTitle(), kTitle);
            QCOMPARE(filesUnder(saved.path()), (QStringList{"Cell 7 Pixel 1.csv", "Cell 7 Results.csv",
                                                            "Settings/Cell 7 Settings.csv"}));
            const QStringList file = readCsvLines(saved.filePath(QStringLiteral("Cell 7 Pixel 1.csv")));
            QCOMPARE(file.value(0), secondary ? QStringLiteral("V (V),I 1 (A),I 2 (A)") : QStringLiteral("V (V),I (A)"));
            const QStringList rows = fileRows(file);
            QCOMPARE(rows.size(), points);
            QCOMPARE(rows, expectedRows(log.mid(0, at), secondary).mid(0, points));
            break;
        }
        case Outcome::Nothing:
            QCOMPARE(filesUnder(saved.path()), QStringList());
            click(save->save_data_btn);
            QCOMPARE(errorLines(window).last(), QStringLiteral("No data to save"));
            QCOMPARE(filesUnder(saved.path()), QStringList());
            break;
        }

        nextRunWorks(window, instrument, transport == QLatin1String("serial") ? instrument.ptyLink() : kSimAddress,
                     saved.path(), secondary);
        QCOMPARE(user.unexpected, QStringList());
        QVERIFY(window.close());
    }

    // Another measurement holds the instrument (a run in another program,
    // here a lock the test holds): Start is refused with who holds it before
    // any command, nothing is held unsaved, and once it is free a run works.
    void runOnABusyInstrumentIsRefused()
    {
        Instrument instrument(kSimAddress);
        smusim::SimOptions options;
        options.board = false;
        QVERIFY(instrument.start(options));
        QTemporaryDir saved;
        User user;
        MainWindow window;
        const QString transport = QStringLiteral(FAULT_TRANSPORT);
        setUp(window, instrument, transport, QStringLiteral("manual"), saved.path());
        if (QTest::currentTestFailed())
            return;
        const QString address = transport == QLatin1String("serial") ? instrument.ptyLink() : kSimAddress;
        instrument.sim().clearCommandLog();
        {
            const InstrumentLock other(address);
            QVERIFY(other.held());
            QVERIFY(runOnce(window) > 0);
        }
        const QString busy = QStringLiteral("The instrument at %1 is in use by a measurement in this program.").arg(address);
        // The search at the end leaves the held instrument alone and says so.
        const QString skipped = QStringLiteral("Skipped %1: in use by another measurement.").arg(address);
        QCOMPARE(lastRunLines(window), (QStringList{"Starting measurement", busy, skipped, "Measurement finished"}));
        QCOMPARE(errorLines(window), QStringList{busy});
        // The search after the refusal may have asked the instrument on its
        // other address; the run sent nothing.
        for (const QString &sent : instrument.sim().commandTexts())
            QVERIFY2(!sent.startsWith(QLatin1String("smu")), qPrintable(sent));
        QCOMPARE(window.windowTitle(), kTitle);
        nextRunWorks(window, instrument, address, saved.path(), false);
        QCOMPARE(user.unexpected, QStringList());
        QVERIFY(window.close());
    }

    // The shipped bound on a reply, measured once: the application gives up
    // on a silent instrument after 5 s, not before and not much after. (The
    // USB transport's bound is the same constant; the tables above measure
    // both transports with the shortened one.)
    void shippedReplyBound()
    {
        if (QLatin1String(FAULT_TRANSPORT) != QLatin1String("tcp"))
            QSKIP("measured once, over the network");
        useShippedTransports();
        struct Restore
        {
            ~Restore() { useReplyTimeout(kShortReplyTimeout); }
        } restore;
        Instrument instrument(kSimAddress);
        smusim::SimOptions options;
        options.board = false;
        QVERIFY(instrument.start(options));
        QTemporaryDir saved;
        User user;
        MainWindow window;
        setUp(window, instrument, QStringLiteral(FAULT_TRANSPORT), QStringLiteral("manual"), saved.path());
        if (QTest::currentTestFailed())
            return;
        smusim::FaultOptions faults = hangAt(9);
        faults.hang_ms = 2000;  // over long before the application gives up
        instrument.sim().clearCommandLog();
        instrument.sim().setFaults(faults);
        QVERIFY(runOnce(window) > 0);

        const QString silent = QStringLiteral("The instrument at %1:8888 did not reply within 5 s.").arg(kSimAddress);
        QCOMPARE(errorLines(window), QStringList{silent});
        const QVector<QJsonObject> log = instrument.log();
        const int at = firstFaulted(log);
        QVERIFY(at >= 0);
        QCOMPARE(command(log[at]), QStringLiteral("smu1 oneshot 0.05"));
        const int next = nextHandled(log, at);
        QVERIFY(next > at);
        const double waited = arrival(log[next]) - arrival(log[at]);
        QVERIFY2(waited >= vantrel::kReplyTimeout - 0.05 && waited <= vantrel::kReplyTimeout + kSlack,
                 qPrintable(QStringLiteral("waited %1 s").arg(waited)));
        QVERIFY(switchOffsAfter(log, at).contains(QStringLiteral("smu1 set enabled False")));
        QVERIFY(instrument.outputsOff());
        QCOMPARE(window.windowTitle(), QLatin1Char('*') + kTitle);
        user.plan(QStringLiteral("Unsaved Data"), User::press(QMessageBox::Yes));
        QVERIFY(window.close());
        QCOMPARE(user.unexpected, QStringList());
    }

    // Closing the window while the instrument is silent: the window asks,
    // then waits for the run, which ends within one reply bound and
    // switches off.
    void closeWhileTheInstrumentIsSilent()
    {
        if (QLatin1String(FAULT_TRANSPORT) != QLatin1String("tcp"))
            QSKIP("one transport shows it");
        Instrument instrument(kSimAddress);
        smusim::SimOptions options;
        options.board = false;
        QVERIFY(instrument.start(options));
        QTemporaryDir saved;
        User user;
        MainWindow window;
        setUp(window, instrument, QStringLiteral("tcp"), QStringLiteral("manual"), saved.path());
        if (QTest::currentTestFailed())
            return;
        instrument.sim().clearCommandLog();
        instrument.sim().setFaults(hangAt(9));
        click(window.main_view->control_widget->start_btn);
        QTRY_VERIFY_WITH_TIMEOUT(firstFaulted(instrument.log()) >= 0, kRunTimeoutMs);

        user.plan(QStringLiteral("Close?"), User::press(QMessageBox::Yes));
        QElapsedTimer clock;
        clock.start();
        QVERIFY(window.close());
        const double took = clock.elapsed() / 1000.0;
        QVERIFY2(took <= kShortReplyTimeout + kSlack, qPrintable(QStringLiteral("closing took %1 s").arg(took)));
        QCOMPARE(user.pending(), 0);
        const QVector<QJsonObject> log = instrument.log();
        QVERIFY(switchOffsAfter(log, firstFaulted(log)).contains(QStringLiteral("smu1 set enabled False")));
        QVERIFY(instrument.outputsOff());
        QCOMPARE(user.unexpected, QStringList());
    }

    // The second pixel's set-up fails after the first pixel was measured:
    // the first pixel's points are held for "Save Data", not saved by
    // themselves (the run did not complete).
    void earlierPixelHeldWhenASetUpFails()
    {
        if (QLatin1String(FAULT_TRANSPORT) != QLatin1String("serial"))
            QSKIP("one transport shows it");
        Instrument instrument(kSimAddress);
        smusim::SimOptions options;
        options.board = false;
        QVERIFY(instrument.start(options));
        QTemporaryDir saved;
        User user;
        MainWindow window;
        setUpRun(window, {instrument.ptyLink(), saved.path(), QStringLiteral("0.1"), QStringLiteral("0.05"), false,
                          {1, 2}});
        if (QTest::currentTestFailed())
            return;
        user.plan(QStringLiteral("Change Pixel"), User::press(QMessageBox::Ok));
        user.plan(QStringLiteral("Change Pixel"), User::press(QMessageBox::Ok));

        // Pixel 1 takes commands 1-15 (set-up, readings, switch-off); the
        // second pixel's set-up starts at 16.
        instrument.sim().clearCommandLog();
        instrument.sim().setFaults(dropAt(17));
        QVERIFY(runOnce(window) > 0);
        QCOMPARE(user.pending(), 0);
        const QVector<QJsonObject> log = instrument.log();
        QCOMPARE(command(log[firstFaulted(log)]), QStringLiteral("smu1 set osr 6"));
        QCOMPARE(lastRunLines(window), (QStringList{"Starting measurement", "Measuring pixel 1",
                                                    "Error communicating with system.", "Measurement finished"}));
        QVERIFY(instrument.outputsOff());
        QCOMPARE(window.windowTitle(), QLatin1Char('*') + kTitle);
        QCOMPARE(filesUnder(saved.path()), QStringList());

        click(window.main_view->save_widget->save_data_btn);
        QCOMPARE(messageLines(window).last(), QStringLiteral("Data saved to ") + saved.path());
        QCOMPARE(filesUnder(saved.path()),
                 (QStringList{"Cell 7 Pixel 1.csv", "Cell 7 Results.csv", "Settings/Cell 7 Settings.csv"}));
        QCOMPARE(fileRows(readCsvLines(saved.filePath(QStringLiteral("Cell 7 Pixel 1.csv")))),
                 expectedRows(log, false));
        QCOMPARE(expectedRows(log, false).size(), 3);
        QCOMPARE(window.windowTitle(), kTitle);
        QCOMPARE(user.unexpected, QStringList());
        QVERIFY(window.close());
    }

    // An instrument's reply that is shown to the user comes as it was sent,
    // markup characters and all.
    void replyShownAsItCame()
    {
        if (QLatin1String(FAULT_TRANSPORT) != QLatin1String("serial"))
            QSKIP("the text is the same over either transport");
        Instrument instrument(kSimAddress);
        smusim::SimOptions options;
        options.board = false;
        QVERIFY(instrument.start(options));
        QTemporaryDir saved;
        User user;
        MainWindow window;
        setUp(window, instrument, QStringLiteral("serial"), QStringLiteral("manual"), saved.path());
        if (QTest::currentTestFailed())
            return;

        // The second reading of the second step.
        const QString odd = QStringLiteral("<OVL> & \"5\"");
        auto countdown = std::make_shared<std::atomic<int>>(4);
        vantrel::Device::setTransportFactory([=](const QString &addr, int port, double serial_timeout,
                                                 double write_timeout) -> std::unique_ptr<vantrel::Connection> {
            if (port != 0)
                return std::make_unique<vantrel::SocketConnection>(addr, port, vantrel::kTcpTimeout, kShortReplyTimeout);
            if (addr.isEmpty())
                return nullptr;
            return std::make_unique<ReplacedReply>(std::make_unique<vantrel::SerialConnection>(
                                                       addr, serial_timeout, write_timeout, kShortReplyTimeout),
                                                   countdown, QStringLiteral("smu1 oneshot"), odd + QLatin1Char('\n'));
        });
        struct Restore
        {
            ~Restore() { useReplyTimeout(kShortReplyTimeout); }
        } restore;
        instrument.sim().clearCommandLog();
        QVERIFY(runOnce(window) > 0);

        const QString shown = QStringLiteral("Unexpected reply to \"smu1 oneshot 0.05\": \"%1\"").arg(odd);
        QCOMPARE(lastRunLines(window), (QStringList{"Starting measurement", "Measuring pixel 1", shown,
                                                    "Measurement finished"}));
        QCOMPARE(errorLines(window), QStringList{shown});
        QVERIFY(instrument.outputsOff());
        click(window.main_view->save_widget->save_data_btn);
        QCOMPARE(readCsvLines(saved.filePath(QStringLiteral("Cell 7 Pixel 1.csv"))).size(), 1 + 1);
        QCOMPARE(user.unexpected, QStringList());
        QVERIFY(window.close());
    }

    // The USB instrument goes away for good in the middle of a sweep (the
    // cable pulled): the run ends at once, the switch-off is tried and its
    // failure told once, the search no longer offers the port, and once the
    // instrument is back a search finds it, the held points save and the
    // next run works.
    void portGoneForGood()
    {
        if (QLatin1String(FAULT_TRANSPORT) != QLatin1String("serial"))
            QSKIP("a port that goes away is a USB fault");
        Instrument instrument(kSimAddress);
        smusim::SimOptions options;
        options.board = false;
        QVERIFY(instrument.start(options));
        QTemporaryDir saved;
        User user;
        MainWindow window;
        setUp(window, instrument, QStringLiteral("serial"), QStringLiteral("manual"), saved.path());
        if (QTest::currentTestFailed())
            return;
        const QString port = instrument.ptyLink();

        // Silent from the second reading of the second step, and gone while
        // the application waits for it.
        instrument.sim().clearCommandLog();
        instrument.sim().setFaults(hangAt(9));
        ControlView *control = window.main_view->control_widget;
        click(control->start_btn);
        QTRY_VERIFY_WITH_TIMEOUT(firstFaulted(instrument.log()) >= 0, kRunTimeoutMs);
        const QVector<QJsonObject> log = instrument.log();
        QElapsedTimer clock;
        clock.start();
        instrument.stop();
        QTRY_VERIFY_WITH_TIMEOUT(lineCount(window, QStringLiteral("Measurement finished")) == 1, kRunTimeoutMs);
        // The port's loss ends the wait at once; three switch-off attempts
        // a quarter of a second apart, and the search, follow.
        QVERIFY2(clock.elapsed() < (kShortReplyTimeout + kSlack) * 1000, qPrintable(QString::number(clock.elapsed())));

        const QString open_failed = QStringLiteral("Could not open the serial port %1: No such file or directory.").arg(port);
        const QString gone = QStringLiteral("The serial port %1 was disconnected.").arg(port);
        const QString not_off = QStringLiteral("Outputs could not be switched off: ") + open_failed;
        // The search that follows no longer lists the port: nothing to
        // choose, Start is off.
        QCOMPARE(lastRunLines(window),
                 (QStringList{"Starting measurement", "Measuring pixel 1", gone, not_off, "Measurement finished"}));
        QCOMPARE(errorLines(window), (QStringList{gone, not_off}));
        QCOMPARE(window.windowTitle(), QLatin1Char('*') + kTitle);
        QVERIFY(!control->start_btn->isEnabled());

        // Back again: found by a search, the held points save, a run works.
        QVERIFY(instrument.start(options));
        click(window.main_view->system_widget->refresh_btn);
        QCOMPARE(window.main_view->system_widget->address_box->currentText(), port);
        QVERIFY(control->start_btn->isEnabled());
        click(window.main_view->save_widget->save_data_btn);
        QCOMPARE(window.windowTitle(), kTitle);
        const QStringList rows = fileRows(readCsvLines(saved.filePath(QStringLiteral("Cell 7 Pixel 1.csv"))));
        QCOMPARE(rows, expectedRows(log, false));
        QCOMPARE(rows.size(), 1);
        nextRunWorks(window, instrument, port, saved.path(), false);
        QCOMPARE(user.unexpected, QStringList());
        QVERIFY(window.close());
    }
};

E2E_MAIN(TestInstrumentFaults)

#include "tst_faults_instrument.moc"
