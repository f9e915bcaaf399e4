// mireth-cli's run journal and time left, with the program as a separate
// process against the simulated instrument: a saved run leaves no journal,
// an unsaved one leaves a journal the application recovers with every point,
// a killed run loses nothing it streamed, and the progress line's time left
// holds on a steady run.
#include "CliHarness.h"

#include "util/DataSaver.h"
#include "util/FileFunctions.h"
#include "util/ProfileSettings.h"
#include "util/RunJournal.h"

#include <QtTest>

#include <cstdlib>

using namespace CliHarness;

namespace {

// Loopback addresses of this file (cli-journal: 127.0.0.200-209).
const QString kKeptSim = QStringLiteral("127.0.0.200");
const QString kKillSim = QStringLiteral("127.0.0.201");
const QString kSaveFailsSim = QStringLiteral("127.0.0.202");
const QString kTimeLeftSim = QStringLiteral("127.0.0.203");
const QString kNoJournalSim = QStringLiteral("127.0.0.204");
const QString kRecoverSim = QStringLiteral("127.0.0.205");

// 20 ms a reading at the default 4096 samples.
constexpr double kSampleRate = 204800.0;

const QString kNotSaved = QStringLiteral("The data is not saved; the journal ");

QString notSavedLine(const QString &path)
{
    return kNotSaved + QDir::toNativeSeparators(path)
           + QStringLiteral(" keeps it, and Kestova Mireth offers it at its next start.\n");
}

// Pixels with their point lists, in measuring order: what a run measured.
using Columns = QVector<QPair<int, QVector<QVector<double>>>>;

Columns columnsOf(const DataSaver::ResultColumns &result)
{
    Columns out;
    for (const DataSaver::PixelColumns &pixel : result)
        out << qMakePair(pixel.pixel, pixel.columns);
    return out;
}

Columns columnsOf(const ResultRecord &result)
{
    return columnsOf(DataSaver::resultColumns(result));
}

int pointsIn(const Columns &columns)
{
    int n = 0;
    for (const auto &pixel : columns)
        n += pixel.second.first().size();
    return n;
}

// Whether `part` is `whole` with at most its last points missing.
bool isPrefix(const Columns &part, const Columns &whole)
{
    if (part.size() > whole.size())
        return false;
    for (int p = 0; p < part.size(); ++p) {
        if (part[p].first != whole[p].first)
            return false;
        const bool last = p == part.size() - 1;
        for (int c = 0; c < part[p].second.size(); ++c) {
            const QVector<double> &mine = part[p].second[c];
            const QVector<double> &theirs = whole[p].second[c];
            if (last ? theirs.mid(0, mine.size()) != mine : theirs != mine)
                return false;
        }
    }
    return true;
}

QStringList journalFiles(const QString &folder)
{
    return QDir(folder).entryList({QStringLiteral("*") + QLatin1String(RunJournal::kExtension)}, QDir::Files,
                                  QDir::Name);
}

// The points the instrument reported, pixel by pixel: with a fixed range and
// no settle time each step reads twice, and the second reading is the point.
Columns reportedPoints(const smusim::SmuSimulator &sim, const QVector<int> &pixels, int steps_per_pixel)
{
    QVector<double> voltages;
    QVector<double> currents;
    int readings = 0;
    for (const smusim::LoggedCommand &entry : sim.commandLog()) {
        if (!entry.cmd.startsWith(QLatin1String("smu1 oneshot")) || entry.reply.isEmpty())
            continue;
        if (readings++ % 2 == 0)
            continue;
        const QByteArray reply = entry.reply.trimmed();
        const QList<QByteArray> fields = reply.mid(1, reply.size() - 2).split(',');  // [v,i]
        if (fields.size() != 2)
            continue;
        voltages << std::strtod(fields.at(0).constData(), nullptr);
        currents << std::strtod(fields.at(1).constData(), nullptr);
    }
    Columns out;
    for (int k = 0; k < voltages.size(); ++k) {
        if (k % steps_per_pixel == 0)
            out << qMakePair(pixels.value(k / steps_per_pixel), QVector<QVector<double>>(2));
        out.last().second[0] << voltages.at(k);
        out.last().second[1] << currents.at(k);
    }
    return out;
}

// One reading of the progress line, and when it was seen.
struct ProgressReading
{
    double seconds = 0.0;
    double left = -1.0;  // as shown, whole seconds
    int done = 0;
    int total = 0;
    QString pixel;  // "Pixel 2 of 4"
};

// Every complete progress line in `text` from `from` on; `from` moves past them.
QVector<ProgressReading> progressReadings(const QByteArray &text, int &from, double seconds)
{
    static const QRegularExpression line(QStringLiteral(
        "(?:(\\d+):)?(\\d+):(\\d\\d) left, (Pixel \\d+ of \\d+)(?: \\(pixel \\d+\\))?, (\\d+)/(\\d+) steps"));
    QVector<ProgressReading> out;
    const QString shown = QString::fromUtf8(text);
    QRegularExpressionMatchIterator it = line.globalMatch(shown, from);
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        ProgressReading r;
        r.seconds = seconds;
        r.left = m.captured(1).toInt() * 3600.0 + m.captured(2).toInt() * 60.0 + m.captured(3).toInt();
        r.pixel = m.captured(4);
        r.done = m.captured(5).toInt();
        r.total = m.captured(6).toInt();
        out << r;
        from = m.capturedEnd();
    }
    return out;
}

}  // namespace

class TestCliJournal : public QObject
{
    Q_OBJECT

private:
    CliHome m_home;

    QString journalFolder() const { return RunJournal::folder(kSoftware); }

    // The record the program measures with: the stored profile as it reads
    // it, with the address and save folder put in.
    SettingsRecord runRecord(const QString &profile, const QString &address, const QString &save_directory) const
    {
        const auto conversion =
            ProfileSettings::toSettingsRecord(FileFunctions::readConfigFile(kSoftware, profile).sections);
        if (!conversion.record)
            return SettingsRecord();
        SettingsRecord record = *conversion.record;
        setValue(record, QStringLiteral("SYSTEM"), QStringLiteral("address"), address);
        setValue(record, QStringLiteral("SAVING"), QStringLiteral("save_directory"), save_directory);
        return record;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_home.isValid());
        QVERIFY2(QFileInfo(kCli).isExecutable(), qPrintable(kCli));
        QVERIFY(QDir().mkpath(m_home.appData()));
        // Profiles and journals here are the program's.
        qputenv("LOCALAPPDATA", m_home.appData().toLocal8Bit());
    }

    void init()
    {
        QDir(journalFolder()).removeRecursively();
    }

    void journalStaysUntilTheDataIsSaved_data()
    {
        QTest::addColumn<bool>("manual");       // manual switching: the answers below stop it early
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<bool>("out");
        QTest::addColumn<int>("code");
        QTest::addColumn<QVector<int>>("pixels");
        QTest::addColumn<bool>("kept");

        QTest::newRow("saved") << false << QByteArray() << true << 0 << QVector<int>{1, 2} << false;
        QTest::newRow("not saved") << false << QByteArray() << false << 0 << QVector<int>{1, 2} << true;
        QTest::newRow("stopped, saved") << true << QByteArray("\n") << true << 130 << QVector<int>{1} << false;
        QTest::newRow("stopped, not saved") << true << QByteArray("\n") << false << 130 << QVector<int>{1} << true;
        QTest::newRow("nothing measured") << true << QByteArray() << false << 130 << QVector<int>{} << false;
    }

    void journalStaysUntilTheDataIsSaved()
    {
        QFETCH(bool, manual);
        QFETCH(QByteArray, input);
        QFETCH(bool, out);
        QFETCH(int, code);
        QFETCH(QVector<int>, pixels);
        QFETCH(bool, kept);

        auto sim = startSim(kKeptSim);
        QVERIFY(sim);
        const QString out_dir = m_home.newFolder(QStringLiteral("kept-out"));
        SettingsRecord profile = baseRecord(m_home.path());
        setValue(profile, "DEVICE", "switching", manual ? 1 : 0);
        FileFunctions::writeConfigFile(kSoftware, QStringLiteral("Kept"), profile);

        QStringList arguments{"measure", "--profile", "Kept", "--address", sim->ptyPath()};
        if (out)
            arguments << QStringLiteral("--out") << out_dir;
        const Run run = runCli(arguments, m_home.environment(), input);
        QVERIFY(run.normal_exit);
        QVERIFY2(run.code == code, run.err.constData());
        const Stream stream = parseStream(run.out);
        QCOMPARE(stream.result.pixels(), pixels);
        QVERIFY(outputsLeftOff(*sim));

        const QStringList journals = journalFiles(journalFolder());
        QCOMPARE(journals.size(), kept ? 1 : 0);
        // Nobody holds a journal once the program has ended.
        QCOMPARE(QDir(journalFolder()).entryList({QStringLiteral("*.lock")}, QDir::Files), QStringList());
        QCOMPARE(run.err.contains(kNotSaved.toUtf8()), kept);
        if (!kept)
            return;

        // Where the program said, and what the application recovers from it:
        // every point it streamed, with the record it measured with.
        const QString path = QDir(journalFolder()).filePath(journals.first());
        QVERIFY2(run.err.contains(notSavedLine(path).toUtf8()), run.err.constData());
        const RunJournal::Recovery recovery = RunJournal::recover(journalFolder());
        QVERIFY(recovery.journal);
        QCOMPARE(recovery.journal->path(), path);
        QCOMPARE(recovery.remaining, 0);
        const RunJournal::Contents &contents = recovery.contents;
        QCOMPARE(contents.status, RunJournal::Contents::Status::Ok);
        QCOMPARE(contents.skipped_lines, 0);
        QCOMPARE(contents.points, stream.points);
        QCOMPARE(columnsOf(contents.pixels), columnsOf(stream.result));
        QCOMPARE(contents.settings, runRecord(QStringLiteral("Kept"), sim->ptyPath(), m_home.path()));
        QVERIFY(recovery.journal->remove());
    }

    void failedSaveKeepsTheJournal()
    {
        auto sim = startSim(kSaveFailsSim);
        QVERIFY(sim);
        const QString out_dir = m_home.newFolder(QStringLiteral("vanishing-out"));
        SettingsRecord profile = baseRecord(out_dir);
        setValue(profile, "DEVICE", "switching", 1);
        FileFunctions::writeConfigFile(kSoftware, QStringLiteral("Vanishing"), profile);

        QProcess process;
        process.setProcessEnvironment(m_home.environment());
        process.start(kCli, {"measure", "--profile", "Vanishing", "--address", sim->ptyPath(), "--out", out_dir});
        QVERIFY(process.waitForStarted(kWaitMs));
        QByteArray err;
        QVERIFY(waitForError(process, err, "Connect to pixel 1, then press Enter\n"));
        process.write("\n");
        QVERIFY(waitForError(process, err, "Connect to pixel 2, then press Enter\n"));
        // The save folder goes away while the run measures.
        QVERIFY(QDir(out_dir).removeRecursively());
        process.write("\n");
        QVERIFY(process.waitForFinished(kRunTimeoutMs));
        err += process.readAllStandardError();
        const Stream stream = parseStream(process.readAllStandardOutput());

        QCOMPARE(process.exitCode(), 1);
        QVERIFY2(!err.contains("Data saved to"), err.constData());
        QCOMPARE(stream.points, 6);
        const QStringList journals = journalFiles(journalFolder());
        QCOMPARE(journals.size(), 1);
        const QString path = QDir(journalFolder()).filePath(journals.first());
        QVERIFY2(err.contains(notSavedLine(path).toUtf8()), err.constData());
        QCOMPARE(columnsOf(RunJournal::read(path).pixels), columnsOf(stream.result));
    }

    void killedRunLeavesEveryPointInItsJournal()
    {
        // Two pixels of 0 V to 1 V by 0.025 V at 40 ms a step: the kill comes
        // with more than a second of sweeping left.
        auto sim = startSim(kKillSim, false, true, kSampleRate);
        QVERIFY(sim);
        constexpr int kSteps = 41;
        const QVector<int> pixels{1, 2};
        SettingsRecord profile = baseRecord(m_home.path());
        setValue(profile, "MEASUREMENT", "end_v", 1.0);
        setValue(profile, "MEASUREMENT", "inc_v", 0.025);
        FileFunctions::writeConfigFile(kSoftware, QStringLiteral("Killed"), profile);

        QProcess process;
        process.setProcessEnvironment(m_home.environment());
        process.start(kCli, {"measure", "--profile", "Killed", "--address", sim->ptyPath(), "--out",
                             m_home.newFolder(QStringLiteral("killed-out"))});
        QVERIFY(process.waitForStarted(kWaitMs));
        QByteArray out;
        // Into the second pixel.
        QVERIFY2(waitForLines(process, out, 1 + kSteps + 3), process.readAllStandardError().constData());
        process.kill();  // SIGKILL: nothing of the program runs any more
        QVERIFY(process.waitForFinished(kWaitMs));
        QCOMPARE(process.exitStatus(), QProcess::CrashExit);
        out += process.readAllStandardOutput();
        const Stream stream = parseStream(out);
        QVERIFY(stream.well_formed);
        QVERIFY(stream.points > kSteps);

        // Left behind: the journal, and the lock of a writer that is gone.
        const QStringList journals = journalFiles(journalFolder());
        QCOMPARE(journals.size(), 1);
        const QString path = QDir(journalFolder()).filePath(journals.first());
        const RunJournal::Contents on_disk = RunJournal::read(path);
        QCOMPARE(on_disk.status, RunJournal::Contents::Status::Ok);
        QCOMPARE(on_disk.skipped_lines, 0);
        QVERIFY(!on_disk.cut_off);

        // A point is journaled before it is streamed: every streamed point is
        // there, and at most the one being streamed at the kill besides. And
        // nothing but what the instrument reported, of which at most the
        // reading in flight is missing.
        const Columns journaled = columnsOf(on_disk.pixels);
        QVERIFY(isPrefix(columnsOf(stream.result), journaled));
        QVERIFY2(on_disk.points - stream.points <= 1,
                 qPrintable(QStringLiteral("%1 journaled, %2 streamed").arg(on_disk.points).arg(stream.points)));
        const Columns reported = reportedPoints(*sim, pixels, kSteps);
        QVERIFY(isPrefix(journaled, reported));
        QVERIFY(pointsIn(reported) - on_disk.points <= 1);

        // What the application finds at its next start: the same points.
        const RunJournal::Recovery recovery = RunJournal::recover(journalFolder());
        QVERIFY(recovery.journal);
        QCOMPARE(recovery.journal->path(), path);
        QCOMPARE(columnsOf(recovery.contents.pixels), journaled);
        QCOMPARE(recovery.contents.settings,
                 runRecord(QStringLiteral("Killed"), sim->ptyPath(), m_home.filePath(QStringLiteral("killed-out"))));
        QVERIFY(recovery.journal->remove());
    }

    void recoverSavesWhatAKilledRunLeft()
    {
        auto sim = startSim(kRecoverSim, false, true, kSampleRate);
        QVERIFY(sim);
        constexpr int kSteps = 41;
        SettingsRecord profile = baseRecord(m_home.path());
        setValue(profile, "MEASUREMENT", "end_v", 1.0);
        setValue(profile, "MEASUREMENT", "inc_v", 0.025);
        FileFunctions::writeConfigFile(kSoftware, QStringLiteral("Recovered"), profile);

        QProcess process;
        process.setProcessEnvironment(m_home.environment());
        process.start(kCli, {"measure", "--profile", "Recovered", "--address", sim->ptyPath()});
        QVERIFY(process.waitForStarted(kWaitMs));
        QByteArray out;
        QVERIFY2(waitForLines(process, out, 1 + kSteps + 3), process.readAllStandardError().constData());
        process.kill();
        QVERIFY(process.waitForFinished(kWaitMs));

        // What the application saves after offering it: the journal read back,
        // saved by the data-saving core with the defaults of the analysis.
        const QStringList journals = journalFiles(journalFolder());
        QCOMPARE(journals.size(), 1);
        const RunJournal::Contents left = RunJournal::read(QDir(journalFolder()).filePath(journals.first()));
        QCOMPARE(left.status, RunJournal::Contents::Status::Ok);
        const QString expected_dir = m_home.newFolder(QStringLiteral("recover-expected"));
        SettingsSection saving = left.settings.section(QStringLiteral("SAVING"));
        saving.set(QStringLiteral("save_directory"), expected_dir);
        QVERIFY(DataSaver::saveData(left.pixels, left.settings, saving, FileFunctions::analysisDefaults()).saved);

        const QString out_dir = m_home.newFolder(QStringLiteral("recover-out"));
        const Run recovered = runCli({"recover", "--out", out_dir}, m_home.environment());
        QVERIFY2(recovered.normal_exit && recovered.code == 0, recovered.err.constData());
        QVERIFY2(recovered.err.contains("Recovered unsaved data of the measurement started "), recovered.err.constData());
        const QMap<QString, QByteArray> written = filesUnder(out_dir);
        const QMap<QString, QByteArray> wanted = filesUnder(expected_dir);
        QCOMPARE(written.keys(), wanted.keys());
        QVERIFY(written.contains(QStringLiteral("Device 1 Pixel 2.csv")));
        for (const QString &name : written.keys())
            QCOMPARE(written.value(name), wanted.value(name));
        // Saved: the journal is gone, and a second recover finds nothing.
        QVERIFY(journalFiles(journalFolder()).isEmpty());
        const Run again = runCli({"recover", "--out", out_dir}, m_home.environment());
        QCOMPARE(again.code, 0);
        QVERIFY2(again.err.contains("No unsaved measurement to recover.") || again.out.contains("No unsaved"),
                 (again.out + again.err).constData());
    }

    void journalThatCannotBeWrittenLeavesTheRunGoing()
    {
        auto sim = startSim(kNoJournalSim);
        QVERIFY(sim);
        // A file where the journals' folder would be.
        const QString appdata = m_home.newFolder(QStringLiteral("blocked-appdata"));
        const QString blocker = appdata + QStringLiteral("/Kestova/Mireth/") + QLatin1String(RunJournal::kFolderName);
        QVERIFY(QDir().mkpath(QFileInfo(blocker).path()));
        QFile file(blocker);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        const QString settings = m_home.filePath(QStringLiteral("blocked.ini"));
        QFile ini(settings);
        QVERIFY(ini.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ini.write(*FileFunctions::configText(baseRecord(m_home.path())));
        ini.close();
        QProcessEnvironment env = m_home.environment();
        env.insert(QStringLiteral("LOCALAPPDATA"), appdata);

        const QString out_dir = m_home.newFolder(QStringLiteral("blocked-out"));
        const Run run = runCli({"measure", "--settings", settings, "--address", sim->ptyPath(), "--out", out_dir}, env);
        QVERIFY(run.normal_exit);
        QVERIFY2(run.code == 0, run.err.constData());
        QVERIFY2(run.err.contains("Crash protection is off for this run: the journal cannot be written ("),
                 run.err.constData());
        QCOMPARE(parseStream(run.out).points, 6);
        QCOMPARE(dataLines(filesUnder(out_dir)), 6);
        QVERIFY(QFileInfo(blocker).isFile());
    }

    void timeLeftHoldsAfterAQuarterOfASteadyRun()
    {
        // Four pixels of 0 V to 1 V by 0.05 V, 40 ms a step: 84 steps.
        auto sim = startSim(kTimeLeftSim, false, true, kSampleRate);
        QVERIFY(sim);
        SettingsRecord profile = baseRecord(m_home.path());
        setValue(profile, "MEASUREMENT", "end_v", 1.0);
        setValue(profile, "MEASUREMENT", "inc_v", 0.05);
        setValue(profile, "DEVICE", "pixel_list", IntList{1, 2, 3, 4});
        FileFunctions::writeConfigFile(kSoftware, QStringLiteral("Steady"), profile);

        TestTerminal tty;
        QVERIFY(tty.ok());
        QProcess process;
        process.setProcessEnvironment(m_home.environment());
        process.setStandardErrorFile(tty.path());
        QElapsedTimer clock;
        clock.start();
        process.start(kCli, {"measure", "--profile", "Steady", "--address", sim->ptyPath()});
        QVERIFY(process.waitForStarted(kWaitMs));
        QVector<ProgressReading> readings;
        int parsed = 0;
        bool finished = false;
        while (!finished && clock.elapsed() < kRunTimeoutMs) {
            finished = process.waitForFinished(10);
            readings += progressReadings(tty.readAll(), parsed, clock.nsecsElapsed() / 1e9);
        }
        QVERIFY(finished);
        QCOMPARE(process.exitCode(), 0);
        QVERIFY(!readings.isEmpty());

        const int total = 4 * 21;
        QCOMPARE(readings.last().total, total);
        QCOMPARE(readings.last().done, total);
        QCOMPARE(readings.last().left, 0.0);
        QStringList shown;
        for (const ProgressReading &r : readings)
            if (!shown.contains(r.pixel))
                shown << r.pixel;
        QCOMPARE(shown, QStringList({"Pixel 1 of 4", "Pixel 2 of 4", "Pixel 3 of 4", "Pixel 4 of 4"}));

        // The line shows whole seconds: the finish each line foresees is
        // averaged over the lines of the next tenth of the run, so that the
        // rounding evens out.
        double finish = -1.0;
        double quarter_at = -1.0;
        double foreseen = 0.0;
        int counted = 0;
        for (const ProgressReading &r : readings) {
            if (finish < 0.0 && r.done == total)
                finish = r.seconds;
            if (r.done <= total / 4 || r.done > total / 4 + total / 10)
                continue;
            QVERIFY2(r.left >= 0.0, qPrintable(QStringLiteral("no estimate at step %1").arg(r.done)));
            if (quarter_at < 0.0)
                quarter_at = r.seconds;
            foreseen += r.seconds + r.left;
            ++counted;
        }
        QVERIFY(counted > 0 && finish > quarter_at);
        const double estimate = foreseen / counted - quarter_at;
        const double actual = finish - quarter_at;
        qInfo("time left after a quarter: estimated %.2f s, took %.2f s", estimate, actual);
        QVERIFY2(qAbs(estimate - actual) <= 0.1 * actual,
                 qPrintable(QStringLiteral("estimated %1 s, took %2 s").arg(estimate).arg(actual)));
    }
};

QTEST_GUILESS_MAIN(TestCliJournal)
#include "tst_clijournal.moc"
