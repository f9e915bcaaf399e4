// A campaign started from the window and killed mid-way (a second copy of
// this program runs it and is killed): the next start of the application on
// the same profile folder and settings store offers to resume it. Yes goes on
// in the same folder without changing a line written before; No leaves the
// folder as it is, switches the instrument's outputs off and forgets it;
// "Resume Campaign…" takes it up again.
#include "CampaignWindowRig.h"

#include "models/CampaignFiles.h"
#include "vantrel/Device.h"
#include "views/CampaignTrackingPlot.h"
#include "views/CampaignTrendPlot.h"
#include "views/MainView.h"
#include "views/ResultsTableView.h"
#include "views/SettingsView.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>

namespace {

const char *const kChildOption = "--campaign-child";
const QString kChildAddress = QStringLiteral("127.0.0.164");
const QString kParentAddress = QStringLiteral("127.0.0.165");

// The application as a user left it: a campaign running from the window.
int runChild(int argc, char **argv)
{
    QApplication app(argc, argv);
    CampaignWindowRig rig(kChildAddress, QString::fromLocal8Bit(argv[2]));
    if (!rig.startSim())
        return 3;
    rig.writeProfile({1, 2});
    if (!rig.openWindow())
        return 4;
    CampaignView::Fields fields = CampaignWindowRig::quickFields();
    fields.every = QStringLiteral("20s");  // room to track the pixels between rounds
    rig.view()->setFields(fields);
    if (!rig.presenter()->startCampaign()) {
        std::fprintf(stderr, "refused: %s\n", qPrintable(rig.view()->refusal()));
        return 5;
    }
    return app.exec();  // until killed
}

QByteArray completeLines(const QByteArray &bytes)
{
    return bytes.left(bytes.lastIndexOf('\n') + 1);
}

}  // namespace

class TestCampaignWindowResume : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        QSettings().clear();
    }

    void resumePromptAfterAKilledCampaign_data()
    {
        QTest::addColumn<bool>("resume");
        QTest::addColumn<bool>("instrument_back");
        QTest::newRow("yes: resumed") << true << true;
        QTest::newRow("no: switched off, forgotten") << false << true;
        QTest::newRow("no, instrument away: said so, forgotten") << false << false;
    }

    void resumePromptAfterAKilledCampaign()
    {
        QFETCH(bool, resume);
        QFETCH(bool, instrument_back);
        QTemporaryDir root;
        CampaignWindowRig rig(kParentAddress, root.path());

        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(QCoreApplication::applicationFilePath(), {QLatin1String(kChildOption), root.path()});
        QVERIFY(child.waitForStarted());
        // A round swept and a pixel tracked for a while.
        const QString tracking = CampaignFiles::trackingFileName(QStringLiteral("Cell"), 1);
        QVERIFY2(QTest::qWaitFor(
                     [&] {
                         return (rig.trendRows() >= 4 && rig.file(tracking).count('\n') >= 3)
                                || child.state() != QProcess::Running;
                     },
                     CampaignWindowRig::kTimeoutMs),
                 qPrintable(QStringLiteral("the campaign made no rounds: %1 rows; %2; %3")
                                .arg(rig.trendRows())
                                .arg(QDir(rig.folder).entryList(QDir::Files).join(QStringLiteral(", ")))
                                .arg(QString::fromUtf8(rig.file(tracking).left(300)))));
        QCOMPARE(child.state(), QProcess::Running);
        child.kill();
        QVERIFY(child.waitForFinished());
        QCOMPARE(CampaignFieldsConfig::unfinishedFolder(), rig.folder);
        const QString trends_name = CampaignFiles::trendsFileName(QStringLiteral("Cell"));
        const QByteArray trends_before = rig.file(trends_name);
        const QByteArray events_before = rig.file(CampaignFiles::eventsFileName(QStringLiteral("Cell")));
        const int rows_before = rig.trendRows();

        // The same instrument again, on the same link, its output left on
        // by the campaign that was killed.
        rig.options.address = kChildAddress;
        if (instrument_back) {
            QVERIFY(rig.startSim());
            vantrel::Device smu(rig.options.pty_link, 0);
            smu["smu1"]["set"]["enabled"](1, vantrel::CallOptions::noResponse());
            QTRY_VERIFY(rig.sim->channelState(1).enabled);
        }
        QuestionAnswerer answerer(resume ? QMessageBox::Yes : QMessageBox::No);
        QElapsedTimer asked;
        asked.start();
        if (instrument_back) {
            QVERIFY(rig.openWindow());
        } else {
            // No instrument for the main window to find: the prompt comes anyway.
            // The killed child's link is removed as an unplugged device's node
            // goes; left behind, it may name a terminal another program now owns.
            QFile::remove(rig.options.pty_link);
            rig.window = std::make_unique<MainWindow>();
            QTRY_VERIFY_WITH_TIMEOUT(!answerer.told.isEmpty(), CampaignWindowRig::kTimeoutMs);
        }
        const QString question = QStringLiteral("A stability campaign in %1 did not finish. Resume it?")
                                     .arg(QDir::toNativeSeparators(rig.folder));
        QCOMPARE(answerer.texts.value(0), question);

        if (!instrument_back) {
            // Nothing to switch off: the message says so, the window is not
            // held for long, and the folder stays as it was for a later resume.
            QVERIFY2(asked.elapsed() < 15000, qPrintable(QStringLiteral("%1 ms").arg(asked.elapsed())));
            QCOMPARE(answerer.told.size(), 1);
            QVERIFY2(answerer.told[0].contains(QStringLiteral("could not be switched off")),
                     qPrintable(answerer.told[0]));
            QVERIFY(answerer.told[0].contains(QStringLiteral("check the instrument")));
            QVERIFY(answerer.told[0].contains(QStringLiteral("Resume Campaign…")));
            QVERIFY(!rig.presenter()->isRunning());
            QVERIFY(CampaignFieldsConfig::unfinishedFolder().isEmpty());
            QCOMPARE(rig.file(trends_name), trends_before);
            QCOMPARE(rig.file(CampaignFiles::eventsFileName(QStringLiteral("Cell"))), events_before);
            return;
        }

        if (!resume) {
            // "No" leaves no output on, and says how to come back to it.
            QVERIFY(!rig.sim->channelState(1).enabled);
            QCOMPARE(answerer.told.size(), 1);
            QVERIFY2(answerer.told[0].contains(QStringLiteral("were switched off")), qPrintable(answerer.told[0]));
            QVERIFY(answerer.told[0].contains(QStringLiteral("Resume Campaign…")));
            QVERIFY(!rig.presenter()->isRunning());
            QVERIFY(CampaignFieldsConfig::unfinishedFolder().isEmpty());
            QCOMPARE(rig.file(trends_name), trends_before);
            QCOMPARE(rig.file(CampaignFiles::eventsFileName(QStringLiteral("Cell"))), events_before);
            // The window's "Resume Campaign…" takes the folder up again.
            QVERIFY(rig.view()->resume_btn->isEnabled());
            QVERIFY2(rig.presenter()->resumeCampaign(rig.folder), qPrintable(rig.view()->refusal()));
            QTRY_VERIFY_WITH_TIMEOUT(rig.trendRows() > rows_before, CampaignWindowRig::kTimeoutMs);
            rig.presenter()->stopCampaign();
            QTRY_VERIFY_WITH_TIMEOUT(!rig.presenter()->isRunning(), CampaignWindowRig::kTimeoutMs);
            return;
        }
        QCOMPARE(answerer.texts.size(), 1);
        QVERIFY2(rig.presenter()->isRunning(), qPrintable(rig.view()->refusal()));
        QVERIFY(rig.view()->isVisible());
        QVERIFY(!rig.window->main_view->settings_widget->isEnabled());
        // What was there before shows at once, and the campaign goes on.
        QVERIFY(rig.presenter()->trends().rounds() >= 1);
        // The time the campaign was not measuring is marked, and the last
        // minutes of tracking are back from the files.
        QCOMPARE(rig.view()->trend_plot->gapCount(), 1);
        QVERIFY(rig.view()->tracking_plot->pointCount() > 0);
        // The main window's table shows the latest round before a new one begins.
        QVERIFY2(rig.window->main_view->results_widget->caption().startsWith(QStringLiteral("Campaign \"Cell\", round")),
                 qPrintable(rig.window->main_view->results_widget->caption()));
        QVERIFY(QTest::qWaitFor([&] { return rig.trendRows() >= rows_before + 4; }, CampaignWindowRig::kTimeoutMs));
        rig.presenter()->stopCampaign();
        QTRY_VERIFY_WITH_TIMEOUT(!rig.presenter()->isRunning(), CampaignWindowRig::kTimeoutMs);
        QVERIFY(CampaignFieldsConfig::unfinishedFolder().isEmpty());

        const QByteArray trends_after = rig.file(trends_name);
        QVERIFY(trends_after.startsWith(completeLines(trends_before)));
        const QByteArray events_after = rig.file(CampaignFiles::eventsFileName(QStringLiteral("Cell")));
        QVERIFY(events_after.startsWith(completeLines(events_before)));
        QVERIFY(events_after.contains("Resumed after a gap of"));
        // Time counts on from the first start.
        QVERIFY(rig.presenter()->trends().lastTime() > 0.0);
        QVERIFY(rig.presenter()->trends().rounds() > 1);
    }
};

int main(int argc, char **argv)
{
    if (argc >= 3 && qstrcmp(argv[1], kChildOption) == 0)
        return runChild(argc, argv);
    QApplication app(argc, argv);
    TestCampaignWindowResume test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_campaign_window_resume.moc"
