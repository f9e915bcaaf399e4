// The client's own bound on a lab database that stops answering: the server
// ends a statement after its statement_timeout, but a server whose process
// stopped ends nothing, and the driver waits on its socket for ever. While a
// store talks to the server it keeps the watchdog armed; when no statement
// finishes within the bound, the watchdog shuts the connection's socket, the
// waiting call fails at once, and the store opens a new connection next
// time. hurry() shortens the bound while a program ends. Thread-safe: armed
// by the store's thread, hurried by any.
#pragma once

#include <QtGlobal>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

class LabWatchdog
{
public:
    // The server's own bound on one statement (statement_timeout).
    static constexpr int kStatementTimeoutMs = 5000;
    // Beyond the server's bound: the time for its answer to arrive.
    static constexpr int kClientBoundMs = kStatementTimeoutMs + 3000;
    // How long a statement may still take once the program is ending.
    static constexpr int kHurriedBoundMs = 2000;

    LabWatchdog();
    ~LabWatchdog();
    LabWatchdog(const LabWatchdog &) = delete;
    LabWatchdog &operator=(const LabWatchdog &) = delete;

    // The socket of the libpq connection behind a driver handle (PGconn*); -1 when unknown.
    static qintptr socketOf(void *pg_connection);

    // A statement on `socket` begins, or the one under way made progress:
    // the bound starts again.
    void arm(qintptr socket);
    void disarm();
    // From now on nothing waits longer than kHurriedBoundMs.
    void hurry();
    // The socket was shut since the last arm().
    bool fired() const;

private:
    void loop();

    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    qintptr m_socket = -1;
    std::chrono::steady_clock::time_point m_deadline;
    bool m_hurried = false;
    bool m_fired = false;
    bool m_closing = false;
    std::thread m_thread;
};
