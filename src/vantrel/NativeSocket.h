// Thin wrapper over the operating system's sockets for the TCP command link
// and the UDP discovery probe. Blocking calls with explicit timeouts; usable
// from any thread, unlike QObject-based sockets. Internal to the package.
#pragma once

#include <QByteArray>
#include <QtGlobal>
#include <QString>

#include <cstdint>
#include <optional>

namespace vantrel {

class NativeSocket
{
public:
    enum class Type { Tcp, Udp };
    enum class Wait { Ready, Timeout };

    explicit NativeSocket(Type type);   // throws SocketError
    ~NativeSocket();
    NativeSocket(const NativeSocket &) = delete;
    NativeSocket &operator=(const NativeSocket &) = delete;

    // IPv4 address of a host name or dotted address; throws SocketError.
    static std::uint32_t resolve(const QString &host);

    // TCP; gives up with SocketError when no answer comes within `seconds`.
    void connectTo(const QString &host, int port, double seconds);
    void setNoDelay();
    void bindAny(int port);                                   // 0.0.0.0:port; throws SocketError
    bool tryBindAny(int port);                                // false when the port is taken
    void enableBroadcast();
    Wait waitReadable(double seconds);                        // throws on socket failure
    // One receive of up to maxBytes; an empty result means the peer closed (TCP).
    QByteArray receive(int maxBytes);
    // One datagram, at most maxBytes kept; the sender's dotted address.
    QByteArray receiveFrom(int maxBytes, QString *sender);
    void sendAll(const QByteArray &bytes);                    // TCP
    void sendTo(const QByteArray &bytes, const QString &host, int port);  // UDP
    void close();
    bool isOpen() const;

    QString peer() const { return peer_; }

private:
    [[noreturn]] void fail(const QString &what, int code) const;
    void setBlocking(bool on);
    // 0 once connected, the system's error code when the attempt failed, -1
    // when `seconds` passed first.
    int waitConnected(double seconds);
    // One poll for input of at most `nanoseconds`: above 0 when there is
    // input, 0 when the time ran out, below 0 on failure (lastError).
    int pollReadable(qint64 nanoseconds);

    // Waits longer than this end in a short wait of their own.
    static constexpr qint64 kLastStretchNs = 2000000;

    std::intptr_t fd_;
    Type type_;
    QString peer_;
};

}  // namespace vantrel
