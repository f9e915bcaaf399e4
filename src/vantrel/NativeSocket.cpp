/*
 * Wraps one IPv4 socket, TCP or UDP as chosen at construction, behind the same calls on Winsock
 * and POSIX. A TCP user connects, sends with sendAll() and pairs waitReadable() with receive(); a
 * UDP user binds, allows broadcasts if needed, and pairs sendTo() with receiveFrom(). Error codes
 * are fetched right after the failing call and handed to fail(), which picks the exception type.
 * The peer text is set by connectTo() and serves the messages, so it stays empty on a socket that
 * was never told to connect.
 */
#include "vantrel/NativeSocket.h"

#include "vantrel/Errors.h"
#include "vantrel/SystemError.h"

#include <QElapsedTimer>
#include <QHostAddress>
#include <QHostInfo>

#include <algorithm>
#include <cmath>
#include <cstring>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <ctime>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace vantrel {

namespace {

#ifdef _WIN32
using SocketHandle = SOCKET;
constexpr std::intptr_t kInvalid = static_cast<std::intptr_t>(INVALID_SOCKET);
int lastError() { return WSAGetLastError(); }
// Codes for a link that was refused or broken, as opposed to a local or routing problem; fail()
// gives these their own exception type on TCP.
bool isConnectionFailure(int code)
{
    return code == WSAECONNREFUSED || code == WSAECONNRESET || code == WSAECONNABORTED
        || code == WSAESHUTDOWN || code == WSAENOTCONN;
}
// Windows reports WSAEACCES when another socket holds the port for exclusive use, so it counts as
// taken too.
bool isAddressInUse(int code) { return code == WSAEADDRINUSE || code == WSAEACCES; }
bool isInterrupted(int) { return false; }
bool isConnectInProgress(int code) { return code == WSAEWOULDBLOCK || code == WSAEINPROGRESS; }
struct WinsockInit
{
    WinsockInit()
    {
        WSADATA data;
        WSAStartup(MAKEWORD(2, 2), &data);
    }
};
// The local static runs WSAStartup once, even with several threads arriving together, and Winsock
// needs it before the first socket.
void ensureStarted()
{
    static WinsockInit init;
}
#else
using SocketHandle = int;
constexpr std::intptr_t kInvalid = -1;
int lastError() { return errno; }
bool isConnectionFailure(int code)
{
    return code == ECONNREFUSED || code == ECONNRESET || code == ECONNABORTED || code == EPIPE
        || code == ENOTCONN;
}
bool isAddressInUse(int code) { return code == EADDRINUSE || code == EACCES; }
bool isInterrupted(int code) { return code == EINTR; }
// An interrupted connect goes on in the background, as a non-blocking one does.
bool isConnectInProgress(int code) { return code == EINPROGRESS || code == EINTR || code == EALREADY; }
void ensureStarted() {}
#endif

SocketHandle handle(std::intptr_t fd) { return static_cast<SocketHandle>(fd); }

sockaddr_in ipv4(std::uint32_t address, int port)
{
    sockaddr_in sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<std::uint16_t>(port));
    sa.sin_addr.s_addr = htonl(address);
    return sa;
}

}  // namespace

NativeSocket::NativeSocket(Type type)
    : fd_(kInvalid)
    , type_(type)
{
    ensureStarted();
    fd_ = static_cast<std::intptr_t>(
        ::socket(AF_INET, type == Type::Tcp ? SOCK_STREAM : SOCK_DGRAM, type == Type::Tcp ? IPPROTO_TCP : IPPROTO_UDP));
    // The destructor does not run after a throw here, but there is no descriptor to release yet.
    if (fd_ == kInvalid)
        fail(QStringLiteral("Could not create a socket"), lastError());
#ifdef _WIN32
    if (type == Type::Udp) {
        // Otherwise an ICMP "port unreachable" for the probe fails the next receive.
        BOOL off = FALSE;
        DWORD returned = 0;
        WSAIoctl(handle(fd_), _WSAIOW(IOC_VENDOR, 12), &off, sizeof off, nullptr, 0, &returned, nullptr, nullptr);
    }
#else
    ::fcntl(static_cast<int>(fd_), F_SETFD, FD_CLOEXEC);
#endif
}

NativeSocket::~NativeSocket()
{
    close();
}

// A literal address skips the lookup. For a name the first IPv4 result wins, and a host with only
// IPv6 addresses ends in the exception.
std::uint32_t NativeSocket::resolve(const QString &host)
{
    QHostAddress address(host);
    if (address.isNull()) {
        // This lookup blocks, and the caller's time limit does not cover it.
        const QHostInfo info = QHostInfo::fromName(host);
        for (const QHostAddress &a : info.addresses()) {
            if (a.protocol() == QAbstractSocket::IPv4Protocol) {
                address = a;
                break;
            }
        }
    }
    bool ok = false;
    const std::uint32_t value = address.toIPv4Address(&ok);
    if (!ok)
        throw SocketError(QStringLiteral("The address \"%1\" is not a reachable IPv4 address.").arg(host));
    return value;
}

void NativeSocket::connectTo(const QString &host, int port, double seconds)
{
    // Set before any step that can fail, because the messages of setBlocking() and fail() name the
    // peer.
    peer_ = QStringLiteral("%1:%2").arg(host).arg(port);
    const sockaddr_in sa = ipv4(resolve(host), port);
    const QString what = QStringLiteral("Could not connect to the instrument at %1").arg(peer_);
    // Non-blocking for the attempt only, so that its wait has our bound.
    setBlocking(false);
    // A connect that succeeds at once skips the wait; otherwise only an "in progress" code leads
    // to waitConnected().
    if (::connect(handle(fd_), reinterpret_cast<const sockaddr *>(&sa), sizeof sa) != 0) {
        if (!isConnectInProgress(lastError()))
            fail(what, lastError());
        const int code = waitConnected(seconds);
        if (code < 0)
            throw SocketError(QStringLiteral("%1: no answer within %2 s.").arg(what).arg(seconds));
        if (code != 0)
            fail(what, code);
    }
    // sendAll() relies on blocking mode, since it treats a would-block code as a failure.
    setBlocking(true);
}

void NativeSocket::setBlocking(bool on)
{
#ifdef _WIN32
    u_long mode = on ? 0 : 1;
    if (::ioctlsocket(handle(fd_), FIONBIO, &mode) != 0)
        fail(QStringLiteral("Could not set up the socket for %1").arg(peer_), lastError());
#else
    // The current flags are read first so that only O_NONBLOCK changes.
    const int flags = ::fcntl(static_cast<int>(fd_), F_GETFL);
    if (flags < 0 || ::fcntl(static_cast<int>(fd_), F_SETFL, on ? flags & ~O_NONBLOCK : flags | O_NONBLOCK) != 0)
        fail(QStringLiteral("Could not set up the socket for %1").arg(peer_), lastError());
#endif
}

int NativeSocket::waitConnected(double seconds)
{
    QElapsedTimer clock;
    clock.start();
    const qint64 limit = std::max<qint64>(0, std::llround(seconds * 1000.0));
    for (;;) {
        // The time left is worked out anew on each pass, so interruptions do not lengthen the
        // attempt.
        const int left = static_cast<int>(std::max<qint64>(0, limit - clock.elapsed()));
#ifdef _WIN32
        // select, not WSAPoll: older WSAPoll does not report a refused connect.
        fd_set writable;
        fd_set failed;
        FD_ZERO(&writable);
        FD_ZERO(&failed);
        FD_SET(handle(fd_), &writable);
        FD_SET(handle(fd_), &failed);
        // Splits milliseconds into seconds and microseconds: 2500 gives 2 s and 500000 µs.
        timeval tv{left / 1000, (left % 1000) * 1000};
        const int rc = ::select(0, nullptr, &writable, &failed, &tv);
#else
        pollfd p{static_cast<int>(fd_), POLLOUT, 0};
        const int rc = ::poll(&p, 1, left);
#endif
        if (rc == 0)
            return -1;
        if (rc < 0) {
            const int code = lastError();
            if (isInterrupted(code))
                continue;
            return code;
        }
        // The socket reports ready when the attempt ends either way; SO_ERROR tells which, with 0
        // for a connection and otherwise the reason it failed.
        int code = 0;
        socklen_t len = sizeof code;
        if (::getsockopt(handle(fd_), SOL_SOCKET, SO_ERROR, reinterpret_cast<char *>(&code), &len) != 0)
            return lastError();
        return code;
    }
}

// Turns off Nagle's algorithm, which could hold back a small command until earlier data is
// acknowledged.
void NativeSocket::setNoDelay()
{
    int on = 1;
    ::setsockopt(handle(fd_), IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char *>(&on), sizeof on);
}

// A taken port is an ordinary answer here, so a caller can try another one; other errors throw.
// Port 0 lets the system choose.
bool NativeSocket::tryBindAny(int port)
{
    const sockaddr_in sa = ipv4(INADDR_ANY, port);
    if (::bind(handle(fd_), reinterpret_cast<const sockaddr *>(&sa), sizeof sa) == 0)
        return true;
    const int code = lastError();
    if (isAddressInUse(code))
        return false;
    fail(QStringLiteral("Could not bind the discovery socket to port %1").arg(port), code);
}

void NativeSocket::bindAny(int port)
{
    if (!tryBindAny(port))
        throw SocketError(QStringLiteral("The local port %1 is in use.").arg(port));
}

// Without this option the system refuses to send to a broadcast address.
void NativeSocket::enableBroadcast()
{
    int on = 1;
    if (::setsockopt(handle(fd_), SOL_SOCKET, SO_BROADCAST, reinterpret_cast<const char *>(&on), sizeof on) != 0)
        fail(QStringLiteral("Could not allow broadcasts on the discovery socket"), lastError());
}

NativeSocket::Wait NativeSocket::waitReadable(double seconds)
{
    // The system may end a wait late by a share of its length (0.1 %, five
    // times that for a process of low priority), and a reply ends only when
    // this wait runs out: most of a long wait is waited first, the last
    // stretch on its own, so the reply's end comes on time.
    QElapsedTimer clock;
    clock.start();
    const qint64 limit = std::max<qint64>(0, std::llround(seconds * 1e9));
    for (;;) {
        const qint64 left = std::max<qint64>(0, limit - clock.nsecsElapsed());
        // With 100 ms left this waits 100 - 1 - 1 = 98 ms, then the remaining 2 ms or less in
        // full. The hundredth taken off leaves room for a late wake-up that grows with the wait.
        const qint64 wait = left > kLastStretchNs ? left - kLastStretchNs / 2 - left / 100 : left;
        const int rc = pollReadable(wait);
        // A closed or failed connection also counts as ready, so the following receive may return
        // an empty array or throw.
        if (rc > 0)
            return Wait::Ready;
        if (rc == 0) {
            // Only a wait that covered all the time left can end in a timeout; a shortened one
            // goes round for the last stretch.
            if (wait == left)
                return Wait::Timeout;
            continue;
        }
        const int code = lastError();
        if (!isInterrupted(code))
            fail(QStringLiteral("Waiting for the instrument at %1 failed").arg(peer_), code);
    }
}

int NativeSocket::pollReadable(qint64 nanoseconds)
{
#ifdef _WIN32
    WSAPOLLFD p{handle(fd_), POLLRDNORM, 0};
    // Whole milliseconds, rounded up: a wait never ends early.
    return WSAPoll(&p, 1, static_cast<INT>((nanoseconds + 999999) / 1000000));
#else
    pollfd p{static_cast<int>(fd_), POLLIN, 0};
#ifdef __linux__
    // ppoll takes nanoseconds, so nothing is rounded: 2.5 s becomes 2 s and 500000000 ns. The null
    // mask leaves the thread's signal mask as it is.
    const timespec ts{static_cast<time_t>(nanoseconds / 1000000000), static_cast<long>(nanoseconds % 1000000000)};
    return ::ppoll(&p, 1, &ts, nullptr);
#else
    // Rounded up as well: 1500000 ns becomes 2 ms.
    return ::poll(&p, 1, static_cast<int>((nanoseconds + 999999) / 1000000));
#endif
#endif
}

// Blocks while nothing has arrived, so call it after waitReadable() has returned Ready. One call
// may return only part of a reply, because TCP keeps no message borders.
QByteArray NativeSocket::receive(int maxBytes)
{
    QByteArray buffer(maxBytes, Qt::Uninitialized);
    for (;;) {
        const auto n = ::recv(handle(fd_), buffer.data(), maxBytes, 0);
        if (n >= 0) {
            buffer.resize(static_cast<int>(n));
            return buffer;
        }
        const int code = lastError();
        if (!isInterrupted(code))
            fail(QStringLiteral("Reading from the instrument at %1 failed").arg(peer_), code);
    }
}

QByteArray NativeSocket::receiveFrom(int maxBytes, QString *sender)
{
    QByteArray buffer(maxBytes, Qt::Uninitialized);
    sockaddr_in from;
    for (;;) {
        // The call overwrites the length, so it is reset before each attempt.
        socklen_t len = sizeof from;
        const auto n = ::recvfrom(handle(fd_), buffer.data(), maxBytes, 0, reinterpret_cast<sockaddr *>(&from), &len);
        int code = n >= 0 ? 0 : lastError();
#ifdef _WIN32
        // A longer datagram is cut to maxBytes, as wanted.
        if (code == WSAEMSGSIZE)
            code = 0;
#endif
        if (code == 0) {
            // For a cut datagram Windows returns a negative count although the buffer is full,
            // hence maxBytes.
            buffer.resize(n >= 0 ? static_cast<int>(n) : maxBytes);
            if (sender)
                *sender = QHostAddress(ntohl(from.sin_addr.s_addr)).toString();
            return buffer;
        }
        if (!isInterrupted(code))
            fail(QStringLiteral("Receiving discovery replies failed"), code);
    }
}

// Repeats until the system has taken all bytes, as one send may accept fewer. There is no time
// limit: a peer that stops reading can block it, and a failure can follow a partial send.
void NativeSocket::sendAll(const QByteArray &bytes)
{
    int sent = 0;
    while (sent < bytes.size()) {
#ifdef _WIN32
        const int flags = 0;
#else
        const int flags = MSG_NOSIGNAL;  // a closed peer must fail the write, not kill the process
#endif
        const auto n = ::send(handle(fd_), bytes.constData() + sent, bytes.size() - sent, flags);
        if (n < 0) {
            const int code = lastError();
            if (isInterrupted(code))
                continue;
            fail(QStringLiteral("Sending to the instrument at %1 failed").arg(peer_), code);
        }
        sent += static_cast<int>(n);
    }
}

// The host is resolved on each call, so a name can cost a lookup every time. A datagram goes out
// whole or not at all.
void NativeSocket::sendTo(const QByteArray &bytes, const QString &host, int port)
{
    const sockaddr_in sa = ipv4(resolve(host), port);
    const auto n = ::sendto(handle(fd_), bytes.constData(), bytes.size(), 0,
                            reinterpret_cast<const sockaddr *>(&sa), sizeof sa);
    if (n < 0)
        fail(QStringLiteral("Sending the discovery probe to %1 failed").arg(host), lastError());
}

void NativeSocket::close()
{
    if (fd_ == kInvalid)
        return;
#ifdef _WIN32
    ::closesocket(handle(fd_));
#else
    ::close(static_cast<int>(fd_));
#endif
    fd_ = kInvalid;
}

bool NativeSocket::isOpen() const
{
    return fd_ != kInvalid;
}

// The code is passed in rather than read here, so work done since the failing call cannot change
// it. UDP errors are always SocketError, even for codes that mean a lost connection on TCP.
void NativeSocket::fail(const QString &what, int code) const
{
    const QString message = QStringLiteral("%1: %2.").arg(what, SystemError::text(code));
    if (type_ == Type::Tcp && isConnectionFailure(code))
        throw ConnectionError(message);
    throw SocketError(message);
}

}  // namespace vantrel
