// mireth-cli campaign as a program of its own against the simulated
// instrument: options, settings, labels and folders refused before any
// instrument command (settings that had to change unless accepted), a folder
// another campaign is using refused with who uses it, an instrument that
// does not answer refused at once, and a stop signal that ends a campaign
// cleanly.
#include "CampaignCli.h"
#include "CampaignFieldCases.h"

#include "models/CampaignFiles.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSet>
#include <QSettings>
#include <QtTest>

#include <csignal>

using namespace CampaignCli;

// Runs the command line program as a separate process and judges it from outside: by its exit
// code, its error text, the commands the simulator counted and the files left in the campaign
// folder. Refusals come from a table whose rows name a change that the test body makes before the
// run. Tests that act on a running campaign drive a QProcess and wait for two output lines first,
// so that the campaign is under way. The codes expected are 0 for an end by duration, 2 for bad
// input, 1 for a folder in use or an instrument that does not answer, and 130 after a signal.
class TestCampaignCli : public QObject
{
    Q_OBJECT

private slots:
    // The words in "change" are keys that the test body compares, some whole and some by their
    // beginning. A key that matches no branch there changes nothing and raises no error, so a new
    // or renamed key has to be written the same in both functions.
    void refusedBeforeAnyInstrumentCommand_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("change");  // to the settings or the folder
        QTest::addColumn<QString>("says");
        // Options that are valid in themselves, so that in the rows using them the refusal has to
        // come from the change.
        const QStringList hours{"--every", "1h"};
        // The same mistakes as in the campaign window, the same words.
        for (const CampaignFieldCase &c : campaignFieldCases()) {
            // The field names are written with underscores and the options with hyphens:
            // "reference_pixel" becomes "--reference-pixel".
            const QString option =
                QStringLiteral("--") + QString::fromUtf8(c.field).replace(QLatin1Char('_'), QLatin1Char('-'));
            // For the field "sample" with the text "5x" the expected words are "--sample takes a
            // duration", since that refusal begins with a space and so gets the option put before
            // it.
            QTest::newRow(c.row) << QStringList{option, QString::fromUtf8(c.text)} << ""
                                 << campaignFieldRefusal(c, option);
        }
        // Two options that are each valid and only contradict each other, which a table of single
        // fields cannot express.
        QTest::newRow("a protocol at MPP, held open") << QStringList{"--protocol", "ISOS-L-3", "--hold", "voc"} << ""
                                                      << "ISOS-L-3 holds the cells at their maximum power point";
        // Pixel 1 is the only one in the list here, so taking it as the reference leaves none to
        // age.
        QTest::newRow("the reference the only pixel") << QStringList{"--reference-pixel", "1"} << "pixel 1 only"
                                                      << "choose at least one other pixel to age";
        QTest::newRow("no folder") << QStringList{} << "no out" << "Give the campaign's folder";
        QTest::newRow("the folder is a file") << hours << "out is a file" << "is a file";
        QTest::newRow("the folder's parent is missing") << hours << "out parent missing" << "does not exist";
        QTest::newRow("the folder holds a campaign") << hours << "out holds a campaign" << "already holds a campaign";
        QTest::newRow("several pixels switched by hand") << hours << "manual" << "runs unattended";
        QTest::newRow("a sweep the engine refuses") << hours << "zero step" << "Voltage increment cannot be zero.";
        QTest::newRow("resuming a folder without one") << QStringList{} << "resume empty" << "holds no campaign";
        // The folder of this row does hold a campaign's INI file, unlike that of the row before,
        // so the new option is what gets refused.
        QTest::newRow("resuming with new settings") << QStringList{"--every", "5m"} << "resume with options"
                                                    << "cannot be given with --resume";
        // This row and the next hold settings the program could run only after altering them.
        // Without --accept-changes that is a refusal; changedSettingsRunWhenAccepted covers the
        // other side.
        QTest::newRow("a voltage beyond the panels") << hours << "end_v 1000" << "give --accept-changes";
        QTest::newRow("a pixel named twice") << hours << "pixel twice" << "give --accept-changes";
        // The label has 230 letters and " Pixel 12 Round 999999.csv" adds 26, which makes 256, one
        // more than the 255 bytes common file systems allow a name. With round 1 it would be 251,
        // so the limit has to be checked for later rounds before the start.
        QTest::newRow("a label too long for round 999999") << hours << "long label" << "would be too long";
        QTest::newRow("the label .") << hours << "label ." << "cannot name a campaign's files";
        QTest::newRow("the label ..") << hours << "label .." << "cannot name a campaign's files";
        QTest::newRow("the top folder") << hours << "out /" << "not the top folder";
        QTest::newRow("inside another campaign's folder") << hours << "out inside a campaign"
                                                          << "lies inside the folder of another campaign";
    }
    // The simulator runs although no row should reach it: its command count is the proof that the
    // refusal came first.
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
        // Kept apart from the folder because some rows point --out elsewhere while the settings
        // file stays as it was written for the folder.
        QString out = folder;
        if (change == QLatin1String("out is a file")) {
            // Opening for writing is enough to create an empty file under the folder's name.
            QFile file(folder);
            QVERIFY(file.open(QIODevice::WriteOnly));
        } else if (change == QLatin1String("out parent missing")) {
            // The parent folder "missing" is not created, so the path has nowhere to go.
            out = home.filePath(QStringLiteral("missing/campaign"));
        } else if (change == QLatin1String("out holds a campaign") || change.startsWith(QLatin1String("resume"))) {
            QDir().mkpath(folder);
            // An empty file with a name ending in " Campaign.ini" is enough to make the folder
            // count as holding a campaign. For "resume empty" the folder exists but stays without
            // one.
            if (change != QLatin1String("resume empty")) {
                QFile file(QDir(folder).filePath(QStringLiteral("Old Campaign.ini")));
                QVERIFY(file.open(QIODevice::WriteOnly));
            }
        } else if (change == QLatin1String("manual")) {
            // The value 1 means that the pixels are switched by hand, which for three pixels would
            // need a person at each change.
            setValue(record, "DEVICE", "switching", 1);
            setValue(record, "DEVICE", "pixel_list", IntList{1, 2, 3});
        } else if (change == QLatin1String("zero step")) {
            setValue(record, "MEASUREMENT", "inc_v", 0.0);
        } else if (change == QLatin1String("end_v 1000")) {
            setValue(record, "MEASUREMENT", "end_v", 1000.0);
        } else if (change == QLatin1String("pixel 1 only")) {
            setValue(record, "DEVICE", "pixel_list", IntList{1});
        } else if (change == QLatin1String("pixel twice")) {
            setValue(record, "DEVICE", "pixel_list", IntList{1, 2, 2});
        } else if (change == QLatin1String("long label")) {
            // 255 bytes and more for "LABEL Pixel 12 Round 999999.csv"; the first round's names fit.
            setValue(record, "SAVING", "device_name", QString(230, QLatin1Char('c')));
        } else if (change.startsWith(QLatin1String("label "))) {
            // Drops the six characters of "label ", which leaves "." or "..". The key "long label"
            // does not begin that way and has its own branch above.
            setValue(record, "SAVING", "device_name", change.mid(6));
        } else if (change == QLatin1String("out /")) {
            out = QStringLiteral("/");
        } else if (change == QLatin1String("out inside a campaign")) {
            // The outer folder is the one that holds a campaign; the inner one is only named and
            // not created.
            QDir().mkpath(folder);
            QFile file(QDir(folder).filePath(QStringLiteral("Old Campaign.ini")));
            QVERIFY(file.open(QIODevice::WriteOnly));
            out = QDir(folder).filePath(QStringLiteral("inner"));
        }
        // Written after the branches above, so that the file holds the row's change.
        const QString settings = writeSettings(home, record);
        QStringList all;
        // A resume takes its settings from the folder, so it gets neither --settings nor --out.
        // The row "no folder" leaves out only --out.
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
        // Besides asking for the option, the refusal has to name the setting that would change, so
        // that the user knows what would be accepted.
        if (change == QLatin1String("end_v 1000"))
            QVERIFY2(run.err.contains("Setting changed: MEASUREMENT end_v"), run.err.constData());
        QCOMPARE(sim->commandCount(), 0);
        // A refused start must not leave a campaign behind. Rows where the test itself put an INI
        // file in place, and the resumes, are left out, since labels found there would say nothing
        // about the run.
        if (!change.contains(QLatin1String("campaign")) && !change.startsWith(QLatin1String("resume")))
            QVERIFY(CampaignFiles::campaignLabels(out).isEmpty());
    }

    // Accepted, the campaign runs with the values named.
    void changedSettingsRunWhenAccepted()
    {
        CliHome home;
        auto sim = startSim(QStringLiteral("127.0.7.40"));
        QVERIFY(sim);
        const QString folder = home.filePath(QStringLiteral("campaign"));
        SettingsRecord record = campaignRecord(sim->ptyPath(), folder);
        // The doubled pixel is reduced to one entry, so {2, 2} has to come back from the stored
        // campaign as {2}.
        setValue(record, "DEVICE", "pixel_list", IntList{2, 2});
        const Run run = runCli({"campaign", "--settings", writeSettings(home, record), "--out", folder, "--hold", "voc",
                                "--duration", "1s", "--accept-changes", "--quiet"},
                               home.environment(sim->ptyPath()));
        QVERIFY(run.normal_exit);
        QVERIFY2(run.code == 0, run.err.constData());
        QVERIFY2(run.err.contains("Setting changed: DEVICE pixel_list"), run.err.constData());
        // Read back from the campaign's own folder: the stored record has to hold the values that
        // ran, not those of the settings file, or a resume would meet the doubled pixel again.
        QCOMPARE(CampaignFiles::load(folder).record.section(QStringLiteral("DEVICE")).toIntList(QStringLiteral("pixel_list")),
                 IntList{2});
    }

    // The protocol, the conditions and the reference cell go into the INI
    // file's sections as given, the protocol's defaults in the fields not
    // given and "not recorded" in the others; a resume runs with them and
    // leaves them as they were.
    void conditionsKeptThroughTheIniAndAResume()
    {
        CliHome home;
        auto sim = startSim(QStringLiteral("127.0.33.1"));
        QVERIFY(sim);
        const QString folder = home.filePath(QStringLiteral("campaign"));
        const QString settings = writeSettings(home, campaignRecord(sim->ptyPath(), folder));
        // The protocol is given in small letters and expected in its standard spelling. The note
        // holds a comma and a second equals sign, the two characters that a KEY=VALUE option and
        // an INI file could split it at.
        const Run run = runCli({"campaign", "--settings", settings, "--out", folder, "--hold", "voc", "--duration",
                                "2s", "--protocol", "isos-l-2", "--condition", "temperature=85", "--condition",
                                "notes=batch 7, = in a note", "--condition", "humidity=40", "--reference-pixel", "2",
                                "--reference-isc", "0.0042", "--quiet"},
                               home.environment(sim->ptyPath()));
        QVERIFY(run.normal_exit);
        QVERIFY2(run.code == 0, run.err.constData());
        const QString ini = QDir(folder).filePath(QStringLiteral("Cell Campaign.ini"));
        // Kept as raw bytes, to compare with the file after the resume.
        const QByteArray written = fileBytes(ini);
        QSettings stored(ini, QSettings::IniFormat);
        const QStringList expected{"CONDITIONS/protocol=ISOS-L-2",
                                   "CONDITIONS/light_source=Solar simulator",
                                   "CONDITIONS/irradiance=1000",
                                   "CONDITIONS/irradiance_check=not recorded",
                                   "CONDITIONS/temperature=85",
                                   "CONDITIONS/temperature_method=not recorded",
                                   "CONDITIONS/atmosphere=Ambient air",
                                   "CONDITIONS/humidity=40",
                                   "CONDITIONS/encapsulation=not recorded",
                                   "CONDITIONS/notes=batch 7, = in a note",
                                   "CAMPAIGN/reference_pixel=2",
                                   "CAMPAIGN/reference_isc=0.0042"};
        // Only the first equals sign parts key from value, so the one inside the note stays in the
        // value. QSettings reads an unquoted value with a comma as a list; joining it with ", "
        // gives the note back, and a plain value passes through as a list of one.
        for (const QString &pair : expected) {
            const int equals = pair.indexOf(QLatin1Char('='));
            QCOMPARE(stored.value(pair.left(equals)).toStringList().join(QStringLiteral(", ")), pair.mid(equals + 1));
        }
        const CampaignFiles::Stored first = CampaignFiles::load(folder);
        QVERIFY2(first.problem.isEmpty(), qPrintable(first.problem));
        QCOMPARE(first.settings.conditions.protocol, CampaignConditions::Protocol::L2);
        QCOMPARE(first.settings.reference_pixel, 2);

        // The first run ended by its duration, and a resume of such a campaign still has to
        // succeed and exit with 0.
        const Run resumed = runCli({"campaign", "--resume", folder, "--quiet"}, home.environment(sim->ptyPath()));
        QVERIFY(resumed.normal_exit);
        QVERIFY2(resumed.code == 0, resumed.err.constData());
        QVERIFY(fileBytes(QDir(folder).filePath(QStringLiteral("Cell Events.csv"))).contains("Resumed"));
        // Byte for byte: a resume may not even rewrite the file in another order or format.
        QCOMPARE(fileBytes(ini), written);
        const CampaignFiles::Stored again = CampaignFiles::load(folder);
        QVERIFY(again.settings == first.settings);
        QCOMPARE(again.settings.conditions.value(QStringLiteral("notes")), QStringLiteral("batch 7, = in a note"));
    }

    // A folder another campaign is using: refused (as an instrument in use
    // is) before anything is sent, naming who uses it.
    void aFolderInUseIsRefused()
    {
        CliHome home;
        auto sim = startSim(QStringLiteral("127.0.7.41"));
        // The second simulator is free, so the refusals below can only be due to the folder and
        // not to a busy instrument.
        auto other_sim = startSim(QStringLiteral("127.0.7.42"));
        QVERIFY(sim && other_sim);
        const QString folder = home.filePath(QStringLiteral("campaign"));
        const QString settings = writeSettings(home, campaignRecord(sim->ptyPath(), folder));
        // Declared after the simulators and so destroyed before them. When a check fails and the
        // test returns early, the QProcess destructor kills the program while its instrument still
        // exists.
        QProcess process;
        process.setProcessEnvironment(home.environment(sim->ptyPath()));
        process.start(kCli, {"campaign", "--settings", settings, "--out", folder, "--every", "1h", "--hold", "voc",
                             "--duration", "5m"});
        QVERIFY(process.waitForStarted(kWaitMs));
        QByteArray out;
        // The folder has to be taken before the others try it; two lines, the heading and a trends
        // line, show that the campaign has got that far.
        QVERIFY(waitForLines(process, out, 2));

        const QProcessEnvironment env = home.environment(sim->ptyPath() + QLatin1Char(',') + other_sim->ptyPath());
        const QByteArray holder = QStringLiteral("The campaign folder %1 is in use by a campaign in mireth-cli (process %2).")
                                      .arg(folder)
                                      .arg(process.processId())
                                      .toUtf8();
        const Run resumed = runCli({"campaign", "--resume", folder, "--address", other_sim->ptyPath()}, env);
        QCOMPARE(resumed.code, 1);
        QVERIFY2(resumed.err.contains(holder), resumed.err.constData());
        // The folder now holds a campaign as well, which alone would be refused with code 2. The
        // message about its use and code 1 have to win here.
        const Run started =
            runCli({"campaign", "--settings", writeSettings(home, campaignRecord(other_sim->ptyPath(), folder)), "--out",
                    folder},
                   env);
        QCOMPARE(started.code, 1);
        QVERIFY2(started.err.contains(holder), started.err.constData());
        QCOMPARE(other_sim->commandCount(), 0);

        ::kill(static_cast<pid_t>(process.processId()), SIGTERM);
        QVERIFY(process.waitForFinished(kRunTimeoutMs));
        QCOMPARE(process.exitCode(), 130);
        const QByteArray events = fileBytes(QDir(folder).filePath(QStringLiteral("Cell Events.csv")));
        // Exactly one end: the campaign closed its log once, and the two refused runs added no end
        // of their own.
        QCOMPARE(events.count("Ended: "), 1);
    }

    // A new campaign whose instrument does not answer is refused at once,
    // as a measurement is: no outage to wait out.
    void anInstrumentThatDoesNotAnswerIsRefusedAtOnce()
    {
        CliHome home;
        const QString folder = home.filePath(QStringLiteral("campaign"));
        // A path that is not created, so opening the port fails.
        const QString nowhere = home.filePath(QStringLiteral("no-such-port"));
        const QString settings = writeSettings(home, campaignRecord(nowhere, folder));
        QElapsedTimer clock;
        clock.start();
        const Run run = runCli({"campaign", "--settings", settings, "--out", folder}, home.environment(nowhere));
        QVERIFY(run.normal_exit);
        QCOMPARE(run.code, 1);
        // The limit of 30 s leaves room for a slow machine and still tells a refusal from a wait.
        QVERIFY2(clock.elapsed() < 30000, "refused at once, not after the outage time");
        QVERIFY2(run.err.contains("The campaign cannot start: the instrument at"), run.err.constData());
        // Nothing was switched on, so a warning about switching off would only alarm the user.
        QVERIFY2(!run.err.contains("could not be switched off"), run.err.constData());
        // No folder may be left, or a second try with the same --out could be refused because of
        // it.
        QVERIFY(!QFileInfo::exists(folder));
    }

    void aStopSignalEndsItCleanly_data()
    {
        // Passed as a plain int, the type that kill() takes.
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
        // Without --quiet, since the test waits for lines on the standard output. The dwell of 2 s
        // makes it likely that the signal arrives while a pixel is being tracked.
        process.start(kCli, {"campaign", "--settings", settings, "--out", folder, "--dwell", "2s", "--sample", "0.1s"});
        QVERIFY(process.waitForStarted(kWaitMs));
        QByteArray out;
        QVERIFY(waitForLines(process, out, 2));  // the heading and a trends line
        ::kill(static_cast<pid_t>(process.processId()), signal);
        QVERIFY(process.waitForFinished(kRunTimeoutMs));
        // A normal exit shows that the program handled the signal and left by itself; a process
        // killed by it would count as crashed. The code 130 is expected for both signals.
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(process.exitCode(), 130);
        // Asked of the simulator and not of the program's output: after a stop the outputs are off
        // and no pixel stays connected.
        QVERIFY(outputsLeftOff(*sim));
        QVERIFY(sim->connectedPixels().isEmpty());
        const QByteArray events = fileBytes(QDir(folder).filePath(QStringLiteral("Cell Events.csv")));
        QVERIFY2(events.contains("Ended: stopped"), events.constData());
        // A stop is never an outage.
        QVERIFY2(!events.contains("Outage"), events.constData());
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
        // The place of the history file under this home; it has to follow the program's own path,
        // or the folder made below would not be in its way.
        const QString database = home.appData() + QStringLiteral("/Kestova/Mireth/Runs.sqlite");
        if (!writable)
            QVERIFY(QDir().mkpath(database));  // a folder where the file belongs
        const QString folder = home.filePath(QStringLiteral("campaign"));
        SettingsRecord record = campaignRecord(sim->ptyPath(), folder);
        // One pixel without the board and steps of 0.25 V keep a round short enough to fit several
        // into 5 s.
        setValue(record, "DEVICE", "switching", 1);
        setValue(record, "DEVICE", "pixel_list", IntList{1});
        setValue(record, "MEASUREMENT", "inc_v", 0.25);
        const QString settings = writeSettings(home, record);
        const Run run = runCli({"campaign", "--settings", settings, "--out", folder, "--every", "2s", "--hold", "voc",
                                "--duration", "5s", "--quiet"},
                               home.environment(sim->ptyPath()));
        QVERIFY(run.normal_exit);
        QVERIFY2(run.code == 0, run.err.constData());
        // A set, because a round may have more than one row in the trends file and is to count
        // once.
        QSet<int> rounds;
        for (const CampaignTrendRow &row : [&] {
                 QVector<CampaignTrendRow> rows;
                 CampaignFiles::readTrends(folder, QStringLiteral("Cell"),
                                           [&](QVector<CampaignTrendRow> &sweep) { rows << sweep; });
                 return rows;
             }())
            rounds.insert(row.round);
        // With a round every 2 s for 5 s, rounds are due at about 0, 2 and 4 s. Two are enough, so
        // a slow machine may miss one, and fewer would not show that the message below comes only
        // once.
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
        // One run for each round, compared with the trends file and not with a fixed number, since
        // the number of rounds depends on timing.
        QCOMPARE(runs.size(), rounds.size());
        QSet<int> listed_rounds;
        for (const QJsonValue &entry : runs) {
            listed_rounds.insert(entry[QStringLiteral("round")].toInt());
            QCOMPARE(entry[QStringLiteral("campaign")].toString(), CampaignFiles::campaignId(folder));
            QCOMPARE(entry[QStringLiteral("state")].toString(), QStringLiteral("completed"));
            QCOMPARE(entry[QStringLiteral("pixels")].toInt(), 1);
        }
        // Equal counts could still hide a doubled and a missing round; equal sets rule that out.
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

// Runs the tests with a QCoreApplication, so no display is needed. The moc file has to be included
// below because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestCampaignCli)
#include "tst_campaign_cli.moc"
