// A lock per instrument address, shared by every process of every user on
// this computer (a FileLock in the folder they all share). A run holds it
// from before its first command until after its switch-off, so that a second
// run on the same instrument (in this process, another, or another user's)
// is refused before it sends anything, and the instrument search and the
// riser lookup leave a busy instrument alone. Held as an object: the lock
// goes with it, and the operating system drops it when its process dies, so a
// crash leaves nothing that blocks the next run; the next run learns of the
// crash (leftByCrash) and switches the outputs off before anything else.
#pragma once

#include "util/FileLock.h"

#include <QString>

#include <stdexcept>

class InstrumentLock
{
public:
    // What the holder is doing, as the refusal of a second user names it.
    static const QString kMeasurement;   // "a measurement"
    static const QString kSearch;        // "an instrument search"

    // What to do for an address that no run has ever locked (its lock file
    // does not exist): make the file and lock it, or take the address as
    // free and leave no file behind (the search, which would otherwise make
    // one for each of 256 port names on Windows).
    enum class Missing { Create, Free };

    InstrumentLock() = default;   // holds nothing
    // Tries once, without waiting.
    explicit InstrumentLock(const QString &address, const QString &purpose = kMeasurement,
                            Missing missing = Missing::Create);
    InstrumentLock(InstrumentLock &&other) noexcept = default;
    InstrumentLock &operator=(InstrumentLock &&other) noexcept = default;
    InstrumentLock(const InstrumentLock &) = delete;
    InstrumentLock &operator=(const InstrumentLock &) = delete;

    bool held() const { return m_lock.held(); }
    // Not held because someone else holds it (not because the lock file
    // could not be used).
    bool busy() const { return m_lock.busy(); }
    // Why it is not held, as a sentence for the user; empty when it is.
    QString error() const { return m_error; }
    // Held, and the run that held it before ended without letting go (its
    // program crashed or was killed): the outputs may still be on.
    bool leftByCrash() const { return m_left_by_crash; }
    void release() { m_lock.release(); }

    // The address as the lock knows it: "com3" and "\\.\COM3" are "COM3", a
    // device path is cleaned, a network address is written canonically.
    static QString key(const QString &address);
    // Where the lock files live: the folder every user's locks share.
    static QString folder();
    static QString lockFilePath(const QString &address);

private:
    FileLock m_lock;
    QString m_error;
    bool m_left_by_crash = false;
};

// A run refused because another run holds its instrument's lock; what() is
// the lock's refusal.
class InstrumentBusy : public std::runtime_error
{
public:
    explicit InstrumentBusy(const QString &message) : std::runtime_error(message.toStdString()) {}
};
