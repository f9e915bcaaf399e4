/*
 * Drives one serial port through Windows or POSIX calls, with both kinds of handle kept in a
 * single integer where kClosed means no port. The constructor opens and configures the port or
 * throws; after that a caller waits for input, reads what has arrived and writes within a time
 * bound. Failed system calls surface as SerialError, mostly through fail(), which reads the
 * system's last error and so has to run before another system call replaces it. The class takes no
 * lock, so callers must keep close() from overlapping other calls.
 */
#include "vantrel/NativeSerial.h"

#include "vantrel/Errors.h"
#include "vantrel/SystemError.h"

#include <QElapsedTimer>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>

#ifdef _WIN32
#include <windows.h>
#else
#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>
#endif

namespace vantrel {

namespace {

constexpr int kPollStepMs = 1;   // polling step where the system offers no wait

int milliseconds(double seconds)
{
    return std::max(0, static_cast<int>(std::lround(seconds * 1000.0)));
}

#ifdef _WIN32
// A pointer's value is no constant expression.
const std::intptr_t kClosed = reinterpret_cast<std::intptr_t>(INVALID_HANDLE_VALUE);
HANDLE h(std::intptr_t v) { return reinterpret_cast<HANDLE>(v); }
#else
constexpr std::intptr_t kClosed = -1;
int fd(std::intptr_t v) { return static_cast<int>(v); }
// POSIX wants a speed constant, not a number, so a rate takes effect there only if it has its own
// case; Windows is given the number itself.
speed_t speedFor(int baud)
{
    switch (baud) {
    case 9600: return B9600;
    case 19200: return B19200;
    case 38400: return B38400;
    case 57600: return B57600;
    case 115200: return B115200;
    default: return B9600;
    }
}
#endif

}  // namespace

NativeSerial::NativeSerial(const QString &port, int baud)
    : port_(port)
    , handle_(kClosed)
{
    // The destructor does not run when construction fails: close here.
    const auto failOpen = [this](const QString &what) {
        // The error text is taken before close(), whose own system call could replace the last
        // error.
        const QString message = QStringLiteral("%1: %2.").arg(what, SystemError::lastText());
        close();
        throw SerialError(message);
    };
#ifdef _WIN32
    QString path = port;
    // COM3 becomes \\.\COM3; a name that already carries the prefix is left alone.
    if (!path.startsWith(QLatin1String("\\\\.\\")))
        path.prepend(QLatin1String("\\\\.\\"));   // COM10 and above need the device namespace
    // Share mode 0 makes the open exclusive, and without the overlapped flag the later ReadFile
    // and WriteFile calls are synchronous.
    HANDLE handle = CreateFileW(reinterpret_cast<LPCWSTR>(path.utf16()), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                OPEN_EXISTING, 0, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        failOpen(QStringLiteral("Could not open the serial port %1").arg(port));
    // Stored before the setup steps, so that close() inside failOpen releases the port if one of
    // them fails.
    handle_ = reinterpret_cast<std::intptr_t>(handle);
    DCB dcb;
    std::memset(&dcb, 0, sizeof dcb);
    dcb.DCBlength = sizeof dcb;
    // Starting from the current state keeps the driver's values for the fields not set below.
    if (!GetCommState(handle, &dcb))
        failOpen(QStringLiteral("Could not set up the serial port %1").arg(port));
    dcb.BaudRate = static_cast<DWORD>(baud);
    dcb.ByteSize = 8;
    dcb.Parity = NOPARITY;
    dcb.StopBits = ONESTOPBIT;
    dcb.fBinary = TRUE;
    dcb.fParity = FALSE;
    dcb.fOutxCtsFlow = FALSE;
    dcb.fOutxDsrFlow = FALSE;
    dcb.fDtrControl = DTR_CONTROL_ENABLE;
    dcb.fRtsControl = RTS_CONTROL_ENABLE;
    dcb.fOutX = FALSE;
    dcb.fInX = FALSE;
    dcb.fAbortOnError = FALSE;
    // Reads return at once with what is there; writes are bounded per call.
    COMMTIMEOUTS timeouts{MAXDWORD, 0, 0, 0, 0};
    if (!SetCommState(handle, &dcb) || !SetCommTimeouts(handle, &timeouts))
        failOpen(QStringLiteral("Could not set up the serial port %1").arg(port));
#else
    const QByteArray path = port.toLocal8Bit();
    // O_NONBLOCK keeps open from waiting for a carrier signal and later reads from blocking;
    // O_NOCTTY stops the port from becoming the process's controlling terminal.
    const int f = ::open(path.constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (f < 0)
        failOpen(QStringLiteral("Could not open the serial port %1").arg(port));
    handle_ = f;
    // The lock is advisory: it shuts out only programs that also use flock. It ends when the
    // descriptor is closed.
    if (::flock(f, LOCK_EX | LOCK_NB) != 0)
        failOpen(QStringLiteral("The serial port %1 is in use").arg(port));
    termios t;
    // This call fails on anything that is not a terminal device, which is how an ordinary file is
    // turned away.
    if (::tcgetattr(f, &t) != 0)
        failOpen(QStringLiteral("The device %1 is not a serial port").arg(port));
    ::cfmakeraw(&t);
    // CLOCAL ignores the modem control lines, so a missing carrier does not matter; CREAD enables
    // the receiver.
    t.c_cflag |= CLOCAL | CREAD;
    // CSIZE is the mask of all size bits and must be cleared before CS8 is set, or the old size
    // would mix in.
    t.c_cflag &= ~(CSTOPB | PARENB | CSIZE);
    t.c_cflag |= CS8;
#ifdef CRTSCTS
    t.c_cflag &= ~CRTSCTS;
#endif
    t.c_iflag &= ~(IXON | IXOFF | IXANY);
    // With both at 0 a read returns at once, even with no bytes.
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
    ::cfsetispeed(&t, speedFor(baud));
    ::cfsetospeed(&t, speedFor(baud));
    if (::tcsetattr(f, TCSANOW, &t) != 0)
        failOpen(QStringLiteral("Could not set up the serial port %1").arg(port));
#endif
}

NativeSerial::~NativeSerial()
{
    close();
}

bool NativeSerial::isOpen() const
{
    return handle_ != kClosed;
}

int NativeSerial::bytesWaiting()
{
#ifdef _WIN32
    DWORD errors = 0;
    COMSTAT status;
    // Besides giving the queue lengths, this call clears a pending line error, which would
    // otherwise hold up further transfers.
    if (!ClearCommError(h(handle_), &errors, &status))
        fail(QStringLiteral("Reading from the serial port %1 failed").arg(port_));
    return static_cast<int>(status.cbInQue);
#else
    int n = 0;
    if (::ioctl(fd(handle_), FIONREAD, &n) != 0)
        fail(QStringLiteral("Reading from the serial port %1 failed").arg(port_));
    return n;
#endif
}

// Windows checks the receive count in short sleeps, POSIX sleeps inside poll. A limit of 0 still
// makes one check. The bytes stay in the buffer for readAvailable().
bool NativeSerial::waitForInput(double seconds)
{
    QElapsedTimer clock;
    clock.start();
    const int limit = milliseconds(seconds);
#ifdef _WIN32
    for (;;) {
        if (bytesWaiting() > 0)
            return true;
        if (clock.elapsed() >= limit)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(kPollStepMs));
    }
#else
    for (;;) {
        // Recomputed on each pass so that a signal does not restart the wait: with a limit of 500
        // ms and an interruption after 200 ms, 300 ms remain.
        const int left = std::max<int>(0, limit - static_cast<int>(clock.elapsed()));
        pollfd p{fd(handle_), POLLIN, 0};
        const int rc = ::poll(&p, 1, left);
        if (rc > 0) {
            if (p.revents & POLLNVAL)
                throw SerialError(QStringLiteral("The serial port %1 is closed.").arg(port_));
            // A port that went away (a USB instrument unplugged or reset)
            // reports an error or a hang-up; poll sets no errno for either.
            if (p.revents & (POLLERR | POLLHUP)) {
                // Bytes received before the hang-up are still delivered: only an empty queue, or
                // one that cannot be queried, counts as a disconnect.
                int waiting = 0;
                if (::ioctl(fd(handle_), FIONREAD, &waiting) != 0 || waiting <= 0)
                    throw SerialError(QStringLiteral("The serial port %1 was disconnected.").arg(port_));
            }
            return true;
        }
        if (rc == 0)
            return false;
        if (errno != EINTR)
            fail(QStringLiteral("Reading from the serial port %1 failed").arg(port_));
    }
#endif
}

// The buffer starts at maxBytes and is cut to the count read. An empty result means nothing was
// there, not that the port ended.
QByteArray NativeSerial::readAvailable(int maxBytes)
{
    QByteArray buffer(maxBytes, Qt::Uninitialized);
#ifdef _WIN32
    DWORD got = 0;
    if (!ReadFile(h(handle_), buffer.data(), static_cast<DWORD>(maxBytes), &got, nullptr))
        fail(QStringLiteral("Reading from the serial port %1 failed").arg(port_));
    buffer.resize(static_cast<int>(got));
#else
    ssize_t got;
    do {
        got = ::read(fd(handle_), buffer.data(), static_cast<size_t>(maxBytes));
    } while (got < 0 && errno == EINTR);
    if (got < 0) {
        // On a non-blocking descriptor these codes only say that no data is ready.
        if (errno != EAGAIN && errno != EWOULDBLOCK)
            fail(QStringLiteral("Reading from the serial port %1 failed").arg(port_));
        got = 0;
    }
    buffer.resize(static_cast<int>(got));
#endif
    return buffer;
}

// Works in two phases under one clock: hand the bytes to the driver, then wait for its output
// queue to empty. After a false result some bytes may already have gone out, so the other side can
// hold a partial command.
bool NativeSerial::writeAll(const QByteArray &bytes, double seconds)
{
    QElapsedTimer clock;
    clock.start();
    const int limit = milliseconds(seconds);
#ifdef _WIN32
    // A write constant of 0 would mean no timeout at all, hence at least 1 ms. The read fields are
    // repeated because the call replaces the whole set.
    COMMTIMEOUTS timeouts{MAXDWORD, 0, 0, 0, static_cast<DWORD>(std::max(1, limit))};
    SetCommTimeouts(h(handle_), &timeouts);
    DWORD written = 0;
    if (!WriteFile(h(handle_), bytes.constData(), static_cast<DWORD>(bytes.size()), &written, nullptr))
        fail(QStringLiteral("Writing to the serial port %1 failed").arg(port_));
    // A successful call with a short count means that the write timeout ran out.
    if (written < static_cast<DWORD>(bytes.size())) {
        PurgeComm(h(handle_), PURGE_TXABORT | PURGE_TXCLEAR);
        return false;
    }
    for (;;) {
        DWORD errors = 0;
        COMSTAT status;
        if (!ClearCommError(h(handle_), &errors, &status))
            fail(QStringLiteral("Writing to the serial port %1 failed").arg(port_));
        if (status.cbOutQue == 0)
            return true;
        if (clock.elapsed() >= limit) {
            PurgeComm(h(handle_), PURGE_TXABORT | PURGE_TXCLEAR);
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(kPollStepMs));
    }
#else
    const int f = fd(handle_);
    int sent = 0;
    while (sent < bytes.size()) {
        // With no time left nothing more is offered to the port, so a limit of 0 sends none of a
        // non-empty array.
        const int left = limit - static_cast<int>(clock.elapsed());
        if (left <= 0) {
            ::tcflush(f, TCOFLUSH);
            return false;
        }
        pollfd p{f, POLLOUT, 0};
        const int rc = ::poll(&p, 1, left);
        if (rc < 0 && errno != EINTR)
            fail(QStringLiteral("Writing to the serial port %1 failed").arg(port_));
        // Timeout and interruption both go round again; the time check at the top decides.
        if (rc <= 0)
            continue;
        if (p.revents & (POLLERR | POLLHUP | POLLNVAL))
            throw SerialError(QStringLiteral("The serial port %1 was disconnected.").arg(port_));
        // The driver may take only part: if it accepts 6 of 10 bytes, the next pass offers the 4
        // from offset 6.
        const ssize_t n = ::write(f, bytes.constData() + sent, static_cast<size_t>(bytes.size() - sent));
        if (n < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
                continue;
            fail(QStringLiteral("Writing to the serial port %1 failed").arg(port_));
        }
        sent += static_cast<int>(n);
    }
    // Wait until the bytes have left the output queue.
    for (;;) {
        int queued = 0;
        // If the driver cannot report its queue, the bytes count as sent once write has accepted
        // them.
        if (::ioctl(f, TIOCOUTQ, &queued) != 0 || queued <= 0)
            return true;
        if (clock.elapsed() >= limit) {
            ::tcflush(f, TCOFLUSH);
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(kPollStepMs));
    }
#endif
}

// Resetting the handle makes a second call do nothing, so the destructor may follow an explicit
// close().
void NativeSerial::close()
{
    if (handle_ == kClosed)
        return;
#ifdef _WIN32
    CloseHandle(h(handle_));
#else
    ::close(fd(handle_));
#endif
    handle_ = kClosed;
}

void NativeSerial::fail(const QString &what) const
{
#ifndef _WIN32
    // What a port that went away answers to any further read, write or query.
    if (errno == EIO || errno == ENXIO || errno == ENODEV)
        throw SerialError(QStringLiteral("The serial port %1 was disconnected.").arg(port_));
#endif
    throw SerialError(QStringLiteral("%1: %2.").arg(what, SystemError::lastText()));
}

}  // namespace vantrel
