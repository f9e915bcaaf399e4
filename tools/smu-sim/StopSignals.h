#pragma once
// Ends the simulator's event loop on a stop request: SIGINT or SIGTERM on
// POSIX (the handler writes to a pipe that a socket notifier watches), Ctrl-C,
// Ctrl-Break or closing the console on Windows (the console control handler).

#include <QString>

class QCoreApplication;

namespace smusim {

class StopSignals
{
public:
    // Once per process, before the event loop runs; false with *error when
    // the requests cannot be caught. Also makes writes to a reader that has
    // gone fail instead of ending the process.
    static bool install(QCoreApplication* app, QString* error);
};

} // namespace smusim
