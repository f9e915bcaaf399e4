// The log file: record format, levels per logger, truncation at each start,
// and where the file goes.
#include "TestPaths.h"
#include "gui/LogFile.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

// Checks the log from two sides: the formatting and path functions are called directly, while
// levels, truncation and line handling are observed on files that a separate shell-probe process
// has written. The probe is needed because the log is started afresh, and its level chosen, once
// per process. runProbe() gives each run its environment and hands back the log as lines, which
// the tests compare with the records they asked for. Several runs on the same directory stand for
// successive starts of the program.
class TestLogFile : public QObject
{
    Q_OBJECT

private:
    // Runs the probe with TMPDIR pointing at dir; returns the log's lines.
    QStringList runProbe(const QString &dir, const QStringList &records, const QString &log_level = QString())
    {
        QProcess probe;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("TMPDIR"), dir);
        // A LOG value in the environment of whoever runs the tests would change the level, so it
        // is removed before the test's own value, if any, is set.
        env.remove(QStringLiteral("LOG"));
        // A null string, the default, means that LOG stays unset. An empty but non-null string
        // would still be passed on as a set variable.
        if (!log_level.isNull())
            env.insert(QStringLiteral("LOG"), log_level);
        probe.setProcessEnvironment(env);
        // The first argument selects the probe's logging mode; each further one is a record
        // written as logger:level:text.
        probe.start(QStringLiteral(MIRETH_BIN_DIR "/shell-probe"), QStringList{QStringLiteral("log")} + records);
        // A failed run returns a marker line and not an empty list, because an empty list is what
        // a run without records is expected to give.
        if (!probe.waitForFinished(60000) || probe.exitCode() != 0) {
            qWarning() << "probe failed" << probe.readAllStandardError();
            return {QStringLiteral("<probe failed>")};
        }
        QFile file(QDir(dir).filePath(QStringLiteral("Kestova Mireth.log")));
        if (!file.open(QIODevice::ReadOnly))
            return {QStringLiteral("<no log file>")};
        QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
        // The line end of the last record leaves an empty string after the split: "a\n" gives "a"
        // and "". An empty file gives one empty string and so ends up as an empty list.
        if (!lines.isEmpty() && lines.last().isEmpty())
            lines.removeLast();
        return lines;
    }

private slots:
    // Qt's names and the written levels are shifted against each other: QtCriticalMsg is written
    // as ERROR, and only QtFatalMsg as CRITICAL. The type travels as an int and is cast back in
    // the test.
    void recordFormat_data()
    {
        QTest::addColumn<QString>("logger");
        QTest::addColumn<int>("type");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("expected");

        QTest::newRow("info") << "Vantrel" << int(QtInfoMsg) << "Connected"
                              << "2024-03-05 07:08:09,045 - Vantrel - INFO - Connected\n";
        QTest::newRow("warning") << "Vantrel" << int(QtWarningMsg) << "slow"
                                 << "2024-03-05 07:08:09,045 - Vantrel - WARNING - slow\n";
        QTest::newRow("error") << "root" << int(QtCriticalMsg) << "boom"
                               << "2024-03-05 07:08:09,045 - root - ERROR - boom\n";
        QTest::newRow("critical") << "root" << int(QtFatalMsg) << "end"
                                  << "2024-03-05 07:08:09,045 - root - CRITICAL - end\n";
        QTest::newRow("multi-line continues unprefixed")
            << "root" << int(QtCriticalMsg) << "first\n  second\nlast"
            << "2024-03-05 07:08:09,045 - root - ERROR - first\n  second\nlast\n";
    }

    void recordFormat()
    {
        QFETCH(QString, logger);
        QFETCH(int, type);
        QFETCH(QString, message);
        QFETCH(QString, expected);
        // A fixed time makes the whole record comparable. Its 45 milliseconds must appear padded
        // to three digits after a comma, as "09,045".
        const QDateTime time(QDate(2024, 3, 5), QTime(7, 8, 9, 45));
        QCOMPARE(QString::fromUtf8(LogFile::formatRecord(time, logger, QtMsgType(type), message)), expected);
    }

    // Holds where the test is run with TMPDIR set to a usable directory, since the expected path
    // is built from that variable alone.
    void pathIsInTemporaryDirectory()
    {
        QCOMPARE(LogFile::path(), QDir::toNativeSeparators(QDir(qEnvironmentVariable("TMPDIR"))
                                                               .absoluteFilePath(QStringLiteral("Kestova Mireth.log"))));
    }

    // Three runs share one directory. One line after the second run means that the first run's
    // record is gone, not that the new one was appended to it.
    void secondStartTruncatesFirstRunsLog()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QStringList first = runProbe(dir.path(), {QStringLiteral("root:error:first run")});
        QCOMPARE(first.size(), 1);
        QVERIFY(first[0].endsWith(QLatin1String(" - root - ERROR - first run")));

        const QStringList second = runProbe(dir.path(), {QStringLiteral("root:warning:second run")});
        QCOMPARE(second.size(), 1);
        QVERIFY2(second[0].endsWith(QLatin1String(" - root - WARNING - second run")), qPrintable(second[0]));

        // A run that logs nothing still leaves an (empty) log of its own.
        const QStringList third = runProbe(dir.path(), {});
        QCOMPARE(third, QStringList());
    }

    // LOG moves only the Vantrel logger's threshold: r-info is expected in every row and r-debug
    // in none, so root stays at info. Upper and lower case both work, and an unknown word such as
    // "verbose" acts like an unset variable.
    void recordsPassTheLoggersLevel_data()
    {
        QTest::addColumn<QString>("log_level");
        QTest::addColumn<QStringList>("expected");

        QTest::newRow("LOG unset: warn") << QString() << QStringList{"v-warning", "v-error", "r-info"};
        QTest::newRow("LOG=info") << "info" << QStringList{"v-info", "v-warning", "v-error", "r-info"};
        QTest::newRow("LOG=DEBUG") << "DEBUG" << QStringList{"v-debug", "v-info", "v-warning", "v-error", "r-info"};
        QTest::newRow("LOG=error") << "error" << QStringList{"v-error", "r-info"};
        QTest::newRow("LOG=verbose: warn") << "verbose" << QStringList{"v-warning", "v-error", "r-info"};
    }

    void recordsPassTheLoggersLevel()
    {
        QFETCH(QString, log_level);
        QFETCH(QStringList, expected);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QStringList lines =
            runProbe(dir.path(),
                     {QStringLiteral("Vantrel:debug:v-debug"), QStringLiteral("Vantrel:info:v-info"),
                      QStringLiteral("Vantrel:warning:v-warning"), QStringLiteral("Vantrel:error:v-error"),
                      QStringLiteral("root:debug:r-debug"), QStringLiteral("root:info:r-info")},
                     log_level);
        QStringList messages;
        const QRegularExpression record(
            QStringLiteral(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d,\d{3} - (Vantrel|root) - (DEBUG|INFO|WARNING|ERROR) - (.*)$)"));
        for (const QString &line : lines) {
            // Every line of the log has to be a well-formed record, so stray output fails the test
            // and isn't skipped.
            const QRegularExpressionMatch match = record.match(line);
            QVERIFY2(match.hasMatch(), qPrintable(line));
            messages << match.captured(3);
        }
        QCOMPARE(messages, expected);
    }

    void multiLineMessageKeepsItsLines()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QStringList lines = runProbe(dir.path(), {QStringLiteral("root:error:head\\n  body\\ntail")});
        QCOMPARE(lines.size(), 3);
        QVERIFY(lines[0].endsWith(QLatin1String(" - root - ERROR - head")));
        QCOMPARE(lines[1], QStringLiteral("  body"));
        QCOMPARE(lines[2], QStringLiteral("tail"));
    }

    // Shows the order TMPDIR, TEMP, TMP by taking the candidates away one at a time. The original
    // TMPDIR is put back at the end, since other tests compare against it.
    void temporaryDirectoryIsFirstUsableVariable()
    {
        QTemporaryDir temp;
        QTemporaryDir tmp;
        QVERIFY(temp.isValid() && tmp.isValid());
        const QByteArray saved = qgetenv("TMPDIR");
        // This directory doesn't exist, so the variable is set but not usable and the search has
        // to move on to TEMP.
        qputenv("TMPDIR", QFile::encodeName(temp.path() + QStringLiteral("/missing")));
        qputenv("TEMP", QFile::encodeName(temp.path()));
        qputenv("TMP", QFile::encodeName(tmp.path()));
        QCOMPARE(LogFile::tempDirectory(), QDir(temp.path()).absolutePath());
        qunsetenv("TEMP");
        QCOMPARE(LogFile::tempDirectory(), QDir(tmp.path()).absolutePath());
        qunsetenv("TMP");
        qputenv("TMPDIR", saved);
    }
};

// Nothing here opens a window, so a core application is enough and no display is needed.
QTEST_GUILESS_MAIN(TestLogFile)
#include "tst_logfile.moc"
