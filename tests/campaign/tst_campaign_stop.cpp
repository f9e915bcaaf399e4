// A stop request ends a campaign promptly, with the outputs off, wherever
// it comes: in a round, in a hold, in an outage.
#include "CampaignRig.h"

#include <QElapsedTimer>
#include <QtTest>

class TestCampaignStop : public QObject
{
    Q_OBJECT

private slots:
    void aStopEndsItPromptlyWhereverItComes_data()
    {
        QTest::addColumn<int>("during");
        QTest::addColumn<QString>("address");
        QTest::newRow("a round") << int(CampaignStatus::Activity::Sweeping) << "127.0.0.247";
        QTest::newRow("a hold at the maximum power point") << int(CampaignStatus::Activity::Tracking) << "127.0.0.248";
        QTest::newRow("an outage") << int(CampaignStatus::Activity::Unreachable) << "127.0.0.249";
    }
    void aStopEndsItPromptlyWhereverItComes()
    {
        QFETCH(int, during);
        QFETCH(QString, address);
        const bool outage = during == int(CampaignStatus::Activity::Unreachable);
        CampaignRig rig(address);
        rig.options.tcp = true;  // a connect is refused at once while it is away
        rig.options.pty = false;
        rig.options.board = false;
        QVERIFY(rig.startSim());
        CampaignSettings settings;
        settings.every = outage ? 1.0 : 60.0;
        settings.dwell = 60.0;
        settings.sample = 0.05;
        settings.hold = outage ? CampaignSettings::Hold::OpenCircuit : CampaignSettings::Hold::MaximumPower;
        // Far longer than a prompt stop may take.
        settings.outage = 600.0;
        settings.retry_first = 60.0;
        settings.retry_longest = 60.0;
        // A round long enough to be stopped inside: fine steps.
        std::atomic<bool> swept_some{false};
        rig.on_points = [&](const PointLists &points) {
            if (points.size() >= 10)
                swept_some = true;
        };
        SettingsRecord run = rig.byHand();
        if (during == int(CampaignStatus::Activity::Sweeping)) {
            SettingsSection measurement = run.section(QStringLiteral("MEASUREMENT"));
            measurement.set(QStringLiteral("inc_v"), 0.01);
            run.setSection(QStringLiteral("MEASUREMENT"), measurement);
        }
        QVERIFY(rig.start(run, settings));
        if (during == int(CampaignStatus::Activity::Sweeping)) {
            QVERIFY(QTest::qWaitFor([&] { return swept_some.load(); }, CampaignRig::kEndTimeoutMs));
        } else {
            QVERIFY(rig.waitFor([&] { return !rig.rows.isEmpty(); }));
            if (outage)
                rig.sim->stop();
            QVERIFY(rig.waitFor([&] { return int(rig.statuses.last().activity) == during; }));
            if (outage)
                QTest::qWait(200);  // into its wait for the next try
        }
        QVERIFY(!rig.ended);
        QElapsedTimer took;
        took.start();
        rig.campaign->setStop();
        QVERIFY(rig.waitForEnd());
        // A step, the switch-off and the files; under load a few seconds.
        QVERIFY2(took.elapsed() < 10000, qPrintable(QStringLiteral("%1 ms").arg(took.elapsed())));

        QCOMPARE(int(rig.outcome.end), int(Campaign::End::Stopped));
        const QByteArray events = rig.file(QStringLiteral("Cell Events.csv"));
        QVERIFY(events.contains("Ended: stopped"));
        QCOMPARE(events.count("Outage began: "), outage ? 1 : 0);
        if (outage) {
            QVERIFY(rig.sim->start());  // to see the outputs as it left them
        } else {
            QCOMPARE(rig.outcome.switch_off_failure, QString());
            // A stopped round is no round that went through.
            if (during == int(CampaignStatus::Activity::Sweeping))
                QVERIFY(rig.rounds.isEmpty());
        }
        QVERIFY(!rig.sim->channelState(1).enabled);
        QVERIFY(!rig.sim->channelState(2).enabled);
    }
};

QTEST_GUILESS_MAIN(TestCampaignStop)
#include "tst_campaign_stop.moc"
