// The lock on a campaign's folder: one campaign at a time in a folder, in
// this process, another or another user's, held from the campaign's checks
// until it has ended. A FileLock in the folder every user's locks share,
// named after the folder as the system resolves it (links followed), so
// that two spellings of one folder take one lock, and nothing is added to
// the campaign's own folder. Viewing a campaign takes no lock.
#pragma once

#include "util/FileLock.h"

#include <QString>

class CampaignLock
{
public:
    CampaignLock() = default;  // holds nothing
    // Tries once, without waiting. The folder need not exist yet.
    explicit CampaignLock(const QString &folder);

    bool held() const { return m_lock.held(); }
    // Another campaign holds it.
    bool busy() const { return m_lock.busy(); }
    // Why it is not held, as a sentence for the user; empty when it is.
    QString error() const { return m_error; }
    void release() { m_lock.release(); }

    // The folder as the lock knows it: absolute, links resolved as far as
    // the path exists, the rest cleaned.
    static QString key(const QString &folder);
    static QString lockFilePath(const QString &folder);

private:
    FileLock m_lock;
    QString m_error;
};
