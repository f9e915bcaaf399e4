// How a campaign's instrument and files can fail it, against the simulated
// instrument: a link that fails (a closed connection, a port hung up) is an
// outage that is ridden out; a reply that cannot be read costs the round or
// the hold under way, not the campaign, until no round has gone through for
// the outage time; and a file that fails ends it with the end and its
// reason still in the events file.
#include "CampaignRig.h"

#include <QtTest>

class TestCampaignFailures : public QObject
{
    Q_OBJECT

private slots:
    void faultsThatTheCampaignRidesOut_data()
    {
        QTest::addColumn<bool>("network");
        QTest::addColumn<bool>("garbled");  // else the link drops
        QTest::addColumn<bool>("tracking"); // the fault hits a hold, not a round
        QTest::addColumn<QString>("address");
        QTest::newRow("connection closed") << true << false << false << "127.0.0.244";
        QTest::newRow("serial port hung up") << false << false << false << "127.0.0.245";
        QTest::newRow("a reply out of form in a round") << false << true << false << "127.0.0.246";
        QTest::newRow("a reply out of form in a hold") << false << true << true << "127.0.7.20";
    }
    void faultsThatTheCampaignRidesOut()
    {
        QFETCH(bool, network);
        QFETCH(bool, garbled);
        QFETCH(bool, tracking);
        QFETCH(QString, address);
        CampaignRig rig(address);
        rig.options.tcp = network;
        rig.options.pty = !network;
        rig.options.board = false;
        QVERIFY(rig.startSim());
        CampaignSettings settings;
        settings.every = 5.0;  // longer than a round: a hold between
        settings.hold = tracking ? CampaignSettings::Hold::MaximumPower : CampaignSettings::Hold::OpenCircuit;
        settings.dwell = 1.0;
        settings.sample = 0.1;
        settings.outage = 60.0;
        settings.retry_first = 0.5;
        settings.retry_longest = 1.0;
        settings.duration = 90.0;
        QVERIFY(rig.start(rig.byHand(), settings));
        // Held after its first round: held open nothing is sent, and the
        // fault hits the next round's first command that it can; tracked,
        // the next reading.
        const CampaignStatus::Activity held =
            tracking ? CampaignStatus::Activity::Tracking : CampaignStatus::Activity::HoldingOpen;
        QVERIFY(rig.waitFor([&] { return !rig.rows.isEmpty(); }));
        QVERIFY(rig.waitFor([&] { return rig.statuses.last().activity == held; }));
        smusim::FaultOptions faults;
        if (garbled) {
            faults.garbage_after = 0;  // the next reply reads "[0.5,abc]"
            // The tracker asks once more on a fresh handle before it gives up.
            faults.fault_count = tracking ? 2 : 1;
        } else {
            faults.drop_after = 0;  // once
        }
        rig.sim->setFaults(faults);
        // Ridden out: the rounds go on after it.
        QVERIFY(rig.waitFor([&] { return rig.rows.size() >= 3; }));
        rig.campaign->setStop();
        QVERIFY(rig.waitForEnd());

        const QByteArray events = rig.file(QStringLiteral("Cell Events.csv"));
        QVERIFY(!rig.sim->channelState(1).enabled);
        QVERIFY(!rig.sim->channelState(2).enabled);
        QCOMPARE(int(rig.outcome.end), int(Campaign::End::Stopped));
        if (!garbled) {
            QCOMPARE(events.count("Outage began: "), 1);
            QCOMPARE(events.count("Outage ended after "), 1);
            return;
        }
        // Not an outage: the one round or hold given up, and said so.
        QCOMPARE(events.count("Outage began: "), 0);
        QVERIFY(rig.messages.filter(QStringLiteral("Instrument unreachable")).isEmpty());
        const QByteArray abandoned = tracking ? "): the hold after round 1 abandoned" : "): round 2 abandoned";
        QVERIFY2(events.count("Unreadable reply (") == 1, events.constData());
        QVERIFY2(events.contains(abandoned), events.constData());
        QCOMPARE(rig.messages.filter(QStringLiteral("Unreadable reply (")).size(), 1);
    }

    // An instrument whose replies cannot be read at all ends the campaign
    // by the outage rules, with the outputs off.
    void repliesThatCannotBeReadForTheOutageTimeEndIt()
    {
        CampaignRig rig(QStringLiteral("127.0.7.21"));
        rig.options.board = false;
        QVERIFY(rig.startSim());
        CampaignSettings settings;
        settings.every = 0.0;
        settings.hold = CampaignSettings::Hold::OpenCircuit;
        settings.outage = 3.0;
        settings.retry_first = 0.5;
        settings.retry_longest = 1.0;
        settings.duration = 90.0;
        QVERIFY(rig.start(rig.byHand(), settings));
        QVERIFY(rig.waitFor([&] { return !rig.rows.isEmpty(); }));
        smusim::FaultOptions faults;
        faults.garbage_after = 0;
        faults.fault_count = 0;  // every reply from now on
        rig.sim->setFaults(faults);
        QVERIFY(rig.waitForEnd());

        QCOMPARE(int(rig.outcome.end), int(Campaign::End::Unreachable));
        QCOMPARE(rig.outcome.why, QStringLiteral("the instrument's replies could not be read for 3s"));
        const QByteArray events = rig.file(QStringLiteral("Cell Events.csv"));
        // Retried with the outage's pauses, not back to back.
        const int abandoned = events.count("abandoned");
        QVERIFY2(abandoned >= 2 && abandoned <= 8, events.constData());
        QVERIFY(events.contains("Ended: the instrument's replies could not be read for 3s"));
        QVERIFY(!rig.sim->channelState(1).enabled);
    }

    // A file that cannot be written ends the campaign; the events file,
    // which still can be, says how and why.
    void aFileThatFailsIsToldInTheEventsFile()
    {
        CampaignRig rig(QStringLiteral("127.0.7.22"));
        rig.options.board = false;
        QVERIFY(rig.startSim());
        CampaignSettings settings;
        settings.every = 3.0;
        settings.hold = CampaignSettings::Hold::OpenCircuit;
        settings.duration = 90.0;
        QVERIFY(rig.start(rig.byHand(), settings));
        QVERIFY(rig.waitFor([&] { return !rig.rows.isEmpty(); }));
        QVERIFY(rig.waitFor([&] { return rig.statuses.last().activity == CampaignStatus::Activity::HoldingOpen; }));
        // The next round's sweep has nowhere to go.
        QDir folder(rig.folder());
        QVERIFY(folder.rename(QStringLiteral("Sweeps"), QStringLiteral("Sweeps moved")));
        QFile blocker(folder.filePath(QStringLiteral("Sweeps")));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        QVERIFY(rig.waitForEnd());

        QCOMPARE(int(rig.outcome.end), int(Campaign::End::FilesFailed));
        const QByteArray events = rig.file(QStringLiteral("Cell Events.csv"));
        QVERIFY2(events.contains("Ended: the files cannot be written: cannot make the folder"), events.constData());
        QVERIFY(!rig.sim->channelState(1).enabled);
    }
};

QTEST_GUILESS_MAIN(TestCampaignFailures)
#include "tst_campaign_failures.moc"
