// The network instrument drops the connection in the middle of a sweep: the
// user is told, nothing measured is lost, and the outputs end up off.
#include "E2eSupport.h"

#include "views/ControlView.h"

#include <QTemporaryDir>

using namespace e2e;

namespace {

const QString kSimAddress = QStringLiteral("127.0.0.138");
// Counted from the start of the run: a pixel's set-up takes a few dozen
// commands, the sweep two readings a step; this lands some steps in.
constexpr int kDropAfter = 50;

}  // namespace

class TestDropout : public QObject
{
    Q_OBJECT

private slots:
    void init() { forgetEverything(); }

    void connectionDroppedMidSweep()
    {
        QTemporaryDir folder;
        QTemporaryDir saved;
        SimProcess sim(kSimAddress, folder.path());
        QVERIFY(sim.start());
        useInstrument(sim);
        User user;
        MainWindow window;
        setUpRun(window, {kSimAddress, saved.path(), QStringLiteral("1"), QStringLiteral("0.01"), false, {1, 2}});
        if (QTest::currentTestFailed())
            return;

        // The same instrument again, now one that drops the connection: its
        // command count starts with the run.
        QVERIFY(sim.start({QStringLiteral("--drop-after"), QString::number(kDropAfter)}));
        click(window.main_view->control_widget->start_btn);
        E2E_WAIT_FOR_MESSAGE(window, "Measurement finished", kRunTimeoutMs);

        const QVector<QJsonObject> log = sim.log();
        int dropped = -1;
        for (int i = 0; i < log.size(); ++i) {
            if (log[i].value(QStringLiteral("dropped")).toBool())
                dropped = i;
        }
        QVERIFY2(dropped >= 0, "the instrument never dropped the connection");
        QVERIFY2(isReading(log[dropped]), qPrintable(QStringLiteral("dropped at \"%1\", not in the sweep: move kDropAfter")
                                                         .arg(command(log[dropped]))));

        // One red line saying why, before the end of the run.
        const QStringList errors = errorLines(window);
        QCOMPARE(errors.size(), 1);
        QVERIFY2(errors.first().contains(kSimAddress), qPrintable(errors.first()));
        const QStringList lines = messageLines(window);
        QVERIFY(lines.indexOf(errors.first()) < lines.indexOf(QStringLiteral("Measurement finished")));
        QVERIFY(!lines.contains(QStringLiteral("Measuring pixel 2")));
        // Held, not lost, not saved by itself.
        QCOMPARE(window.windowTitle(), QStringLiteral("*Kestova Mireth 4.0.4"));
        QCOMPARE(filesUnder(saved.path()), QStringList());

        // The outputs were switched off over a new connection afterwards.
        QString why;
        QVERIFY2(outputsOffAfterLastReading(log.mid(dropped + 1), &why), qPrintable(why));
        QVERIFY(log.last().value(QStringLiteral("conn")).toInt() != log[dropped].value(QStringLiteral("conn")).toInt());

        click(window.main_view->save_widget->save_data_btn);
        QCOMPARE(filesUnder(saved.path()),
                 (QStringList{"Cell 7 Pixel 1.csv", "Cell 7 Results.csv", "Settings/Cell 7 Settings.csv"}));
        const QStringList data = readCsvLines(saved.filePath(QStringLiteral("Cell 7 Pixel 1.csv")));
        QVERIFY2(data.size() > 2, qPrintable(data.join('\n')));
        QVERIFY2(linesMatchReadings(data, pointReadings(log.mid(0, dropped)), &why), qPrintable(why));
        QCOMPARE(window.windowTitle(), QStringLiteral("Kestova Mireth 4.0.4"));
        QVERIFY(messageLines(window).contains(QStringLiteral("Data saved to ") + saved.path()));
        QCOMPARE(user.unexpected, QStringList());
        QVERIFY(window.close());
    }
};

E2E_MAIN(TestDropout)

#include "tst_e2e_dropout.moc"
