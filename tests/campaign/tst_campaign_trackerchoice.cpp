// Which tracker a campaign uses and how it records it: the choice read back
// from the campaign's INI file, a folder from before the choice resumed with
// perturb and observe, the choices refused, and a campaign on the simulated
// instrument that names its tracker in the INI file and its messages and
// tracks with the step it was given.
#include "CampaignRig.h"

#include "models/CampaignFiles.h"
#include "models/CampaignSettings.h"
#include "util/FileFunctions.h"

#include <QtTest>

#include <cmath>

namespace {

// Gives settings as the text map fromStored() takes, without the detour through a file: each key
// toSection() writes goes in as its settingText(), except those named in `without`. Leaving keys
// out is how a test gets the section of a folder that lacks them.
StoredSection storedOf(const CampaignSettings &settings, const QStringList &without = {})
{
    StoredSection stored;
    const SettingsSection section = settings.toSection(QDateTime::currentDateTime());
    for (const QString &key : section.keys()) {
        if (!without.contains(key))
            stored.insert(key, settingText(section.value(key)));
    }
    return stored;
}

}  // namespace

// Qt Test runs each private slot as a test. A slot with a partner ending in _data runs once for
// every row that partner adds, and reads the row through QFETCH.
class TestCampaignTrackerChoice : public QObject
{
    Q_OBJECT

private slots:
    // The columns are plain doubles while step and delay are optional in the settings, so each
    // needs a value that means unset. For the step 0 can serve, as it is no valid step; a delay of
    // 0 is valid, so there it takes a negative number.
    void choiceReadsBack_data()
    {
        QTest::addColumn<int>("algorithm");
        QTest::addColumn<double>("step");   // 0: adapted
        QTest::addColumn<double>("delay");  // < 0: learned
        QTest::newRow("settling, all learned") << int(PowerTracker::Algorithm::Settling) << 0.0 << -1.0;
        QTest::newRow("settling, fixed step and delay") << int(PowerTracker::Algorithm::Settling) << 0.005 << 30.0;
        QTest::newRow("settling, no delay") << int(PowerTracker::Algorithm::Settling) << 0.0 << 0.0;
        QTest::newRow("perturb and observe") << int(PowerTracker::Algorithm::PerturbObserve) << 0.0 << -1.0;
        QTest::newRow("perturb and observe, fixed step") << int(PowerTracker::Algorithm::PerturbObserve) << 0.002 << -1.0;
    }
    void choiceReadsBack()
    {
        QFETCH(int, algorithm);
        QFETCH(double, step);
        QFETCH(double, delay);
        CampaignSettings s;
        s.tracker.algorithm = PowerTracker::Algorithm(algorithm);
        if (step > 0.0)
            s.tracker.step = step;
        // The row with a delay of 0.0 passes this test and stores a set delay of zero, which has
        // to come back as that and not as an unset, learned one.
        if (delay >= 0.0)
            s.tracker.delay = delay;
        QVERIFY2(s.problem().isEmpty(), qPrintable(s.problem()));
        // Through the INI file's own text and reading.
        SettingsRecord record;
        record.setSection(CampaignSettings::kSection, s.toSection(QDateTime::currentDateTime()));
        const auto parsed = FileFunctions::parseConfigText(*FileFunctions::configText(record));
        QCOMPARE(parsed.status, FileFunctions::ConfigReadResult::Status::Ok);
        QDateTime started;
        QString problem;
        const auto back = CampaignSettings::fromStored(parsed.sections.value(CampaignSettings::kSection), &started, &problem);
        QVERIFY2(back, qPrintable(problem));
        // Compared before the whole settings, so a failure tells a lost tracker choice from a
        // difference elsewhere.
        QVERIFY(back->tracker == s.tracker);
        QVERIFY(*back == s);
    }

    // Two defaults that differ on purpose: settings made fresh settle, while a stored section
    // without the tracker keys reads as perturb and observe. Changing the one must not change the
    // other, or a resumed old folder would go on with another tracker.
    void newCampaignsSettleAndOldFoldersPerturbAndObserve()
    {
        QCOMPARE(int(CampaignSettings().tracker.algorithm), int(PowerTracker::Algorithm::Settling));
        // A CAMPAIGN section written before the tracker was chosen.
        CampaignSettings s;
        // The step is set here and its key then dropped from the stored text, so the check below
        // that none comes back also shows that no other key carries it.
        s.tracker.step = 0.01;
        const StoredSection old = storedOf(s, {QStringLiteral("tracker"), QStringLiteral("tracker_step"),
                                               QStringLiteral("tracker_delay")});
        QDateTime started;
        QString problem;
        const auto back = CampaignSettings::fromStored(old, &started, &problem);
        QVERIFY2(back, qPrintable(problem));
        QCOMPARE(int(back->tracker.algorithm), int(PowerTracker::Algorithm::PerturbObserve));
        QVERIFY(!back->tracker.step && !back->tracker.delay);
        QCOMPARE(back->trackerDescription(), QStringLiteral("perturb-observe, step adapted, a step at every reading"));
    }

    // Each row spoils one key. Stored values are bare numbers, so "5mV" and "1m" fail for their
    // units, unlike the command line, where a delay must have one.
    void choicesRefused_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("text");
        QTest::newRow("unknown algorithm") << "tracker" << "incremental-conductance";
        QTest::newRow("step unreadable") << "tracker_step" << "5mV";
        QTest::newRow("no step at all") << "tracker_step" << "0";
        QTest::newRow("step beyond the panels") << "tracker_step" << "11";
        QTest::newRow("delay negative") << "tracker_delay" << "-1";
        QTest::newRow("delay unreadable") << "tracker_delay" << "1m";
    }
    void choicesRefused()
    {
        QFETCH(QString, key);
        QFETCH(QString, text);
        // The default settings read back well, as the first row of choiceReadsBack shows, so the
        // one key replaced here is what gets the section refused.
        StoredSection stored = storedOf(CampaignSettings());
        stored.insert(key, text);
        QDateTime started;
        QString problem;
        QVERIFY(!CampaignSettings::fromStored(stored, &started, &problem));
        QVERIFY(!problem.isEmpty());
    }

    // The text is algorithm, step and delay, split by commas, with the later parts optional. An
    // empty part counts as not given: "settling,,2m" keeps the step adapted and sets only the
    // delay.
    void choiceFromTheCommandLine_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("description");
        QTest::newRow("settling") << "settling" << true << "settling, step adapted, delay learned";
        QTest::newRow("perturb and observe, a step") << "perturb-observe,0.005" << true
                                                     << "perturb-observe, step 0.005 V, a step at every reading";
        QTest::newRow("settling, step and delay") << "settling,0.005,30s" << true << "settling, step 0.005 V, delay 30s";
        QTest::newRow("settling, a delay alone") << "settling,,2m" << true << "settling, step adapted, delay 2m";
        QTest::newRow("unknown") << "hill-climbing" << false << "";
        QTest::newRow("step with a unit") << "settling,5mV" << false << "";
        QTest::newRow("delay without a unit") << "settling,0.005,30" << false << "";
        QTest::newRow("too many parts") << "settling,0.005,30s,1" << false << "";
    }
    void choiceFromTheCommandLine()
    {
        QFETCH(QString, text);
        QFETCH(bool, ok);
        QFETCH(QString, description);
        CampaignSettings s;
        // It matters in the accepted rows too: "settling" must end as "step adapted", so
        // setTracker() has to clear this 0.1 and not just fill in the parts given.
        s.tracker.step = 0.1;  // left alone when refused
        QCOMPARE(s.setTracker(text), ok);
        if (!ok) {
            QCOMPARE(*s.tracker.step, 0.1);
            return;
        }
        QCOMPARE(s.trackerDescription(), description);
    }

    // The same 5 s delay is a problem under one algorithm and none under the other, so problem()
    // judges the pair, not the number alone.
    void perturbAndObserveTakesNoDelay()
    {
        CampaignSettings s;
        s.tracker.algorithm = PowerTracker::Algorithm::PerturbObserve;
        s.tracker.delay = 5.0;
        QVERIFY(s.problem().contains(QStringLiteral("no delay")));
        s.tracker.algorithm = PowerTracker::Algorithm::Settling;
        QVERIFY(s.problem().isEmpty());
    }

    void campaignRecordsAndUsesItsTracker_data()
    {
        QTest::addColumn<int>("algorithm");
        QTest::addColumn<double>("delay");  // < 0: none
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("said");
        QTest::newRow("perturb and observe, 5 mV steps")
            << int(PowerTracker::Algorithm::PerturbObserve) << -1.0 << "127.0.34.1"
            << "perturb-observe, step 0.005 V, a step at every reading";
        QTest::newRow("settling, 5 mV steps held 0.2 s")
            << int(PowerTracker::Algorithm::Settling) << 0.2 << "127.0.34.2" << "settling, step 0.005 V, delay 0.2s";
    }
    void campaignRecordsAndUsesItsTracker()
    {
        QFETCH(int, algorithm);
        QFETCH(double, delay);
        QFETCH(QString, address);
        QFETCH(QString, said);
        CampaignRig rig(address);
        QVERIFY(rig.startSim());
        CampaignSettings settings;
        settings.every = 60.0;
        settings.dwell = 60.0;
        settings.sample = 0.02;
        // Both 60 s times lie beyond this, so the duration ends the campaign during its first
        // hold, after roughly 7.5 - 5.5 = 2 s of tracking.
        settings.duration = 7.5;  // the round takes about 5.5 s
        settings.tracker.algorithm = PowerTracker::Algorithm(algorithm);
        // A fixed step in both rows gives the loop below a known size to hold each move against.
        settings.tracker.step = 0.005;
        if (delay >= 0.0)
            settings.tracker.delay = delay;
        QVERIFY(rig.start(rig.record({2}, false, 0.05), settings));
        QVERIFY(rig.waitForEnd());
        QCOMPARE(int(rig.outcome.end), int(Campaign::End::Duration));

        // The INI file names it, and a resume reads it back.
        const CampaignFiles::Stored stored = CampaignFiles::load(rig.folder());
        QVERIFY2(stored.problem.isEmpty(), qPrintable(stored.problem));
        QVERIFY(stored.settings.tracker == settings.tracker);
        const QByteArray ini = rig.file(QStringLiteral("Cell Campaign.ini"));
        QVERIFY2(ini.contains("tracker = " + settings.trackerAlgorithmText().toLatin1()), ini.constData());
        QVERIFY(ini.contains("tracker_step = 0.005"));
        // The messages both front ends show name it too.
        QVERIFY2(rig.messages.contains(QStringLiteral("Tracking the maximum power point: %1.").arg(said)),
                 qPrintable(rig.messages.join(QLatin1Char('\n'))));
        // And it tracked with that step, and held each voltage that long.
        QVERIFY2(rig.readings.size() >= 10, qPrintable(QString::number(rig.readings.size())));
        int moves = 0;
        // Time of the first reading at the present voltage.
        double held_since = rig.readings.first().time;
        for (int k = 1; k < rig.readings.size(); ++k) {
            const double moved = std::fabs(rig.readings[k].voltage - rig.readings[k - 1].voltage);
            // Changes up to 1 mV count as noise at a held voltage. Anything larger is a move and
            // must lie within 0.5 mV of the 5 mV step, so two steps between readings, 10 mV, would
            // fail.
            if (moved > 1e-3) {
                ++moves;
                // (the instrument's voltage noise and offset aside)
                QVERIFY2(std::fabs(moved - 0.005) < 5e-4, qPrintable(QString("moved %1 V").arg(moved)));
                // Runs to the last reading before the move, not to the one that shows it: first
                // read at 1.00 s, last at 1.20 s and moved by 1.22 s makes 0.20 s held.
                const double held = rig.readings[k - 1].time - held_since;
                // Without a delay the column holds -1, which max() turns into 0, so a voltage read
                // only once, held 0 s, passes. The 1e-9 absorbs rounding in the subtraction.
                QVERIFY2(held >= std::max(0.0, delay) - 1e-9, qPrintable(QString("held %1 s").arg(held)));
                held_since = rig.readings[k].time;
            }
        }
        // Without this, a tracker that never moved would pass, since the checks in the loop run
        // only at a move.
        QVERIFY2(moves >= 3, qPrintable(QString("%1 moves in %2 readings over %3 s").arg(moves).arg(rig.readings.size()).arg(rig.readings.last().time - rig.readings.first().time)));
    }
};

// Makes a main() with a QCoreApplication, so no display is needed. The moc include after it is
// required because the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(TestCampaignTrackerChoice)
#include "tst_campaign_trackerchoice.moc"
