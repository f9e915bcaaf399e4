// A network instrument played by the test, for the faults the simulator
// cannot make: from a chosen command on it falls silent, trickles one byte
// every 40 ms, or sends bytes without pause, in answer to every command on
// every connection. Until then it answers like the instrument (readings of
// 1 mA, a holder on the board, riser 70). Every command it receives is
// recorded, also while it misbehaves.
#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace faults {

// Listens on a TCP port from its own thread and serves one connection at a time. Received bytes
// are split into commands, each is recorded, and it is then answered or, once the trigger has been
// seen, met with the chosen fault. The fault is never lifted and carries over to later
// connections. The test's thread reads the results through the accessors: the mutex guards the
// command list and the fault's index and times, while the stop and fault flags are atomic.
class InstrumentPeer
{
public:
    // None never trips, whatever the trigger. Silent goes on reading and recording but sends
    // nothing more.
    enum class Fault { None, Silent, Trickle, Flood };

    static constexpr int kTrickleMs = 40;

    // The trigger is matched as a prefix of a command. If the address cannot be bound, no thread
    // is started and ok() returns false.
    InstrumentPeer(const QString &ip, Fault fault, const QString &trigger)
        : m_fault(fault), m_trigger(trigger)
    {
        m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // Lets a new peer bind the port while closed connections of an earlier one still linger in
        // TIME_WAIT.
        int on = 1;
        ::setsockopt(m_listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in sa;
        std::memset(&sa, 0, sizeof sa);
        sa.sin_family = AF_INET;
        sa.sin_port = htons(8888);
        ::inet_pton(AF_INET, ip.toLatin1().constData(), &sa.sin_addr);
        if (::bind(m_listener, reinterpret_cast<const sockaddr *>(&sa), sizeof sa) != 0 || ::listen(m_listener, 8) != 0) {
            ::close(m_listener);
            m_listener = -1;
            return;
        }
        // Started before the thread, which reads the clock for every command.
        m_clock.start();
        m_thread = std::thread([this] { run(); });
    }
    ~InstrumentPeer()
    {
        // The thread's polls time out after 40 ms at most, so it soon sees the flag. It is joined
        // before the listener it polls is closed.
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
        if (m_listener >= 0)
            ::close(m_listener);
    }
    bool ok() const { return m_listener >= 0; }

    QStringList commands() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_commands;
    }
    // The commands from the one that began the fault on, that one excluded.
    QStringList commandsAfterFault() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // If the third command began the fault, m_fault_at is 2 and the list starts at index 3.
        return m_fault_at < 0 ? QStringList() : m_commands.mid(m_fault_at + 1);
    }
    bool faulted() const { return m_faulted; }
    // Seconds from the start of the fault to the last command received.
    double lastCommandAfterFault() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_last_command_s - m_fault_s;
    }

private:
    static QString reply(const QString &command)
    {
        const QStringList w = command.split(QLatin1Char(' '));
        // value() yields an empty string past the end, so one-word commands need no length check.
        // "smu1 oneshot 0.5" gives "[0.5,0.001]".
        if (w.value(1) == QLatin1String("oneshot"))
            return QStringLiteral("[%1,0.001]\n").arg(w.value(2));
        if (w.value(1) == QLatin1String("measurei"))
            return QStringLiteral("[1e-06]\n");
        if (command.endsWith(QLatin1String("get error")))
            return QStringLiteral("false\n");
        if (command == QLatin1String("pixgateio get value pin 15"))
            return QStringLiteral("1\n");
        if (command == QLatin1String("pixgateio get rbid"))
            return QStringLiteral("[70]\n");
        if (command == QLatin1String("serial"))
            return QStringLiteral("008045C504D2\n");
        if (command == QLatin1String("product id"))
            return QStringLiteral("V-750\n");
        // An empty string means that no answer is sent, as for "smu2 set voltage 0".
        return QString();
    }

    // Commands have no terminator: each starts with one of the command words.
    static QStringList split(const QByteArray &bytes)
    {
        // The lookahead matches without consuming, so each piece keeps its command word: "smu1 get
        // errorsmu2 get error" becomes two commands.
        static const QRegularExpression start(QStringLiteral("(?=smu1 |smu2 |pixgateio |product |serial)"));
        QStringList commands;
        for (const QString &piece : QString::fromUtf8(bytes).split(start))
            if (!piece.isEmpty())
                commands << piece;
        return commands;
    }

    void record(const QString &command)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_last_command_s = m_clock.nsecsElapsed() / 1e9;
        // Only the first match starts the fault; later ones must not move its index or time.
        if (!m_faulted && m_fault != Fault::None && command.startsWith(m_trigger)) {
            m_faulted = true;
            // Taken before the append below, so it is the index of the triggering command itself.
            m_fault_at = m_commands.size();
            m_fault_s = m_last_command_s;
        }
        m_commands << command;
    }

    void run()
    {
        while (!m_stop) {
            pollfd p{m_listener, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0)
                continue;
            // Non-blocking, so that a flood into a full send buffer cannot stall reading or
            // stopping.
            const int fd = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (fd >= 0) {
                converse(fd);
                ::close(fd);
            }
        }
    }

    // One connection, until the other side closes it.
    void converse(int fd)
    {
        // Kept per connection: after the fault began, a new connection stays quiet until its first
        // command arrives.
        bool babbling = false;
        const QByteArray flood(1024, '7');
        while (!m_stop) {
            // POLLOUT is requested only while flooding; an idle socket is nearly always writable,
            // and poll would return at once in a busy loop.
            pollfd p{fd, static_cast<short>(POLLIN | (babbling && m_fault == Fault::Flood ? POLLOUT : 0)), 0};
            const int ready = ::poll(&p, 1, babbling && m_fault == Fault::Trickle ? kTrickleMs : 20);
            if (ready < 0 && errno != EINTR)
                return;
            if (p.revents & POLLIN) {
                char buffer[4096];
                const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
                if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR))
                    return;
                // A failed read gives -1, clamped to 0 here, which yields no commands.
                for (const QString &command : split(QByteArray(buffer, static_cast<int>(std::max<ssize_t>(n, 0))))) {
                    // Recorded before the fault is tested, so the triggering command already goes
                    // unanswered.
                    record(command);
                    if (m_faulted) {
                        babbling = m_fault != Fault::Silent;
                        continue;
                    }
                    const QByteArray answer = reply(command).toUtf8();
                    if (!answer.isEmpty())
                        ::send(fd, answer.constData(), answer.size(), MSG_NOSIGNAL);
                }
            }
            // Checked after reading, so commands that arrived before the hang-up are still
            // recorded.
            if (p.revents & (POLLERR | POLLHUP))
                return;
            if (!babbling)
                continue;
            // Zero means that 40 ms passed without an event; an arriving command restarts that
            // wait. No newline is sent, so the reply line never ends.
            if (m_fault == Fault::Trickle && ready == 0) {
                if (::send(fd, "1", 1, MSG_NOSIGNAL) < 0 && errno != EAGAIN)
                    return;
            } else if (m_fault == Fault::Flood && (p.revents & POLLOUT)) {
                // A partial send needs no follow-up, since all bytes are alike.
                if (::send(fd, flood.constData(), flood.size(), MSG_NOSIGNAL) < 0 && errno != EAGAIN)
                    return;
            }
        }
    }

    Fault m_fault;
    QString m_trigger;
    int m_listener = -1;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_faulted{false};
    mutable std::mutex m_mutex;
    QElapsedTimer m_clock;
    QStringList m_commands;
    int m_fault_at = -1;
    double m_fault_s = 0.0;
    double m_last_command_s = 0.0;
};

}  // namespace faults
