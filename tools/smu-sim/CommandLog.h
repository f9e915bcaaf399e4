#pragma once
// Every command the instrument received, in arrival order: kept in memory
// for in-process tests and written as JSON lines (flushed per line) for
// tests that run the simulator as a separate process.

#include "DiodeModel.h"

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QVector>

#include <mutex>
#include <optional>

namespace smusim {

struct LoggedCommand {
    double t = 0.0;          // arrival, seconds on the monotonic clock (CLOCK_MONOTONIC)
    QString transport;       // "tcp", "serial" or "udp"
    int conn = 0;            // TCP connection or serial session it came on (0 for udp)
    QString cmd;             // the exact text received
    QByteArray reply;        // what was sent back (empty: nothing)
    bool unknown = false;    // not a command the instrument takes
    bool ignored = false;    // arrived while the instrument hung
    bool dropped = false;    // its connection was closed instead
    bool garbage = false;    // answered with a malformed reply
    // A reading of the sweeping channel with pixels routed: their true
    // maximum power point when it was taken ("mpp_v", "mpp_w").
    std::optional<PowerPoint> mpp;
};

class CommandLog
{
public:
    CommandLog() = default;
    CommandLog(const CommandLog&) = delete;
    CommandLog& operator=(const CommandLog&) = delete;

    bool openFile(const QString& path, QString* error);
    void closeFile();

    void append(const LoggedCommand& entry);
    QVector<LoggedCommand> entries() const;
    int size() const;
    void clear();

    // {"t": 12.345678, "transport": "tcp", "conn": 3, "cmd": "...", "reply": "..."}
    // plus "mpp_v" and "mpp_w" for a reading of the routed pixels, and
    // "unknown"/"ignored"/"dropped"/"garbage": true when they apply.
    static QByteArray toJsonLine(const LoggedCommand& entry);

    static double now();

private:
    // std::mutex rather than QMutex: thread checkers see it.
    mutable std::mutex mutex_;
    QVector<LoggedCommand> entries_;
    QFile file_;
};

} // namespace smusim
