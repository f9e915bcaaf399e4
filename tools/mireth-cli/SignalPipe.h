// The user's stop requests, turned into something the main loop can wait on.
// POSIX: SIGINT and SIGTERM become bytes on a pipe (the self-pipe trick): the
// handler only writes one byte. Windows: the console control handler (Ctrl-C,
// Ctrl-Break, closing the console window, logging off) sets an event; on a
// close it holds the process until the run has ended and the outputs are off,
// since the system ends the process when the handler returns.
#pragma once

#include <cstdint>

#ifndef _WIN32
#include <csignal>
#endif

class SignalPipe
{
public:
    SignalPipe();
    // Also lets a console that is being closed go: the run has ended.
    ~SignalPipe();
    SignalPipe(const SignalPipe &) = delete;
    SignalPipe &operator=(const SignalPipe &) = delete;

    bool isValid() const { return m_valid; }
    // Ready once a stop was requested: the pipe's read end (POSIX), the
    // event's handle (Windows).
    std::intptr_t waitHandle() const;
    // Consumes the pending requests; true when at least one arrived.
    bool drain();

    // Blocks / unblocks the stop signals in the calling thread (a thread
    // started meanwhile inherits the mask), so that only the main loop's
    // thread is interrupted by them. Nothing to do on Windows, where the
    // handler runs on a thread of its own.
    static void blockInThisThread(bool block);

private:
    bool m_valid = false;
#ifdef _WIN32
    bool m_installed = false;
#else
    bool m_owns_pipe = false;
    bool m_installed_int = false;
    bool m_installed_term = false;
    struct sigaction m_old_int {};
    struct sigaction m_old_term {};
#endif
};
