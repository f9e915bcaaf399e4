/*
 * Turns an instrument address into a lock file in the shared folder and puts FileLock's outcome
 * into words for the user. The constructor does all the work in one attempt: path, folder, lock,
 * then the note left by an earlier holder. The path depends on key(), so spellings that key()
 * makes equal meet at the same file.
 */
#include "util/InstrumentLock.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QHostAddress>
#include <QRegularExpression>

const QString InstrumentLock::kMeasurement = QStringLiteral("a measurement");
const QString InstrumentLock::kSearch = QStringLiteral("an instrument search");

namespace {

constexpr int kReadableNameLength = 40;   // of the address, in the lock file's name

}  // namespace

InstrumentLock::InstrumentLock(const QString &address, const QString &purpose, Missing missing)
{
    const QString path = lockFilePath(address);
    // Returns with neither busy nor error set, which callers read as free.
    if (missing == Missing::Free && !QFileInfo::exists(path))
        return;
    const auto cannot = [&](const QString &why) {
        m_error = QStringLiteral("The instrument lock %1 cannot be used: %2").arg(QDir::toNativeSeparators(path), why);
    };
    const QString folder_problem = FileLock::prepareMachineFolder(folder());
    if (!folder_problem.isEmpty()) {
        cannot(folder_problem);
        return;
    }
    m_lock = FileLock(path, purpose, FileLock::Reach::EveryUser,
                      missing == Missing::Free ? FileLock::Missing::Skip : FileLock::Missing::Create);
    if (m_lock.busy()) {
        m_error = QStringLiteral("The instrument at %1 is in use by %2.").arg(address, m_lock.holder());
        return;
    }
    if (!m_lock.held()) {
        // The file may have gone since the test above; with Skip that counts as free too, so no
        // error is set.
        if (!m_lock.missing())
            cannot(m_lock.error());
        return;
    }
    // An earlier "a measurement" sets the flag; an empty note or "an instrument search" does not.
    // The stored text is compared with kSearch, so rewording that constant changes how notes
    // already on disk are read.
    const QString earlier = m_lock.earlierPurpose();
    // A search that died switched nothing on.
    m_left_by_crash = !earlier.isEmpty() && earlier != kSearch;
    // The search does not act on it: the next run must still learn of it.
    if (m_left_by_crash && purpose == kSearch)
        m_lock.keepEarlierNote();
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
    // Parses numeric addresses only; a host name gives a null address and falls through to lower
    // case.
    const QHostAddress host(trimmed);
    if (!host.isNull())
        return host.toString();
    return trimmed.toLower();
}

QString InstrumentLock::folder()
{
    return FileLock::machineFolder();
}

QString InstrumentLock::lockFilePath(const QString &address)
{
    const QString name = key(address);
    QString readable;
    // "/dev/ttyUSB0" becomes "_dev_ttyUSB0". Letters outside ASCII are replaced as well.
    for (const QChar c : name.left(kReadableNameLength))
        readable += (c.isLetterOrNumber() && c.unicode() < 128) || c == QLatin1Char('.') ? c : QLatin1Char('_');
    // The readable part alone could make two addresses one ("/dev/a_b", "/dev/a/b").
    const QByteArray hash = QCryptographicHash::hash(name.toUtf8(), QCryptographicHash::Sha1).toHex().left(12);
    // The hash is taken from the full key, so addresses that differ only after the 40th character
    // still get different names.
    return QDir(folder()).filePath(QStringLiteral("instrument-%1-%2.lock").arg(readable, QString::fromLatin1(hash)));
}
