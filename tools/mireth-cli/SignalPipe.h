// SIGINT and SIGTERM turned into bytes on a pipe (the self-pipe trick): the
// handler only writes one byte, and the main loop reads the pipe and makes
// the stop request.
#pragma once

#include <csignal>

class SignalPipe
{
public:
    SignalPipe();
    ~SignalPipe();
    SignalPipe(const SignalPipe &) = delete;
    SignalPipe &operator=(const SignalPipe &) = delete;

    bool isValid() const { return m_valid; }
    // Readable once a signal has arrived.
    int readFd() const;
    // Consumes the pending bytes; true when at least one signal arrived.
    bool drain();

    // Blocks / unblocks the two signals in the calling thread (a thread
    // started meanwhile inherits the mask), so that only the main loop's
    // thread is interrupted by them.
    static void blockInThisThread(bool block);

private:
    bool m_valid = false;
    bool m_owns_pipe = false;
    bool m_installed_int = false;
    bool m_installed_term = false;
    struct sigaction m_old_int {};
    struct sigaction m_old_term {};
};
