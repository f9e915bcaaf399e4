/*
 * Derives one lock file per campaign folder and tries to take it. The constructor asks
 * lockFilePath() for the file, which builds its name from key(), so two paths that resolve to the
 * same key compete for the same lock. A failure is not thrown but kept as text in m_error.
 */
#include "models/CampaignLock.h"

#include "models/Campaign.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QStringList>

namespace {

constexpr int kReadableNameLength = 40;  // of the folder's name, in the lock file's name

}  // namespace

CampaignLock::CampaignLock(const QString &folder)
{
    const QString path = lockFilePath(folder);
    const QString where = FileLock::prepareMachineFolder(FileLock::machineFolder());
    // A text here is the reason the shared folder cannot be used; m_lock then stays as
    // constructed, holding nothing.
    if (!where.isEmpty()) {
        m_error = QStringLiteral("The campaign folder lock %1 cannot be used: %2")
                      .arg(QDir::toNativeSeparators(path), where);
        return;
    }
    m_lock = FileLock(path, Campaign::kLockPurpose, FileLock::Reach::EveryUser);
    if (m_lock.busy())
        m_error = QStringLiteral("The campaign folder %1 is in use by %2.")
                      .arg(QDir::toNativeSeparators(folder), m_lock.holder());
    else if (!m_lock.held())
        m_error = QStringLiteral("The campaign folder lock %1 cannot be used: %2")
                      .arg(QDir::toNativeSeparators(path), m_lock.error());
}

QString CampaignLock::key(const QString &folder)
{
    // The nearest part that exists, resolved; what is still to be made, after it.
    QString existing = QDir::cleanPath(QFileInfo(folder).absoluteFilePath());
    QStringList rest;
    // Climbs until something exists. With only /data there, /data/a/b leaves "a", "b" in rest, in
    // that order because each name is prepended.
    while (!QFileInfo::exists(existing)) {
        const QFileInfo info(existing);
        const QString parent = info.absolutePath();
        // A root is its own parent: without this stop, a missing drive would loop for ever.
        if (parent == existing)
            break;
        rest.prepend(info.fileName());
        existing = parent;
    }
    const QString resolved = QFileInfo(existing).canonicalFilePath();
    // canonicalFilePath() is empty for a path that does not exist, as after the stop at a missing
    // root.
    QString key = resolved.isEmpty() ? existing : resolved;
    for (const QString &name : std::as_const(rest))
        key = QDir::cleanPath(key + QLatin1Char('/') + name);
#ifdef _WIN32
    // Windows names files regardless of case.
    key = key.toLower();
#endif
    return key;
}

QString CampaignLock::lockFilePath(const QString &folder)
{
    const QString name = key(folder);
    const QString last = QFileInfo(name).fileName();
    QString readable;
    for (const QChar c : last.left(kReadableNameLength))
        readable += (c.isLetterOrNumber() && c.unicode() < 128) || c == QLatin1Char('.') ? c : QLatin1Char('_');
    // Hashes the whole key, not just the last name, so that folders such as /a/run and /b/run get
    // different files; the readable part only helps people.
    const QByteArray hash = QCryptographicHash::hash(name.toUtf8(), QCryptographicHash::Sha1).toHex().left(16);
    return QDir(FileLock::machineFolder())
        .filePath(QStringLiteral("campaign-%1-%2.lock").arg(readable, QString::fromLatin1(hash)));
}
