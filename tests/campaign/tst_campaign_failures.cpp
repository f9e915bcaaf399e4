// How a campaign's instrument can fail it, against the simulated
// instrument: a link that fails (a closed connection, a port hung up) is an
// outage that is ridden out, whereas a reply the instrument should never
// give ends the campaign as a failure.
#include "CampaignRig.h"

#include <QtTest>

class TestCampaignFailures : public QObject
{
    Q_OBJECT

private slots:
    void onlyLinkFailuresAreOutages_data()
    {
        QTest::addColumn<bool>("network");
        QTest::addColumn<bool>("garbled");  // else the link drops
        QTest::addColumn<bool>("outage");
        QTest::addColumn<QString>("address");
        QTest::newRow("connection closed") << true << false << true << "127.0.0.244";
        QTest::newRow("serial port hung up") << false << false << true << "127.0.0.245";
        QTest::newRow("a reply out of form") << false << true << false << "127.0.0.246";
    }
    void onlyLinkFailuresAreOutages()
    {
        QFETCH(bool, network);
        QFETCH(bool, garbled);
        QFETCH(bool, outage);
        QFETCH(QString, address);
        CampaignRig rig(address);
        rig.options.tcp = network;
        rig.options.pty = !network;
        rig.options.board = false;
        QVERIFY(rig.startSim());
        CampaignSettings settings;
        settings.every = 5.0;  // longer than a round: a hold between
        settings.hold = CampaignSettings::Hold::OpenCircuit;
        settings.outage = 60.0;
        settings.retry_first = 0.5;
        settings.retry_longest = 1.0;
        settings.duration = 90.0;
        QVERIFY(rig.start(rig.byHand(), settings));
        // Held open after its first round, nothing is sent: the fault hits
        // the next round's first command that it can.
        QVERIFY(rig.waitFor([&] { return !rig.rows.isEmpty(); }));
        QVERIFY(rig.waitFor([&] { return rig.statuses.last().activity == CampaignStatus::Activity::HoldingOpen; }));
        smusim::FaultOptions faults;
        if (garbled) {
            faults.garbage_after = 0;  // the next reply reads "[0.5,abc]"
            faults.fault_count = 1;
        } else {
            faults.drop_after = 0;  // once
        }
        rig.sim->setFaults(faults);
        if (outage) {
            // Ridden out: the rounds go on after it.
            QVERIFY(rig.waitFor([&] { return rig.rows.size() >= 3; }));
            rig.campaign->setStop();
        }
        QVERIFY(rig.waitForEnd());

        const QByteArray events = rig.file(QStringLiteral("Cell Events.csv"));
        QVERIFY(!rig.sim->channelState(1).enabled);
        QVERIFY(!rig.sim->channelState(2).enabled);
        if (outage) {
            QCOMPARE(int(rig.outcome.end), int(Campaign::End::Stopped));
            QCOMPARE(events.count("Outage began: "), 1);
            QCOMPARE(events.count("Outage ended after "), 1);
        } else {
            QCOMPARE(int(rig.outcome.end), int(Campaign::End::Failed));
            QCOMPARE(rig.outcome.why, QStringLiteral("failure: Unexpected reply to \"smu1 oneshot 0.0\": \"0.5,abc\""));
            QCOMPARE(events.count("Outage began: "), 0);
            QVERIFY(events.contains("Ended: failure: Unexpected reply"));
            QVERIFY(rig.messages.filter(QStringLiteral("Instrument unreachable")).isEmpty());
            QCOMPARE(rig.rows.size(), 1);
        }
    }
};

QTEST_GUILESS_MAIN(TestCampaignFailures)
#include "tst_campaign_failures.moc"
