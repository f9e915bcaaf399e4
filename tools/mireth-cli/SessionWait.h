// What the main thread of a command-line measurement sleeps on: a stop
// request, a wake-up from the measurement thread, and, while a prompt is
// open, input on standard input. poll() on POSIX, WaitForMultipleObjects on
// Windows. Used by MeasureSession.
#pragma once

#include <cstdint>

class LineInput;
class SignalPipe;

class SessionWait
{
public:
    SessionWait(SignalPipe &stop_signals, LineInput &input);
    ~SessionWait();
    SessionWait(const SessionWait &) = delete;
    SessionWait &operator=(const SessionWait &) = delete;

    // False when the wake-up could not be set up.
    bool isValid() const;

    struct Woken
    {
        bool stop = false;    // a stop was requested
        bool failed = false;  // nothing can be waited for any more
    };
    // Sleeps until something happens, or `timeout_ms` has passed when it is
    // not negative. With `with_input`, input that has arrived is read into
    // `input` (see LineInput::readAvailable).
    Woken wait(bool with_input, int timeout_ms = -1);

    // Ends a wait; from any thread.
    void wake();

private:
    SignalPipe &m_signals;
    LineInput &m_input;
    // POSIX: a pipe's read and write ends. Windows: an auto-reset event in [0].
    std::intptr_t m_wake[2] = {-1, -1};
};
