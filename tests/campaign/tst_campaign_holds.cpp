// What a campaign does between its rounds, against the simulated
// instrument: what each hold tells the board and the outputs.
#include "CampaignRig.h"

#include <QtTest>

namespace {

// `needles` in this order within `haystack` (not necessarily side by side).
bool inOrder(const QStringList &haystack, const QStringList &needles, QString *missing)
{
    // One index runs through the haystack for all needles, so each search resumes where the last
    // match ended. Texts must be equal in full, not merely contained. An empty list of needles
    // passes, and `missing` is written only on failure.
    int at = 0;
    for (const QString &needle : needles) {
        while (at < haystack.size() && haystack.at(at) != needle)
            ++at;
        if (at == haystack.size()) {
            *missing = needle;
            return false;
        }
        // Stepping past the match means a needle listed twice needs two occurrences.
        ++at;
    }
    return true;
}

}  // namespace

class TestCampaignHolds : public QObject
{
    Q_OBJECT

private slots:
    void holdsTellTheBoardAndTheOutputs_data()
    {
        QTest::addColumn<QString>("hold");
        QTest::addColumn<IntList>("pixels");
        QTest::addColumn<bool>("output_on");
        QTest::addColumn<QList<int>>("routed");  // empty for open; {-1}: one pixel at a time
        QTest::addColumn<QStringList>("commands");
        QTest::addColumn<QString>("address");
        QTest::newRow("open circuit") << "voc" << IntList{2} << false << QList<int>{}
                                      << QStringList{"smu1 set enabled False"} << "127.0.0.225";
        // Board pins count from 0 and pixels from 1, so pixels 1 and 3 are pins 0 and 2. The order
        // matters: the pixels are connected before the output is switched on.
        QTest::newRow("short circuit, every pixel together")
            << "0" << IntList{1, 3} << true << QList<int>{1, 3}
            << QStringList{"pixgateio set value pin 0 True", "pixgateio set value pin 2 True", "smu1 set voltage 0.0",
                           "smu1 set enabled 1"}
            << "127.0.0.226";
        QTest::newRow("fixed voltage")
            << "0.5" << IntList{4} << true << QList<int>{4}
            << QStringList{"pixgateio set value pin 3 True", "smu1 set voltage 0.5", "smu1 set enabled 1"}
            << "127.0.0.227";
        // Only pin 0 is expected although two pixels are swept: the hold starts on pixel 1, and
        // the dwell set below outlasts the test's wait.
        QTest::newRow("maximum power, one pixel at a time")
            << "mpp" << IntList{1, 3} << true << QList<int>{-1}
            << QStringList{"smu1 set range 3", "pixgateio set value pin 0 True", "smu1 set enabled 1"}
            << "127.0.0.228";
    }
    void holdsTellTheBoardAndTheOutputs()
    {
        QFETCH(QString, hold);
        QFETCH(IntList, pixels);
        QFETCH(bool, output_on);
        QFETCH(QList<int>, routed);
        QFETCH(QStringList, commands);
        QFETCH(QString, address);
        CampaignRig rig(address);
        QVERIFY(rig.startSim());
        // Where the round's last point was read; the hold follows.
        std::atomic<int> round_end{-1};
        // Follows from the 0.05 step given to `record` below: 1.05 / 0.05 + 1 = 22. If the two
        // disagree, no sweep counts as complete and `round_end` stays at -1.
        const int points = 22;  // 0 V to 1.05 V in 50 mV steps
        std::atomic<int> swept{0};
        rig.on_points = [&](const PointLists &lists) {
            // A list of 22 points is a finished sweep. With pixels 1 and 3 the second one ends the
            // round, and the count of commands so far is kept.
            if (lists.size() == points && ++swept == pixels.size())
                round_end = rig.sim->commandCount();
        };
        CampaignSettings settings;
        QVERIFY(settings.setHold(hold));
        // Both times are far longer than the wait below, so neither a second round nor a change of
        // pixel disturbs what is checked.
        settings.every = 60.0;
        settings.dwell = 60.0;
        settings.sample = 0.05;
        QVERIFY(rig.start(rig.record(pixels, false, 0.05), settings));
        const auto holding = [&] {
            return !rig.statuses.isEmpty()
                   && (rig.statuses.last().activity == CampaignStatus::Activity::HoldingOpen
                       || rig.statuses.last().activity == CampaignStatus::Activity::HoldingVoltage
                       || rig.statuses.last().activity == CampaignStatus::Activity::Tracking);
        };
        QVERIFY(rig.waitFor(holding));
        // Room for about ten readings at 0.05 s each; the tracking case asks for at least three.
        QTest::qWait(500);

        QVERIFY(round_end >= 0);
        // Drops the round's own commands, since its sweeps also switch the output on and measure.
        const QStringList sent = rig.sim->commandTexts().mid(round_end);
        QString missing;
        QVERIFY2(inOrder(sent, commands, &missing), qPrintable(missing + " not sent: " + sent.join(" | ")));
        QCOMPARE(rig.sim->channelState(1).enabled, output_on);
        const QList<int> connected = rig.sim->connectedPixels();
        // The tracked pixel is taken from the latest status, as {-1} says only that one is
        // connected.
        if (routed == QList<int>{-1}) {
            QCOMPARE(connected.size(), 1);
            QCOMPARE(connected.first(), rig.statuses.last().pixel);
            QVERIFY(sent.filter(QStringLiteral("smu1 oneshot")).size() >= 3);
        } else {
            QCOMPARE(connected, routed);
            QVERIFY2(sent.filter(QStringLiteral("oneshot")).isEmpty(), "a held pixel is not measured");
            if (!output_on)
                QVERIFY(sent.filter(QStringLiteral("set enabled 1")).isEmpty());
            else
                QCOMPARE(rig.sim->channelState(1).voltage, hold.toDouble());
        }

        // Stopped in mid-hold, so the checks below show that the end itself switches off the
        // outputs and disconnects the pixels.
        rig.campaign->setStop();
        QVERIFY(rig.waitForEnd());
        QCOMPARE(int(rig.outcome.end), int(Campaign::End::Stopped));
        QVERIFY(!rig.sim->channelState(1).enabled);
        QVERIFY(!rig.sim->channelState(2).enabled);
        QVERIFY(rig.sim->connectedPixels().isEmpty());
        QVERIFY(rig.file(QStringLiteral("Cell Events.csv")).contains("Ended: stopped"));
    }

};

QTEST_GUILESS_MAIN(TestCampaignHolds)
#include "tst_campaign_holds.moc"
