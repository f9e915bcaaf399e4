// The Windows serial port code (CreateFileW on COMn, the DCB, the comm
// timeouts, ClearCommError, ReadFile and WriteFile) through Wine, which maps
// COMn to a Unix device through a link in its prefix's dosdevices folder:
// here the Linux simulator's pseudo-terminal, standing in for the
// instrument's USB serial port. The search finds it on its port, and a
// measurement through it writes the same bytes as the Linux build's.
#include "WineRig.h"

#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

using namespace wine;

namespace {

// Loopback address of this file's simulator (windows: 127.0.7.30-39); its
// network side is not used.
const QString kSim = QStringLiteral("127.0.7.30");
// A port number no other test maps.
const QString kPort = QStringLiteral("COM37");

}  // namespace

class TestWindowsSerial : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    std::unique_ptr<Sim> m_sim;
    QString m_pty;
    QString m_link;

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        QVERIFY2(QFileInfo::exists(programPath(Build::Windows, QStringLiteral("mireth-cli"))),
                 "the Windows build is missing: scripts/windows-build.sh makes it");
        const QString prefix = qEnvironmentVariable("MIRETH_WINE_PREFIX");
        QVERIFY2(QFileInfo(prefix + QStringLiteral("/dosdevices")).isDir(), qPrintable(prefix));

        m_sim = std::make_unique<Sim>(Build::Linux, kSim, m_dir.path());
        QVERIFY(m_sim->start({QStringLiteral("--pty-link"), m_dir.filePath(QStringLiteral("smu-usb"))}));
        m_pty = m_sim->pty();
        QVERIFY2(m_pty.startsWith(QLatin1String("/dev/pts/")), qPrintable(m_pty));

        m_link = prefix + QStringLiteral("/dosdevices/") + kPort.toLower();
        QFile::remove(m_link);
        QVERIFY(QFile::link(m_pty, m_link));
    }

    // The search probes the port it is given and names the instrument there.
    void searchFindsTheInstrumentOnItsPort()
    {
        Program cli(Build::Windows, QStringLiteral("mireth-cli"), m_dir.filePath(QStringLiteral("home-search")));
        cli.setEnv(QStringLiteral("MIRETH_SERIAL_PORTS"), kPort);
        cli.setEnv(QStringLiteral("MIRETH_BROADCAST_ADDRESS"), QStringLiteral("127.0.7.39"));
        QVERIFY(cli.run({QStringLiteral("devices")}));
        QVERIFY2(cli.exitCode() == 0, qPrintable(cli.what()));
        QVERIFY2(cli.out().contains(kPort.toUtf8()), cli.out().constData());
    }

    // A measurement through COMn gives the Linux build's bytes through the
    // pseudo-terminal itself.
    void measurementThroughThePort()
    {
        const QString settings = writeSettings(m_dir.filePath(QStringLiteral("serial.ini")),
                                               {{QStringLiteral("SYSTEM/i_range"), 1},
                                                {QStringLiteral("MEASUREMENT/end_v"), 1.0},
                                                {QStringLiteral("MEASUREMENT/inc_v"), 0.1},
                                                {QStringLiteral("DEVICE/pixel_list"), IntList{1, 4}}});
        QVERIFY(!settings.isEmpty());
        QMap<QString, QByteArray> files[2];
        for (Build build : {Build::Linux, Build::Windows}) {
            const QString out = m_dir.filePath(QStringLiteral("out-") + buildName(build));
            QVERIFY(QDir().mkpath(out));
            Program cli(build, QStringLiteral("mireth-cli"), m_dir.filePath(QStringLiteral("home-") + buildName(build)));
            QVERIFY(cli.run({QStringLiteral("measure"), QStringLiteral("--settings"), pathFor(build, settings),
                             QStringLiteral("--address"), build == Build::Windows ? kPort : m_pty,
                             QStringLiteral("--out"), pathFor(build, out), QStringLiteral("--quiet")}));
            QVERIFY2(cli.exitCode() == 0, qPrintable(cli.what()));
            QVERIFY(m_sim->outputsLeftOff());
            files[build == Build::Windows ? 1 : 0] = filesUnder(out);
        }
        QVERIFY(files[0].size() >= 3);
        QCOMPARE(files[1].keys(), files[0].keys());
        for (const QString &name : files[0].keys())
            QVERIFY2(files[1].value(name) == files[0].value(name), qPrintable(name));
    }

    void cleanupTestCase()
    {
        if (!m_link.isEmpty())
            QFile::remove(m_link);
        if (m_sim)
            m_sim->stop();
    }
};

QTEST_GUILESS_MAIN(TestWindowsSerial)
#include "tst_windows_serial.moc"
