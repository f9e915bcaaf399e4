// Device, DeviceDuplicate and the formatters against a scripted FakeLink:
// exact command bytes, reply formatting, failures and serialised exchanges.
#include "vantrel/Device.h"
#include "vantrel/FakeConnection.h"

#include <QtTest>

#include <atomic>
#include <mutex>
#include <thread>

using namespace vantrel;

// Lets a ReplyValue travel in a test data column and come back through QFETCH. It has to stand at
// global scope, ahead of the first use.
Q_DECLARE_METATYPE(vantrel::ReplyValue)

namespace {

// Collects the library's log lines for as long as the object lives. The storage is static because
// the handler is a plain function, so use one capture at a time: a second would clear the lines of
// the first.
struct LogCapture
{
    static QStringList &lines()
    {
        static QStringList l;
        return l;
    }
    // Messages can come from the threads that run background calls, so every access to the lines
    // takes this lock.
    static std::mutex &mutex()
    {
        static std::mutex m;
        return m;
    }
    static void handler(QtMsgType type, const QMessageLogContext &context, const QString &message)
    {
        std::lock_guard<std::mutex> lock(mutex());
        // The category may be null, so that is tested before it is compared. Messages of other
        // categories are dropped, which keeps the counts in the tests exact.
        if (context.category && QByteArray(context.category) == "Vantrel")
            lines() << QStringLiteral("%1|%2").arg(type == QtCriticalMsg ? "error" : "other", message);
    }
    // Put back by the destructor, so messages flow normally again even when a test returns early.
    QtMessageHandler previous;
    LogCapture()
    {
        // Held over both steps: a message arriving right after the installation waits until the
        // list has been cleared.
        std::lock_guard<std::mutex> lock(mutex());
        lines().clear();
        previous = qInstallMessageHandler(handler);
    }
    ~LogCapture() { qInstallMessageHandler(previous); }
    // Returns a copy and leaves the lines in place, so a second call gives them again.
    QStringList taken() const
    {
        std::lock_guard<std::mutex> lock(mutex());
        return lines();
    }
};

// A device with one fake transport. Members are destroyed in reverse order, so the device goes
// first, while the link it talks to still exists; tests use the link to queue replies and inspect
// traffic.
struct Fixture
{
    std::shared_ptr<FakeLink> link = std::make_shared<FakeLink>();
    Device dev;
    Fixture() { dev.add_connection(link->connect()); }
};

}  // namespace

class TestDevice : public QObject
{
    Q_OBJECT

private slots:
    // Brackets collect words, and the call adds its arguments, joins everything with single blanks
    // and sends it.
    void chainedSelectionSendsExactBytes()
    {
        Fixture f;
        f.link->queueReply(QString());
        const ReplyValue reply = f.dev["smu1"]["set"]["range"](1, CallOptions::noResponse());
        QCOMPARE(f.link->writes().size(), 1);
        QCOMPARE(f.link->writes().first().bytes, QByteArray("smu1 set range 1"));
        // 4 + 3 + 5 + 1 letters and digits plus three blanks make 16, so no line end is sent.
        QCOMPARE(f.link->writes().first().bytes.size(), 16);
        QCOMPARE(f.link->reads().size(), 1);
        // A call that expects no response still reads once, but without waiting.
        QCOMPARE(f.link->reads().first().wait, false);
        QCOMPARE(reply, ReplyValue(QString()));
        QVERIFY(f.dev.current_selection().isEmpty());
    }

    // The arguments differ in C++ type, which a text column cannot carry, so the number picks one
    // of the calls in the test body.
    void argumentTextForms_data()
    {
        QTest::addColumn<QString>("expected");
        QTest::addColumn<int>("which");
        // Whole reals keep their ".0", and booleans are written with a capital letter.
        QTest::newRow("scientific, real, negative, boolean") << "smu2 x 1e-05 2.0 -0.5 True" << 0;
        // 0.1 + 0.2 needs 17 digits to read back as the same double; fewer digits would send a
        // different value.
        QTest::newRow("round trip digits and false") << "smu2 x 0.30000000000000004 False 1e+16" << 1;
        // 3 and -7 come in through brackets, "pin" and 15 through the call; both routes give the
        // same kind of text.
        QTest::newRow("integers and words by index") << "smu2 x 3 -7 pin 15" << 2;
    }
    void argumentTextForms()
    {
        QFETCH(QString, expected);
        QFETCH(int, which);
        Fixture f;
        auto &sel = f.dev["smu2"]["x"];
        if (which == 0)
            sel(1e-05, 2.0, -0.5, true, CallOptions::noResponse());
        else if (which == 1)
            sel(0.1 + 0.2, false, 1e16, CallOptions::noResponse());
        else
            sel[3][-7]("pin", 15, CallOptions::noResponse());
        // No reply was queued: a read that does not wait gets by without one.
        QCOMPARE(f.link->commands(), QStringList{expected});
    }

    // The auto rows pin down when a reply turns into numbers and when it stays text. A comma
    // inside the brackets makes a table, brackets without a comma make a list, and a bare number
    // stands alone. Anything that does not match comes back as text instead of failing.
    void formatters_data()
    {
        QTest::addColumn<QString>("format");
        QTest::addColumn<QString>("reply");
        QTest::addColumn<ReplyValue>("expected");
        using T = ReplyValue::Table;
        using L = ReplyValue::List;
        QTest::newRow("auto table") << "auto" << "[0.5,1e-3]\n" << ReplyValue(T{{0.5, 0.001}});
        // The semicolon before the closing bracket adds no empty third row.
        QTest::newRow("auto table two rows") << "auto" << "[1,2;3,4;]\n" << ReplyValue(T{{1, 2}, {3, 4}});
        QTest::newRow("auto list") << "auto" << "[2.5e-6]" << ReplyValue(L{2.5e-6});
        QTest::newRow("auto list several") << "auto" << "[1;-2;+3.5]\n" << ReplyValue(L{1, -2, 3.5});
        QTest::newRow("auto number") << "auto" << "1.5\n" << ReplyValue(1.5);
        QTest::newRow("auto integer") << "auto" << "0" << ReplyValue(0.0);
        // Empty brackets give empty text, not an empty list.
        QTest::newRow("auto empty list") << "auto" << "[]\n" << ReplyValue(QString());
        QTest::newRow("auto line") << "auto" << "abc\n" << ReplyValue(QStringLiteral("abc"));
        QTest::newRow("auto lines") << "auto" << "a\nb\n" << ReplyValue(QStringList{"a", "b"});
        // The NUL is part of the expected value: it is neither trimmed nor taken as the end of the
        // text.
        QTest::newRow("auto true NUL") << "auto" << QStringLiteral("true") + QChar(0) << ReplyValue(QStringLiteral("true") + QChar(0));
        // The auto format knows only a lower-case e without a plus sign after it. This row and the
        // three that follow would be numbers to many parsers but must stay text here.
        QTest::newRow("auto upper E") << "auto" << "1E-5" << ReplyValue(QStringLiteral("1E-5"));
        QTest::newRow("auto e plus") << "auto" << "1e+5" << ReplyValue(QStringLiteral("1e+5"));
        QTest::newRow("auto leading point") << "auto" << ".5" << ReplyValue(QStringLiteral(".5"));
        QTest::newRow("auto inf") << "auto" << "inf" << ReplyValue(QStringLiteral("inf"));
        // One line end still gives the number 1.5; with two the result is the text "1.5".
        QTest::newRow("auto two line ends") << "auto" << "1.5\n\n" << ReplyValue(QStringLiteral("1.5"));
        QTest::newRow("auto product") << "auto" << "V-750\n" << ReplyValue(QStringLiteral("V-750"));
        QTest::newRow("auto empty") << "auto" << "" << ReplyValue(QString());
        // Takes off the line end, the brackets and the last semicolon, but converts nothing.
        QTest::newRow("strip") << "strip" << "[1;2;]\n" << ReplyValue(QStringLiteral("1;2"));
        QTest::newRow("array") << "array" << "[1;2;]\n" << ReplyValue(L{1, 2});
        QTest::newRow("array spaces") << "array" << "[ 1 ; 2 ]" << ReplyValue(L{1, 2});
        QTest::newRow("matrix") << "matrix" << "[1,2;3,4]" << ReplyValue(T{{1, 2}, {3, 4}});
        QTest::newRow("number") << "number" << " 42 \n" << ReplyValue(42.0);
        QTest::newRow("none") << "none" << "[1]\n" << ReplyValue(QStringLiteral("[1]\n"));
        // An unknown format name acts like "none" and raises no error.
        QTest::newRow("unknown name is raw") << "bogus" << "[1]\n" << ReplyValue(QStringLiteral("[1]\n"));
    }
    void formatters()
    {
        QFETCH(QString, format);
        QFETCH(QString, reply);
        QFETCH(ReplyValue, expected);
        Fixture f;
        f.link->queueReply(reply);
        const ReplyValue got = f.dev["smu1"]["measurei"](CallOptions::withFormat(format));
        QVERIFY2(got == expected, qPrintable(got.describe() + " != " + expected.describe()));
        // Asking for a format means a reply is expected, so the read waits.
        QCOMPARE(f.link->reads().first().wait, true);
    }

    // A format asked for by name must convert or throw; it does not fall back to text as auto
    // does.
    void conversionFailures_data()
    {
        QTest::addColumn<QString>("format");
        QTest::addColumn<QString>("reply");
        QTest::newRow("array") << "array" << "[1;x]";
        QTest::newRow("matrix") << "matrix" << "[1,2;3]x";
        QTest::newRow("number") << "number" << "abc";
        // The same reply gives empty text under auto.
        QTest::newRow("array empty") << "array" << "[]";
    }
    void conversionFailures()
    {
        QFETCH(QString, format);
        QFETCH(QString, reply);
        Fixture f;
        f.link->queueReply(reply);
        QVERIFY_EXCEPTION_THROWN(f.dev["smu1"]["measurei"](CallOptions::withFormat(format)), ConversionError);
        // The exchange itself went well and only the conversion failed, yet the handle must be as
        // clean as after a success, or the next command would start with old words.
        QVERIFY(f.dev.current_selection().isEmpty());
        QVERIFY(!f.dev.in_progress());
    }

    // An absent format switches formatting off and is not the same as leaving it unset. The
    // default would turn this reply into a table with one row, 0.5 and 0.001.
    void explicitAbsentFormatReturnsRawText()
    {
        Fixture f;
        f.link->queueReply(QStringLiteral("[0.5,1e-3]\n"));
        const ReplyValue got = f.dev["smu1"]["oneshot"](0.5, CallOptions::withFormat(std::nullopt));
        QCOMPARE(got, ReplyValue(QStringLiteral("[0.5,1e-3]\n")));
        QCOMPARE(f.link->commands(), QStringList{"smu1 oneshot 0.5"});
    }

    void failedCallEmptiesSelectionAndClearsBusyMark_data()
    {
        QTest::addColumn<bool>("failWrite");
        QTest::newRow("write fails") << true;
        QTest::newRow("read fails") << false;
    }
    void failedCallEmptiesSelectionAndClearsBusyMark()
    {
        QFETCH(bool, failWrite);
        Fixture f;
        // The link keeps this exception and throws it from the next write or read, so both rows
        // can expect the same type and text.
        const auto failure = std::make_exception_ptr(SerialError(QStringLiteral("port gone")));
        if (failWrite)
            f.link->failNextWrite(failure);
        else
            f.link->failNextRead(failure);
        try {
            f.dev["smu1"]["measurei"]();
            QFAIL("no failure");
        } catch (const SerialError &e) {
            QCOMPARE(QString::fromUtf8(e.what()), QStringLiteral("port gone"));
        }
        QVERIFY(f.dev.current_selection().isEmpty());
        QVERIFY(!f.dev.in_progress());
        // The handle goes on working.
        f.link->queueReply(QStringLiteral("[1e-6]\n"));
        // Words left over from the failed call would show up in front of this command, which the
        // check on the last command would catch.
        QCOMPARE(f.dev["smu1"]["measurei"](), ReplyValue(ReplyValue::List{1e-6}));
        QCOMPARE(f.link->commands().last(), QStringLiteral("smu1 measurei"));
    }

    // Without a transport a call reports through the log and returns an absent value; it does not
    // throw.
    void noTransportLogsOneLinePerCall()
    {
        LogCapture capture;
        Device dev;
        QVERIFY(dev["smu1"]["measurei"]().isAbsent());
        QVERIFY(dev["smu1"]["set"]["range"](2, CallOptions::noResponse()).isAbsent());
        QVERIFY(dev.current_selection().isEmpty());
        const QStringList lines = capture.taken();
        // The long run of blanks belongs to the message and has to match exactly.
        QCOMPARE(lines, (QStringList{
            "error|Can't send command 'smu1 measurei'            because there are no open connections",
            "error|Can't send command 'smu1 set range 2'            because there are no open connections"}));
        QVERIFY_EXCEPTION_THROWN(dev.connection(), Error);
        // An absent value cannot become a number, so asking for one by name throws even though the
        // plain call above did not.
        QVERIFY_EXCEPTION_THROWN(dev["x"](CallOptions::withFormat(QStringLiteral("number"))), ConversionError);
    }

    void duplicateKeepsPrefix()
    {
        Fixture f;
        // Selecting without calling sends nothing; the word stays pending on the device.
        f.dev["smu1"];
        // The duplicate takes over the pending words as its lasting prefix and leaves the device's
        // selection empty.
        DeviceDuplicate dup = f.dev.dup();
        QVERIFY(f.dev.current_selection().isEmpty());
        dup["set"]["voltage"](1.5, CallOptions::noResponse());
        // Queued only after the voltage call, whose own read could otherwise take it.
        f.link->queueReply(QStringLiteral("[2e-3]\n"));
        const ReplyValue i = dup["measurei"]();
        QCOMPARE(f.link->commands(), (QStringList{"smu1 set voltage 1.5", "smu1 measurei"}));
        QCOMPARE(i, ReplyValue(ReplyValue::List{2e-3}));
        QVERIFY(dup.current_selection().isEmpty());
        // The prefix survives both calls; only the words added after it are used up.
        QCOMPARE(Word::compose(dup.command_base()), QStringLiteral("smu1"));
        // A stray selection on the handle does not leak into the duplicate's command.
        f.dev["stray"];
        dup["get"]["error"](CallOptions::noResponse());
        QCOMPARE(f.link->commands().last(), QStringLiteral("smu1 get error"));
    }

    // The reply is a 48-bit hexadecimal number. From the lowest bit up it holds board (16 bits),
    // week (6), year (8), model (8) and product (10). In the first row 04D2 is 1234; the bits
    // above it, 8045C5, give 5 in the low six, then 23, then 1, and 2 remains.
    void serialDecodes_data()
    {
        QTest::addColumn<QString>("reply");
        QTest::addColumn<unsigned>("board");
        QTest::addColumn<unsigned>("week");
        QTest::addColumn<unsigned>("year");
        QTest::addColumn<unsigned>("model");
        QTest::addColumn<unsigned>("product");
        QTest::newRow("example") << "008045C504D2\n" << 1234u << 5u << 23u << 1u << 2u;
        // Every field at its maximum, which shows each width: a mask one bit too narrow or too
        // wide would change a value here.
        QTest::newRow("all ones") << "FFFFFFFFFFFF" << 65535u << 63u << 255u << 255u << 1023u;
        // Missing leading digits count as zero. 10C0 above the board number has six zero bits for
        // the week and leaves 67 for the year.
        QTest::newRow("lower case, spaces") << "  10c00007 \r\n" << 7u << 0u << 67u << 0u << 0u;
    }
    void serialDecodes()
    {
        QFETCH(QString, reply);
        Fixture f;
        f.link->queueReply(reply);
        const SerialInfo info = f.dev.serial();
        QCOMPARE(f.link->commands(), QStringList{"serial"});
        QFETCH(unsigned, board);
        QFETCH(unsigned, week);
        QFETCH(unsigned, year);
        QFETCH(unsigned, model);
        QFETCH(unsigned, product);
        QCOMPARE(info.board_number, board);
        QCOMPARE(info.week, week);
        QCOMPARE(info.year, year);
        QCOMPARE(info.model, model);
        QCOMPARE(info.product, product);
    }

    void serialThatIsNotHexFails_data()
    {
        QTest::addColumn<QString>("reply");
        QTest::newRow("word") << "hello\n";
        QTest::newRow("empty") << "";
        // Brackets are not stripped for this command, so a list is refused although 12 would be
        // valid hexadecimal.
        QTest::newRow("list") << "[12]\n";
    }
    void serialThatIsNotHexFails()
    {
        QFETCH(QString, reply);
        Fixture f;
        f.link->queueReply(reply);
        QVERIFY_EXCEPTION_THROWN(f.dev.serial(), ConversionError);
    }

    void pauseBeforeWrite_data()
    {
        QTest::addColumn<bool>("absent");
        QTest::addColumn<double>("seconds");
        QTest::newRow("default 1 ms") << false << kDefaultSleep;
        QTest::newRow("50 ms") << false << 0.05;
        QTest::newRow("absent") << true << 0.0;
    }
    void pauseBeforeWrite()
    {
        QFETCH(bool, absent);
        QFETCH(double, seconds);
        Fixture f;
        QElapsedTimer clock;
        clock.start();
        CallOptions options = CallOptions::noResponse();
        // No value means no pause at all; zero would be a pause of no length.
        options.sleep_time = absent ? std::nullopt : std::optional<double>(seconds);
        f.dev["smu1"]["set"]["enabled"]("False", options);
        // Only a lower bound, since a sleep may run long on a busy machine. 0.05 s asks for at
        // least 50,000,000 ns; for the absent row the bound is 0, so that row asks only that the
        // call completes.
        QVERIFY(clock.nsecsElapsed() >= qint64(seconds * 1e9));
    }

    void backgroundCallDeliversOnItsOwnThread()
    {
        Fixture f;
        f.link->queueReply(QStringLiteral("[0.5,2e-3]\n"));
        std::atomic<bool> done{false};
        // This value and the thread id are plain variables. The callback writes them before it
        // sets the atomic flag, and the test reads them only after seeing the flag, which orders
        // the accesses.
        ReplyValue got;
        std::thread::id where;
        f.dev["smu1"]["oneshot"](0.5, CallOptions::withCallback([&](const ReplyValue &v) {
            got = v;
            where = std::this_thread::get_id();
            done = true;
        }));
        // The words are used up when the call returns, whether or not the exchange has finished.
        QVERIFY(f.dev.current_selection().isEmpty());
        QTRY_VERIFY_WITH_TIMEOUT(done.load(), 10000);
        QCOMPARE(got, ReplyValue(ReplyValue::Table{{0.5, 2e-3}}));
        QVERIFY(where != std::this_thread::get_id());
    }

    void backgroundAndSynchronousExchangesNeverInterleave()
    {
        // Each reply names its command; a stalled background read must keep
        // the synchronous exchange out until it is done.
        auto link = std::make_shared<FakeLink>();
        // Echoing the command shows whose reply each caller received.
        link->setResponder([](const QString &command) { return std::optional<QString>(command + "\n"); });
        Device dev;
        dev.add_connection(link->connect());
        std::atomic<int> delivered{0};
        QStringList background;
        std::mutex m;
        for (int i = 0; i < 4; ++i) {
            // Holds up the background read for 20 ms, so the synchronous call below arrives while
            // that exchange is still open.
            link->stallNextRead(0.02);
            dev["bg"](i, CallOptions::withCallback([&](const ReplyValue &v) {
                // Callbacks of different rounds run on different threads and share the list.
                std::lock_guard<std::mutex> lock(m);
                background << v.text();
                // Counted after the append, so once the count is 4 the list is complete and can be
                // read below without the lock.
                ++delivered;
            }));
            // If the exchanges mixed, this call could receive the text of the background command.
            QCOMPARE(dev["sync"](i), ReplyValue(QStringLiteral("sync %1").arg(i)));
        }
        QTRY_COMPARE_WITH_TIMEOUT(delivered.load(), 4, 10000);
        for (const QString &text : background)
            QVERIFY2(text.startsWith("bg "), qPrintable(text));
        // Writes and reads alternate strictly: no write between a write and its read.
        const auto writes = link->writes();
        const auto reads = link->reads();
        // Four rounds of one background and one synchronous call.
        QCOMPARE(writes.size(), 8);
        QCOMPARE(reads.size(), 8);
        for (int k = 0; k < writes.size(); ++k) {
            // Expected order is write 0, read 0, write 1, read 1 and so on. Equal times are
            // allowed because the clock may not tell two close events apart.
            QVERIFY(writes[k].at_ns <= reads[k].at_ns);
            if (k + 1 < writes.size())
                QVERIFY(reads[k].at_ns <= writes[k + 1].at_ns);
        }
    }

    void destructorWaitsForBackgroundAndCloses()
    {
        auto link = std::make_shared<FakeLink>();
        // Declared outside the device's scope, so it still exists when the callback runs during
        // destruction.
        std::atomic<bool> done{false};
        {
            Device dev;
            dev.add_connection(link->connect());
            link->queueReply(QStringLiteral("1\n"));
            // Keeps the exchange open for 50 ms, so the scope ends while it is still running.
            link->stallNextRead(0.05);
            dev["smu1"]["measurei"](CallOptions::withCallback([&](const ReplyValue &) { done = true; }));
        }
        // Checked without waiting: the destructor must not return before the callback has run.
        QVERIFY(done.load());
        QCOMPARE(link->closed(), 1);
    }

    void closeClosesEveryTransportInOrder()
    {
        auto a = std::make_shared<FakeLink>();
        auto b = std::make_shared<FakeLink>();
        {
            Device dev;
            dev.add_connection(a->connect());
            dev.add_connection(b->connect());
            a->queueReply(QStringLiteral("x"));
            dev["only"]["first"]();
            // Only the first transport carries commands; the second is merely held and closed.
            QCOMPARE(b->commands().size(), 0);
            dev.close();
            QCOMPARE(a->closed(), 1);
            QCOMPARE(b->closed(), 1);
            // Closing leaves the transports in the list. The counts above are taken inside the
            // scope, before the destructor runs.
            QCOMPARE(dev.connections().size(), size_t(2));
        }
    }

    void scopedUseClosesOnFailure()
    {
        auto link = std::make_shared<FakeLink>();
        try {
            Device dev;
            dev.add_connection(link->connect());
            // A call that waits for a reply gets a SerialError when none is queued. Unwinding
            // destroys the device before the handler is entered, so the link is already closed
            // when it is checked.
            dev["smu1"]["measurei"]();   // nothing queued: fails
            QFAIL("no failure");
        } catch (const SerialError &) {
        }
        QCOMPARE(link->closed(), 1);
    }

    void transportFactoryGivesEveryHandleTheFake()
    {
        auto link = std::make_shared<FakeLink>();
        // The factory is static and serves every device created from here on, including those made
        // by address.
        Device::setTransportFactory(link->factory());
        {
            Device a(QStringLiteral("127.0.0.10"), kInstrumentPort);
            Device b = Device::Network(QStringLiteral("127.0.0.10"));
            a["smu1"]["set"]["osr"](9, CallOptions::noResponse());
            b["smu2"]["set"]["osr"](1, CallOptions::noResponse());
        }
        // Must be reset, or devices in later tests would also get this link.
        Device::setTransportFactory({});
        QCOMPARE(link->opened(), 2);
        QCOMPARE(link->closed(), 2);
        // Both devices talk to one link, so their commands land in a single list in the order
        // sent.
        QCOMPARE(link->commands(), (QStringList{"smu1 set osr 9", "smu2 set osr 1"}));
    }

    void baseConnectionLogsNotImplemented()
    {
        LogCapture capture;
        Device dev;
        dev.add_connection(std::make_unique<Connection>());
        QVERIFY(dev["x"]().isAbsent());
        dev.close();
        const QStringList lines = capture.taken();
        // The call and the close log these three lines between them, and the copy is taken before
        // the device is destroyed. The base class reports what it lacks and does not throw, which
        // is why the call gives an absent value.
        QCOMPARE(lines.size(), 3);
        for (const QString &line : lines)
            QVERIFY2(line.startsWith("error|Method not implemented ("), qPrintable(line));
    }
};

// The timed waits need an event loop, but nothing here needs a display.
QTEST_GUILESS_MAIN(TestDevice)
#include "tst_device.moc"
