// mireth-cli.exe campaign under Wine against smu-sim.exe on loopback: the
// campaign holds the instrument's lock (LockFileEx) against a measurement
// from another Windows process; Ctrl-C reaches the console control handler
// and ends it cleanly with the outputs off; its folder's lock refuses a
// second campaign there (both locks in ProgramData); and the lock of a
// campaign that was killed is dropped by the system, so the next run goes
// through.
//
// Both programs run in the Wine prefix's own user folders (test-home.exe
// would put a process between the test and the signal): no other test does.
#include "WineRig.h"

#include <QTemporaryDir>
#include <QtTest>

#include <csignal>

using namespace wine;

namespace {

// Loopback address of this file (windows: 127.0.7.10-19).
const QString kSim = QStringLiteral("127.0.7.10");
// The heading and two rounds of two pixels, both directions.
constexpr int kTrendLines = 1 + 2 * 2;

}  // namespace

class TestWindowsCampaign : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    std::unique_ptr<Sim> m_sim;
    QString m_settings;

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        QVERIFY2(QFileInfo::exists(programPath(Build::Windows, QStringLiteral("mireth-cli"))),
                 "the Windows build is missing: scripts/windows-build.sh makes it");
        m_sim = std::make_unique<Sim>(Build::Windows, kSim, m_dir.path());
        QVERIFY(m_sim->start());
        m_settings = writeSettings(m_dir.filePath(QStringLiteral("campaign.ini")),
                                   {{QStringLiteral("SYSTEM/i_range"), 1},
                                    {QStringLiteral("MEASUREMENT/end_v"), 1.0},
                                    {QStringLiteral("MEASUREMENT/inc_v"), 0.1},
                                    {QStringLiteral("MEASUREMENT/hysteresis"), 1},
                                    {QStringLiteral("DEVICE/pixel_list"), IntList{1, 2}}});
        QVERIFY(!m_settings.isEmpty());
    }

    void campaignHoldsTheInstrumentUntilItEnds_data()
    {
        QTest::addColumn<int>("signal");
        QTest::addColumn<int>("code");  // of the campaign; -1 when it was killed
        QTest::newRow("Ctrl-C ends it cleanly") << int(SIGINT) << 130;
        QTest::newRow("killed, the system drops its lock") << int(SIGKILL) << -1;
    }

    void campaignHoldsTheInstrumentUntilItEnds()
    {
        QFETCH(int, signal);
        QFETCH(int, code);
        const QString folder = m_dir.filePath(QStringLiteral("campaign-%1").arg(signal));
        Program campaign(Build::Windows, QStringLiteral("mireth-cli"));
        QVERIFY(campaign.start({QStringLiteral("campaign"), QStringLiteral("--settings"), windowsPath(m_settings),
                                QStringLiteral("--address"), kSim, QStringLiteral("--out"), windowsPath(folder),
                                QStringLiteral("--label"), QStringLiteral("Cell"), QStringLiteral("--every"),
                                QStringLiteral("3s"), QStringLiteral("--dwell"), QStringLiteral("1s"),
                                QStringLiteral("--sample"), QStringLiteral("0.1s")}));
        QVERIFY2(campaign.waitForLines(kTrendLines), qPrintable(campaign.what()));

        // Another process on the same instrument is refused.
        Program measure(Build::Windows, QStringLiteral("mireth-cli"));
        const QStringList measure_args{QStringLiteral("measure"), QStringLiteral("--settings"),
                                       windowsPath(m_settings), QStringLiteral("--address"), kSim,
                                       QStringLiteral("--quiet")};
        QVERIFY(measure.run(measure_args));
        QCOMPARE(measure.exitCode(), 1);
        QVERIFY2(measure.err().contains("is in use by"), measure.err().constData());
        QVERIFY2(measure.err().contains("mireth-cli.exe (process "), measure.err().constData());

        // So is another campaign in its folder, and both locks are where
        // every user's programs look for them.
        Program resume(Build::Windows, QStringLiteral("mireth-cli"));
        QVERIFY(resume.run({QStringLiteral("campaign"), QStringLiteral("--resume"), windowsPath(folder),
                            QStringLiteral("--address"), kSim}));
        QCOMPARE(resume.exitCode(), 1);
        QVERIFY2(resume.err().contains("is in use by a campaign in mireth-cli.exe (process "), resume.err().constData());
        const QStringList locks = QDir(windowsLockFolder()).entryList({QStringLiteral("*.lock")}, QDir::Files);
        QVERIFY2(!locks.filter(QRegularExpression(QStringLiteral("^instrument-127\\.0\\.7\\.10-"))).isEmpty(),
                 qPrintable(locks.join(QLatin1Char(' '))));
        QVERIFY2(!locks.filter(QRegularExpression(QStringLiteral("^campaign-campaign_%1-").arg(signal))).isEmpty(),
                 qPrintable(locks.join(QLatin1Char(' '))));

        campaign.signal(signal);
        QVERIFY(campaign.finish(kRunTimeoutMs));
        if (code >= 0) {
            QVERIFY2(campaign.exitCode() == code, qPrintable(campaign.what()));
            QVERIFY(m_sim->outputsLeftOff());
            QFile events(QDir(folder).filePath(QStringLiteral("Cell Events.csv")));
            QVERIFY(events.open(QIODevice::ReadOnly));
            QVERIFY(events.readAll().contains("Ended: stopped"));
        }

        // Free again for the next run.
        Program next(Build::Windows, QStringLiteral("mireth-cli"));
        QVERIFY(next.run(measure_args));
        QVERIFY2(next.exitCode() == 0, qPrintable(next.what()));
        QVERIFY(m_sim->outputsLeftOff());
    }

    void cleanupTestCase()
    {
        if (m_sim)
            m_sim->stop();
    }
};

QTEST_GUILESS_MAIN(TestWindowsCampaign)
#include "tst_windows_campaign.moc"
