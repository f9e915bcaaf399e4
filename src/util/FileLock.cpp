#include "util/FileLock.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <cstring>

#ifdef _WIN32
#include <windows.h>
#include <sddl.h>
#else
#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

constexpr std::intptr_t kNone = -1;
constexpr int kNoteBytes = 512;     // what is read of a holder's note
constexpr int kOpenAttempts = 3;    // a file made or removed between two looks
const char kFolderVariable[] = "MIRETH_LOCK_FOLDER";

#ifdef _WIN32
// The byte that is locked lies far beyond the note, which other processes
// must still be able to read.
constexpr DWORD kLockOffset = 0x40000000;
// The shared folder: the system and administrators in full, every user may
// read, write and remove files in it; inherited by the files made in it.
const wchar_t kSharedFolderSecurity[] = L"D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1301bf;;;BU)";

HANDLE fileHandle(std::intptr_t v) { return reinterpret_cast<HANDLE>(v); }

QString systemMessage(DWORD code)
{
    wchar_t *buffer = nullptr;
    FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                   nullptr, code, 0, reinterpret_cast<LPWSTR>(&buffer), 0, nullptr);
    const QString text = buffer ? QString::fromWCharArray(buffer).trimmed() : QString::number(code);
    LocalFree(buffer);
    return text;
}

qint64 currentProcess() { return static_cast<qint64>(GetCurrentProcessId()); }

QByteArray readNote(HANDLE h)
{
    char note[kNoteBytes];
    OVERLAPPED at{};
    DWORD read = 0;
    if (!ReadFile(h, note, sizeof(note), &read, &at))
        return QByteArray();
    return QByteArray(note, static_cast<int>(read));
}

void writeNote(HANDLE h, const QByteArray &note)
{
    // The note is only information: a failure to write it does not matter.
    SetFilePointer(h, 0, nullptr, FILE_BEGIN);
    SetEndOfFile(h);
    if (note.isEmpty())
        return;
    DWORD written = 0;
    WriteFile(h, note.constData(), static_cast<DWORD>(note.size()), &written, nullptr);
}

bool makeSharedFolder(const QString &folder)
{
    const std::wstring native = QDir::toNativeSeparators(folder).toStdWString();
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(kSharedFolderSecurity, SDDL_REVISION_1, &descriptor,
                                                              nullptr))
        return false;
    SECURITY_ATTRIBUTES attributes{};
    attributes.nLength = sizeof(attributes);
    attributes.lpSecurityDescriptor = descriptor;
    const BOOL made = CreateDirectoryW(native.c_str(), &attributes);
    const DWORD code = GetLastError();
    LocalFree(descriptor);
    return made || code == ERROR_ALREADY_EXISTS;
}
#else
QString systemMessage(int code) { return QString::fromLocal8Bit(std::strerror(code)); }
qint64 currentProcess() { return static_cast<qint64>(::getpid()); }

QByteArray readNote(int fd)
{
    char note[kNoteBytes];
    const ssize_t n = ::pread(fd, note, sizeof(note), 0);
    return n > 0 ? QByteArray(note, static_cast<int>(n)) : QByteArray();
}

void writeNote(int fd, const QByteArray &note)
{
    // The note is only information: a failure to write it does not matter.
    if (::ftruncate(fd, 0) == 0 && !note.isEmpty()) {
        [[maybe_unused]] const ssize_t n = ::pwrite(fd, note.constData(), static_cast<size_t>(note.size()), 0);
    }
}

// Opens an existing lock file without following a link and without waiting
// on a pipe; read-only when it is another user's that only they may write
// (a read-only handle locks all the same). -1 with errno when it cannot.
int openExisting(const QByteArray &path, bool &writable)
{
    constexpr int kFlags = O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY;
    int fd = ::open(path.constData(), O_RDWR | kFlags);
    writable = fd >= 0;
    if (fd < 0 && (errno == EACCES || errno == EPERM))
        fd = ::open(path.constData(), O_RDONLY | kFlags);
    return fd;
}
#endif

QString programName()
{
    if (!QCoreApplication::instance())
        return QString();
    return QFileInfo(QCoreApplication::applicationFilePath()).fileName();
}

}  // namespace

FileLock::FileLock(const QString &path, const QString &purpose, Reach reach, Missing missing)
{
    take(path, purpose, reach, missing);
}

FileLock::~FileLock()
{
    release();
}

FileLock::FileLock(FileLock &&other) noexcept
    : m_handle(other.m_handle)
    , m_writable(other.m_writable)
    , m_busy(other.m_busy)
    , m_missing(other.m_missing)
    , m_keep_earlier(other.m_keep_earlier)
    , m_error(std::move(other.m_error))
    , m_holder_note(std::move(other.m_holder_note))
    , m_earlier_note(std::move(other.m_earlier_note))
{
    other.m_handle = kNone;
}

FileLock &FileLock::operator=(FileLock &&other) noexcept
{
    if (this != &other) {
        release();
        m_handle = other.m_handle;
        m_writable = other.m_writable;
        m_busy = other.m_busy;
        m_missing = other.m_missing;
        m_keep_earlier = other.m_keep_earlier;
        m_error = std::move(other.m_error);
        m_holder_note = std::move(other.m_holder_note);
        m_earlier_note = std::move(other.m_earlier_note);
        other.m_handle = kNone;
    }
    return *this;
}

bool FileLock::held() const
{
    return m_handle != kNone;
}

QByteArray FileLock::noteFor(const QString &purpose)
{
    return QStringLiteral("%1\n%2\n%3\n").arg(currentProcess()).arg(purpose, programName()).toUtf8();
}

QString FileLock::describe(const QByteArray &note)
{
    const QStringList lines = QString::fromUtf8(note).split(QLatin1Char('\n'));
    bool ok = false;
    const qint64 pid = lines.value(0).toLongLong(&ok);
    const QString purpose = lines.value(1).trimmed();
    const QString program = lines.value(2).trimmed();
    if (!ok || purpose.isEmpty())
        return QStringLiteral("another program");
    if (pid == currentProcess())
        return QStringLiteral("%1 in this program").arg(purpose);
    if (program.isEmpty())
        return QStringLiteral("%1 in process %2").arg(purpose).arg(pid);
    return QStringLiteral("%1 in %2 (process %3)").arg(purpose, program).arg(pid);
}

QString FileLock::earlierPurpose() const
{
    const QStringList lines = QString::fromUtf8(m_earlier_note).split(QLatin1Char('\n'));
    bool ok = false;
    lines.value(0).toLongLong(&ok);
    return ok ? lines.value(1).trimmed() : QString();
}

QString FileLock::machineFolder()
{
    const QString chosen = qEnvironmentVariable(kFolderVariable);
    if (!chosen.isEmpty())
        return QDir::cleanPath(chosen);
#ifdef _WIN32
    const QString data = qEnvironmentVariable("ProgramData", QStringLiteral("C:/ProgramData"));
    return QDir::cleanPath(QDir::fromNativeSeparators(data) + QStringLiteral("/Kestova Mireth/Locks"));
#else
    // /run/lock is the system's place for such locks where every user may
    // write it; it is emptied at each boot, as the locks would be anyway.
    struct stat info;
    if (::lstat("/run/lock", &info) == 0 && S_ISDIR(info.st_mode) && (info.st_mode & S_IWOTH)
        && (info.st_mode & S_ISVTX))
        return QStringLiteral("/run/lock/kestova-mireth");
    return QStringLiteral("/tmp/kestova-mireth-locks");
#endif
}

QString FileLock::prepareMachineFolder(const QString &folder)
{
#ifdef _WIN32
    const QFileInfo parent(QFileInfo(folder).absolutePath());
    if (!parent.isDir() && !makeSharedFolder(parent.absoluteFilePath()) && !QDir().mkpath(parent.absoluteFilePath()))
        return QStringLiteral("its folder cannot be made.");
    if (!makeSharedFolder(folder))
        return QStringLiteral("its folder cannot be made: %1.").arg(systemMessage(GetLastError()));
    if (!QFileInfo(folder).isDir() || QFileInfo(folder).isSymLink())
        return QStringLiteral("%1 is not a folder.").arg(QDir::toNativeSeparators(folder));
    return QString();
#else
    const QByteArray native = QFile::encodeName(folder);
    if (::mkdir(native.constData(), 0700) == 0) {
        // Made here: now open to all, each file kept by its owner (the
        // mode given to mkdir passes through this process's umask).
        if (::chmod(native.constData(), 01777) != 0)
            return systemMessage(errno) + QLatin1Char('.');
    } else if (errno != EEXIST) {
        return QStringLiteral("its folder cannot be made: %1.").arg(systemMessage(errno));
    }
    struct stat info;
    if (::lstat(native.constData(), &info) != 0 || !S_ISDIR(info.st_mode))
        return QStringLiteral("%1 is not a folder.").arg(folder);
    // Without the sticky bit anyone who may write it could remove a held
    // lock's file, and a second holder would lock a new one.
    if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (info.st_mode & S_ISVTX) == 0)
        return QStringLiteral("others could remove the locks in its folder %1 (it lacks the sticky bit).").arg(folder);
    return QString();
#endif
}

void FileLock::take(const QString &path, const QString &purpose, Reach reach, Missing missing)
{
    const QByteArray note = noteFor(purpose);
#ifdef _WIN32
    Q_UNUSED(reach);
    const std::wstring native = QDir::toNativeSeparators(path).toStdWString();
    HANDLE h = INVALID_HANDLE_VALUE;
    constexpr DWORD kShare = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    for (int attempt = 0; attempt < kOpenAttempts && h == INVALID_HANDLE_VALUE; ++attempt) {
        m_writable = true;
        h = CreateFileW(native.c_str(), GENERIC_READ | GENERIC_WRITE, kShare, nullptr, OPEN_EXISTING,
                        FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h == INVALID_HANDLE_VALUE && GetLastError() == ERROR_ACCESS_DENIED) {
            // Another user's file that only they may write: reading locks too.
            m_writable = false;
            h = CreateFileW(native.c_str(), GENERIC_READ, kShare, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                            nullptr);
        }
        if (h != INVALID_HANDLE_VALUE)
            break;
        const DWORD code = GetLastError();
        if (code != ERROR_FILE_NOT_FOUND) {
            m_error = systemMessage(code) + QLatin1Char('.');
            return;
        }
        if (missing == Missing::Skip) {
            m_missing = true;
            return;
        }
        // Made in the shared folder, it takes the folder's permissions.
        m_writable = true;
        h = CreateFileW(native.c_str(), GENERIC_READ | GENERIC_WRITE, kShare, nullptr, CREATE_NEW,
                        FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS) {
            m_error = systemMessage(GetLastError()) + QLatin1Char('.');
            return;
        }
    }
    if (h == INVALID_HANDLE_VALUE) {
        m_error = systemMessage(GetLastError()) + QLatin1Char('.');
        return;
    }
    OVERLAPPED at{};
    at.Offset = kLockOffset;
    if (!LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
        const DWORD code = GetLastError();
        if (code == ERROR_LOCK_VIOLATION) {
            m_busy = true;
            m_holder_note = readNote(h);
        } else {
            m_error = systemMessage(code) + QLatin1Char('.');
        }
        CloseHandle(h);
        return;
    }
    m_earlier_note = readNote(h);
    if (m_writable)
        writeNote(h, note);
    m_handle = reinterpret_cast<std::intptr_t>(h);
#else
    const QByteArray native = QFile::encodeName(path);
    int fd = -1;
    for (int attempt = 0; attempt < kOpenAttempts && fd < 0; ++attempt) {
        fd = openExisting(native, m_writable);
        if (fd >= 0)
            break;
        if (errno != ENOENT) {
            m_error = errno == ELOOP ? QStringLiteral("%1 is a link.").arg(path) : systemMessage(errno) + QLatin1Char('.');
            return;
        }
        if (missing == Missing::Skip) {
            m_missing = true;
            return;
        }
        // Made only when nothing is there: an existing file of another user
        // is opened above (a sticky folder refuses O_CREAT on it).
        fd = ::open(native.constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY, 0666);
        m_writable = fd >= 0;
        if (fd >= 0 && reach == Reach::EveryUser)
            ::fchmod(fd, 0666);  // past this process's umask
        if (fd < 0 && errno != EEXIST) {
            m_error = systemMessage(errno) + QLatin1Char('.');
            return;
        }
    }
    if (fd < 0) {
        m_error = systemMessage(errno) + QLatin1Char('.');
        return;
    }
    struct stat info;
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        m_error = QStringLiteral("%1 is not a regular file.").arg(path);
        return;
    }
    // flock, not fcntl: a second open of the file in this same process
    // conflicts too, so two holders in one process exclude each other.
    int rc;
    do {
        rc = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        const int code = errno;
        if (code == EWOULDBLOCK) {
            m_busy = true;
            m_holder_note = readNote(fd);
        } else {
            m_error = systemMessage(code) + QLatin1Char('.');
        }
        ::close(fd);
        return;
    }
    m_earlier_note = readNote(fd);
    if (m_writable)
        writeNote(fd, note);
    m_handle = fd;
#endif
}

void FileLock::release()
{
    if (m_handle == kNone)
        return;
    // Let go properly: the note goes (or the earlier one comes back).
    const QByteArray left = m_keep_earlier ? m_earlier_note : QByteArray();
#ifdef _WIN32
    HANDLE h = fileHandle(m_handle);
    if (m_writable)
        writeNote(h, left);
    OVERLAPPED at{};
    at.Offset = kLockOffset;
    UnlockFileEx(h, 0, 1, 0, &at);
    CloseHandle(h);
#else
    // The file stays: removing it would let two processes lock two files of
    // one name.
    const int fd = static_cast<int>(m_handle);
    if (m_writable)
        writeNote(fd, left);
    ::flock(fd, LOCK_UN);
    ::close(fd);
#endif
    m_handle = kNone;
}
