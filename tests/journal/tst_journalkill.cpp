// A real crash: the application's main window in a subprocess measures three
// pixels against the simulator (a subprocess on 127.0.0.192) and is killed
// with SIGKILL part way through the second pixel. A second start recovers the
// run, and "Save Data" writes exactly the files that saving the points the
// instrument reported, with the run's settings, writes. The points come from
// the simulator's own command log, not from the application.
#include "FilesUnder.h"
#include "TestPaths.h"
#include "util/DataSaver.h"
#include "util/FileFunctions.h"
#include "util/ProfileSettings.h"
#include "util/RunJournal.h"

#include <QtTest>

#include <QDir>
#include <QDirIterator>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <cstdlib>

namespace {

const QString kSimAddress = QStringLiteral("127.0.0.192");
const QString kProbe = QStringLiteral(MIRETH_BIN_DIR "/journal-probe");
const QString kSim = QStringLiteral(MIRETH_BIN_DIR "/smu-sim");
constexpr int kStepsPerPixel = 11;  // 0 V to 1 V in steps of 0.1 V
constexpr int kTimeout = 60000;

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The points the instrument reported, in order: with a fixed range and no
// settle time every step reads twice, and the second reading is the point.
QVector<QPair<double, double>> reportedPoints(const QString &log_path)
{
    QVector<QPair<double, double>> readings;
    for (const QByteArray &line : readAll(log_path).split('\n')) {
        const QJsonObject entry = QJsonDocument::fromJson(line).object();
        if (!entry.value(QStringLiteral("cmd")).toString().startsWith(QLatin1String("smu1 oneshot")))
            continue;
        QByteArray reply = entry.value(QStringLiteral("reply")).toString().toLatin1().trimmed();
        reply = reply.mid(1, reply.size() - 2);  // [v,i]
        const QList<QByteArray> fields = reply.split(',');
        if (fields.size() != 2)
            continue;
        readings << qMakePair(std::strtod(fields.at(0).constData(), nullptr),
                              std::strtod(fields.at(1).constData(), nullptr));
    }
    QVector<QPair<double, double>> points;
    for (int k = 1; k < readings.size(); k += 2)
        points << readings.at(k);
    return points;
}

DataSaver::ResultColumns asResult(const QVector<QPair<double, double>> &points)
{
    DataSaver::ResultColumns out;
    for (int k = 0; k < points.size(); ++k) {
        if (k % kStepsPerPixel == 0) {
            DataSaver::PixelColumns pixel;
            pixel.pixel = k / kStepsPerPixel + 1;
            pixel.columns.resize(2);
            out << pixel;
        }
        out.last().columns[0] << points.at(k).first;
        out.last().columns[1] << points.at(k).second;
    }
    return out;
}

}  // namespace

class TestJournalKill : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY2(QFile::exists(kProbe), qPrintable(kProbe));
        QVERIFY2(QFile::exists(kSim), qPrintable(kSim));
        QVERIFY(dir.isValid());
        sim_log = dir.filePath(QStringLiteral("sim.jsonl"));
        sim.start(kSim, {QStringLiteral("--address"), kSimAddress, QStringLiteral("--no-pty"), QStringLiteral("--log"),
                         sim_log});
        QVERIFY(sim.waitForStarted(kTimeout));
        QByteArray out;
        QTRY_VERIFY_WITH_TIMEOUT((out += sim.readAllStandardOutput()).contains("ready")
                                     || sim.state() != QProcess::Running,
                                 kTimeout);
        QVERIFY2(sim.state() == QProcess::Running, sim.readAllStandardError().constData());
    }

    void killedRunIsRecoveredAndSavesTheSameFiles()
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("MIRETH_BROADCAST_ADDRESS"), kSimAddress);
        env.insert(QStringLiteral("MIRETH_SERIAL_PORTS"), QString());
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));

        // The first start: measure, and be killed in the middle of pixel 2.
        QProcess first;
        first.setProcessEnvironment(env);
        first.start(kProbe, {QStringLiteral("run")});
        QVERIFY(first.waitForStarted(kTimeout));
        QByteArray said;
        QTRY_VERIFY_WITH_TIMEOUT((said += first.readAllStandardOutput()).contains("started ")
                                     || first.state() != QProcess::Running,
                                 kTimeout);
        QVERIFY2(first.state() == QProcess::Running, said + first.readAllStandardError());
        const QString journal = QString::fromUtf8(said.mid(said.indexOf("started ") + 8).split('\n').first());
        QVERIFY2(journal.endsWith(QLatin1String(".journal")), said.constData());

        const auto inPixelTwo = [&journal] {
            const RunJournal::Contents now = RunJournal::read(journal);
            return now.pixels.size() == 2 && now.pixels.last().columns.first().size() >= 2;
        };
        QTRY_VERIFY_WITH_TIMEOUT(inPixelTwo() || first.state() != QProcess::Running, kTimeout);
        QVERIFY2(first.state() == QProcess::Running, first.readAllStandardError().constData());
        first.kill();  // SIGKILL: no handler runs
        QVERIFY(first.waitForFinished(kTimeout));
        QCOMPARE(first.exitStatus(), QProcess::CrashExit);
        QVERIFY(QFile::exists(journal));

        // The second start recovers the run and saves it.
        QTemporaryDir saved;
        QProcess second;
        second.setProcessEnvironment(env);
        second.start(kProbe, {QStringLiteral("recover"), saved.path(), QStringLiteral("Device 1")});
        QVERIFY(second.waitForFinished(kTimeout));
        const QString output = QString::fromUtf8(second.readAllStandardOutput());
        QVERIFY2(second.exitStatus() == QProcess::NormalExit && second.exitCode() == 0,
                 qPrintable(output + second.readAllStandardError()));
        const QStringList lines = output.split(QLatin1Char('\n'));
        QVERIFY2(lines.contains(QStringLiteral("title: *Kestova Mireth 4.0.4")), qPrintable(output));
        QVERIFY2(lines.contains(QStringLiteral("saved title: Kestova Mireth 4.0.4")), qPrintable(output));
        QVERIFY2(lines.contains(QStringLiteral("saved message: Data saved to ") + saved.path()), qPrintable(output));
        QVERIFY2(lines.contains(QStringLiteral("journals: 0")), qPrintable(output));

        // Every point the instrument reported came back; at most the one that
        // was being handed over when the kill came may be missing.
        const QVector<QPair<double, double>> reported = reportedPoints(sim_log);
        const QMap<QString, QByteArray> written = filesUnder(saved.path());
        int recovered = 0;
        static const QRegularExpression data_file(QStringLiteral("^Device 1 Pixel \\d+\\.csv$"));
        for (auto it = written.begin(); it != written.end(); ++it)
            if (data_file.match(it.key()).hasMatch())
                recovered += it.value().count('\n') - 1;  // less the heading line
        QVERIFY2(recovered == reported.size() || recovered == reported.size() - 1,
                 qPrintable(QStringLiteral("%1 recovered, %2 reported").arg(recovered).arg(reported.size())));
        QVERIFY(recovered > kStepsPerPixel);
        const QString recovered_line =
            QStringLiteral("Recovered unsaved data of the measurement started ");
        QStringList found;
        for (const QString &line : lines)
            if (line.startsWith(QStringLiteral("message: ") + recovered_line))
                found << line;
        QCOMPARE(found.size(), 1);
        QVERIFY2(found.first().endsWith(QStringLiteral(": %1 points of 2 pixels.").arg(recovered)),
                 qPrintable(found.first()));

        // The run's record as the first start wrote it to "Last Used" at Start.
        const FileFunctions::ConfigReadResult profile =
            FileFunctions::readConfigFile(QStringLiteral("Mireth"), QStringLiteral("Last Used"));
        QCOMPARE(profile.status, FileFunctions::ConfigReadResult::Status::Ok);
        const ProfileSettings::Conversion run = ProfileSettings::toSettingsRecord(profile.sections);
        QVERIFY(run.record);
        SettingsSection saving = run.record->section(QStringLiteral("SAVING"));
        QTemporaryDir expected_dir;
        saving.set(QStringLiteral("save_directory"), expected_dir.path());
        saving.set(QStringLiteral("device_name"), QStringLiteral("Device 1"));
        const DataSaver::Report expected =
            DataSaver::saveData(asResult(reported.mid(0, recovered)), *run.record, saving);
        QVERIFY(expected.saved);
        const QMap<QString, QByteArray> wanted = filesUnder(expected_dir.path());
        QCOMPARE(written.keys(), wanted.keys());
        for (const QString &name : {QStringLiteral("Device 1 Pixel 1.csv"), QStringLiteral("Device 1 Pixel 2.csv"),
                                    QStringLiteral("Settings/Device 1 Settings.csv")})
            QVERIFY2(written.contains(name), qPrintable(written.keys().join(QLatin1Char('|'))));
        for (const QString &name : written.keys())
            QCOMPARE(written.value(name), wanted.value(name));
    }

    void cleanupTestCase()
    {
        if (sim.state() == QProcess::Running) {
            sim.terminate();
            sim.waitForFinished(kTimeout);
        }
    }

private:
    QTemporaryDir dir;
    QString sim_log;
    QProcess sim;
};

QTEST_GUILESS_MAIN(TestJournalKill)
#include "tst_journalkill.moc"
