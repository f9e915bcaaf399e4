#pragma once
// A bare serial peer for the simulator's pseudo-terminal: raw termios, plain
// read/write/poll, none of the application's link code.

#include <QByteArray>
#include <QElapsedTimer>
#include <QFile>
#include <QString>

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

class RawPty
{
public:
    explicit RawPty(const QString& path)
    {
        fd_ = ::open(QFile::encodeName(path).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (fd_ < 0)
            return;
        termios tio;
        ::tcgetattr(fd_, &tio);
        ::cfmakeraw(&tio);
        ::cfsetispeed(&tio, B9600);
        ::cfsetospeed(&tio, B9600);
        ::tcsetattr(fd_, TCSANOW, &tio);
    }
    ~RawPty() { close(); }
    RawPty(const RawPty&) = delete;
    RawPty& operator=(const RawPty&) = delete;

    bool isOpen() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    void close()
    {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
    }

    bool write(const QByteArray& bytes)
    {
        return ::write(fd_, bytes.constData(), size_t(bytes.size())) == bytes.size();
    }

    // Waits up to `first_ms` for a first byte, then reads until `quiet_ms`
    // pass without more.
    QByteArray read(int first_ms = 5000, int quiet_ms = 30)
    {
        QByteArray out;
        int wait = first_ms;
        for (;;) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, wait) <= 0 || !(p.revents & POLLIN))
                return out;
            char buffer[512];
            const ssize_t n = ::read(fd_, buffer, sizeof buffer);
            if (n <= 0)
                return out;
            out.append(buffer, int(n));
            wait = quiet_ms;
        }
    }

    // Bytes waiting to be read.
    int waiting() const
    {
        int n = -1;
        ::ioctl(fd_, FIONREAD, &n);
        return n;
    }

    // At most `count` bytes within `timeout_ms`, as the USB probe reads.
    QByteArray readAtMost(int count, int timeout_ms)
    {
        QByteArray out;
        QElapsedTimer clock;
        clock.start();
        while (out.size() < count && clock.elapsed() < timeout_ms) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, int(timeout_ms - clock.elapsed())) <= 0 || !(p.revents & POLLIN))
                break;
            char buffer[64];
            const ssize_t n = ::read(fd_, buffer, size_t(count - out.size()));
            if (n <= 0)
                break;
            out.append(buffer, int(n));
        }
        return out;
    }

    // A command and its reply, as the application's serial link does it.
    QByteArray exchange(const QByteArray& command, int first_ms = 5000)
    {
        write(command);
        return read(first_ms);
    }

    // True once the other end has gone (the simulator hung up).
    bool hungUp(int timeout_ms)
    {
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < timeout_ms) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 50) > 0 && (p.revents & (POLLHUP | POLLERR)))
                return true;
            if (p.revents & POLLIN) {
                char buffer[64];
                const ssize_t n = ::read(fd_, buffer, sizeof buffer);
                if (n == 0 || (n < 0 && errno == EIO))
                    return true;
            }
        }
        return false;
    }

private:
    int fd_ = -1;
};
