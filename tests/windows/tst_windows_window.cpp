// The application's window under Wine against the simulator on loopback (the
// Linux build's, which answers the search; see WineRig.h):
// mireth-screenshot.exe starts the real main window as a user does (offscreen),
// finds the simulated instrument, measures every pixel it offers through the
// window, saves the data and a picture, and quits; and Kestova Mireth.exe
// itself starts on Wine's own display (Xvfb, in a Wine desktop of its own),
// searches the instrument and quits when Windows asks its window to close.
#include "WineRig.h"

#include <QJsonObject>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

using namespace wine;

namespace {

// Loopback addresses of this file (windows: 127.0.7.20-29).
const QString kScreenshotSim = QStringLiteral("127.0.7.20");
const QString kApplicationSim = QStringLiteral("127.0.7.21");
// A riser with four pixels: the window measures all it offers, and under Wine
// on a loaded machine twelve take minutes.
const QString kRiser = QStringLiteral("69");
constexpr int kPixels = 4;
constexpr int kPollMs = 200;
constexpr int kQuietMs = 5000;
constexpr int kWindowRunMs = 600000;

// Whether a Windows program of this path runs (Wine keeps its Windows path as
// the process's command line).
bool running(const QString &windows_path)
{
    for (const QString &pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        QFile cmdline(QStringLiteral("/proc/") + pid + QStringLiteral("/cmdline"));
        if (cmdline.open(QIODevice::ReadOnly) && cmdline.readAll().startsWith(windows_path.toUtf8()))
            return true;
    }
    return false;
}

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
        Sim sim(Build::Linux, kScreenshotSim, m_dir.path(), Sim::WithDiscovery);
        QVERIFY(sim.start({QStringLiteral("--riser"), kRiser}));
        const QString picture = m_dir.filePath(QStringLiteral("window.png"));
        const QString folder = m_dir.filePath(QStringLiteral("Measurements"));
        QVERIFY(QDir().mkpath(folder));
        Program window(Build::Windows, QStringLiteral("mireth-screenshot"), m_dir.filePath(QStringLiteral("home-shot")));
        window.setEnv(QStringLiteral("MIRETH_BROADCAST_ADDRESS"), kScreenshotSim);
        QVERIFY(window.run({windowsPath(picture), windowsPath(folder)}, kWindowRunMs));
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
        Sim sim(Build::Linux, kApplicationSim, m_dir.path(), Sim::WithDiscovery);
        QVERIFY(sim.start());
        // Wine's own display: a Wine desktop of its own on a virtual screen.
        int display = 300 + int(QCoreApplication::applicationPid() % 300);
        while (QFileInfo::exists(QStringLiteral("/tmp/.X%1-lock").arg(display)))
            ++display;
        ChildProcess xvfb;
        xvfb.start(QStringLiteral("Xvfb"), {QStringLiteral(":%1").arg(display), QStringLiteral("-screen"),
                                            QStringLiteral("0"), QStringLiteral("1600x1100x24"),
                                            QStringLiteral("-nolisten"), QStringLiteral("tcp")});
        QVERIFY(xvfb.waitForStarted(kStartTimeoutMs));
        const QString display_name = QStringLiteral(":%1").arg(display);
        const QString desktop = QStringLiteral("/desktop=Mireth%1,1500x1000").arg(QCoreApplication::applicationPid());
        const QString program = windowsPath(programPath(Build::Windows, QStringLiteral("Kestova Mireth")));
        Program application(Build::Windows, QStringLiteral("explorer"), m_dir.filePath(QStringLiteral("home-app")));
        application.setEnv(QStringLiteral("MIRETH_BROADCAST_ADDRESS"), kApplicationSim);
        application.setEnv(QStringLiteral("MIRETH_WINE_DISPLAY"), QStringLiteral("1"));
        application.setEnv(QStringLiteral("DISPLAY"), display_name);
        QVERIFY(application.start({desktop, program}));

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
        QVERIFY(running(program));

        // The search over (no command for a while): the main window is up, not
        // only the splash screen that a close request would end instead.
        int seen = -1;
        clock.restart();
        while (sim.log().size() != seen && clock.elapsed() < kRunTimeoutMs) {
            seen = sim.log().size();
            QThread::msleep(kQuietMs);
        }

        // As Windows does at a log-off: a close request to its windows, from
        // its own desktop.
        Program close(Build::Windows, QStringLiteral("explorer"));
        close.setEnv(QStringLiteral("MIRETH_WINE_DISPLAY"), QStringLiteral("1"));
        close.setEnv(QStringLiteral("DISPLAY"), display_name);
        QVERIFY(close.run({desktop, QStringLiteral("taskkill"), QStringLiteral("/im"),
                           QStringLiteral("Kestova Mireth.exe")}));
        clock.restart();
        while (running(program) && clock.elapsed() < kRunTimeoutMs)
            QThread::msleep(kPollMs);
        QVERIFY2(!running(program), "the application did not quit");
        QVERIFY(sim.outputsLeftOff());
        application.stop();
        xvfb.terminate();
        xvfb.waitForFinished(kStopTimeoutMs);
    }
};

QTEST_GUILESS_MAIN(TestWindowsWindow)
#include "tst_windows_window.moc"
