// Failures of the instrument link, one type per kind so that callers can tell
// a dead serial port from a refused connection or an unreadable reply. what()
// is a message a lab user can read.
#pragma once

#include <QString>

#include <stdexcept>

namespace vantrel {

class Error : public std::runtime_error
{
public:
    explicit Error(const QString &message);
    QString message() const { return QString::fromUtf8(what()); }
    // Short name of the kind: "error", "serial", "connection", "socket", "decode", "conversion", "cancelled".
    virtual const char *kind() const { return "error"; }
};

// The serial port could not be opened, a write timed out or no reply came.
class SerialError : public Error
{
public:
    using Error::Error;
    const char *kind() const override { return "serial"; }
};

// The TCP connection was refused, reset, aborted or closed by the instrument.
class ConnectionError : public Error
{
public:
    using Error::Error;
    const char *kind() const override { return "connection"; }
};

// Any other socket failure: connect or reply timeout, no route to the host, ...
class SocketError : public Error
{
public:
    using Error::Error;
    const char *kind() const override { return "socket"; }
};

// Reply bytes that are not UTF-8.
class DecodeError : public Error
{
public:
    using Error::Error;
    const char *kind() const override { return "decode"; }
};

// A reply that does not read as the number or hexadecimal value it must be.
class ConversionError : public Error
{
public:
    using Error::Error;
    const char *kind() const override { return "conversion"; }
};

// A wait for a reply given up because the owner of the handle asked to stop
// (Connection::setCancelCheck); the command before it went out.
class Cancelled : public Error
{
public:
    using Error::Error;
    const char *kind() const override { return "cancelled"; }
};

}  // namespace vantrel
