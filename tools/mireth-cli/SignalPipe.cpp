#include "SignalPipe.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <cerrno>

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>
#endif

namespace {

#ifdef _WIN32
// The system ends the process this long after a close of its console at the
// latest; the handler waits a little less for the run to end.
constexpr DWORD kCloseGraceMs = 4500;

// For the life of the process: the handler may still be waiting on them.
HANDLE g_stop = nullptr;  // manual reset: set by a request, reset by drain()
HANDLE g_done = nullptr;  // set when the run has ended

BOOL WINAPI onConsoleControl(DWORD type)
{
    SetEvent(g_stop);
    if (type == CTRL_CLOSE_EVENT || type == CTRL_LOGOFF_EVENT || type == CTRL_SHUTDOWN_EVENT)
        WaitForSingleObject(g_done, kCloseGraceMs);
    return TRUE;
}
#else
int g_pipe[2] = {-1, -1};

extern "C" void onStopSignal(int)
{
    const int saved = errno;
    const char byte = 's';
    // Non-blocking: a full pipe already holds a pending stop.
    [[maybe_unused]] const ssize_t n = ::write(g_pipe[1], &byte, 1);
    errno = saved;
}

bool makeNonBlocking(int fd)
{
    const int flags = ::fcntl(fd, F_GETFL);
    return flags >= 0 && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0
           && ::fcntl(fd, F_SETFD, FD_CLOEXEC) == 0;
}
#endif

}  // namespace

#ifdef _WIN32

SignalPipe::SignalPipe()
{
    if (!g_stop)
        g_stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!g_done)
        g_done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!g_stop || !g_done)
        return;
    ResetEvent(g_stop);
    ResetEvent(g_done);
    m_installed = SetConsoleCtrlHandler(onConsoleControl, TRUE) != 0;
    m_valid = m_installed;
}

SignalPipe::~SignalPipe()
{
    if (g_done)
        SetEvent(g_done);
    if (m_installed)
        SetConsoleCtrlHandler(onConsoleControl, FALSE);
}

std::intptr_t SignalPipe::waitHandle() const
{
    return reinterpret_cast<std::intptr_t>(g_stop);
}

bool SignalPipe::drain()
{
    if (WaitForSingleObject(g_stop, 0) != WAIT_OBJECT_0)
        return false;
    ResetEvent(g_stop);
    return true;
}

void SignalPipe::blockInThisThread(bool) {}

#else

SignalPipe::SignalPipe()
{
    // One per process: the handler has only the one pipe to write to.
    if (g_pipe[0] >= 0 || ::pipe(g_pipe) != 0)
        return;
    m_owns_pipe = true;
    if (!makeNonBlocking(g_pipe[0]) || !makeNonBlocking(g_pipe[1]))
        return;

    struct sigaction action {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    m_installed_int = ::sigaction(SIGINT, &action, &m_old_int) == 0;
    m_installed_term = ::sigaction(SIGTERM, &action, &m_old_term) == 0;
    m_valid = m_installed_int && m_installed_term;
}

SignalPipe::~SignalPipe()
{
    if (m_installed_int)
        ::sigaction(SIGINT, &m_old_int, nullptr);
    if (m_installed_term)
        ::sigaction(SIGTERM, &m_old_term, nullptr);
    if (!m_owns_pipe)
        return;
    for (int &fd : g_pipe) {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
}

std::intptr_t SignalPipe::waitHandle() const
{
    return g_pipe[0];
}

bool SignalPipe::drain()
{
    bool any = false;
    char buffer[64];
    for (;;) {
        const ssize_t n = ::read(g_pipe[0], buffer, sizeof buffer);
        if (n > 0) {
            any = true;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        return any;
    }
}

void SignalPipe::blockInThisThread(bool block)
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    pthread_sigmask(block ? SIG_BLOCK : SIG_UNBLOCK, &set, nullptr);
}

#endif
