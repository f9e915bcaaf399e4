// System error texts inside our messages: Windows ends its texts with a full
// stop and a line break, POSIX does not; our messages end with exactly one.
#include "vantrel/Errors.h"
#include "vantrel/SerialConnection.h"
#include "vantrel/SocketConnection.h"
#include "vantrel/SystemError.h"

#include <QTest>

using namespace vantrel;

class TestSystemError : public QObject
{
    Q_OBJECT
private slots:
    void clauseDropsTheClosingFullStop_data()
    {
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("clause");
        QTest::newRow("Windows text") << "The system cannot find the file specified.\r\n"
                                      << "The system cannot find the file specified";
        // There is no line break here, but the blanks hide the stop from the end of the text, so
        // they have to go along with it.
        QTest::newRow("Windows text, blanks after") << "Access is denied.  " << "Access is denied";
        QTest::newRow("POSIX text") << "No such file or directory" << "No such file or directory";
        // Only the closing stop goes; the one after "busy" is inside the text and stays.
        QTest::newRow("two sentences")
            << "The port is busy. Try again.\r\n" << "The port is busy. Try again";
        QTest::newRow("empty") << "" << "";
    }
    void clauseDropsTheClosingFullStop()
    {
        QFETCH(QString, message);
        QFETCH(QString, clause);
        QCOMPARE(SystemError::clause(message), clause);
    }

    // Code 2 is "file not found" on Windows and POSIX alike.
    void systemTextIsAClause()
    {
        const QString text = SystemError::text(2);
        QVERIFY(!text.isEmpty());
        QVERIFY2(!text.endsWith(QLatin1Char('.')) && text == text.trimmed(), qPrintable(text));
    }

    void failuresEndWithOneFullStop_data()
    {
        // 0 opens a serial port and any other value a socket.
        QTest::addColumn<int>("transport");
        QTest::newRow("serial port that does not exist") << 0;
        QTest::newRow("refused connection") << 1;
    }
    void failuresEndWithOneFullStop()
    {
        QFETCH(int, transport);
        QString message;
        try {
            // Both constructors are expected to throw, so the objects are not used any further.
            if (transport == 0) {
#ifdef Q_OS_WIN
                SerialConnection port(QStringLiteral("COM255"));
#else
                SerialConnection port(QStringLiteral("/nonexistent/tty-mireth"));
#endif
            } else {
                // Nothing listens on the discard port of the loopback interface.
                SocketConnection socket(QStringLiteral("127.0.0.1"), 9);
            }
            // Reached only if the constructor succeeded. An exception other than Error is not
            // caught here and would leave the test function.
            QFAIL("no failure");
        } catch (const Error &e) {
            message = e.message();
        }
        // The three checks work together: a colon with a blank, one closing stop and not two, and
        // no remains of a Windows line break. A message ending in the raw "Access is denied.\r\n"
        // would fail the second and the third.
        QVERIFY2(message.contains(QLatin1String(": ")), qPrintable(message));
        QVERIFY2(message.endsWith(QLatin1Char('.')) && !message.endsWith(QLatin1String("..")), qPrintable(message));
        QVERIFY2(!message.contains(QLatin1String(".\r")) && !message.contains(QLatin1Char('\n')), qPrintable(message));
    }
};

QTEST_GUILESS_MAIN(TestSystemError)
#include "tst_systemerror.moc"
