/*
 * Writes whole lines through the platform's raw file handle and tracks three things beside it: the
 * file's size, whether anything awaits a flush, and when the last flush was tried. writeLine()
 * needs a successful open(); it hands the bytes to writeAll(), uses the tracked size to undo a
 * partial write, and then calls sync() when the policy asks for it. cutTornLine() stands apart: it
 * works on a path with a QFile of its own and leaves an open object's tracked size alone, so it
 * belongs before open().
 */
#include "util/AppendFile.h"

#include <QDir>
#include <QFile>

#include <algorithm>

#ifdef _WIN32
#include <windows.h>
#else
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

// How far back from the end a torn line is looked for; a line is far shorter.
constexpr qint64 kTailWindow = 1 << 20;

int lastError()
{
#ifdef _WIN32
    return static_cast<int>(::GetLastError());
#else
    return errno;
#endif
}

}  // namespace

AppendFile::AppendFile(const QString &path, Sync sync)
    : m_path(path), m_policy(sync)
{
}

AppendFile::~AppendFile()
{
    close();
}

bool AppendFile::isOpen() const
{
#ifdef _WIN32
    return m_handle != nullptr;
#else
    return m_fd >= 0;
#endif
}

bool AppendFile::open()
{
    if (isOpen())
        return true;
    m_error.clear();
#ifdef _WIN32
    const std::wstring native = QDir::toNativeSeparators(m_path).toStdWString();
    // One writer: the file pointer stays at the end once put there.
    HANDLE handle = ::CreateFileW(native.c_str(), GENERIC_WRITE,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        fail(QStringLiteral("cannot open"));
        return false;
    }
    LARGE_INTEGER size;
    LARGE_INTEGER nowhere;
    nowhere.QuadPart = 0;
    if (!::GetFileSizeEx(handle, &size) || !::SetFilePointerEx(handle, nowhere, nullptr, FILE_END)) {
        // The error text is built before the handle is closed, since closing could replace the
        // system's error code.
        fail(QStringLiteral("cannot open"));
        ::CloseHandle(handle);
        return false;
    }
    m_handle = handle;
    m_size = size.QuadPart;
#else
    const QByteArray native = QFile::encodeName(m_path);
    int fd = -1;
    do {
        // O_APPEND puts each write at the current end, so after truncateTo() the next line lands
        // at the cut without a seek.
        fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        fail(QStringLiteral("cannot open"));
        return false;
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        fail(QStringLiteral("cannot open"));
        ::close(fd);
        return false;
    }
    m_fd = fd;
    m_size = info.st_size;
#endif
    m_dirty = false;
    m_last_sync = std::chrono::steady_clock::now();
    return true;
}

bool AppendFile::writeLine(const QByteArray &line)
{
    // A message left by a failed open() is kept, as it says more than "not open".
    if (!isOpen()) {
        if (m_error.isEmpty())
            m_error = QStringLiteral("%1 is not open").arg(m_path);
        return false;
    }
    QByteArray bytes;
    bytes.reserve(line.size() + 2);
    // Line and CR LF share one buffer, so they normally go out in one call; a line of 10 bytes
    // moves m_size by 12.
    bytes.append(line).append("\r\n", 2);
    const qint64 before = m_size;
    if (!writeAll(bytes.constData(), bytes.size())) {
        // Take back what part of the line got in, so the file ends whole.
        const QString why = m_error;
        truncateTo(before);
        m_error = why;
        return false;
    }
    m_size = before + bytes.size();
    m_dirty = true;
    const auto now = std::chrono::steady_clock::now();
    if (m_policy == Sync::EveryLine || now - m_last_sync >= kSyncInterval)
        return sync();
    return true;
}

bool AppendFile::writeAll(const char *data, qint64 length)
{
    qint64 done = 0;
    while (done < length) {
#ifdef _WIN32
        DWORD written = 0;
        // WriteFile takes a 32-bit length, so a longer buffer goes out in pieces of at most 1 GiB.
        const DWORD chunk = static_cast<DWORD>(std::min<qint64>(length - done, 1 << 30));
        if (!::WriteFile(static_cast<HANDLE>(m_handle), data + done, chunk, &written, nullptr) || written == 0) {
            fail(QStringLiteral("cannot write"));
            return false;
        }
#else
        const ssize_t written = ::write(m_fd, data + done, static_cast<size_t>(length - done));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0) {
            // A write of 0 bytes sets no errno, so one is supplied for fail() to read.
            if (written == 0)
                errno = ENOSPC;
            fail(QStringLiteral("cannot write"));
            return false;
        }
#endif
        done += written;
    }
    return true;
}

bool AppendFile::truncateTo(qint64 size)
{
#ifdef _WIN32
    LARGE_INTEGER position;
    position.QuadPart = size;
    HANDLE handle = static_cast<HANDLE>(m_handle);
    // SetEndOfFile cuts at the file pointer, which then stays there for the next write.
    return ::SetFilePointerEx(handle, position, nullptr, FILE_BEGIN) && ::SetEndOfFile(handle);
#else
    int result = 0;
    do {
        result = ::ftruncate(m_fd, static_cast<off_t>(size));
    } while (result != 0 && errno == EINTR);
    return result == 0;
#endif
}

bool AppendFile::syncHandle()
{
#ifdef _WIN32
    return ::FlushFileBuffers(static_cast<HANDLE>(m_handle)) != 0;
#elif defined(__APPLE__)
    return ::fsync(m_fd) == 0;
#else
    return ::fdatasync(m_fd) == 0;
#endif
}

bool AppendFile::sync()
{
    if (!isOpen())
        return false;
    // Stamped even when the flush fails: m_dirty stays set, and an Interval file tries again after
    // a second rather than on every line.
    m_last_sync = std::chrono::steady_clock::now();
    if (!m_dirty)
        return true;
    if (!syncHandle()) {
        fail(QStringLiteral("cannot write"));
        return false;
    }
    m_dirty = false;
    return true;
}

void AppendFile::close()
{
    if (!isOpen())
        return;
    // close() returns nothing; a failed flush shows only in errorString().
    sync();
#ifdef _WIN32
    ::CloseHandle(static_cast<HANDLE>(m_handle));
    m_handle = nullptr;
#else
    ::close(m_fd);
    m_fd = -1;
#endif
}

void AppendFile::fail(const QString &what)
{
    // The three-argument arg() fills all places in one pass, so a "%2" in the path is left as it
    // is.
    m_error = QStringLiteral("%1 %2: %3").arg(what, QDir::toNativeSeparators(m_path), qt_error_string(lastError()));
}

qint64 AppendFile::cutTornLine(const QString &path, QString *error)
{
    QFile file(path);
    if (!file.exists())
        return 0;
    if (!file.open(QIODevice::ReadWrite)) {
        if (error)
            *error = file.errorString();
        return -1;
    }
    const qint64 size = file.size();
    if (size == 0)
        return 0;
    // A 3 MiB file is read from 2 MiB on; start later turns a position in the tail into one in the
    // file.
    const qint64 start = std::max<qint64>(0, size - kTailWindow);
    if (!file.seek(start)) {
        if (error)
            *error = file.errorString();
        return -1;
    }
    const QByteArray tail = file.read(size - start);
    if (tail.endsWith('\n'))
        return 0;
    const int last_end = tail.lastIndexOf('\n');
    // No line end in the window: the whole window is one torn line only when
    // it is the whole file.
    if (last_end < 0 && start > 0) {
        if (error)
            *error = QStringLiteral("the last line of %1 is too long").arg(path);
        return -1;
    }
    // For "ab\r\ncd" the last '\n' is at 3, so 4 bytes are kept and 2 are reported as cut.
    const qint64 keep = last_end < 0 ? 0 : start + last_end + 1;
    if (!file.resize(keep)) {
        if (error)
            *error = file.errorString();
        return -1;
    }
    return size - keep;
}
