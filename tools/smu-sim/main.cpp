// smu-sim: a simulated two-channel SMU with its pixel-switching board, for
// tests, benchmarks and demonstrations without the instrument.

#include "SmuSimulator.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace {

int g_signal_pipe[2] = {-1, -1};

void onSignal(int)
{
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(g_signal_pipe[1], &byte, 1);
}

void printLine(const QString& line)
{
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
    if (!smusim::SimOptions::parse(app.arguments().mid(1), &options, &help, &error)) {
        std::fprintf(stderr, "smu-sim: %s\n", qPrintable(error));
        return 2;
    }
    if (help) {
        std::fputs(qPrintable(smusim::SimOptions::helpText()), stdout);
        return 0;
    }

    if (::pipe2(g_signal_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        std::perror("smu-sim: pipe");
        return 1;
    }
    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
    ::signal(SIGPIPE, SIG_IGN);
    QSocketNotifier signal_notifier(g_signal_pipe[0], QSocketNotifier::Read);
    QObject::connect(&signal_notifier, &QSocketNotifier::activated, &app, &QCoreApplication::quit);

    smusim::SmuSimulator simulator(options);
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
