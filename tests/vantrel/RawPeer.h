// Raw loopback peers that play the instrument's network side for tests: a
// TCP listener running a scripted conversation on its own thread, and a UDP
// responder that answers the discovery probe from several addresses.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace rawpeer {

inline sockaddr_in address(const QString &ip, int port)
{
    sockaddr_in sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(port));
    ::inet_pton(AF_INET, ip.toLatin1().constData(), &sa.sin_addr);
    return sa;
}

inline int boundSocket(int type, const QString &ip, int port)
{
    const int fd = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
    int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    const sockaddr_in sa = address(ip, port);
    if (::bind(fd, reinterpret_cast<const sockaddr *>(&sa), sizeof sa) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// The connected side of one TCP conversation.
class Conversation
{
public:
    explicit Conversation(int fd) : fd_(fd) {}
    // Bytes received until the line is quiet for quietMs (first byte within waitMs).
    QByteArray receive(int waitMs = 5000, int quietMs = 20)
    {
        QByteArray out;
        int wait = waitMs;
        for (;;) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, wait) <= 0)
                return out;
            char buf[2048];
            const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
            if (n <= 0)
                return out;
            out.append(buf, static_cast<int>(n));
            wait = quietMs;
        }
    }
    void send(const QByteArray &bytes) { (void)::send(fd_, bytes.constData(), bytes.size(), MSG_NOSIGNAL); }
    // Sends what the line takes within waitMs; false once the other side
    // has gone (or nothing could be sent in that time).
    bool trySend(const QByteArray &bytes, int waitMs = 200)
    {
        pollfd p{fd_, POLLOUT, 0};
        if (::poll(&p, 1, waitMs) <= 0 || (p.revents & (POLLERR | POLLHUP)))
            return false;
        return ::send(fd_, bytes.constData(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT) > 0;
    }
    // Whatever arrived, without waiting; `gone` is set once the other side closed.
    QByteArray takeAvailable(bool *gone)
    {
        QByteArray out;
        for (;;) {
            char buf[2048];
            const ssize_t n = ::recv(fd_, buf, sizeof buf, MSG_DONTWAIT);
            if (n > 0) {
                out.append(buf, static_cast<int>(n));
                continue;
            }
            if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK))
                *gone = true;
            return out;
        }
    }
    void pause(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
    void close()
    {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
    }
    ~Conversation() { close(); }

private:
    int fd_;
};

// Accepts connections on ip:port and runs `script` for each, in turn.
class TcpPeer
{
public:
    using Script = std::function<void(Conversation &)>;

    TcpPeer(const QString &ip, int port, Script script)
        : script_(std::move(script))
    {
        listener_ = boundSocket(SOCK_STREAM, ip, port);
        if (listener_ >= 0 && ::listen(listener_, 8) != 0) {
            ::close(listener_);
            listener_ = -1;
        }
        if (listener_ >= 0)
            thread_ = std::thread([this] { run(); });
    }
    ~TcpPeer()
    {
        finish();
        if (listener_ >= 0)
            ::close(listener_);
    }
    // Waits for the conversation under way to end; what the script wrote is
    // then safe to read.
    void finish()
    {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
    }
    bool ok() const { return listener_ >= 0; }
    int accepted() const { return accepted_; }

private:
    void run()
    {
        while (!stop_) {
            pollfd p{listener_, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0)
                continue;
            const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0)
                continue;
            ++accepted_;
            Conversation c(fd);
            script_(c);
        }
    }

    Script script_;
    int listener_ = -1;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<int> accepted_{0};
};

// Listens for the probe on ip:8889 and answers it from each responder address in order.
class UdpResponder
{
public:
    UdpResponder(const QString &ip, int port, const QList<QString> &responders, int gapMs = 10)
        : gap_ms_(gapMs)
    {
        listener_ = boundSocket(SOCK_DGRAM, ip, port);
        for (const QString &r : responders)
            responders_.append(boundSocket(SOCK_DGRAM, r, 0));
        if (ok())
            thread_ = std::thread([this] { run(); });
    }
    ~UdpResponder()
    {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
        if (listener_ >= 0)
            ::close(listener_);
        for (int fd : responders_)
            if (fd >= 0)
                ::close(fd);
    }
    bool ok() const
    {
        if (listener_ < 0)
            return false;
        for (int fd : responders_)
            if (fd < 0)
                return false;
        return true;
    }
    QByteArray lastProbe() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return last_probe_;
    }
    int probes() const { return probes_; }

private:
    void run()
    {
        while (!stop_) {
            pollfd p{listener_, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0)
                continue;
            char buf[64];
            sockaddr_in from;
            socklen_t len = sizeof from;
            const ssize_t n = ::recvfrom(listener_, buf, sizeof buf, 0, reinterpret_cast<sockaddr *>(&from), &len);
            if (n < 0)
                continue;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                last_probe_ = QByteArray(buf, static_cast<int>(n));
            }
            ++probes_;
            for (int fd : responders_) {
                std::this_thread::sleep_for(std::chrono::milliseconds(gap_ms_));
                ::sendto(fd, "V-750 reply", 11, 0, reinterpret_cast<const sockaddr *>(&from), len);
            }
        }
    }

    int gap_ms_;
    int listener_ = -1;
    QList<int> responders_;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<int> probes_{0};
    mutable std::mutex mutex_;
    QByteArray last_probe_;
};

// A listener whose accept queue is full: a connection attempt to it is
// neither accepted nor refused, like an instrument that is off behind a
// switch, or a firewall that drops.
class FullListener
{
public:
    FullListener(const QString &ip, int port)
    {
        listener_ = boundSocket(SOCK_STREAM, ip, port);
        if (listener_ < 0 || ::listen(listener_, 0) != 0)
            return;
        const sockaddr_in sa = address(ip, port);
        // Connect until one attempt hangs: the queue is then full.
        for (int i = 0; i < 16 && !full_; ++i) {
            const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            fillers_.append(fd);
            if (::connect(fd, reinterpret_cast<const sockaddr *>(&sa), sizeof sa) == 0)
                continue;
            pollfd p{fd, POLLOUT, 0};
            full_ = errno == EINPROGRESS && ::poll(&p, 1, 300) == 0;
        }
    }
    ~FullListener()
    {
        for (int fd : fillers_)
            ::close(fd);
        if (listener_ >= 0)
            ::close(listener_);
    }
    bool ok() const { return full_; }

private:
    int listener_ = -1;
    QList<int> fillers_;
    bool full_ = false;
};

// Answers the probe on ip:port with datagrams from every responder address,
// over and over, for `ms` milliseconds after each probe.
class UdpFlood
{
public:
    UdpFlood(const QString &ip, int port, const QList<QString> &responders, int ms)
        : ms_(ms)
    {
        listener_ = boundSocket(SOCK_DGRAM, ip, port);
        for (const QString &r : responders)
            responders_.append(boundSocket(SOCK_DGRAM, r, 0));
        if (listener_ >= 0 && !responders_.contains(-1))
            thread_ = std::thread([this] { run(); });
    }
    ~UdpFlood()
    {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
        if (listener_ >= 0)
            ::close(listener_);
        for (int fd : responders_)
            if (fd >= 0)
                ::close(fd);
    }
    bool ok() const { return thread_.joinable(); }
    int sent() const { return sent_; }

private:
    void run()
    {
        while (!stop_) {
            pollfd p{listener_, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0)
                continue;
            char buf[64];
            sockaddr_in from;
            socklen_t len = sizeof from;
            if (::recvfrom(listener_, buf, sizeof buf, 0, reinterpret_cast<sockaddr *>(&from), &len) < 0)
                continue;
            const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms_);
            while (!stop_ && std::chrono::steady_clock::now() < until) {
                for (int fd : responders_) {
                    if (::sendto(fd, "V-750", 5, 0, reinterpret_cast<const sockaddr *>(&from), len) > 0)
                        ++sent_;
                }
                // Thousands a second: a flood, without taking a whole core.
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
        }
    }

    int ms_;
    int listener_ = -1;
    QList<int> responders_;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<int> sent_{0};
};

inline int openDescriptors()
{
    int n = 0;
    for (int fd = 0; fd < 1024; ++fd)
        if (::fcntl(fd, F_GETFD) != -1)
            ++n;
    return n;
}

}  // namespace rawpeer
