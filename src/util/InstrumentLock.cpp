#include "util/InstrumentLock.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QMap>
#include <QRegularExpression>

#include <cstring>
#include <mutex>

#ifdef _WIN32
#include <windows.h>
#else
#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

const QString InstrumentLock::kMeasurement = QStringLiteral("a measurement");
const QString InstrumentLock::kSearch = QStringLiteral("an instrument search");

namespace {

// The locks this program holds, by handle: what inUseHere() answers from.
class HeldHere
{
public:
    struct Lock
    {
        QString address;
        QString purpose;
    };
    void insert(std::intptr_t handle, const Lock &lock)
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_locks.insert(handle, lock);
    }
    void remove(std::intptr_t handle)
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_locks.remove(handle);
    }
    QStringList runAddresses() const
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        QStringList out;
        for (const Lock &lock : m_locks) {
            if (lock.purpose != InstrumentLock::kSearch && !out.contains(lock.address))
                out << lock.address;
        }
        return out;
    }

private:
    mutable std::mutex m_mutex;
    QMap<std::intptr_t, Lock> m_locks;
};

HeldHere &heldHere()
{
    static HeldHere held;
    return held;
}

}  // namespace

QStringList InstrumentLock::inUseHere()
{
    return heldHere().runAddresses();
}

namespace {

constexpr std::intptr_t kNone = -1;
constexpr int kReadableNameLength = 40;   // of the address, in the lock file's name
constexpr int kHolderBytes = 512;         // what is read of a holder's note

#ifdef _WIN32
// The byte that is locked lies far beyond the holder's note, which other
// processes must still be able to read.
constexpr DWORD kLockOffset = 0x40000000;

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
#else
QString systemMessage(int code) { return QString::fromLocal8Bit(std::strerror(code)); }
qint64 currentProcess() { return static_cast<qint64>(::getpid()); }
#endif

QString programName()
{
    if (!QCoreApplication::instance())
        return QString();
    return QFileInfo(QCoreApplication::applicationFilePath()).fileName();
}

// "<pid>\n<purpose>\n<program>\n": what a refused user is told.
QByteArray holderNote(const QString &purpose)
{
    return QStringLiteral("%1\n%2\n%3\n").arg(currentProcess()).arg(purpose, programName()).toUtf8();
}

QString describeHolder(const QByteArray &note)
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

}  // namespace

InstrumentLock::InstrumentLock(const QString &address, const QString &purpose, Missing missing)
    : m_address(address)
{
    take(purpose, missing);
}

InstrumentLock::~InstrumentLock()
{
    release();
}

InstrumentLock::InstrumentLock(InstrumentLock &&other) noexcept
    : m_address(std::move(other.m_address))
    , m_handle(other.m_handle)
    , m_busy(other.m_busy)
    , m_error(std::move(other.m_error))
{
    other.m_handle = kNone;
}

InstrumentLock &InstrumentLock::operator=(InstrumentLock &&other) noexcept
{
    if (this != &other) {
        release();
        m_address = std::move(other.m_address);
        m_handle = other.m_handle;
        m_busy = other.m_busy;
        m_error = std::move(other.m_error);
        other.m_handle = kNone;
    }
    return *this;
}

bool InstrumentLock::held() const
{
    return m_handle != kNone;
}

QString InstrumentLock::key(const QString &address)
{
    const QString trimmed = address.trimmed();
    // Windows takes "COM3", "com3" and "\\.\COM3" for the same port.
    static const QRegularExpression com(QStringLiteral(R"(^(?:\\\\\.\\)?com(\d+)$)"),
                                        QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch match = com.match(trimmed);
    if (match.hasMatch())
        return QStringLiteral("COM") + match.captured(1);
    if (trimmed.startsWith(QLatin1Char('/')))
        return QDir::cleanPath(trimmed);
    const QHostAddress host(trimmed);
    if (!host.isNull())
        return host.toString();
    return trimmed.toLower();
}

QString InstrumentLock::folder()
{
#ifdef _WIN32
    // The temporary folder is the user's own (in LOCALAPPDATA).
    return QDir(QDir::tempPath()).filePath(QStringLiteral("Kestova Mireth locks"));
#else
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && QFileInfo(runtime).isDir())
        return QDir(runtime).filePath(QStringLiteral("kestova-mireth"));
    return QDir(QDir::tempPath()).filePath(QStringLiteral("kestova-mireth-%1").arg(::geteuid()));
#endif
}

QString InstrumentLock::lockFilePath(const QString &address)
{
    const QString name = key(address);
    QString readable;
    for (const QChar c : name.left(kReadableNameLength))
        readable += (c.isLetterOrNumber() && c.unicode() < 128) || c == QLatin1Char('.') ? c : QLatin1Char('_');
    // The readable part alone could make two addresses one ("/dev/a_b", "/dev/a/b").
    const QByteArray hash = QCryptographicHash::hash(name.toUtf8(), QCryptographicHash::Sha1).toHex().left(12);
    return QDir(folder()).filePath(QStringLiteral("instrument-%1-%2.lock").arg(readable, QString::fromLatin1(hash)));
}

void InstrumentLock::take(const QString &purpose, Missing missing)
{
    if (missing == Missing::Free && !QFileInfo::exists(lockFilePath(m_address)))
        return;
    const QString dir = folder();
    const QString path = lockFilePath(m_address);
    const auto cannot = [&](const QString &why) {
        m_error = QStringLiteral("The instrument lock %1 cannot be used: %2")
                      .arg(QDir::toNativeSeparators(path), why);
    };
    const QByteArray note = holderNote(purpose);
#ifdef _WIN32
    if (!QDir().mkpath(dir)) {
        cannot(QStringLiteral("its folder cannot be made."));
        return;
    }
    HANDLE h = CreateFileW(reinterpret_cast<LPCWSTR>(QDir::toNativeSeparators(path).utf16()),
                           GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        cannot(systemMessage(GetLastError()) + QLatin1Char('.'));
        return;
    }
    OVERLAPPED at{};
    at.Offset = kLockOffset;
    if (!LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
        const DWORD code = GetLastError();
        CloseHandle(h);
        if (code == ERROR_LOCK_VIOLATION) {
            m_busy = true;
            m_error = QStringLiteral("The instrument at %1 is in use by %2.").arg(m_address, holder());
        } else {
            cannot(systemMessage(code) + QLatin1Char('.'));
        }
        return;
    }
    // The note is only information: a failure to write it does not matter.
    DWORD written = 0;
    SetFilePointer(h, 0, nullptr, FILE_BEGIN);
    SetEndOfFile(h);
    WriteFile(h, note.constData(), static_cast<DWORD>(note.size()), &written, nullptr);
    m_handle = reinterpret_cast<std::intptr_t>(h);
#else
    // A folder of this user's own, which no one else can fill with files
    // that take our locks' names.
    const QByteArray native = QFile::encodeName(dir);
    if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST) {
        cannot(systemMessage(errno) + QLatin1Char('.'));
        return;
    }
    struct stat info;
    if (::lstat(native.constData(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid()
        || (info.st_mode & 0022) != 0) {
        cannot(QStringLiteral("its folder is not this user's own."));
        return;
    }
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        cannot(systemMessage(errno) + QLatin1Char('.'));
        return;
    }
    // flock, not fcntl: a second open of the file in this same process
    // conflicts too, so two runs of one process exclude each other.
    int rc;
    do {
        rc = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        const int code = errno;
        ::close(fd);
        if (code == EWOULDBLOCK) {
            m_busy = true;
            m_error = QStringLiteral("The instrument at %1 is in use by %2.").arg(m_address, holder());
        } else {
            cannot(systemMessage(code) + QLatin1Char('.'));
        }
        return;
    }
    // The note is only information: a failure to write it does not matter.
    if (::ftruncate(fd, 0) == 0) {
        [[maybe_unused]] const ssize_t n = ::pwrite(fd, note.constData(), static_cast<size_t>(note.size()), 0);
    }
    m_handle = fd;
#endif
    if (m_handle != kNone)
        heldHere().insert(m_handle, {m_address, purpose});
}

QString InstrumentLock::holder() const
{
    QFile file(lockFilePath(m_address));
    if (!file.open(QIODevice::ReadOnly))
        return describeHolder(QByteArray());
    return describeHolder(file.read(kHolderBytes));
}

void InstrumentLock::release()
{
    if (m_handle == kNone)
        return;
    heldHere().remove(m_handle);
#ifdef _WIN32
    HANDLE h = fileHandle(m_handle);
    OVERLAPPED at{};
    at.Offset = kLockOffset;
    UnlockFileEx(h, 0, 1, 0, &at);
    CloseHandle(h);
#else
    // The file stays: removing it would let two processes lock two files of
    // one name.
    ::flock(static_cast<int>(m_handle), LOCK_UN);
    ::close(static_cast<int>(m_handle));
#endif
    m_handle = kNone;
}
