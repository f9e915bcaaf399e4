// mireth-cli spo as a program against the simulator in-process: the sweep,
// hold and tracking streamed, the readings in "LABEL Pixel N Stabilised.csv"
// line for line, the figures at the end of the results file (which the
// reader of the standard file still reads), the journal gone once saved; a
// stop signal during the hold switches off and saves what was measured;
// options it cannot take are refused before anything is sent.
#include "CliHarness.h"

#include "history/SavedFiles.h"
#include "models/StabilisedPowerFigures.h"
#include "models/StabilisedPowerFile.h"
#include "util/DataSaver.h"
#include "util/FileFunctions.h"
#include "util/RunJournal.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QtTest>

#include <csignal>

using namespace CliHarness;

namespace {

// Runs the command-line program as a child process and judges it from outside, by its exit code,
// its two output streams and the files it leaves. settingsFile writes the settings a run is given,
// parse tallies the streamed lines, and the tests hold these tallies against the files read back
// from the output folder. One home directory serves the whole class, so the run history builds up
// in it, and historyOf picks out the runs of one simulator. The simulator itself lives in the test
// process, which lets the state of its outputs be checked after the program has ended.
const QString kRunSim = QStringLiteral("127.0.0.214");
const QString kStopSim = QStringLiteral("127.0.0.215");

// What parse counted in one run's output. A phase or pixel without a line is absent from its map,
// and value() then gives 0.
struct Lines
{
    QMap<QString, int> phases;                // phase to lines
    QMap<int, int> readings;                  // pixel to hold and track lines
    bool well_formed = true;
};

// Takes the whole of standard output, heading included. Empty output counts as badly formed, since
// splitting it gives one empty line, which is not the heading.
Lines parse(const QByteArray &out)
{
    Lines lines;
    QList<QByteArray> all = out.split('\n');
    if (all.isEmpty() || all.takeFirst() != "pixel,phase,time,voltage,current,power")
        lines.well_formed = false;
    for (const QByteArray &line : all) {
        if (line.isEmpty())
            continue;
        const QList<QByteArray> fields = line.split(',');
        // A line with another number of fields is left out of both maps; past this check the
        // indexes 0 to 5 are sure to exist.
        if (fields.size() != 6) {
            lines.well_formed = false;
            continue;
        }
        const QString phase = QString::fromUtf8(fields[1]);
        ++lines.phases[phase];
        // Sweep points do not belong in the stabilised file, so they stay out of the count that is
        // compared with that file's lines.
        if (phase != QLatin1String("sweep"))
            ++lines.readings[fields[0].toInt()];
        // Power is what the cell delivers.
        if (std::fabs(fields[5].toDouble() + fields[3].toDouble() * fields[4].toDouble()) > 1e-12)
            lines.well_formed = false;
    }
    return lines;
}

}  // namespace

class TestSpoCli : public QObject
{
    Q_OBJECT

private:
    CliHome m_home;

    // Writes the settings under a fixed name in the shared home, replacing those of the call
    // before, and returns the path, or an empty string if the text could not be made or written in
    // full. The program must have read them before other settings are asked for.
    QString settingsFile(const QString &address, const QString &folder, const IntList &pixels) const
    {
        SettingsRecord record = baseRecord(folder);
        setValue(record, QStringLiteral("SYSTEM"), QStringLiteral("address"), address);
        setValue(record, QStringLiteral("SYSTEM"), QStringLiteral("i_range"), 3);
        // With a start at 0 V this makes 1.05 / 0.05 + 1 = 22 points one way, the 22 in the sweep
        // count below.
        setValue(record, QStringLiteral("MEASUREMENT"), QStringLiteral("end_v"), 1.05);
        setValue(record, QStringLiteral("MEASUREMENT"), QStringLiteral("inc_v"), 0.05);
        setValue(record, QStringLiteral("DEVICE"), QStringLiteral("pixel_list"), pixels);
        setValue(record, QStringLiteral("SAVING"), QStringLiteral("device_name"), QStringLiteral("Cell"));
        SettingsSection analysis;
        analysis.set(FiguresOfMerit::kPixelAreaKey, 0.1);
        analysis.set(FiguresOfMerit::kIrradianceKey, 100.0);
        record.setSection(FileFunctions::kAnalysisSection, analysis);
        const QString path = m_home.filePath(QStringLiteral("spo.ini"));
        QFile file(path);
        const std::optional<QByteArray> text = FileFunctions::configText(record);
        if (!text || !file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(*text) != text->size())
            return QString();
        return path;
    }
    // The runs of the history on `instrument`, "LABEL STATE PIXELS" each (the
    // tests share one home).
    QStringList historyOf(const QString &instrument) const
    {
        // Asks through the program's own history command, so the list is what a user would be
        // shown. Output that is not JSON gives an empty list, and the contains checks below then
        // fail.
        const Run listed = runCli({QStringLiteral("history"), QStringLiteral("--instrument"), instrument,
                                   QStringLiteral("--json")},
                                  m_home.environment());
        QStringList out;
        for (const QJsonValue &run : QJsonDocument::fromJson(listed.out).array())
            out << QStringLiteral("%1 %2 %3")
                       .arg(run[QStringLiteral("label")].toString(), run[QStringLiteral("state")].toString())
                       .arg(run[QStringLiteral("pixels")].toInt());
        return out;
    }
    // A folder that does not exist counts as 0, so the result says that no journal is left, not
    // that one was ever written.
    int journals() const
    {
        return QDir(m_home.appData() + QStringLiteral("/Mireth/Journals"))
            .entryList({QStringLiteral("*.journal")}, QDir::Files)
            .size();
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_home.isValid());
        QVERIFY2(QFileInfo(kCli).isExecutable(), qPrintable(kCli));
    }

    void savesTheReadingsAndTheFigures()
    {
        const std::unique_ptr<smusim::SmuSimulator> sim = startSim(kRunSim);
        QVERIFY(sim);
        const QString folder = m_home.newFolder(QStringLiteral("run"));
        const QString settings = settingsFile(sim->ptyPath(), folder, IntList{1, 2});
        QVERIFY(!settings.isEmpty());
        const Run run = runCli({QStringLiteral("spo"), QStringLiteral("--settings"), settings, QStringLiteral("--out"),
                                folder, QStringLiteral("--limit"), QStringLiteral("1m"), QStringLiteral("--track"),
                                QStringLiteral("4s")},
                               m_home.environment());
        QVERIFY2(run.code == 0, run.err.constData());
        QVERIFY(outputsLeftOff(*sim));
        const Lines lines = parse(run.out);
        QVERIFY(lines.well_formed);
        QCOMPARE(lines.phases.value(QStringLiteral("sweep")), 2 * (2 * 22 - 1));  // out and back, per pixel
        // Ten seconds at 0.2 s give about 50 lines a pixel, so asking for more than 40 leaves room
        // for late readings. In the same way the 4 s of tracking give about 20, and more than 10
        // are asked for.
        QVERIFY(lines.phases.value(QStringLiteral("hold")) > 2 * 40);  // 0.2 s apart for 10 s at least
        QVERIFY(lines.phases.value(QStringLiteral("track")) > 2 * 10);
        QCOMPARE(journals(), 0);

        const QMap<QString, QByteArray> files = filesUnder(folder);
        for (int pixel : {1, 2}) {
            const QByteArray stabilised = files.value(StabilisedPowerFile::fileName(QStringLiteral("Cell"), pixel));
            QVERIFY(stabilised.startsWith("Time (s),V (V),I (A),P (W)\r\n"));
            // Each line ends in CRLF, so the count less one for the heading is the number of
            // readings, hold and track together.
            QCOMPARE(stabilised.count("\r\n") - 1, lines.readings.value(pixel));
        }
        const QByteArray results = files.value(DataSaver::resultsFileName(QStringLiteral("Cell")));
        const QList<QByteArray> rows = results.trimmed().split('\n');
        QCOMPARE(rows.size(), 1 + 2 * 2);  // the heading, then forward and reverse of each pixel
        // The rows were split at the line feed; trimmed() takes off the carriage return, which
        // would otherwise stay on the last heading or field.
        const QStringList headings = QString::fromUtf8(rows.first().trimmed()).split(QLatin1Char(','));
        const QStringList standard = DataSaver::resultsHeadings();
        QCOMPARE(headings, standard + StabilisedPowerFigures::resultsHeadings());
        for (int row = 1; row < rows.size(); ++row) {
            const QStringList fields = QString::fromUtf8(rows.at(row).trimmed()).split(QLatin1Char(','));
            QCOMPARE(fields.size(), headings.size());
            // Looks a field up by its heading, which works because the row was just found to be as
            // long as the heading row. Ask for headings of the list compared above: an unknown one
            // gives index -1.
            const auto at = [&](const char *heading) { return fields.at(headings.indexOf(QLatin1String(heading))); };
            QCOMPARE(at("Hold End"), QStringLiteral("Settled"));
            // The cell has no memory: the hold gives the sweep's maximum,
            // and its efficiency on 0.1 cm2 under 100 mW/cm2.
            const double stabilised = at("Stabilised Pmax (W)").toDouble();
            QVERIFY(std::fabs(stabilised / at("Sweep Reverse Pmax (W)").toDouble() - 1.0) < 0.01);
            // For 2 mW, say: 0.002 * 1000 / (0.1 * 100) * 100 = 20 %.
            QVERIFY(std::fabs(at("Stabilised Efficiency (%)").toDouble() - stabilised * 1000.0 / (0.1 * 100.0) * 100.0)
                    < 1e-9);
            QVERIFY(std::fabs(at("Tracked Pmax (W)").toDouble() / stabilised - 1.0) < 0.01);
        }
        QString why;
        const auto conditions = SavedFiles::readResultsConditions(results, &why);
        QVERIFY2(conditions, qPrintable(why));
        QCOMPARE(conditions->pixel_area, 0.1);
        QVERIFY(historyOf(sim->ptyPath()).contains(QStringLiteral("Cell completed 2")));
    }

    void stopDuringTheHoldSwitchesOffAndSaves()
    {
        const std::unique_ptr<smusim::SmuSimulator> sim = startSim(kStopSim);
        QVERIFY(sim);
        const QString folder = m_home.newFolder(QStringLiteral("stop"));
        const QString settings = settingsFile(sim->ptyPath(), folder, IntList{1, 2});
        // Started here and not through runCli, because the signal has to be sent while the program
        // is still running.
        QProcess process;
        process.setProcessEnvironment(m_home.environment());
        process.start(kCli, {QStringLiteral("spo"), QStringLiteral("--settings"), settings, QStringLiteral("--out"),
                             folder});
        QVERIFY(process.waitForStarted(kWaitMs));
        QByteArray out;
        QElapsedTimer clock;
        clock.start();
        // Ten hold lines put the signal inside the first pixel's hold, after its sweep. The loop
        // also ends when the time is up or the program has gone, and the check after it tells
        // those cases from success.
        while (out.count(",hold,") < 10 && clock.elapsed() < kWaitMs && process.state() == QProcess::Running) {
            process.waitForReadyRead(100);
            out += process.readAllStandardOutput();
        }
        QVERIFY(out.count(",hold,") >= 10);
        ::kill(pid_t(process.processId()), SIGTERM);
        QVERIFY(process.waitForFinished(kRunTimeoutMs));
        // Lines printed between the last read and the exit are still waiting to be read; without
        // them the count would fall short of the file.
        out += process.readAllStandardOutput();
        // 130 is expected although the signal sent is SIGTERM, not the 143 a shell reports for a
        // process killed by it.
        QCOMPARE(process.exitCode(), 130);
        QVERIFY(outputsLeftOff(*sim));
        const Lines lines = parse(out);
        const QMap<QString, QByteArray> files = filesUnder(folder);
        const QByteArray stabilised = files.value(StabilisedPowerFile::fileName(QStringLiteral("Cell"), 1));
        QCOMPARE(stabilised.count("\r\n") - 1, lines.readings.value(1));
        // The stop came in the hold of pixel 1, so pixel 2 has no file, and the history below
        // counts one pixel.
        QVERIFY(!files.contains(StabilisedPowerFile::fileName(QStringLiteral("Cell"), 2)));
        const QByteArray results = files.value(DataSaver::resultsFileName(QStringLiteral("Cell")));
        QVERIFY(results.contains(",Stopped,"));
        QCOMPARE(journals(), 0);
        QVERIFY(historyOf(sim->ptyPath()).contains(QStringLiteral("Cell stopped 1")));
    }

    void refusesOptionsItCannotTake_data()
    {
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<QString>("message");
        QTest::newRow("no time limit") << QStringList{"--limit", "0"} << "--limit takes a duration above zero";
        QTest::newRow("limit not a duration") << QStringList{"--limit", "soon"} << "--limit takes a duration";
        QTest::newRow("tracking not a duration") << QStringList{"--track", "-5"} << "--track takes a duration";
        QTest::newRow("unknown tracker") << QStringList{"--tracker", "hill-climb"} << "--tracker takes settling";
        QTest::newRow("no settings") << QStringList{} << "Give either --profile or --settings.";
    }
    void refusesOptionsItCannotTake()
    {
        QFETCH(QStringList, options);
        QFETCH(QString, message);
        const QString settings = settingsFile(QStringLiteral("/dev/no-such-instrument"), m_home.path(), IntList{1});
        QStringList arguments{QStringLiteral("spo")};
        // The row without options is the one that tests a missing source of settings, so
        // --settings is left out for it alone.
        if (!options.isEmpty())
            arguments << QStringLiteral("--settings") << settings;
        const Run run = runCli(arguments + options, m_home.environment());
        QCOMPARE(run.code, 2);
        QVERIFY2(run.err.contains(message.toUtf8()), run.err.constData());
        // Not even the heading line may be printed.
        QVERIFY(run.out.isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestSpoCli)
#include "tst_spocli.moc"
