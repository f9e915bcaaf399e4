// The operating system's lock on one file, held by an object: taken at once
// or not at all, let go with the object, and dropped by the system when its
// process dies, so that a crash leaves nothing that blocks the next holder.
// The file carries a short note of who holds it (process, purpose, program)
// for the refusal of anyone else, and the note is cleared when the lock is
// let go: a note found on taking the lock tells of a holder that died
// holding it. Also knows the folder that every user's locks on this computer
// share. POSIX (flock) and Windows (LockFileEx) side by side. Used by the
// instrument lock and the campaign folder lock.
#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>

class FileLock
{
public:
    // Who may open a lock file this lock makes: only as the system makes
    // files for this user, or every user of the computer (a shared folder).
    enum class Reach { User, EveryUser };
    // A lock file that does not exist: made and locked, or left alone (the
    // lock is then neither held nor busy).
    enum class Missing { Create, Skip };

    FileLock() = default;  // holds nothing
    // Tries once, without waiting. `purpose` ("a measurement") goes into the note.
    FileLock(const QString &path, const QString &purpose, Reach reach, Missing missing = Missing::Create);
    ~FileLock();
    FileLock(FileLock &&other) noexcept;
    FileLock &operator=(FileLock &&other) noexcept;
    FileLock(const FileLock &) = delete;
    FileLock &operator=(const FileLock &) = delete;

    bool held() const;
    // Someone else holds it.
    bool busy() const { return m_busy; }
    // The file did not exist and Missing::Skip left it so.
    bool missing() const { return m_missing; }
    // Why the file could not be locked (neither held nor busy), in the
    // system's words; empty otherwise.
    QString error() const { return m_error; }
    // Busy: who holds it, "a measurement in mireth-cli (process 4242)".
    QString holder() const { return describe(m_holder_note); }
    // Held: the purpose of a holder that died holding it ("a measurement"),
    // empty when it was let go properly.
    QString earlierPurpose() const;
    // When let go, leave the earlier holder's note for the next holder to
    // find, instead of clearing it (a holder that did not act on it).
    void keepEarlierNote() { m_keep_earlier = true; }
    void release();

    // "<pid>\n<purpose>\n<program>\n" and its reading for people.
    static QByteArray noteFor(const QString &purpose);
    static QString describe(const QByteArray &note);

    // The folder the locks of every user of this computer share:
    // MIRETH_LOCK_FOLDER when set; else on Windows a folder in ProgramData,
    // elsewhere one in /run/lock (or /tmp where that is not open to all).
    static QString machineFolder();
    // Makes the folder when missing, open to every user (sticky on POSIX:
    // nobody removes another's files), and checks that it is a folder
    // nobody else can empty. Empty when it can be used; else why not.
    static QString prepareMachineFolder(const QString &folder);

private:
    void take(const QString &path, const QString &purpose, Reach reach, Missing missing);

    std::intptr_t m_handle = -1;
    bool m_writable = false;
    bool m_busy = false;
    bool m_missing = false;
    bool m_keep_earlier = false;
    QString m_error;
    QByteArray m_holder_note;   // busy: the holder's
    QByteArray m_earlier_note;  // held: what the file held when taken
};
