// Manual pixel switching: an instrument without a switch board, where the
// user moves the connection by hand when the application asks.
#include "E2eSupport.h"

#include "views/ControlView.h"

#include <QTemporaryDir>

using namespace e2e;

namespace {

const QString kSimAddress = QStringLiteral("127.0.0.136");
constexpr int kPointsPerPixel = 3;  // 0, 0.25 and 0.5 V

}  // namespace

class TestManualSwitching : public QObject
{
    Q_OBJECT

private slots:
    void init() { forgetEverything(); }

    // One prompt per pixel, in order, each before that pixel is touched;
    // closing the prompt in any way confirms it. A single pixel needs none.
    void onePromptPerPixelInOrder_data()
    {
        QTest::addColumn<int>("pixels");
        QTest::addColumn<QStringList>("prompts");
        QTest::newRow("three pixels") << 3
                                      << QStringList{"Connect to pixel 1", "Connect to pixel 2", "Connect to pixel 3"};
        QTest::newRow("one pixel") << 1 << QStringList{};
    }

    void onePromptPerPixelInOrder()
    {
        QFETCH(int, pixels);
        QFETCH(QStringList, prompts);

        QTemporaryDir folder;
        QTemporaryDir saved;
        SimProcess sim(kSimAddress, folder.path());
        QVERIFY(sim.start({QStringLiteral("--no-board")}));
        useInstrument(sim);
        User user;
        MainWindow window;
        QCOMPARE(window.main_view->device_widget->switch_box->currentText(), QStringLiteral("Manual"));
        QList<int> pixel_list;
        for (int n = 1; n <= pixels; ++n)
            pixel_list << n;
        setUpRun(window, {sim.ptyLink(), saved.path(), QStringLiteral("0.5"), QStringLiteral("0.25"), false, pixel_list});
        if (QTest::currentTestFailed())
            return;

        // At each prompt: what it says, and how many readings the instrument
        // had taken by then. Answered by OK, by Escape and by closing it.
        QStringList asked;
        QList<int> readings_at_prompt;
        const QList<User::Answer> ways{User::press(QMessageBox::Ok), User::escape(), User::closeWindow()};
        for (int i = 0; i < prompts.size(); ++i) {
            user.plan(QStringLiteral("Change Pixel"), [&, i, ways](QWidget *dialog) {
                asked << qobject_cast<QMessageBox *>(dialog)->text();
                readings_at_prompt << readingCount(sim.log());
                ways[i % ways.size()](dialog);
            });
        }
        sim.markLog();
        click(window.main_view->control_widget->start_btn);
        E2E_WAIT_FOR_MESSAGE(window, "Measurement finished", kRunTimeoutMs);

        QCOMPARE(asked, prompts);
        QCOMPARE(user.pending(), 0);
        for (int i = 0; i < readings_at_prompt.size(); ++i)
            QCOMPARE(readings_at_prompt[i], i * kPointsPerPixel * 2);

        QStringList expected_files;
        for (int n = 1; n <= pixels; ++n)
            expected_files << QStringLiteral("Cell 7 Pixel %1.csv").arg(n);
        expected_files << QStringLiteral("Cell 7 Results.csv") << QStringLiteral("Settings/Cell 7 Settings.csv");
        QCOMPARE(filesUnder(saved.path()), expected_files);
        const QStringList settings = readCsvLines(saved.filePath(QStringLiteral("Settings/Cell 7 Settings.csv")));
        QCOMPARE(settings.value(13), QStringLiteral("Pixel Switching,Manual"));
        QCOMPARE(settings.value(14), pixels == 1 ? QStringLiteral("Pixels to Measure,[1]")
                                                 : QStringLiteral("Pixels to Measure,\"[1, 2, 3]\""));
        const QVector<QJsonObject> log = sim.log();
        const QVector<QJsonObject> points = pointReadings(log);
        for (int n = 1; n <= pixels; ++n) {
            QString why;
            QVERIFY2(linesMatchReadings(readCsvLines(saved.filePath(QStringLiteral("Cell 7 Pixel %1.csv").arg(n))),
                                        points.mid((n - 1) * kPointsPerPixel, kPointsPerPixel), &why),
                     qPrintable(why));
        }
        // Without a board nothing is sent to one.
        for (const QJsonObject &entry : log)
            QVERIFY2(!command(entry).startsWith(QLatin1String("pixgateio set value")), qPrintable(command(entry)));
        QString why;
        QVERIFY2(outputsOffAfterLastReading(log, &why), qPrintable(why));

        QCOMPARE(window.windowTitle(), QStringLiteral("Kestova Mireth 4.0.4"));
        QCOMPARE(errorLines(window), QStringList());
        QCOMPARE(user.unexpected, QStringList());
        QVERIFY(window.close());
    }
};

E2E_MAIN(TestManualSwitching)

#include "tst_e2e_manual.moc"
