// What a campaign does before its first round, against the simulated
// instrument: the outputs off at 0 V before the board is touched, at a start
// and at a resume; a new campaign whose instrument never answers refused at
// once, while a resumed one rides the outage out without blaming a
// switch-off on a connection that never was; and a resume that counts its
// gap from the last point measured and refuses a first start in the future.
#include "CampaignRig.h"

#include "util/TimeText.h"

#include <QRegularExpression>
#include <QtTest>

namespace {

const QStringList kOutputsOff{"smu1 set enabled False", "smu2 set enabled False", "smu1 set voltage 0",
                              "smu2 set voltage 0"};

// One round of one pixel by hand, then the end.
CampaignSettings oneRound()
{
    CampaignSettings settings;
    settings.hold = CampaignSettings::Hold::OpenCircuit;
    settings.duration = 0.5;
    return settings;
}

// The campaign in the rig's folder, as a resume reads it back.
struct Resumed
{
    CampaignFiles::Stored stored;
    SettingsRecord record;
};

Resumed storedCampaign(const CampaignRig &rig)
{
    Resumed out;
    out.stored = CampaignFiles::load(rig.folder());
    out.record = out.stored.record;
    return out;
}

// Rewrites the first start in the campaign's INI file.
bool setStarted(const CampaignRig &rig, const QDateTime &started)
{
    QFile file(QDir(rig.folder()).filePath(QStringLiteral("Cell Campaign.ini")));
    if (!file.open(QIODevice::ReadOnly))
        return false;
    QByteArray text = file.readAll();
    file.close();
    static const QRegularExpression line(QStringLiteral("(?m)^started *=.*$"));
    QString edited = QString::fromUtf8(text);
    if (!edited.contains(line))
        return false;
    edited.replace(line, QStringLiteral("started = ") + TimeText::isoTimestamp(started));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    return file.write(edited.toUtf8()) > 0;
}

}  // namespace

class TestCampaignStart : public QObject
{
    Q_OBJECT

private slots:
    // An earlier run, or this campaign before a crash, may have left an
    // output driving a pixel: nothing is set up before it is off.
    void outputsOffBeforeTheBoardIsTouched_data()
    {
        QTest::addColumn<bool>("resuming");
        QTest::addColumn<QString>("address");
        QTest::newRow("a new campaign") << false << "127.0.7.1";
        QTest::newRow("a resumed campaign") << true << "127.0.7.2";
    }
    void outputsOffBeforeTheBoardIsTouched()
    {
        QFETCH(bool, resuming);
        QFETCH(QString, address);
        CampaignRig rig(address);
        QVERIFY(rig.startSim());
        const SettingsRecord run = rig.record({2}, false, 0.25);
        QVERIFY(rig.start(run, oneRound()));
        QVERIFY(rig.waitForEnd());
        QCOMPARE(int(rig.outcome.end), int(Campaign::End::Duration));
        QStringList sent = rig.sim->commandTexts();
        if (resuming) {
            const int before = sent.size();
            const Resumed resumed = storedCampaign(rig);
            QVERIFY2(resumed.stored.problem.isEmpty(), qPrintable(resumed.stored.problem));
            CampaignSettings settings = resumed.stored.settings;
            settings.duration = 60.0;
            IVMeasurement engine;
            Campaign campaign(engine, resumed.record, resumed.stored.analysis, settings);
            QCOMPARE(campaign.problem(true), QString());
            Campaign::Callbacks callbacks;
            // The first round's first pixel: enough to see how it began.
            callbacks.next_callback = [&campaign](const QString &) { campaign.setStop(); };
            const Campaign::Outcome outcome = campaign.resume(resumed.stored.started, callbacks);
            QCOMPARE(int(outcome.end), int(Campaign::End::Stopped));
            sent = rig.sim->commandTexts().mid(before);
        }
        QVERIFY2(sent.mid(0, kOutputsOff.size()) == kOutputsOff, qPrintable(sent.mid(0, 8).join(QLatin1String("; "))));
        QVERIFY2(sent.contains(QStringLiteral("pixgateio set value pin 1 True")), qPrintable(sent.join(QLatin1String("; "))));
        QVERIFY(!rig.sim->channelState(1).enabled);
    }

    // A new campaign whose instrument does not answer has nothing to ride
    // out: refused at once, nothing made, no switch-off blamed on a
    // connection that never was.
    void aNewCampaignWithoutAnAnsweringInstrumentIsRefused()
    {
        CampaignRig rig(QStringLiteral("127.0.7.3"));
        rig.options.tcp = true;  // a loopback connect is refused at once
        rig.options.pty = false;
        QVERIFY(rig.startSim());
        rig.sim->stop();
        CampaignSettings settings;
        settings.outage = 60.0;
        settings.duration = 120.0;
        QElapsedTimer clock;
        clock.start();
        QVERIFY(rig.start(rig.record({1}), settings));
        QVERIFY(rig.waitForEnd(30000));
        QVERIFY2(clock.elapsed() < 30000, "refused at once, not after the outage time");
        QCOMPARE(int(rig.outcome.end), int(Campaign::End::Unanswered));
        QVERIFY2(rig.outcome.why.startsWith(QStringLiteral("the instrument at %1 does not answer: ").arg(rig.address())),
                 qPrintable(rig.outcome.why));
        QVERIFY(rig.outcome.switch_off_failure.isEmpty());
        QCOMPARE(rig.messages.size(), 1);
        QVERIFY(rig.messages.first().startsWith(QStringLiteral("The campaign cannot start: ")));
        QVERIFY(!QFileInfo::exists(rig.folder()));
    }

    // A resume rides an instrument that is away out as an outage; when it
    // never answers, the end says so without a switch-off that failed.
    void aResumeRidesOutAnInstrumentThatIsAway()
    {
        CampaignRig rig(QStringLiteral("127.0.7.4"));
        rig.options.tcp = true;
        rig.options.pty = false;
        rig.options.board = false;
        QVERIFY(rig.startSim());
        QVERIFY(rig.start(rig.byHand(), oneRound()));
        QVERIFY(rig.waitForEnd());
        rig.sim->stop();

        const Resumed resumed = storedCampaign(rig);
        CampaignSettings settings = resumed.stored.settings;
        settings.duration.reset();
        settings.outage = 2.0;
        settings.retry_first = 0.5;
        settings.retry_longest = 1.0;
        IVMeasurement engine;
        Campaign campaign(engine, resumed.record, resumed.stored.analysis, settings);
        QCOMPARE(campaign.problem(true), QString());
        QStringList said;
        Campaign::Callbacks callbacks;
        callbacks.message_callback = [&said](const QString &text, bool) { said << text; };
        const Campaign::Outcome outcome = campaign.resume(resumed.stored.started, callbacks);
        QCOMPARE(int(outcome.end), int(Campaign::End::Unreachable));
        QCOMPARE(outcome.switch_off_failure, QString());
        QVERIFY2(said.filter(QStringLiteral("could not be switched off")).isEmpty(), qPrintable(said.join('\n')));
        const QByteArray events = rig.file(QStringLiteral("Cell Events.csv"));
        QCOMPARE(events.count("Outage began: "), 1);
        QVERIFY(events.contains("Ended: the instrument was unreachable for 2s"));
    }

    // Down since the last point measured: the sweep file under way when it
    // was cut short counts, an event written after the last point does not.
    void theGapRunsFromTheLastPointMeasured()
    {
        CampaignRig rig(QStringLiteral("127.0.7.5"));
        rig.options.board = false;
        QVERIFY(rig.startSim());
        QVERIFY(rig.start(rig.byHand(), oneRound()));
        QVERIFY(rig.waitForEnd());
        // Started half a minute ago; its last point, a sweep's, a second ago.
        QVERIFY(setStarted(rig, QDateTime::currentDateTime().addSecs(-30)));
        QFile sweep(QDir(rig.folder()).filePath(QStringLiteral("Sweeps/Cell Pixel 1 Round 1.csv")));
        QVERIFY(sweep.open(QIODevice::ReadWrite));
        QVERIFY(sweep.setFileTime(QDateTime::currentDateTime().addSecs(-1), QFileDevice::FileModificationTime));
        sweep.close();

        const Resumed resumed = storedCampaign(rig);
        QVERIFY2(resumed.stored.problem.isEmpty(), qPrintable(resumed.stored.problem));
        IVMeasurement engine;
        CampaignSettings settings = resumed.stored.settings;
        settings.duration = 120.0;
        Campaign campaign(engine, resumed.record, resumed.stored.analysis, settings);
        QCOMPARE(campaign.problem(true), QString());
        campaign.setStop();  // the resume's own record is all this needs
        QStringList said;
        Campaign::Callbacks callbacks;
        callbacks.message_callback = [&said](const QString &text, bool) { said << text; };
        campaign.resume(resumed.stored.started, callbacks);
        const QStringList resumes = said.filter(QStringLiteral("Campaign resumed in "));
        QCOMPARE(resumes.size(), 1);
        static const QRegularExpression gap(QStringLiteral("after a gap of ([0-9.]+)s\\.$"));
        const QRegularExpressionMatch match = gap.match(resumes.first());
        QVERIFY2(match.hasMatch(), qPrintable(resumes.first()));
        QVERIFY2(match.captured(1).toDouble() < 5.0, qPrintable(resumes.first()));
    }

    void aFirstStartInTheFutureIsRefused()
    {
        CampaignRig rig(QStringLiteral("127.0.7.6"));
        rig.options.board = false;
        QVERIFY(rig.startSim());
        QVERIFY(rig.start(rig.byHand(), oneRound()));
        QVERIFY(rig.waitForEnd());
        QVERIFY(setStarted(rig, QDateTime::currentDateTime().addDays(1)));
        const int sent_before = rig.sim->commandCount();

        const Resumed resumed = storedCampaign(rig);
        QVERIFY2(resumed.stored.problem.isEmpty(), qPrintable(resumed.stored.problem));
        IVMeasurement engine;
        Campaign campaign(engine, resumed.record, resumed.stored.analysis, resumed.stored.settings);
        QVERIFY2(campaign.problem(true).contains(QStringLiteral("lies in the future")), qPrintable(campaign.problem(true)));
        const Campaign::Outcome outcome = campaign.resume(resumed.stored.started, Campaign::Callbacks());
        QCOMPARE(int(outcome.end), int(Campaign::End::Failed));
        QCOMPARE(rig.sim->commandCount(), sent_before);
    }
};

QTEST_GUILESS_MAIN(TestCampaignStart)
#include "tst_campaign_start.moc"
