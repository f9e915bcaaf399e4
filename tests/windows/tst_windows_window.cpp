// The application's window under Wine against smu-sim.exe on loopback:
// mireth-screenshot.exe starts the real main window as a user does (offscreen),
// finds the simulated instrument, measures its twelve pixels through the
// window, saves the data and a picture, and quits; and Kestova Mireth.exe
// itself starts on Wine's own display (Xvfb), searches the instrument and
// quits cleanly when Windows asks its window to close.
#include "WineRig.h"

#include <QTemporaryDir>
#include <QtTest>

using namespace wine;

namespace {

// Loopback addresses of this file (windows: 127.0.7.20-29).
const QString kScreenshotSim = QStringLiteral("127.0.7.20");
const QString kApplicationSim = QStringLiteral("127.0.7.21");
constexpr int kPixels = 12;
constexpr int kPollMs = 200;

}  // namespace

class TestWindowsWindow : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        QVERIFY2(QFileInfo::exists(programPath(Build::Windows, QStringLiteral("Kestova Mireth"))),
                 "the Windows build is missing: scripts/windows-build.sh makes it");
    }

    void windowMeasuresTheInstrumentItFinds()
    {
        Sim sim(Build::Windows, kScreenshotSim, m_dir.path(), Sim::WithDiscovery);
        QVERIFY(sim.start());
        const QString picture = m_dir.filePath(QStringLiteral("window.png"));
        const QString folder = m_dir.filePath(QStringLiteral("Measurements"));
        QVERIFY(QDir().mkpath(folder));
        Program window(Build::Windows, QStringLiteral("mireth-screenshot"), m_dir.filePath(QStringLiteral("home-shot")));
        window.setEnv(QStringLiteral("MIRETH_BROADCAST_ADDRESS"), kScreenshotSim);
        QVERIFY(window.run({windowsPath(picture), windowsPath(folder)}));
        QVERIFY2(window.exitCode() == 0, qPrintable(window.what()));

        QFile png(picture);
        QVERIFY(png.open(QIODevice::ReadOnly));
        QVERIFY(png.read(8) == QByteArray("\x89PNG\r\n\x1a\n", 8));
        QVERIFY(png.size() > 10000);
        int pixel_files = 0;
        for (const QString &name : filesUnder(folder).keys())
            pixel_files += name.contains(QLatin1String(" Pixel ")) ? 1 : 0;
        QCOMPARE(pixel_files, kPixels);
        QVERIFY(sim.outputsLeftOff());
    }

    void applicationStartsAndQuitsWhenItsWindowIsClosed()
    {
        Sim sim(Build::Windows, kApplicationSim, m_dir.path(), Sim::WithDiscovery);
        QVERIFY(sim.start());
        // Wine's own display in a virtual screen of its own.
        Program application(Build::Windows, QStringLiteral("Kestova Mireth"), m_dir.filePath(QStringLiteral("home-app")));
        application.setEnv(QStringLiteral("MIRETH_BROADCAST_ADDRESS"), kApplicationSim);
        application.setEnv(QStringLiteral("MIRETH_WINE_DISPLAY"), QStringLiteral("1"));
        application.setEnv(QStringLiteral("MIRETH_WINE_XVFB"), QStringLiteral("1"));
        QVERIFY(application.start({}));

        // Its instrument search reaches the simulator.
        QElapsedTimer clock;
        clock.start();
        bool found = false;
        while (!found && clock.elapsed() < kRunTimeoutMs) {
            for (const QJsonObject &entry : sim.log())
                found = found || entry.value(QStringLiteral("transport")).toString() == QLatin1String("tcp");
            if (!found)
                QThread::msleep(kPollMs);
        }
        QVERIFY2(found, "the application did not search the simulated instrument");

        // As Windows does at a log-off: a close request to its window.
        Program close(Build::Windows, QStringLiteral("taskkill"));
        QVERIFY(close.run({QStringLiteral("/im"), QStringLiteral("Kestova Mireth.exe")}));
        QVERIFY2(close.exitCode() == 0, qPrintable(close.what()));
        QVERIFY2(application.finish(kRunTimeoutMs), "the application did not quit");
        QVERIFY2(application.exitCode() == 0, qPrintable(application.what()));
        QVERIFY(sim.outputsLeftOff());
    }
};

QTEST_GUILESS_MAIN(TestWindowsWindow)
#include "tst_windows_window.moc"
