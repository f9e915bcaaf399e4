/*
 * Turns a stop request from outside into an ordinary quit of the Qt event loop. On Windows the
 * control handler posts the quit to the application object; elsewhere the signal handler does no
 * more than write a byte to a pipe, and a notifier on the read end calls quit from within the
 * loop. The pipe must exist before the handlers are set, since the handler has only the global
 * descriptors to go by.
 */
#include "StopSignals.h"

#include <QCoreApplication>
#include <QMetaObject>

#ifdef _WIN32
#include <windows.h>
#else
#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#endif

namespace smusim {

namespace {

#ifdef _WIN32
BOOL WINAPI onConsoleControl(DWORD)
{
    // Runs on a thread of its own: the quit is queued to the event loop.
    if (QCoreApplication* app = QCoreApplication::instance())
        QMetaObject::invokeMethod(app, [] { QCoreApplication::quit(); }, Qt::QueuedConnection);
    return TRUE;
}
#else
int g_signal_pipe[2] = {-1, -1};

void onSignal(int)
{
    // write may change errno, which the interrupted code may be about to read.
    const int saved = errno;
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(g_signal_pipe[1], &byte, 1);
    errno = saved;
}
#endif

} // namespace

bool StopSignals::install(QCoreApplication* app, QString* error)
{
#ifdef _WIN32
    Q_UNUSED(app);
    if (!SetConsoleCtrlHandler(onConsoleControl, TRUE)) {
        *error = QStringLiteral("cannot catch Ctrl-C: %1").arg(qt_error_string());
        return false;
    }
    return true;
#else
    if (::pipe(g_signal_pipe) != 0) {
        *error = QStringLiteral("pipe: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    // Non-blocking, so that a full pipe makes the handler's write fail instead of hanging; the
    // bytes already waiting still wake the notifier.
    for (int fd : g_signal_pipe) {
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
        ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
    ::signal(SIGPIPE, SIG_IGN);
    auto* notifier = new QSocketNotifier(g_signal_pipe[0], QSocketNotifier::Read, app);
    QObject::connect(notifier, &QSocketNotifier::activated, app, &QCoreApplication::quit);
    return true;
#endif
}

} // namespace smusim
