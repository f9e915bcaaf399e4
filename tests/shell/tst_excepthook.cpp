// Failures that no code handles: caught at the event dispatch, reported as
// one error record and a crash dialog, and only the failing handler is
// abandoned. Start-up failures end the process with status 1.
#include "TestPaths.h"
#include "gui/Gui.h"
#include "gui/LogFile.h"
#include "gui/MirethApplication.h"

#include <QFile>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <stdexcept>

namespace {

// The simulator of the start-up failures, on a loopback address of its own.
const QString kStartupSim = QStringLiteral("127.0.0.116");

// Kept out of line so that it has a stack frame of its own: the test looks for this function's
// name in the logged call stack, and an inlined copy could leave no trace there.
[[gnu::noinline]] void throwFromHandler(const char *message)
{
    throw std::runtime_error(message);
}

// What the answerer copied from the latest crash dialog. The strings are overwritten by each new
// dialog, while count only grows, so a test compares it with the value it noted before causing a
// failure.
struct SeenDialog
{
    QString title;
    QString text;
    QString details;
    int count = 0;
};

// Reads the whole log, cuts it into records at the time stamps and returns those logged as root
// errors, oldest first, each with its following lines. An unreadable file gives an empty list, the
// same as a log without errors.
QStringList errorRecords()
{
    QFile file(LogFile::path());
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QString text = QString::fromUtf8(file.readAll());
    // A record starts with its time stamp; following lines belong to it.
    const QRegularExpression start(QStringLiteral(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d,\d{3} - )"),
                                   QRegularExpression::MultilineOption);
    QStringList records;
    // -1 means that no record has started yet, so any text before the first time stamp is dropped.
    int from = -1;
    QRegularExpressionMatchIterator it = start.globalMatch(text);
    while (it.hasNext()) {
        const int at = it.next().capturedStart();
        // A time stamp ends the record before it: with starts at 0 and 80, the second match stores
        // the 80 characters from 0 and then moves the mark to 80.
        if (from >= 0)
            records << text.mid(from, at - from);
        from = at;
    }
    // The last record has no time stamp after it to close it, so it runs to the end of the file.
    if (from >= 0)
        records << text.mid(from);
    QStringList errors;
    for (const QString &record : records) {
        if (record.contains(QLatin1String(" - root - ERROR - ")))
            errors << record;
    }
    return errors;
}

}  // namespace

// Gives the queued case a slot that can be invoked by name through the meta-object system, which
// needs a QObject with a declared slot. It also serves as the context object of the timer case.
class Target : public QObject
{
    Q_OBJECT
public slots:
    void fail() { throwFromHandler("queued slot failed"); }
};

// The tests in this process share one log and one set of dialog notes, so they check for growth
// and not for totals. Whatever ends a process, or happens while the main window is being built,
// runs in shell-probe, whose exit status and output are read from outside.
class TestExceptHook : public QObject
{
    Q_OBJECT

    SeenDialog seen;
    // A crash dialog blocks its caller in a nested event loop. This timer goes on ticking in that
    // loop, which is how the dialog gets answered while the test function is still waiting.
    QTimer answerer;

private slots:
    void initTestCase()
    {
        QVERIFY(LogFile::open());
        gui::installFailureHook();
        // Answers every crash dialog, as a user pressing OK would.
        connect(&answerer, &QTimer::timeout, this, [this] {
            // Most ticks find no modal widget, or one of another kind; the cast then gives null
            // and the tick does nothing.
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            if (!box)
                return;
            // The texts are copied before accept(), because that ends the dialog and the box may
            // not outlive it.
            seen.title = box->windowTitle();
            seen.text = box->text();
            seen.details = box->detailedText();
            ++seen.count;
            box->accept();
        });
        answerer.start(10);
    }

    // The click case comes twice: the last row shows that reporting still works, again with a
    // single record, after the failures of the rows before it.
    void failureInHandlerIsReportedOnce_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("button click") << "click";
        QTest::newRow("queued slot") << "queued";
        QTest::newRow("timer") << "timer";
        QTest::newRow("second click") << "click";
    }

    // Throws from one of three kinds of handler, then checks the new log record and the dialog
    // against each other. A click on the second button at the end shows that events are still
    // delivered after the failure.
    void failureInHandlerIsReportedOnce()
    {
        QFETCH(QString, how);
        QWidget window;
        auto *failing = new QPushButton(QStringLiteral("Fail"), &window);
        auto *working = new QPushButton(QStringLiteral("Work"), &window);
        working->move(0, 40);
        // Counts how often the handler got past its throw; it has to stay 0, which shows that the
        // rest of the handler was abandoned.
        int failing_after = 0;
        int worked = 0;
        connect(failing, &QPushButton::clicked, this, [&] {
            throwFromHandler("button handler failed");
            ++failing_after;
        });
        connect(working, &QPushButton::clicked, this, [&] { ++worked; });
        Target target;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));

        // The log and the dialog count carry over from earlier rows, so both are noted here and
        // the checks below expect exactly one more of each.
        const int records_before = errorRecords().size();
        const int dialogs_before = seen.count;
        QString message;
        if (how == QLatin1String("click")) {
            // The simulated click is delivered directly, inside this call, whereas the queued slot
            // and the timer below wait until the event loop runs.
            QTest::mouseClick(failing, Qt::LeftButton);
            message = QStringLiteral("button handler failed");
        } else if (how == QLatin1String("queued")) {
            QMetaObject::invokeMethod(&target, "fail", Qt::QueuedConnection);
            message = QStringLiteral("queued slot failed");
        } else {
            QTimer::singleShot(0, &target, [] { throwFromHandler("timer handler failed"); });
            message = QStringLiteral("timer handler failed");
        }
        // The wait itself processes events. That is what runs the queued slot and the timer
        // handler, and what lets the answerer close the dialog.
        QTRY_COMPARE_WITH_TIMEOUT(seen.count, dialogs_before + 1, 30000);
        QCOMPARE(failing_after, 0);

        const QStringList records = errorRecords();
        QCOMPARE(records.size(), records_before + 1);
        const QString record = records.last();
        const QStringList lines = record.trimmed().split(QLatin1Char('\n'));
        // Three lines is the least a complete record can have: the heading, at least one stack
        // entry and the exception.
        QVERIFY2(lines.size() >= 3, qPrintable(record));
        QVERIFY(lines.first().endsWith(QLatin1String(" - root - ERROR - Call stack (outermost call first):")));
        // The record ends with the exception's type and message, for example "std::runtime_error:
        // queued slot failed".
        QCOMPARE(lines.last(), QStringLiteral("std::runtime_error: ") + message);
        QVERIFY2(record.contains(QLatin1String("throwFromHandler")), qPrintable(record));

        QCOMPARE(seen.title, QStringLiteral("Kestova Mireth Error"));
        QCOMPARE(seen.text, QStringLiteral("Kestova Mireth has encountered an unexpected error.\nIt has been logged in ")
                                + LogFile::path());
        // section(…, 1) keeps everything after the first separator, so the time stamp and level
        // are cut off and the call stack with the exception line remains. Both sides are trimmed
        // because the record still carries its line end.
        QCOMPARE(seen.details.trimmed(), record.section(QLatin1String(" - root - ERROR - "), 1).trimmed());

        // The window goes on working.
        QTest::mouseClick(working, Qt::LeftButton);
        QCOMPARE(worked, 1);
        QVERIFY(window.isVisible());
    }

    // Runs in a child process, since the failure is expected to end it. A normal exit with code 1
    // tells an orderly end apart from a crash.
    void failureBuildingMainWindowEndsWithStatusOne()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QProcess probe;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // A temporary directory of its own gives the child its own log, so the count of exactly
        // one error record below isn't disturbed by this process's records.
        env.insert(QStringLiteral("TMPDIR"), dir.path());
        probe.setProcessEnvironment(env);
        probe.start(QStringLiteral(MIRETH_BIN_DIR "/shell-probe"), {QStringLiteral("window-fails")});
        QVERIFY(probe.waitForFinished(60000));
        const QString out = QString::fromUtf8(probe.readAllStandardOutput());
        QCOMPARE(probe.exitStatus(), QProcess::NormalExit);
        QCOMPARE(probe.exitCode(), 1);
        QVERIFY2(out.contains(QLatin1String("dialog-title: Kestova Mireth Error")), qPrintable(out));
        // The dialog has to name the log file the child really wrote, in the directory set above.
        QVERIFY2(out.contains(QDir(dir.path()).filePath(QStringLiteral("Kestova Mireth.log"))), qPrintable(out));

        QFile log(QDir(dir.path()).filePath(QStringLiteral("Kestova Mireth.log")));
        QVERIFY(log.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(log.readAll());
        QCOMPARE(text.count(QStringLiteral(" - root - ERROR - ")), 1);
        // The exception line must be the very end of the log, so nothing may be logged after the
        // failure.
        QVERIFY(text.trimmed().endsWith(QLatin1String("std::runtime_error: the main window could not be built")));
    }

    // The first search and the riser lookup run while the main window is
    // being built; a failure in either is reported like one in any handler,
    // abandons that handler only, and the window opens.
    void failureInStartupHandlerOpensTheWindow_data()
    {
        QTest::addColumn<QByteArray>("command");  // the command that fails
        QTest::addColumn<QString>("window");      // the window's state once the event loop runs
        // An abandoned search leaves no address in the box, so the expected text has a blank right
        // after "address=". What follows is left open.
        QTest::newRow("first search") << QByteArray("serial") << "window: visible=1 address= ";
        // Only the lookup is abandoned: the search it was part of goes on.
        QTest::newRow("riser lookup") << QByteArray("pixgateio get rbid")
                                      << QStringLiteral("window: visible=1 address=%1 start=1\n").arg(kStartupSim);
    }

    // The probe is told which command shall fail, and at which address. Unlike a failure to build
    // the window itself, this one must leave the exit code at 0, with one dialog and one record.
    void failureInStartupHandlerOpensTheWindow()
    {
        QFETCH(QByteArray, command);
        QFETCH(QString, window);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QProcess probe;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("TMPDIR"), dir.path());
        env.insert(QStringLiteral("MIRETH_BROADCAST_ADDRESS"), kStartupSim);
        env.insert(QStringLiteral("MIRETH_SERIAL_PORTS"), QString());
        probe.setProcessEnvironment(env);
        probe.start(QStringLiteral(MIRETH_BIN_DIR "/shell-probe"),
                    {QStringLiteral("command-fails"), kStartupSim, QString::fromLatin1(command)});
        QVERIFY(probe.waitForFinished(120000));
        const QString out = QString::fromUtf8(probe.readAllStandardOutput());
        const QString err = QString::fromUtf8(probe.readAllStandardError());
        QCOMPARE(probe.exitStatus(), QProcess::NormalExit);
        QVERIFY2(probe.exitCode() == 0, qPrintable(out + err));

        QCOMPARE(out.count(QLatin1String("dialog-title: Kestova Mireth Error")), 1);
        QVERIFY2(out.contains(window), qPrintable(out));
        QFile log(QDir(dir.path()).filePath(QStringLiteral("Kestova Mireth.log")));
        QVERIFY(log.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(log.readAll());
        QCOMPARE(text.count(QStringLiteral(" - root - ERROR - ")), 1);
        // The expected text has an opening quote before the command but no closing one, so the
        // record may show more after the command, such as a line end, and still match.
        QVERIFY2(text.contains(QStringLiteral("std::runtime_error: unexpected failure on \"%1")
                                   .arg(QString::fromLatin1(command))),
                 qPrintable(text));
    }

    // The counterpart of the failing starts: a window that just closes gives status 0, and the log
    // file exists even so.
    void normalRunEndsWithStatusZero()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QProcess probe;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("TMPDIR"), dir.path());
        probe.setProcessEnvironment(env);
        probe.start(QStringLiteral(MIRETH_BIN_DIR "/shell-probe"), {QStringLiteral("window-closes")});
        QVERIFY(probe.waitForFinished(60000));
        QCOMPARE(probe.exitStatus(), QProcess::NormalExit);
        QCOMPARE(probe.exitCode(), 0);
        QVERIFY(QFile::exists(QDir(dir.path()).filePath(QStringLiteral("Kestova Mireth.log"))));
    }

    // An exception that leaves a noexcept function goes straight to std::terminate, so no catch
    // around the event dispatch can see it. The report has to come from there, and the process
    // still ends as a crash.
    void terminateIsReportedBeforeTheProcessEnds()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QProcess probe;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("TMPDIR"), dir.path());
        probe.setProcessEnvironment(env);
        probe.start(QStringLiteral(MIRETH_BIN_DIR "/shell-probe"), {QStringLiteral("terminate")});
        QVERIFY(probe.waitForFinished(60000));
        QCOMPARE(probe.exitStatus(), QProcess::CrashExit);
        QFile log(QDir(dir.path()).filePath(QStringLiteral("Kestova Mireth.log")));
        QVERIFY(log.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(log.readAll());
        QCOMPARE(text.count(QStringLiteral(" - root - ERROR - ")), 1);
        QVERIFY2(text.contains(QLatin1String("failDeeper")), qPrintable(text));
        QVERIFY(text.trimmed().endsWith(QLatin1String("std::logic_error: escaped a noexcept function")));
        // The message must reach standard error as well as the log.
        QVERIFY(QString::fromUtf8(probe.readAllStandardError()).contains(QLatin1String("escaped a noexcept function")));
    }
};

// Written out because the tests need MirethApplication, whose event dispatch catches the failures;
// QTEST_MAIN would create a plain QApplication.
int main(int argc, char *argv[])
{
    MirethApplication app(argc, argv);
    TestExceptHook test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_excepthook.moc"
