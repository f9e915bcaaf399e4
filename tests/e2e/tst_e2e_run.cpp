// A measurement as a user runs it: started from the panels, saved by itself,
// aborted part way, and the window closed while it runs. Checked by what the
// user would look at: the files, the message box, the title, and what the
// instrument was told (the simulator's command log).
#include "E2eSupport.h"

#include "views/ControlView.h"
#include "views/SaveView.h"

#include <QTemporaryDir>
#include <QThreadPool>

using namespace e2e;

namespace {

const QString kSimAddress = QStringLiteral("127.0.0.133");
// Readings that take a while (4096 samples at this rate: 20 ms), so that a
// run lasts long enough to be aborted or closed part way.
const QStringList kSlowReadings{QStringLiteral("--sample-rate"), QStringLiteral("204800")};

}  // namespace

class TestRun : public QObject
{
    Q_OBJECT

private slots:
    void init() { forgetEverything(); }

    // Four pixels forward and back over USB, saved by itself: the files hold
    // what the instrument reported, in order, and the settings that made them.
    void fourPixelsWithHysteresisSavedAutomatically()
    {
        QTemporaryDir folder;
        QTemporaryDir saved;
        SimProcess sim(kSimAddress, folder.path());
        QVERIFY(sim.start());
        useInstrument(sim);
        User user;
        MainWindow window;
        setUpRun(window, {sim.ptyLink(), saved.path(), QStringLiteral("0.5"), QStringLiteral("0.25"), true,
                          {1, 2, 3, 4}});
        if (QTest::currentTestFailed())
            return;

        sim.markLog();
        click(window.main_view->control_widget->start_btn);
        E2E_WAIT_FOR_MESSAGE(window, "Measurement finished", kRunTimeoutMs);

        // What the user finds in the folder.
        QCOMPARE(filesUnder(saved.path()),
                 (QStringList{"Cell 7 Pixel 1.csv", "Cell 7 Pixel 2.csv", "Cell 7 Pixel 3.csv", "Cell 7 Pixel 4.csv",
                              "Cell 7 Results.csv", "Settings/Cell 7 Settings.csv"}));
        QCOMPARE(readCsvLines(saved.filePath(QStringLiteral("Settings/Cell 7 Settings.csv"))),
                 (QStringList{"Voltage Source,SMU 1", "Current Range,2", "Sampling Rate,4096",
                              "Start Voltage (V),0.0", "End Voltage (V),0.5", "Voltage Increment (V),0.25",
                              "Settle Time (s),0.0", "Hysteresis I-V,True", "Second Voltage Source,False",
                              "Secondary Voltage (V),0.0", "Secondary Current Range,1",
                              "Secondary Sampling Rate,4096", "Measure Current,False", "Pixel Switching,Automated",
                              "Pixels to Measure,\"[1, 2, 3, 4]\""}));

        // The instrument was set to each voltage forward and back, twice a
        // step; the files hold its own voltages and currents of each point.
        const QVector<QJsonObject> log = sim.log();
        const QStringList set_voltages{"0", "0.25", "0.5", "0.25", "0"};
        QStringList commanded;
        for (const QJsonObject &entry : log) {
            if (isReading(entry)) {
                QCOMPARE(entry.value(QStringLiteral("transport")).toString(), QStringLiteral("serial"));
                commanded << QString::number(command(entry).section(QLatin1Char(' '), 2).toDouble());
            }
        }
        QStringList expected_commands;
        for (int pixel = 1; pixel <= 4; ++pixel) {
            for (const QString &v : set_voltages)
                expected_commands << v << v;
        }
        QCOMPARE(commanded, expected_commands);
        const QVector<QJsonObject> points = pointReadings(log);
        for (int pixel = 1; pixel <= 4; ++pixel) {
            const QStringList lines =
                readCsvLines(saved.filePath(QStringLiteral("Cell 7 Pixel %1.csv").arg(pixel)));
            QCOMPARE(lines.value(0), QStringLiteral("V (V),I (A)"));
            QString why;
            QVERIFY2(linesMatchReadings(lines, points.mid((pixel - 1) * 5, 5), &why), qPrintable(why));
            // Under light a solar cell below its open-circuit voltage
            // delivers current: negative by the instrument's convention.
            QVERIFY2(lines[1].split(QLatin1Char(',')).value(1).toDouble() < 0, qPrintable(lines[1]));
        }
        QString why;
        QVERIFY2(outputsOffAfterLastReading(log, &why), qPrintable(why));

        // What the user reads.
        QCOMPARE(window.windowTitle(), QStringLiteral("Kestova Mireth 4.0.4"));
        const QStringList lines = messageLines(window);
        QStringList expected{QStringLiteral("Starting measurement")};
        for (int pixel = 1; pixel <= 4; ++pixel)
            expected << QStringLiteral("Measuring pixel %1").arg(pixel);
        expected << QStringLiteral("Data saved to ") + saved.path() << QStringLiteral("Measurement finished");
        int at = -1;
        for (const QString &line : expected) {
            const int found = lines.indexOf(line, at + 1);
            QVERIFY2(found > at, qPrintable(line + QStringLiteral(" missing or out of order in:\n") + lines.join('\n')));
            at = found;
        }
        QCOMPARE(errorLines(window), QStringList());
        QVERIFY(window.main_view->control_widget->start_btn->isEnabled());
        QCOMPARE(user.unexpected, QStringList());
        QVERIFY(window.close());
    }

    // "Abort" part way: what was measured is held, not saved by itself, and
    // saved on request.
    void abortHoldsThePartialResultUntilSaveData()
    {
        QTemporaryDir folder;
        QTemporaryDir saved;
        SimProcess sim(kSimAddress, folder.path());
        QVERIFY(sim.start(kSlowReadings));
        useInstrument(sim);
        User user;
        MainWindow window;
        ControlView *control = window.main_view->control_widget;
        QTemporaryDir typed;
        setUpRun(window, {sim.ptyLink(), typed.path(), QStringLiteral("1"), QStringLiteral("0.01"), false, {1, 2}});
        if (QTest::currentTestFailed())
            return;
        // The folder picked with the folder button instead.
        user.plan(QStringLiteral("Select Directory"), User::chooseFolder(saved.path()));
        clickAction(window.main_view->save_widget->directory_line, window.main_view->save_widget->directory_line->open);
        QCOMPARE(user.pending(), 0);
        QCOMPARE(window.main_view->save_widget->directory_line->text(), saved.path());

        sim.markLog();
        click(control->start_btn);
        QVERIFY(control->stop_btn->isEnabled());
        QVERIFY(!control->start_btn->isEnabled());
        QTRY_VERIFY_WITH_TIMEOUT(readingCount(sim.log()) >= 6, kRunTimeoutMs);
        click(control->stop_btn);
        E2E_WAIT_FOR_MESSAGE(window, "Measurement finished", kRunTimeoutMs);

        QCOMPARE(window.windowTitle(), QStringLiteral("*Kestova Mireth 4.0.4"));
        QCOMPARE(filesUnder(saved.path()), QStringList());
        QVERIFY(!messageLines(window).contains(QStringLiteral("Measuring pixel 2")));
        const QVector<QJsonObject> log = sim.log();
        const int steps = readingCount(log) / 2;
        QVERIFY2(steps >= 3 && steps < 101, qPrintable(QString::number(steps)));
        QString why;
        QVERIFY2(outputsOffAfterLastReading(log, &why), qPrintable(why));

        click(window.main_view->save_widget->save_data_btn);
        QCOMPARE(filesUnder(saved.path()), (QStringList{"Cell 7 Pixel 1.csv", "Cell 7 Results.csv", "Settings/Cell 7 Settings.csv"}));
        const QStringList lines = readCsvLines(saved.filePath(QStringLiteral("Cell 7 Pixel 1.csv")));
        QCOMPARE(lines.value(0), QStringLiteral("V (V),I (A)"));
        // Every step of the sweep so far, as the instrument reported it.
        QVERIFY2(linesMatchReadings(lines, pointReadings(log), &why), qPrintable(why));
        QCOMPARE(readCsvLines(saved.filePath(QStringLiteral("Settings/Cell 7 Settings.csv"))).last(),
                 QStringLiteral("Pixels to Measure,\"[1, 2]\""));
        QCOMPARE(filesUnder(typed.path()), QStringList());
        QCOMPARE(window.windowTitle(), QStringLiteral("Kestova Mireth 4.0.4"));
        QVERIFY(messageLines(window).contains(QStringLiteral("Data saved to ") + saved.path()));
        QCOMPARE(errorLines(window), QStringList());
        QCOMPARE(user.unexpected, QStringList());
        QVERIFY(window.close());
    }

    // Closing while a run goes on asks first; No keeps measuring, Yes stops
    // the run and waits for it, leaving the instrument's outputs off.
    void closingDuringARunAsksThenStopsAndWaits()
    {
        QTemporaryDir folder;
        QTemporaryDir saved;
        SimProcess sim(kSimAddress, folder.path());
        QVERIFY(sim.start(kSlowReadings));
        useInstrument(sim);
        User user;
        MainWindow window;
        setUpRun(window, {sim.ptyLink(), saved.path(), QStringLiteral("1"), QStringLiteral("0.01"), false, {1, 2}});
        if (QTest::currentTestFailed())
            return;

        sim.markLog();
        click(window.main_view->control_widget->start_btn);
        QTRY_VERIFY_WITH_TIMEOUT(readingCount(sim.log()) >= 4, kRunTimeoutMs);

        user.plan(QStringLiteral("Close?"), User::press(QMessageBox::No));
        QVERIFY(!window.close());
        QVERIFY(window.isVisible());
        QCOMPARE(user.seen.last().text, QStringLiteral("Measurement is still running, close anyway?"));
        QVERIFY(!QSettings().contains(QStringLiteral("MainWindow/maximised")));
        const int before = readingCount(sim.log());
        QTRY_VERIFY_WITH_TIMEOUT(readingCount(sim.log()) > before + 2, kRunTimeoutMs);

        user.plan(QStringLiteral("Close?"), User::press(QMessageBox::Yes));
        QVERIFY(window.close());
        QCOMPARE(user.pending(), 0);
        // close() came back only once the run had ended.
        QCOMPARE(window.thread_pool->activeThreadCount(), 0);
        QVERIFY(!window.isVisible());
        QVERIFY(QSettings().contains(QStringLiteral("MainWindow/maximised")));
        const QVector<QJsonObject> log = sim.log();
        QVERIFY(readingCount(log) < 2 * 2 * 101);
        QString why;
        QVERIFY2(outputsOffAfterLastReading(log, &why), qPrintable(why));
        QCOMPARE(user.unexpected, QStringList());
    }
};

E2E_MAIN(TestRun)

#include "tst_e2e_run.moc"
