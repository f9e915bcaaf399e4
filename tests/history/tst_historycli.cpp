// mireth-cli and the run history, as separate processes against the
// simulator in-process on pseudo-terminals: a measurement saved with --out
// is recorded and exported byte for byte; a history that cannot be written
// (a folder in the way, a full disk, a read-only disk) never fails the run
// nor its files; the command line and the window write the same history at
// the same time; import lists what it cannot take.
#include "CliHarness.h"
#include "HistoryCases.h"

#include "history/HistoryStore.h"
#include "history/HistoryWriter.h"
#include "history/RunHistory.h"
#include "models/CampaignFiles.h"
#include "models/CampaignTrendRow.h"
#include "util/FileFunctions.h"

#include <QtTest>

#include <QJsonArray>
#include <QStandardPaths>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>

#include <memory>

using namespace CliHarness;

namespace {

// Loopback addresses of this file (history: 127.0.5.1-19); the simulators
// serve pseudo-terminals only.
const QString kMeasureSim = QStringLiteral("127.0.5.1");
const QString kBlockedSim = QStringLiteral("127.0.5.2");
const QString kFullSim = QStringLiteral("127.0.5.3");
const QString kReadOnlySim = QStringLiteral("127.0.5.4");
const QString kCampaignSim = QStringLiteral("127.0.5.5");

// One pixel, 0 V and 0.25 V: the shortest run that has a curve.
QString writeSettings(const CliHome &home, const QString &name, const QString &out_dir, const QString &label)
{
    SettingsRecord record = baseRecord(out_dir);
    setValue(record, QStringLiteral("MEASUREMENT"), QStringLiteral("end_v"), 0.25);
    setValue(record, QStringLiteral("DEVICE"), QStringLiteral("pixel_list"), IntList{1});
    setValue(record, QStringLiteral("SAVING"), QStringLiteral("device_name"), label);
    const QString path = home.filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(*FileFunctions::configText(record)) < 0)
        return QString();
    return path;
}


QJsonArray historyJson(const QProcessEnvironment &env, const QStringList &options = {})
{
    const Run run = runCli(QStringList{QStringLiteral("history"), QStringLiteral("--json")} + options, env);
    if (run.code != 0)
        qWarning("history: %s", run.err.constData());
    return QJsonDocument::fromJson(run.out).array();
}

QString historyFile(const CliHome &home)
{
    return home.appData() + QStringLiteral("/Kestova/Mireth/Runs.sqlite");
}

}  // namespace

class TestHistoryCli : public QObject
{
    Q_OBJECT

private slots:
    void measureIsRecordedAndExportedAsSaved()
    {
        CliHome home;
        const auto sim = startSim(kMeasureSim);
        QVERIFY(sim);
        const QProcessEnvironment env = home.environment();
        const QString out_dir = home.newFolder(QStringLiteral("out"));
        const QString settings = writeSettings(home, QStringLiteral("run.ini"), out_dir, QStringLiteral("Cell 'Ä'; 1"));

        // Nothing recorded yet: an empty list, and no file made for it.
        QCOMPARE(historyJson(env).size(), 0);
        QVERIFY(!QFile::exists(historyFile(home)));

        const QDateTime before = QDateTime::currentDateTime().addSecs(-1);
        const Run measured = runCli({"measure", "--settings", settings, "--address", sim->ptyPath(), "--out", out_dir,
                                     "--quiet"},
                                    env);
        QCOMPARE(measured.code, 0);
        QVERIFY2(!measured.err.contains("Run not recorded"), measured.err.constData());

        const QJsonArray runs = historyJson(env);
        QCOMPARE(runs.size(), 1);
        const QJsonObject run = runs.first().toObject();
        QCOMPARE(run.value(QStringLiteral("state")).toString(), QStringLiteral("completed"));
        QCOMPARE(run.value(QStringLiteral("label")).toString(), QStringLiteral("Cell 'Ä'; 1"));
        QCOMPARE(run.value(QStringLiteral("instrument")).toString(), sim->ptyPath());
        QCOMPARE(run.value(QStringLiteral("pixels")).toInt(), 1);
        const QDateTime started = QDateTime::fromString(run.value(QStringLiteral("started")).toString(), Qt::ISODate);
        QVERIFY(started >= before && started <= QDateTime::currentDateTime());

        // Filters of the command line.
        const QString today = QDate::currentDate().toString(Qt::ISODate);
        const QString tomorrow = QDate::currentDate().addDays(1).toString(Qt::ISODate);
        QCOMPARE(historyJson(env, {"--label", "ä'"}).size(), 1);
        QCOMPARE(historyJson(env, {"--label", "Device"}).size(), 0);
        QCOMPARE(historyJson(env, {"--since", today, "--until", today}).size(), 1);
        QCOMPARE(historyJson(env, {"--since", tomorrow}).size(), 0);
        QCOMPARE(historyJson(env, {"--instrument", QFileInfo(sim->ptyPath()).fileName()}).size(), 1);
        const Run table = runCli({"history"}, env);
        QCOMPARE(table.code, 0);
        QCOMPARE(table.out.count('\n'), 2);  // the heading and the run
        QVERIFY(table.out.contains(run.value(QStringLiteral("run_id")).toString().toUtf8()));

        const QString exported = home.newFolder(QStringLiteral("exported"));
        const Run export_run = runCli({"export", run.value(QStringLiteral("run_id")).toString(), "--out", exported}, env);
        QCOMPARE(export_run.code, 0);
        const QMap<QString, QByteArray> saved = HistoryCases::filesUnder(out_dir);
        QCOMPARE(saved.size(), 3);  // data file, results file, settings file
        QCOMPARE(HistoryCases::filesUnder(exported), saved);
        QCOMPARE(export_run.out.count('\n'), 3);
    }

    void usage_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("error");
        QTest::newRow("date that is none") << QStringList{"history", "--since", "yesterday"} << 2
                                           << "--since yesterday is not a date";
        QTest::newRow("impossible date") << QStringList{"history", "--until", "2024-02-30"} << 2 << "is not a date";
        QTest::newRow("stray argument") << QStringList{"history", "x"} << 2 << "Unexpected argument x.";
        QTest::newRow("export without runs") << QStringList{"export", "--out", "."} << 2
                                             << "Give the id of at least one run.";
        QTest::newRow("export without a folder") << QStringList{"export", "abc"} << 2 << "--out";
        QTest::newRow("export of a run not there") << QStringList{"export", "abc", "--out", "."} << 1
                                                   << "The run history is empty";
        QTest::newRow("import without folders") << QStringList{"import"} << 2 << "Give at least one folder.";
        QTest::newRow("lab address with a password") << QStringList{"history"} << 1 << "must not hold a password";
    }

    void usage()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, code);
        QFETCH(QString, error);
        CliHome home;
        QProcessEnvironment env = home.environment();
        if (QByteArray(QTest::currentDataTag()).startsWith("lab address"))
            env.insert(QStringLiteral("MIRETH_DATABASE"), QStringLiteral("postgresql://lab:secret@127.0.5.19/runs"));
        const Run run = runCli(arguments, env);
        QCOMPARE(run.code, code);
        QVERIFY2(run.err.contains(error.toUtf8()), run.err.constData());
        QVERIFY(!run.err.contains("secret"));
    }

    // Each case is a whole measurement (seconds): all run at once.
    void aFailingHistoryNeverFailsTheSave()
    {
        struct Case
        {
            const char *name;
            QString address;
            QStringList wrapper;  // the program that starts mireth-cli, if any
        };
        const QString fsize = QStringLiteral("--fsize=%1").arg(16 * 1024);
        QVector<Case> cases{
            {"a folder where the history should be", kBlockedSim, {}},
            // The data files are far below the limit, the database's first
            // transaction far above it. SIGXFSZ is ignored, so writes fail.
            {"a full disk", kFullSim, {"sh", "-c", "trap '' XFSZ; exec prlimit " + fsize + " -- \"$@\"", "sh"}},
            {"a read-only disk", kReadOnlySim, {}},
        };
        const bool root = ::geteuid() == 0;
        const QString unshare = QStandardPaths::findExecutable(QStringLiteral("unshare"));
        const bool mounts = !unshare.isEmpty()
                            && QProcess::execute(unshare, {root ? "-m" : "-rm", "true"}) == 0;
        if (mounts)
            cases[2].wrapper = QStringList{unshare, root ? "-m" : "-rm", "sh", "-c",
                                           "mount --bind -o ro \"$0\" \"$0\" && exec \"$@\""};
        else
            cases.removeLast();

        struct Running
        {
            std::unique_ptr<CliHome> home;
            std::unique_ptr<smusim::SmuSimulator> sim;
            std::unique_ptr<QProcess> process;
            QString out_dir;
        };
        std::vector<Running> running;
        for (const Case &c : cases) {
            Running r;
            r.home = std::make_unique<CliHome>();
            r.sim = startSim(c.address);
            QVERIFY(r.sim);
            r.out_dir = r.home->newFolder(QStringLiteral("out"));
            const QString profile_folder = r.home->appData() + QStringLiteral("/Kestova/Mireth");
            QVERIFY(QDir().mkpath(profile_folder));
            if (c.address == kBlockedSim)
                QVERIFY(QDir().mkpath(historyFile(*r.home)));
            const QString settings = writeSettings(*r.home, QStringLiteral("run.ini"), r.out_dir, QStringLiteral("Kept"));
            QStringList command{kCli, "measure", "--settings", settings, "--address", r.sim->ptyPath(), "--out",
                                r.out_dir, "--quiet"};
            QStringList arguments = c.wrapper.isEmpty() ? command : c.wrapper + command;
            if (c.address == kReadOnlySim)
                arguments.insert(c.wrapper.indexOf(QStringLiteral("sh"), 2) + 3, profile_folder);
            r.process = std::make_unique<QProcess>();
            r.process->setProcessEnvironment(r.home->environment());
            r.process->start(arguments.takeFirst(), arguments);
            QVERIFY(r.process->waitForStarted(kWaitMs));
            running.push_back(std::move(r));
        }
        for (std::size_t i = 0; i < running.size(); ++i) {
            Running &r = running[i];
            const QByteArray name(cases[int(i)].name);
            QVERIFY2(r.process->waitForFinished(kRunTimeoutMs), name.constData());
            const QByteArray err = r.process->readAllStandardError();
            QVERIFY2(r.process->exitStatus() == QProcess::NormalExit && r.process->exitCode() == 0,
                     (name + ": " + err).constData());
            QCOMPARE(err.count("Run not recorded in history: "), 1);
            qInfo("%s: %s", name.constData(), err.trimmed().constData());
            const QMap<QString, QByteArray> files = HistoryCases::filesUnder(r.out_dir);
            QVERIFY2(files.contains(QStringLiteral("Kept Pixel 1.csv")), name.constData());
            QVERIFY(files.contains(QStringLiteral("Settings/Kept Settings.csv")));
            QCOMPARE(dataLines(files), 2);
        }
        if (!mounts)
            QSKIP("A read-only file system cannot be mounted here (unshare is missing or not permitted).");
    }

    // The window's writer thread and `mireth-cli import` write one SQLite
    // file at the same time: every run of both is there, whole.
    void windowAndCommandLineWriteTogether()
    {
        CliHome home;
        const QString folder = home.newFolder(QStringLiteral("old"));
        constexpr int kSaves = 12;
        QVector<DataSaver::ResultColumns> imported;
        for (int i = 0; i < kSaves; ++i) {
            imported << DataSaver::ResultColumns{HistoryCases::cellCurve(1, 100 + i), HistoryCases::cellCurve(2, 100)};
            const SettingsRecord run =
                HistoryCases::runSettings(folder, QStringLiteral("Old %1").arg(i), {1, 2});
            QVERIFY(DataSaver::saveData(imported.last(), run, run.section(QStringLiteral("SAVING"))).saved);
        }
        const QString path = historyFile(home);
        QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));

        QProcess cli;
        cli.setProcessEnvironment(home.environment());
        constexpr int kWindowRuns = 25;
        QStringList window_ids;
        {
            HistoryWriter writer(HistoryLocation::local(path), path);
            QSignalSpy failed(&writer, &HistoryWriter::failed_signal);
            cli.start(kCli, {"import", folder});
            QVERIFY(cli.waitForStarted(kWaitMs));
            for (int i = 0; i < kWindowRuns; ++i) {
                SavedRun saved;
                saved.run_id = RunRecord::newRunId();
                saved.result = {HistoryCases::cellCurve(3, 500 + i)};
                saved.run = HistoryCases::runSettings(QStringLiteral("/data"), QStringLiteral("Window"), {3});
                saved.saving = saved.run.section(QStringLiteral("SAVING"));
                window_ids << saved.run_id;
                writer.submit(saved);
            }
            QVERIFY(cli.waitForFinished(kRunTimeoutMs));
            QVERIFY(writer.waitIdle(kRunTimeoutMs));
            QCoreApplication::processEvents();
            QCOMPARE(failed.size(), 0);
        }
        QVERIFY2(cli.exitCode() == 0, cli.readAllStandardError().constData());
        QCOMPARE(cli.readAllStandardOutput().count('\n'), kSaves);

        HistoryStore store(HistoryLocation::local(path));
        QVERIFY(store.open());
        QCOMPARE(store.count(HistoryFilter()), qint64(kSaves + kWindowRuns));
        for (const QString &id : window_ids)
            QVERIFY(store.load(id));
        for (const RunSummary &run : store.runs(HistoryFilter())) {
            const std::optional<RunRecord> whole = store.load(run.run_id);
            QVERIFY(whole);
            if (run.device_label.startsWith(QStringLiteral("Old "))) {
                const int i = run.device_label.mid(4).toInt();
                QVERIFY(samePoints(whole->pixels, imported[i]));
            }
        }
    }

    // The local history locked by another program for a while during a
    // campaign: the rounds it could not take wait and are recorded once it
    // is free, the campaign says so, and the history lists every round.
    void campaignRoundsWaitForALockedHistory()
    {
        CliHome home;
        const auto sim = startSim(kCampaignSim);
        QVERIFY(sim);
        const QString folder = home.filePath(QStringLiteral("campaign"));
        SettingsRecord record = baseRecord(folder);
        setValue(record, QStringLiteral("SYSTEM"), QStringLiteral("address"), sim->ptyPath());
        setValue(record, QStringLiteral("DEVICE"), QStringLiteral("switching"), 1);
        setValue(record, QStringLiteral("DEVICE"), QStringLiteral("pixel_list"), IntList{1});
        setValue(record, QStringLiteral("SAVING"), QStringLiteral("device_name"), QStringLiteral("Cell"));
        const QString settings = home.filePath(QStringLiteral("campaign.ini"));
        QFile file(settings);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(*FileFunctions::configText(record));
        file.close();

        QProcess campaign;
        campaign.setProcessEnvironment(home.environment(sim->ptyPath()));
        campaign.start(kCli, {"campaign", "--settings", settings, "--out", folder, "--every", "2s", "--hold", "voc",
                              "--duration", "16s"});
        QVERIFY(campaign.waitForStarted(kWaitMs));
        // Locked once the first round is in, longer than a writer waits for it.
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(historyFile(home)), kWaitMs);
        {
            HistoryCases::SqliteLock lock(historyFile(home));
            QVERIFY(lock.held());
            QTest::qWait(HistoryStore::kBusyTimeoutMs + 3000);
        }
        QVERIFY(campaign.waitForFinished(kRunTimeoutMs));
        const QByteArray err = campaign.readAllStandardError();
        QVERIFY2(campaign.exitCode() == 0, err.constData());
        QVERIFY2(err.contains("Run not recorded in history: ") && err.contains("recorded when the history takes it"),
                 err.constData());
        QVERIFY2(err.contains("The run history has caught up: "), err.constData());

        QSet<int> rounds;
        CampaignFiles::readTrends(folder, QStringLiteral("Cell"), [&rounds](QVector<CampaignTrendRow> &sweep) {
            for (const CampaignTrendRow &row : sweep)
                rounds.insert(row.round);
        });
        QVERIFY2(rounds.size() >= 4, qPrintable(QString::number(rounds.size())));
        const QJsonArray listed = historyJson(home.environment(sim->ptyPath()), {"--campaign", folder});
        QSet<int> listed_rounds;
        for (const QJsonValue &entry : listed)
            listed_rounds.insert(entry[QStringLiteral("round")].toInt());
        QCOMPARE(listed.size(), rounds.size());
        QCOMPARE(listed_rounds, rounds);
    }

    void importTellsWhatItLeavesOut()
    {
        CliHome home;
        const QProcessEnvironment env = home.environment();
        const QString folder = home.newFolder(QStringLiteral("old"));
        const SettingsRecord run = HistoryCases::runSettings(folder, QStringLiteral("Device 1"), {1});
        QVERIFY(DataSaver::saveData({HistoryCases::cellCurve(1, 9)}, run, run.section(QStringLiteral("SAVING"))).saved);
        DataSaver::Report lone;
        QVERIFY(DataSaver::saveMeasurementSettings(run, folder, QStringLiteral("Lone"), lone));
        QFile broken(folder + QStringLiteral("/Broken Pixel 2.csv"));
        QVERIFY(broken.open(QIODevice::WriteOnly));
        broken.write("not a data file\r\n");
        broken.close();

        const Run first = runCli({"import", folder}, env);
        QCOMPARE(first.code, 1);
        QCOMPARE(first.out.count('\n'), 1);
        QVERIFY2(first.err.contains("Cannot read " + folder.toUtf8() + "/Broken Pixel 2.csv: not a data file"),
                 first.err.constData());
        QVERIFY(first.err.contains("Not a run, no data files belong to it: " + folder.toUtf8() + "/Settings/Lone Settings.csv"));
        QVERIFY(first.err.contains("Imported 1 run; 0 were in the history already."));

        QVERIFY(QFile::remove(folder + QStringLiteral("/Broken Pixel 2.csv")));
        const Run again = runCli({"import", folder}, env);
        QCOMPARE(again.code, 0);
        QVERIFY2(again.err.contains("Imported 0 runs; 1 was in the history already."), again.err.constData());
        QCOMPARE(historyJson(env).size(), 1);
    }
};

QTEST_GUILESS_MAIN(TestHistoryCli)
#include "tst_historycli.moc"
