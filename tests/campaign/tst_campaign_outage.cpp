// A campaign whose instrument drops out (the simulator stopped): ridden out
// with the gap in the events file when it comes back, ended when it stays
// away longer than the outage time.
#include "CampaignRig.h"

#include <QtTest>

class TestCampaignOutage : public QObject
{
    Q_OBJECT

private slots:
    void anInstrumentThatDropsOut_data()
    {
        QTest::addColumn<int>("downtime_ms");
        QTest::addColumn<double>("outage");
        QTest::addColumn<bool>("ridden_out");
        QTest::addColumn<QString>("address");
        QTest::newRow("back after a few seconds") << 3000 << 30.0 << true << "127.0.0.231";
        QTest::newRow("away longer than the outage time") << 0 << 2.0 << false << "127.0.0.232";
    }
    void anInstrumentThatDropsOut()
    {
        QFETCH(int, downtime_ms);
        QFETCH(double, outage);
        QFETCH(bool, ridden_out);
        QFETCH(QString, address);
        CampaignRig rig(address);
        rig.options.tcp = true;  // a loopback connect is refused at once while it is away
        rig.options.pty = false;
        rig.options.board = false;  // every command costs a TCP reply time: the short way
        QVERIFY(rig.startSim());
        const SettingsRecord run = rig.byHand();
        CampaignSettings settings;
        settings.every = 2.0;
        settings.hold = CampaignSettings::Hold::OpenCircuit;
        settings.outage = outage;
        settings.retry_first = 0.5;
        settings.retry_longest = 1.0;
        settings.duration = 60.0;
        QVERIFY(rig.start(run, settings));

        QVERIFY(rig.waitFor([&] { return !rig.rows.isEmpty(); }));
        rig.sim->stop();
        const int rows_before = [&] {
            std::lock_guard<std::mutex> lock(rig.mutex);
            return rig.rows.size();
        }();
        if (ridden_out) {
            QTest::qWait(downtime_ms);
            QVERIFY(rig.sim->start());
            // The schedule carries on: new rounds after the gap.
            QVERIFY(rig.waitFor([&] { return rig.rows.size() >= rows_before + 2; }));
            rig.campaign->setStop();
        }
        QVERIFY(rig.waitForEnd());

        const QByteArray events = rig.file(QStringLiteral("Cell Events.csv"));
        QCOMPARE(events.count("Outage began: "), 1);
        QCOMPARE(rig.messages.filter(QStringLiteral("Instrument unreachable")).size(), 1);
        if (ridden_out) {
            QCOMPARE(int(rig.outcome.end), int(Campaign::End::Stopped));
            QCOMPARE(events.count("Outage ended after "), 1);
            // The gap is in the files: the rows after it come later than it lasted.
            const QVector<CampaignTrendRow> rows = rig.fileRows();
            QVERIFY(rows.last().time - rows.first().time > downtime_ms / 1000.0);
            QVERIFY(rows.last().round > rows.first().round);
            QVERIFY(!rig.sim->channelState(1).enabled);
            // Ended when the instrument answered, before the round that
            // followed; back on the rounds once that round went through.
            const auto eventTime = [&events](const char *what) {
                for (const QByteArray &line : events.split('\n')) {
                    if (line.contains(what))
                        return line.left(line.indexOf(',')).toDouble();
                }
                return -1.0;
            };
            const double began = eventTime("Outage began: ");
            const double ended = eventTime("Outage ended after ");
            const double back = eventTime("the campaign is back on its rounds");
            QVERIFY(began >= 0.0 && ended > began && back >= ended);
            for (const CampaignTrendRow &row : rows) {
                if (row.time > began && row.time <= back)
                    QVERIFY2(row.time >= ended, qPrintable(QStringLiteral("a row at %1 s inside the outage %2 s to %3 s")
                                                               .arg(row.time)
                                                               .arg(began)
                                                               .arg(ended)));
            }
        } else {
            QCOMPARE(int(rig.outcome.end), int(Campaign::End::Unreachable));
            QVERIFY(events.contains("Ended: the instrument was unreachable for 2s"));
            QVERIFY(!rig.outcome.switch_off_failure.isEmpty());
        }
    }

    void aFaultAnAnswerDoesNotCureStaysOneOutage()
    {
        CampaignRig rig(QStringLiteral("127.0.0.238"));
        QVERIFY(rig.startSim());
        CampaignSettings settings;
        settings.every = 1.0;
        settings.hold = CampaignSettings::Hold::OpenCircuit;
        settings.outage = 4.0;
        settings.retry_first = 0.5;
        settings.retry_longest = 1.0;
        settings.duration = 60.0;
        QVERIFY(rig.start(rig.record({1}, false, 0.25), settings));
        QVERIFY(rig.waitFor([&] { return !rig.rows.isEmpty(); }));
        // The instrument answers, but its device holder is gone.
        rig.sim->stop();
        rig.options.holder = false;
        QVERIFY(rig.startSim());
        QVERIFY(rig.waitForEnd());

        QCOMPARE(int(rig.outcome.end), int(Campaign::End::Unreachable));
        const QByteArray events = rig.file(QStringLiteral("Cell Events.csv"));
        // It began when the instrument went away; the answers since did not end it.
        QCOMPARE(events.count("Outage began: "), 1);
        QCOMPARE(events.count("Outage ended"), 0);
        QCOMPARE(rig.messages.filter(QStringLiteral("Instrument unreachable")).size(), 1);
        // The instrument did answer: rounds were tried and found no holder.
        QVERIFY(rig.sim->commandTexts().contains(QStringLiteral("pixgateio get value pin 15")));
        QVERIFY(!rig.sim->channelState(1).enabled);
    }
};

QTEST_GUILESS_MAIN(TestCampaignOutage)
#include "tst_campaign_outage.moc"
