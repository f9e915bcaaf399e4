// A pseudo-terminal pair for serial tests: the transport opens the slave
// path like a serial port, the test plays the instrument on the master.
#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QString>

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

class PtyPair
{
public:
    PtyPair()
    {
        master_ = ::posix_openpt(O_RDWR | O_NOCTTY);
        if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0)
            return;
        slave_path_ = QString::fromLocal8Bit(::ptsname(master_));
        // Keep the line usable while the transport is not open yet.
        keeper_ = ::open(::ptsname(master_), O_RDWR | O_NOCTTY);
        termios t;
        if (keeper_ >= 0 && ::tcgetattr(keeper_, &t) == 0) {
            ::cfmakeraw(&t);
            ::tcsetattr(keeper_, TCSANOW, &t);
        }
    }
    ~PtyPair()
    {
        if (keeper_ >= 0)
            ::close(keeper_);
        if (master_ >= 0)
            ::close(master_);
    }
    bool ok() const { return master_ >= 0 && !slave_path_.isEmpty() && keeper_ >= 0; }
    QString slavePath() const { return slave_path_; }

    void send(const QByteArray &bytes) { (void)::write(master_, bytes.constData(), bytes.size()); }

    // Everything the transport wrote, waiting up to `ms` for the first byte
    // and then until the line is quiet for `quietMs`.
    QByteArray receive(int ms = 5000, int quietMs = 30)
    {
        QByteArray out;
        int wait = ms;
        for (;;) {
            pollfd p{master_, POLLIN, 0};
            if (::poll(&p, 1, wait) <= 0)
                return out;
            char buf[4096];
            const ssize_t n = ::read(master_, buf, sizeof buf);
            if (n <= 0)
                return out;
            out.append(buf, static_cast<int>(n));
            wait = quietMs;
        }
    }

private:
    int master_ = -1;
    int keeper_ = -1;
    QString slave_path_;
};
