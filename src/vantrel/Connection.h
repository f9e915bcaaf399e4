// Base of the transports that carry commands to the instrument. A Device owns
// its connections and talks only through this interface, so tests can plug
// in a scripted FakeConnection.
#pragma once

#include <QByteArray>
#include <QString>

#include <functional>
#include <optional>

namespace vantrel {

// True once the owner wants the exchange under way given up (a stop request).
using CancelCheck = std::function<bool()>;

class Connection
{
public:
    virtual ~Connection() = default;

    // Checked while a read waits for a reply to begin; once it returns true
    // the read fails with Cancelled. A reply that has begun is read to its
    // end (bounded), so that no half reply is left on the line.
    void setCancelCheck(CancelCheck check) { cancel_check_ = std::move(check); }

    // The reply text. With wait, blocks (bounded) until a reply starts;
    // without, returns what is there, possibly empty. Absent means no reply
    // could be read at all (base version only).
    virtual std::optional<QString> read(bool wait = true);
    virtual void write(const QByteArray &command);
    void write(const QString &command) { write(command.toUtf8()); }
    void write(const char *command) { write(QByteArray(command)); }
    virtual void close();

protected:
    bool cancelRequested() const { return cancel_check_ && cancel_check_(); }

private:
    CancelCheck cancel_check_;
};

}  // namespace vantrel
