// mireth-cli campaign as a program of its own against the simulated
// instrument: options, settings and folders refused before any instrument
// command, and a stop signal that ends a campaign cleanly.
#include "CampaignCli.h"
#include "CampaignFieldCases.h"

#include "models/CampaignFiles.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSet>
#include <QtTest>

#include <csignal>

using namespace CampaignCli;

class TestCampaignCli : public QObject
{
    Q_OBJECT

private slots:
    void refusedBeforeAnyInstrumentCommand_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("change");  // to the settings or the folder
        QTest::addColumn<QString>("says");
        const QStringList hours{"--every", "1h"};
        // The same mistakes as in the campaign window, the same words.
        for (const CampaignFieldCase &c : campaignFieldCases()) {
            const QString option = QStringLiteral("--") + QLatin1String(c.field);
            QTest::newRow(c.row) << QStringList{option, QString::fromUtf8(c.text)} << ""
                                 << campaignFieldRefusal(c, option);
        }
        QTest::newRow("no folder") << QStringList{} << "no out" << "Give the campaign's folder";
        QTest::newRow("the folder is a file") << hours << "out is a file" << "is a file";
        QTest::newRow("the folder's parent is missing") << hours << "out parent missing" << "does not exist";
        QTest::newRow("the folder holds a campaign") << hours << "out holds a campaign" << "already holds a campaign";
        QTest::newRow("several pixels switched by hand") << hours << "manual" << "runs unattended";
        QTest::newRow("a sweep the engine refuses") << hours << "zero step" << "Voltage increment cannot be zero.";
        QTest::newRow("resuming a folder without one") << QStringList{} << "resume empty" << "holds no campaign";
        QTest::newRow("resuming with new settings") << QStringList{"--every", "5m"} << "resume with options"
                                                    << "cannot be given with --resume";
    }
    void refusedBeforeAnyInstrumentCommand()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, change);
        QFETCH(QString, says);
        CliHome home;
        auto sim = startSim(QStringLiteral("127.0.0.233"));
        QVERIFY(sim);
        const QString folder = home.filePath(QStringLiteral("campaign"));
        SettingsRecord record = campaignRecord(sim->ptyPath(), folder);
        QString out = folder;
        if (change == QLatin1String("out is a file")) {
            QFile file(folder);
            QVERIFY(file.open(QIODevice::WriteOnly));
        } else if (change == QLatin1String("out parent missing")) {
            out = home.filePath(QStringLiteral("missing/campaign"));
        } else if (change == QLatin1String("out holds a campaign") || change.startsWith(QLatin1String("resume"))) {
            QDir().mkpath(folder);
            if (change != QLatin1String("resume empty")) {
                QFile file(QDir(folder).filePath(QStringLiteral("Old Campaign.ini")));
                QVERIFY(file.open(QIODevice::WriteOnly));
            }
        } else if (change == QLatin1String("manual")) {
            setValue(record, "DEVICE", "switching", 1);
            setValue(record, "DEVICE", "pixel_list", IntList{1, 2, 3});
        } else if (change == QLatin1String("zero step")) {
            setValue(record, "MEASUREMENT", "inc_v", 0.0);
        }
        const QString settings = writeSettings(home, record);
        QStringList all;
        if (change.startsWith(QLatin1String("resume")))
            all << "campaign" << "--resume" << folder << arguments;
        else if (change == QLatin1String("no out"))
            all << "campaign" << "--settings" << settings << arguments;
        else
            all << "campaign" << "--settings" << settings << "--out" << out << arguments;

        const Run run = runCli(all, home.environment(sim->ptyPath()));
        QVERIFY(run.normal_exit);
        QCOMPARE(run.code, 2);
        QVERIFY2(run.err.contains(says.toUtf8()), run.err.constData());
        QCOMPARE(sim->commandCount(), 0);
        if (!change.contains(QLatin1String("campaign")) && !change.startsWith(QLatin1String("resume")))
            QVERIFY(CampaignFiles::campaignLabels(out).isEmpty());
    }

    void aStopSignalEndsItCleanly_data()
    {
        QTest::addColumn<int>("signal");
        QTest::newRow("SIGINT") << int(SIGINT);
        QTest::newRow("SIGTERM") << int(SIGTERM);
    }
    void aStopSignalEndsItCleanly()
    {
        QFETCH(int, signal);
        CliHome home;
        auto sim = startSim(QStringLiteral("127.0.0.234"));
        QVERIFY(sim);
        const QString folder = home.filePath(QStringLiteral("campaign"));
        const QString settings = writeSettings(home, campaignRecord(sim->ptyPath(), folder));
        QProcess process;
        process.setProcessEnvironment(home.environment(sim->ptyPath()));
        process.start(kCli, {"campaign", "--settings", settings, "--out", folder, "--dwell", "2s", "--sample", "0.1s"});
        QVERIFY(process.waitForStarted(kWaitMs));
        QByteArray out;
        QVERIFY(waitForLines(process, out, 2));  // the heading and a trends line
        ::kill(static_cast<pid_t>(process.processId()), signal);
        QVERIFY(process.waitForFinished(kRunTimeoutMs));
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(process.exitCode(), 130);
        QVERIFY(outputsLeftOff(*sim));
        QVERIFY(sim->connectedPixels().isEmpty());
        QVERIFY(fileBytes(QDir(folder).filePath(QStringLiteral("Cell Events.csv"))).contains("Ended: stopped"));
        QString why;
        QVERIFY2(wholeLines(folder, &why), qPrintable(why));
    }

    // Every round is a run of the campaign in the run history, which
    // `mireth-cli history --campaign` lists; a history that cannot take them
    // is said once and the campaign goes on to its end.
    void roundsGoIntoTheHistory_data()
    {
        QTest::addColumn<bool>("writable");
        QTest::addColumn<QString>("address");
        QTest::newRow("the history takes them") << true << "127.0.0.252";
        QTest::newRow("the history cannot be written") << false << "127.0.0.253";
    }
    void roundsGoIntoTheHistory()
    {
        QFETCH(bool, writable);
        QFETCH(QString, address);
        CliHome home;
        auto sim = startSim(address);
        QVERIFY(sim);
        const QString database = home.appData() + QStringLiteral("/Kestova/Mireth/Runs.sqlite");
        if (!writable)
            QVERIFY(QDir().mkpath(database));  // a folder where the file belongs
        const QString folder = home.filePath(QStringLiteral("campaign"));
        SettingsRecord record = campaignRecord(sim->ptyPath(), folder);
        setValue(record, "DEVICE", "switching", 1);
        setValue(record, "DEVICE", "pixel_list", IntList{1});
        setValue(record, "MEASUREMENT", "inc_v", 0.25);
        const QString settings = writeSettings(home, record);
        const Run run = runCli({"campaign", "--settings", settings, "--out", folder, "--every", "2s", "--hold", "voc",
                                "--duration", "5s", "--quiet"},
                               home.environment(sim->ptyPath()));
        QVERIFY(run.normal_exit);
        QVERIFY2(run.code == 0, run.err.constData());
        QSet<int> rounds;
        for (const CampaignTrendRow &row : [&] {
                 QVector<CampaignTrendRow> rows;
                 CampaignFiles::readTrends(folder, QStringLiteral("Cell"),
                                           [&](QVector<CampaignTrendRow> &sweep) { rows << sweep; });
                 return rows;
             }())
            rounds.insert(row.round);
        QVERIFY2(rounds.size() >= 2, qPrintable(QString::number(rounds.size())));

        if (!writable) {
            QCOMPARE(run.err.count("Run not recorded in history: "), 1);
            QVERIFY(fileBytes(QDir(folder).filePath(QStringLiteral("Cell Events.csv")))
                        .contains("Ended: the duration of 5s is over"));
            return;
        }
        QVERIFY2(!run.err.contains("history"), run.err.constData());
        const Run listed = runCli({"history", "--campaign", folder, "--json"}, home.environment(sim->ptyPath()));
        QCOMPARE(listed.code, 0);
        const QJsonArray runs = QJsonDocument::fromJson(listed.out).array();
        QCOMPARE(runs.size(), rounds.size());
        QSet<int> listed_rounds;
        for (const QJsonValue &entry : runs) {
            listed_rounds.insert(entry[QStringLiteral("round")].toInt());
            QCOMPARE(entry[QStringLiteral("campaign")].toString(), CampaignFiles::campaignId(folder));
            QCOMPARE(entry[QStringLiteral("state")].toString(), QStringLiteral("completed"));
            QCOMPARE(entry[QStringLiteral("pixels")].toInt(), 1);
        }
        QCOMPARE(listed_rounds, rounds);
        const Run text = runCli({"history", "--campaign", folder}, home.environment(sim->ptyPath()));
        QCOMPARE(text.code, 0);
        QVERIFY2(text.out.contains("Cell, round 1\n"), text.out.constData());
        // Another folder's campaign has none of them.
        const Run other = runCli({"history", "--campaign", home.filePath(QStringLiteral("other")), "--json"},
                                 home.environment(sim->ptyPath()));
        QCOMPARE(QJsonDocument::fromJson(other.out).array().size(), 0);
    }
};

QTEST_GUILESS_MAIN(TestCampaignCli)
#include "tst_campaign_cli.moc"
