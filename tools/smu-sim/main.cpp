// smu-sim: a simulated two-channel SMU with its pixel-switching board, for
// tests, benchmarks and demonstrations without the instrument.

#include "SmuSimulator.h"
#include "StopSignals.h"

#include <QCoreApplication>

#include <cstdio>

namespace {

void printLine(const QString& line)
{
    // A piped stdout is buffered in blocks, so without the flush a waiting script would see
    // nothing until much later.
    std::fputs(qPrintable(line + QLatin1Char('\n')), stdout);
    std::fflush(stdout); // scripts wait for these lines
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("smu-sim"));

    smusim::SimOptions options;
    bool help = false;
    QString error;
    // mid(1) drops the program name. Bad options exit with 2, failures in the later setup with 1.
    if (!smusim::SimOptions::parse(app.arguments().mid(1), &options, &help, &error)) {
        std::fprintf(stderr, "smu-sim: %s\n", qPrintable(error));
        return 2;
    }
    if (help) {
        std::fputs(qPrintable(smusim::SimOptions::helpText()), stdout);
        return 0;
    }

    // Installed before the simulator starts: a stop request that comes during start waits in the
    // pipe or the event queue and ends the loop as soon as exec runs.
    if (!smusim::StopSignals::install(&app, &error)) {
        std::fprintf(stderr, "smu-sim: %s\n", qPrintable(error));
        return 1;
    }

    smusim::SmuSimulator simulator(options);
    // Connected before start, so a path signalled while start runs is printed too, ahead of the
    // ready line.
    QObject::connect(&simulator, &smusim::SmuSimulator::pty_changed_signal, &app,
                     [](const QString& path) { printLine(QStringLiteral("pty %1").arg(path)); });
    if (!simulator.start(&error)) {
        std::fprintf(stderr, "smu-sim: %s\n", qPrintable(error));
        return 1;
    }
    printLine(simulator.readyLine());

    const int status = app.exec();
    simulator.stop(); // removes the pty link
    return status;
}
