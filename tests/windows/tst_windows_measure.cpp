// mireth-cli.exe under Wine against smu-sim.exe on loopback, beside the Linux
// build's pair: the instrument search finds the simulator over Winsock, a
// measurement writes the same bytes on both systems (its files and its point
// stream), and each build reads the run history the other wrote.
#include "WineRig.h"

#include <QJsonArray>
#include <QTemporaryDir>
#include <QtTest>

using namespace wine;

namespace {

// Loopback addresses of this file (windows: 127.0.7.1-9).
const QString kLinuxSim = QStringLiteral("127.0.7.1");
const QString kWindowsSim = QStringLiteral("127.0.7.2");

QString simAddress(Build build)
{
    return build == Build::Windows ? kWindowsSim : kLinuxSim;
}

}  // namespace

class TestWindowsMeasure : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    std::unique_ptr<Sim> m_sims[2];
    int m_runs = 0;

    QString home(Build build) const { return m_dir.filePath(QStringLiteral("home-") + buildName(build)); }
    Sim &sim(Build build) { return *m_sims[build == Build::Windows ? 1 : 0]; }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        QVERIFY2(QFileInfo::exists(programPath(Build::Windows, QStringLiteral("mireth-cli"))),
                 "the Windows build is missing: scripts/windows-build.sh makes it");
        for (Build build : {Build::Linux, Build::Windows}) {
            auto &slot = m_sims[build == Build::Windows ? 1 : 0];
            slot = std::make_unique<Sim>(build, simAddress(build), m_dir.path(), Sim::WithDiscovery);
            QVERIFY(slot->start({QStringLiteral("--seed"), QStringLiteral("7")}));
        }
    }

    // The Windows search finds the instrument by its discovery reply
    // (Winsock's datagrams) and identifies it over TCP. The Linux simulator
    // answers: the Windows one cannot under Wine (see WineRig.h).
    void searchFindsTheInstrument()
    {
        Program cli(Build::Windows, QStringLiteral("mireth-cli"), home(Build::Windows));
        cli.setEnv(QStringLiteral("MIRETH_BROADCAST_ADDRESS"), kLinuxSim);
        QVERIFY(cli.run({QStringLiteral("devices")}));
        QVERIFY2(cli.exitCode() == 0, qPrintable(cli.what()));
        QVERIFY2(cli.out().contains(kLinuxSim.toUtf8()), cli.out().constData());
    }

    // The same settings give the same files, byte for byte: names, line
    // endings, number formats and the encoding of a label beyond ASCII.
    void measurementWritesTheSameBytes_data()
    {
        QTest::addColumn<SettingValues>("settings");
        QTest::addColumn<QString>("label");

        const SettingValues sweep{{QStringLiteral("SYSTEM/i_range"), 1},
                                                {QStringLiteral("MEASUREMENT/start_v"), -0.2},
                                                {QStringLiteral("MEASUREMENT/end_v"), 1.1},
                                                {QStringLiteral("MEASUREMENT/inc_v"), 0.05},
                                                {QStringLiteral("DEVICE/pixel_list"), IntList{1, 2, 7}}};
        QTest::newRow("three pixels") << sweep << QStringLiteral("Cell A");
        auto both_ways = sweep;
        both_ways.insert(QStringLiteral("MEASUREMENT/hysteresis"), 1);
        both_ways.insert(QStringLiteral("SECONDARY/second_i"), true);
        QTest::newRow("both ways, second channel") << both_ways << QStringLiteral("Cell B");
        QTest::newRow("label beyond ASCII") << sweep << QStringLiteral("Zelle \u00e4\u00df \u00b5A \u00c5");
    }

    void measurementWritesTheSameBytes()
    {
        QFETCH(SettingValues, settings);
        QFETCH(QString, label);
        const QString settings_file = writeSettings(m_dir.filePath(QStringLiteral("settings-%1.ini").arg(++m_runs)),
                                                    settings);
        QVERIFY(!settings_file.isEmpty());

        // Both builds at once, each against its own simulator: the sweeps
        // take the simulator's time, not the processor's.
        const Build builds[2] = {Build::Linux, Build::Windows};
        std::unique_ptr<Program> clis[2];
        QString outs[2];
        for (int i = 0; i < 2; ++i) {
            const Build build = builds[i];
            outs[i] = m_dir.filePath(QStringLiteral("out-%1-%2").arg(m_runs).arg(buildName(build)));
            QVERIFY(QDir().mkpath(outs[i]));
            clis[i] = std::make_unique<Program>(build, QStringLiteral("mireth-cli"), home(build));
            QVERIFY(clis[i]->start({QStringLiteral("measure"), QStringLiteral("--settings"),
                                    pathFor(build, settings_file), QStringLiteral("--address"), simAddress(build),
                                    QStringLiteral("--out"), pathFor(build, outs[i]), QStringLiteral("--label"), label,
                                    QStringLiteral("--quiet")}));
        }
        QMap<QString, QByteArray> files[2];
        QByteArray streams[2];
        for (int i = 0; i < 2; ++i) {
            QVERIFY(clis[i]->finish());
            QVERIFY2(clis[i]->exitCode() == 0, qPrintable(clis[i]->what()));
            QVERIFY(sim(builds[i]).outputsLeftOff());
            files[i] = filesUnder(outs[i]);
            streams[i] = clis[i]->out();
        }
        QVERIFY(files[0].contains(QStringLiteral("Settings/%1 Settings.csv").arg(label)));
        QCOMPARE(files[1].keys(), files[0].keys());
        for (const QString &name : files[0].keys())
            QVERIFY2(files[1].value(name) == files[0].value(name), qPrintable(name));
        QCOMPARE(streams[1], streams[0]);
    }

    // A history database written by one build is read by the other, and both
    // list it alike.
    void historyReadsAcrossBuilds_data()
    {
        QTest::addColumn<Build>("writer");
        QTest::newRow("written on Windows") << Build::Windows;
        QTest::newRow("written on Linux") << Build::Linux;
    }

    void historyReadsAcrossBuilds()
    {
        QFETCH(Build, writer);
        QVERIFY2(m_runs > 0, "runs first");
        const QString database = Program::historyPath(home(writer));
        QVERIFY2(QFileInfo::exists(database), qPrintable(database));
        QByteArray lists[2];
        for (Build reader : {Build::Linux, Build::Windows}) {
            // The database file carried to the other system, as a user would.
            const QString reader_home = home(writer) + QStringLiteral("-read-on-") + buildName(reader);
            const QString copy = Program::historyPath(reader_home);
            QVERIFY(QDir().mkpath(QFileInfo(copy).path()));
            QFile::remove(copy);
            QVERIFY(QFile::copy(database, copy));
            Program cli(reader, QStringLiteral("mireth-cli"), reader_home);
            QVERIFY(cli.run({QStringLiteral("history"), QStringLiteral("--json")}));
            QVERIFY2(cli.exitCode() == 0, qPrintable(cli.what()));
            lists[reader == Build::Windows ? 1 : 0] = cli.out();
        }
        const QJsonArray runs = QJsonDocument::fromJson(lists[0]).array();
        QCOMPARE(runs.size(), m_runs);
        QCOMPARE(runs.first().toObject().value(QStringLiteral("instrument")).toString(), simAddress(writer));
        QCOMPARE(lists[1], lists[0]);
    }

    void cleanupTestCase()
    {
        for (auto &sim : m_sims) {
            if (sim)
                sim->stop();
        }
    }
};

QTEST_GUILESS_MAIN(TestWindowsMeasure)
#include "tst_windows_measure.moc"
