// bench-memory-runs: the whole main window, offscreen, measures the twelve pixels of
// the simulator (a process of its own, over a pseudo-terminal) several times
// in one session, 2,001 points per pixel with the second channel measured,
// each run saved automatically; prints the resident memory of the process
// before the first run and after each one, and how far the last is above the
// first. Nothing kept in memory may grow with the number of runs.
//
//   bench-memory-runs [runs] [points]    (default 10 runs of 2001 points)
#include "BenchWindow.h"

#include "gui/MirethApplication.h"
#include "presenters/MainPresenter.h"
#include "util/Identity.h"
#include "views/ControlView.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QProcess>
#include <QPushButton>
#include <QTextStream>

#include <algorithm>
#include <memory>

namespace {
const char *kSimAddress = "127.0.0.78";
constexpr int kDefaultRuns = 10;
constexpr int kDefaultPoints = 2001;
constexpr int kSimStartMs = 10000;
// After a run: the last redraw, the saving and the instrument search.
constexpr int kSettleMs = 3000;

void wait(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}
}  // namespace

int main(int argc, char *argv[])
{
    const int runs = argc > 1 ? std::max(1, atoi(argv[1])) : kDefaultRuns;
    const int points = argc > 2 ? std::max(2, atoi(argv[2])) : kDefaultPoints;

    QTemporaryDir home;
    bench::useHome(home, kSimAddress);
    MirethApplication app(argc, argv);
    applyIdentity(app);
    QFile style(QStringLiteral(":/kestova-stylesheet"));
    if (style.open(QIODevice::ReadOnly))
        app.setStyleSheet(QString::fromUtf8(style.readAll()));
    app.setQuitOnLastWindowClosed(false);

    const QString pty = home.filePath(QStringLiteral("smu"));
    QProcess sim;
    sim.start(QStringLiteral(MIRETH_BIN_DIR "/smu-sim"),
              {QStringLiteral("--address"), QString::fromLatin1(kSimAddress), QStringLiteral("--pty-link"), pty});
    QByteArray said;
    QElapsedTimer clock;
    clock.start();
    while (!said.contains("ready") && clock.elapsed() < kSimStartMs && sim.state() != QProcess::NotRunning) {
        sim.waitForReadyRead(200);
        said += sim.readAllStandardOutput();
    }
    if (!said.contains("ready")) {
        std::fprintf(stderr, "bench-memory-runs: the simulator did not start: %s\n", sim.readAllStandardError().constData());
        return 1;
    }
    const QString address = QFileInfo(pty).canonicalFilePath();
    qputenv("MIRETH_SERIAL_PORTS", QFile::encodeName(address));

    QTextStream out(stdout);
    auto window = std::make_unique<MainWindow>();
    bench::answerPixelPrompts(window.get());
    wait(kSettleMs);
    const double at_start = bench::residentMiB();
    out << QStringLiteral("window built: %1 MiB resident\n").arg(at_start, 0, 'f', 1);
    out.flush();

    double first = 0.0;
    double last = 0.0;
    int status = 0;
    for (int run = 1; run <= runs; ++run) {
        if (!bench::setUpRun(window.get(), address, points, home.filePath(QStringLiteral("data/run %1").arg(run)))) {
            status = 1;
            break;
        }
        QEventLoop loop;
        QObject::connect(window->iv_presenter, &MainPresenter::finish_signal, &loop, &QEventLoop::quit);
        QTimer::singleShot(0, window.get(), [&window] { window->main_view->control_widget->start_btn->click(); });
        QElapsedTimer took;
        took.start();
        loop.exec();
        wait(kSettleMs);
        last = bench::residentMiB();
        if (run == 1)
            first = last;
        out << QStringLiteral("after run %1 (%2 s): %3 MiB resident\n")
                   .arg(run)
                   .arg(took.elapsed() / 1000.0, 0, 'f', 1)
                   .arg(last, 0, 'f', 1);
        out.flush();
    }
    out << QStringLiteral("last run %1 MiB above the first\n").arg(last - first, 0, 'f', 1);
    window.reset();
    sim.terminate();
    sim.waitForFinished();
    return status;
}
