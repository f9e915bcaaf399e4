#include "PtyPort.h"

#include "CommandLog.h"

#include <QFile>
#include <QSocketNotifier>

#ifndef _WIN32
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>
#endif

namespace smusim {

namespace {
constexpr int kReadBlock = 4096;
}

PtyPort::PtyPort(const QString& link_path, QObject* parent) : QObject(parent), link_path_(link_path) {}

PtyPort::~PtyPort()
{
    close();
}

bool PtyPort::open(QString* error)
{
    return create(error);
}

void PtyPort::close()
{
    destroy();
}

bool PtyPort::hangUp(QString* error)
{
    destroy();
    if (!create(error))
        return false;
    emit path_changed_signal(path_);
    return true;
}

#ifdef _WIN32

// Windows has no pseudo-terminals: the simulator serves TCP and UDP only.
bool PtyPort::create(QString* error)
{
    *error = QStringLiteral("pseudo-terminal: not available on Windows (POSIX only); use --no-pty");
    return false;
}

void PtyPort::destroy()
{
    path_.clear();
}

void PtyPort::drainWatch() {}

void PtyPort::readMaster() {}

bool PtyPort::write(const QByteArray&)
{
    return false;
}

bool PtyPort::placeLink(QString*)
{
    return false;
}

void PtyPort::removeLink() {}

#else

bool PtyPort::create(QString* error)
{
    auto fail = [&](const char* what) {
        *error = QStringLiteral("pseudo-terminal: %1: %2").arg(QLatin1String(what), QString::fromLocal8Bit(std::strerror(errno)));
        destroy();
        return false;
    };

    ++generation_;
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (master_ < 0)
        return fail("posix_openpt");
    if (::grantpt(master_) != 0 || ::unlockpt(master_) != 0)
        return fail("grantpt/unlockpt");
    char name[128];
    if (::ptsname_r(master_, name, sizeof name) != 0)
        return fail("ptsname");
    path_ = QString::fromLocal8Bit(name);

    holder_ = ::open(name, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (holder_ < 0)
        return fail("open slave");
    termios tio;
    if (::tcgetattr(holder_, &tio) != 0)
        return fail("tcgetattr");
    ::cfmakeraw(&tio);
    ::cfsetispeed(&tio, B9600);
    ::cfsetospeed(&tio, B9600);
    if (::tcsetattr(holder_, TCSANOW, &tio) != 0)
        return fail("tcsetattr");

    // Watch after our own open, so every event is someone else's.
    watch_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (watch_ < 0)
        return fail("inotify_init1");
    if (::inotify_add_watch(watch_, name, IN_OPEN | IN_CLOSE_WRITE | IN_CLOSE_NOWRITE) < 0)
        return fail("inotify_add_watch");
    openers_ = 0;

    master_notifier_ = new QSocketNotifier(master_, QSocketNotifier::Read, this);
    connect(master_notifier_, &QSocketNotifier::activated, this, &PtyPort::readMaster);
    watch_notifier_ = new QSocketNotifier(watch_, QSocketNotifier::Read, this);
    connect(watch_notifier_, &QSocketNotifier::activated, this, &PtyPort::drainWatch);

    if (!link_path_.isEmpty() && !placeLink(error)) {
        destroy();
        return false;
    }
    return true;
}

void PtyPort::destroy()
{
    // Possibly called from a notifier's own signal (a hang-up): let the
    // event loop delete them.
    for (QSocketNotifier** notifier : {&master_notifier_, &watch_notifier_}) {
        if (*notifier) {
            (*notifier)->setEnabled(false);
            (*notifier)->deleteLater();
        }
        *notifier = nullptr;
    }
    if (openers_ > 0) {
        openers_ = 0;
        emit session_closed_signal();
    }
    removeLink();
    for (int* fd : {&watch_, &holder_, &master_}) {
        if (*fd >= 0)
            ::close(*fd);
        *fd = -1;
    }
    path_.clear();
}

void PtyPort::drainWatch()
{
    if (watch_ < 0)
        return;
    alignas(inotify_event) char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(watch_, buffer, sizeof buffer);
        if (n <= 0)
            return;
        for (ssize_t at = 0; at < n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            at += ssize_t(sizeof(inotify_event) + event->len);
            if (event->mask & IN_OPEN) {
                if (++openers_ == 1)
                    emit session_opened_signal();
            } else if (event->mask & (IN_CLOSE_WRITE | IN_CLOSE_NOWRITE)) {
                if (openers_ > 0 && --openers_ == 0) {
                    // A real port loses what nobody read when it is closed.
                    // The close is seen a moment after it happened: a peer
                    // that reopens and reads within microseconds can still
                    // get the rest (the application pauses 1 ms first).
                    ::tcflush(holder_, TCIFLUSH);
                    emit session_closed_signal();
                }
            }
        }
    }
}

void PtyPort::readMaster()
{
    const int generation = generation_;
    char buffer[kReadBlock];
    while (master_ >= 0 && generation == generation_) {
        const ssize_t n = ::read(master_, buffer, sizeof buffer);
        if (n > 0) {
            // Opens and closes the peer made before writing these bytes are
            // taken first (a close drops unread replies), so the replies to
            // these bytes go to the session that sent them. Events that came
            // after the write are taken early too, which only matters for a
            // peer that closed without waiting for its reply.
            drainWatch();
            emit bytes_signal(QByteArray(buffer, int(n)), CommandLog::now());
            continue; // unless a handler hung up
        }
        if (n < 0 && errno == EINTR)
            continue;
        return; // EAGAIN: drained
    }
}

bool PtyPort::write(const QByteArray& bytes)
{
    if (master_ < 0)
        return false;
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(master_, bytes.constData() + done, size_t(bytes.size() - done));
        if (n > 0) {
            done += n;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        return false; // the peer's input is full: the rest is lost, as on a wire
    }
    return true;
}

bool PtyPort::placeLink(QString* error)
{
    const QByteArray link = QFile::encodeName(link_path_);
    struct stat st;
    if (::lstat(link.constData(), &st) == 0) {
        if (!S_ISLNK(st.st_mode)) {
            *error = QStringLiteral("%1 exists and is not a symbolic link").arg(link_path_);
            return false;
        }
        ::unlink(link.constData());
    }
    if (::symlink(QFile::encodeName(path_).constData(), link.constData()) != 0) {
        *error = QStringLiteral("cannot link %1: %2").arg(link_path_, QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    return true;
}

void PtyPort::removeLink()
{
    if (link_path_.isEmpty() || path_.isEmpty())
        return;
    // Only our own link: never a file or a link someone else placed since.
    const QByteArray link = QFile::encodeName(link_path_);
    char target[512];
    const ssize_t n = ::readlink(link.constData(), target, sizeof target - 1);
    if (n > 0 && QByteArray(target, int(n)) == QFile::encodeName(path_))
        ::unlink(link.constData());
}

#endif

} // namespace smusim
