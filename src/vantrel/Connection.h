// Base of the transports that carry commands to the instrument. A Device owns
// its connections and talks only through this interface, so tests can plug
// in a scripted FakeConnection.
#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace vantrel {

class Connection
{
public:
    virtual ~Connection() = default;

    // The reply text. With wait, blocks (bounded) until a reply starts;
    // without, returns what is there, possibly empty. Absent means no reply
    // could be read at all (base version only).
    virtual std::optional<QString> read(bool wait = true);
    virtual void write(const QByteArray &command);
    void write(const QString &command) { write(command.toUtf8()); }
    void write(const char *command) { write(QByteArray(command)); }
    virtual void close();
};

}  // namespace vantrel
