/*
 * Lets one thread sleep on the stop signals, a wake-up of its own and, on request, the input, once
 * for Windows and once for POSIX. A wake() that comes before wait() is not lost, as the event or
 * the pipe keeps it. A return with neither flag set may be a wake-up, input or the timeout, so the
 * caller has to check its own state.
 */
#include "SessionWait.h"

#include "LineInput.h"
#include "SignalPipe.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <cerrno>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>
#endif

#ifdef _WIN32

namespace {
HANDLE handle(std::intptr_t value)
{
    return reinterpret_cast<HANDLE>(value);
}
}  // namespace

SessionWait::SessionWait(SignalPipe &stop_signals, LineInput &input) : m_signals(stop_signals), m_input(input)
{
    HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (event)
        m_wake[0] = reinterpret_cast<std::intptr_t>(event);
}

SessionWait::~SessionWait()
{
    if (isValid())
        CloseHandle(handle(m_wake[0]));
}

bool SessionWait::isValid() const
{
    return m_wake[0] != -1;
}

SessionWait::Woken SessionWait::wait(bool with_input, int timeout_ms)
{
    Woken woken;
    HANDLE handles[3] = {handle(m_signals.waitHandle()), handle(m_wake[0]), nullptr};
    DWORD count = 2;
    if (with_input)
        handles[count++] = handle(m_input.waitHandle());
    const DWORD rc = WaitForMultipleObjects(count, handles, FALSE, timeout_ms < 0 ? INFINITE : DWORD(timeout_ms));
    if (rc == WAIT_FAILED) {
        woken.failed = true;
        return woken;
    }
    // The wait reports only the lowest signalled handle, so stop and input are each tested on
    // their own.
    woken.stop = m_signals.drain();
    if (with_input && WaitForSingleObject(handles[2], 0) == WAIT_OBJECT_0)
        m_input.readAvailable();
    return woken;
}

void SessionWait::wake()
{
    SetEvent(handle(m_wake[0]));
}

#else

namespace {
void drain(int fd)
{
    char buffer[64];
    while (::read(fd, buffer, sizeof buffer) > 0) {
    }
}
}  // namespace

SessionWait::SessionWait(SignalPipe &stop_signals, LineInput &input) : m_signals(stop_signals), m_input(input)
{
    int fds[2];
    if (::pipe(fds) != 0)
        return;
    // Non-blocking, because drain() reads until nothing is left and would otherwise hang on the
    // empty pipe.
    for (int fd : fds) {
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
        ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
    m_wake[0] = fds[0];
    m_wake[1] = fds[1];
}

SessionWait::~SessionWait()
{
    for (std::intptr_t &fd : m_wake) {
        if (fd >= 0)
            ::close(static_cast<int>(fd));
        fd = -1;
    }
}

bool SessionWait::isValid() const
{
    return m_wake[0] >= 0;
}

SessionWait::Woken SessionWait::wait(bool with_input, int timeout_ms)
{
    Woken woken;
    pollfd fds[3];
    nfds_t count = 0;
    fds[count++] = {static_cast<int>(m_signals.waitHandle()), POLLIN, 0};
    fds[count++] = {static_cast<int>(m_wake[0]), POLLIN, 0};
    if (with_input)
        fds[count++] = {static_cast<int>(m_input.waitHandle()), POLLIN, 0};

    if (::poll(fds, count, timeout_ms) < 0) {
        // A signal that interrupts poll() is no failure: both flags stay false, and the next wait
        // finds the stop byte in the signal pipe.
        woken.failed = errno != EINTR;
        return woken;
    }
    if (fds[0].revents != 0)
        woken.stop = m_signals.drain();
    if (fds[1].revents != 0)
        drain(static_cast<int>(m_wake[0]));
    // Any event counts, not just POLLIN: a closed input may report only POLLHUP.
    if (with_input && fds[2].revents != 0)
        m_input.readAvailable();
    return woken;
}

void SessionWait::wake()
{
    const char byte = 'w';
    // The result can be ignored when the pipe is full, as the bytes in it already end the wait.
    [[maybe_unused]] const ssize_t n = ::write(static_cast<int>(m_wake[1]), &byte, 1);
}

#endif
