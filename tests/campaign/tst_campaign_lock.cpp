// A campaign keeps its instrument and its folder from its start to its end:
// another campaign or a plain measurement on the same instrument is refused
// with who holds it, during a round as well as between rounds; a campaign
// on an instrument in use is refused before it sends or makes anything; and
// a second campaign in the same folder (a resume or a start, whatever the
// folder's spelling) is refused before it sends anything, while the folder
// can still be viewed.
#include "CampaignRig.h"

#include "util/InstrumentLock.h"
#include "vantrel/Device.h"

#include <QtTest>

class TestCampaignLock : public QObject
{
    Q_OBJECT

private slots:
    void otherRunsAreRefusedWhileItLasts_data()
    {
        QTest::addColumn<int>("when");  // the activity to wait for
        QTest::addColumn<QString>("address");
        QTest::newRow("during a round") << int(CampaignStatus::Activity::Sweeping) << "127.0.0.240";
        QTest::newRow("between rounds, held open") << int(CampaignStatus::Activity::HoldingOpen) << "127.0.0.241";
    }
    void otherRunsAreRefusedWhileItLasts()
    {
        QFETCH(int, when);
        QFETCH(QString, address);
        CampaignRig rig(address);
        QVERIFY(rig.startSim());
        CampaignSettings settings;
        settings.every = 8.0;
        settings.hold = CampaignSettings::Hold::OpenCircuit;
        settings.duration = 120.0;
        QVERIFY(rig.start(rig.record({1}, false, 0.05), settings));
        QVERIFY(rig.waitFor([&] { return !rig.statuses.isEmpty() && int(rig.statuses.last().activity) == when; }));

        const QString busy = QStringLiteral("The instrument at %1 is in use by a campaign in this program.")
                                 .arg(rig.address());
        // A plain measurement, as the window or mireth-cli measure starts one.
        IVMeasurement other;
        other.clearStop();
        const int sent_before = rig.sim->commandCount();
        try {
            other.measureRunner(rig.record({3}));
            QFAIL("a measurement ran on the campaign's instrument");
        } catch (const InstrumentBusy &refusal) {
            QCOMPARE(QString::fromUtf8(refusal.what()), busy);
        }
        // A second campaign in a folder of its own.
        SettingsRecord second_run = rig.record({3});
        SettingsSection saving = second_run.section(QStringLiteral("SAVING"));
        const QString second_folder = rig.dir.filePath(QStringLiteral("second"));
        saving.set(QStringLiteral("save_directory"), second_folder);
        second_run.setSection(QStringLiteral("SAVING"), saving);
        IVMeasurement second_engine;
        Campaign second(second_engine, second_run, FileFunctions::analysisDefaults(), settings);
        QCOMPARE(second.problem(), QString());
        QStringList said;
        Campaign::Callbacks callbacks;
        callbacks.message_callback = [&said](const QString &text, bool) { said << text; };
        const Campaign::Outcome refused = second.start(callbacks);
        QCOMPARE(int(refused.end), int(Campaign::End::Busy));
        QCOMPARE(refused.why, busy);
        QCOMPARE(said, QStringList{busy});
        QVERIFY2(!QFileInfo::exists(second_folder), "a refused campaign makes no folder");
        // Neither sent anything: the campaign's own commands go on (a round
        // sweeps on), but none for pixel 3.
        for (const QString &sent : rig.sim->commandTexts().mid(sent_before))
            QVERIFY2(!sent.contains(QLatin1String("pin 2 True")), qPrintable(sent));

        // Its own rounds are not refused: the schedule goes on.
        QVERIFY(rig.waitFor([&] { return rig.rows.size() >= 2; }));
        rig.campaign->setStop();
        QVERIFY(rig.waitForEnd());
        QCOMPARE(int(rig.outcome.end), int(Campaign::End::Stopped));
        QVERIFY(rig.messages.filter(QStringLiteral("in use")).isEmpty());

        // Once it has ended, the instrument is free, and the engine takes
        // its own lock again.
        const InstrumentLock free(rig.address());
        QVERIFY(free.held());
    }

    void aCampaignOnAnInstrumentInUseIsRefused()
    {
        CampaignRig rig(QStringLiteral("127.0.0.242"));
        QVERIFY(rig.startSim());
        const InstrumentLock other_run(rig.address());
        QVERIFY(other_run.held());
        CampaignSettings settings;
        settings.duration = 30.0;
        QVERIFY(rig.start(rig.record({1}), settings));
        QVERIFY(rig.waitForEnd());
        QCOMPARE(int(rig.outcome.end), int(Campaign::End::Busy));
        const QString busy = QStringLiteral("The instrument at %1 is in use by a measurement in this program.")
                                 .arg(rig.address());
        QCOMPARE(rig.outcome.why, busy);
        QCOMPARE(rig.messages, QStringList{busy});
        QCOMPARE(rig.sim->commandCount(), 0);
        QVERIFY(!QFileInfo::exists(rig.folder()));
    }

    void aFolderInUseIsRefusedNamingItsHolder_data()
    {
        QTest::addColumn<bool>("resuming");
        QTest::addColumn<bool>("through_a_link");
        QTest::addColumn<QString>("address");
        QTest::newRow("a resume of the folder") << true << false << "127.0.7.10";
        QTest::newRow("a new campaign in it") << false << false << "127.0.7.11";
        QTest::newRow("a resume through a link to it") << true << true << "127.0.7.12";
    }
    void aFolderInUseIsRefusedNamingItsHolder()
    {
        QFETCH(bool, resuming);
        QFETCH(bool, through_a_link);
        QFETCH(QString, address);
        CampaignRig rig(address);
        rig.options.board = false;
        QVERIFY(rig.startSim());
        CampaignSettings settings;
        settings.every = 8.0;
        settings.hold = CampaignSettings::Hold::OpenCircuit;
        settings.duration = 120.0;
        QVERIFY(rig.start(rig.byHand(), settings));
        QVERIFY(rig.waitFor([&] { return !rig.rows.isEmpty(); }));

        QString folder = rig.folder();
        if (through_a_link) {
            folder = rig.dir.filePath(QStringLiteral("alias"));
            QVERIFY(QFile::link(rig.folder(), folder));
        }
        // Another instrument: the folder alone refuses it.
        SettingsRecord second_run = rig.byHand();
        SettingsSection system = second_run.section(QStringLiteral("SYSTEM"));
        system.set(QStringLiteral("address"), QStringLiteral("127.0.7.13"));
        second_run.setSection(QStringLiteral("SYSTEM"), system);
        SettingsSection saving = second_run.section(QStringLiteral("SAVING"));
        saving.set(QStringLiteral("save_directory"), folder);
        second_run.setSection(QStringLiteral("SAVING"), saving);
        const QString busy = QStringLiteral("The campaign folder %1 is in use by a campaign in this program.")
                                 .arg(QDir::toNativeSeparators(folder));
        IVMeasurement second_engine;
        second_engine.device_factory = [](const QString &, int) -> vantrel::Device {
            throw std::runtime_error("a refused campaign opened its instrument");
        };
        {
            Campaign second(second_engine, second_run, FileFunctions::analysisDefaults(), settings);
            QCOMPARE(second.problem(resuming), busy);
            QVERIFY(second.folderInUse());
            const Campaign::Outcome refused =
                resuming ? second.resume(QDateTime::currentDateTime(), Campaign::Callbacks())
                         : second.start(Campaign::Callbacks());
            QCOMPARE(int(refused.end), int(Campaign::End::Busy));
            QCOMPARE(refused.why, busy);
        }
        // Viewing it stays possible.
        QCOMPARE(CampaignFiles::load(folder).problem, QString());
        QCOMPARE(rig.fileRows().isEmpty(), false);

        rig.campaign->setStop();
        QVERIFY(rig.waitForEnd());
        QCOMPARE(int(rig.outcome.end), int(Campaign::End::Stopped));
        // One campaign wrote: one start, one end.
        const QByteArray events = rig.file(QStringLiteral("Cell Events.csv"));
        QCOMPARE(events.count("Started"), 1);
        QCOMPARE(events.count("Ended: "), 1);
        // Free again once it has ended.
        Campaign after(second_engine, second_run, FileFunctions::analysisDefaults(), settings);
        QVERIFY(!after.problem(resuming).contains(QStringLiteral("in use")));
    }

    void theEngineTakesItsOwnLockAgainAfterACampaign()
    {
        CampaignRig rig(QStringLiteral("127.0.0.243"));
        rig.options.board = false;
        QVERIFY(rig.startSim());
        CampaignSettings settings;
        settings.hold = CampaignSettings::Hold::OpenCircuit;
        settings.duration = 0.5;  // one round
        const SettingsRecord run = rig.byHand();
        QVERIFY(rig.start(run, settings));
        QVERIFY(rig.waitForEnd());
        QCOMPARE(int(rig.outcome.end), int(Campaign::End::Duration));

        // The campaign's engine on its own: another run's lock refuses it.
        const InstrumentLock other_run(rig.address());
        QVERIFY(other_run.held());
        rig.engine.clearStop();
        QVERIFY_EXCEPTION_THROWN(rig.engine.measureRunner(run), InstrumentBusy);
    }
};

QTEST_GUILESS_MAIN(TestCampaignLock)
#include "tst_campaign_lock.moc"
