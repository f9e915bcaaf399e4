#include "vantrel/SerialConnection.h"

#include "vantrel/Errors.h"
#include "vantrel/Log.h"
#include "vantrel/NativeSerial.h"
#include "vantrel/Utf8.h"

namespace vantrel {

namespace {

constexpr int kReadChunk = 4096;

}  // namespace

SerialConnection::SerialConnection(const QString &port, double timeout, double write_timeout, double reply_timeout)
    : port_(port)
    , timeout_(timeout)
    , write_timeout_(write_timeout)
    , reply_timeout_(reply_timeout)
    , connection_(std::make_unique<NativeSerial>(port, kSerialBaud))
{
    qCDebug(lcVantrel, "Opened serial port %s", qUtf8Printable(port));
}

SerialConnection::~SerialConnection()
{
    close();
}

std::optional<QString> SerialConnection::read(bool wait)
{
    if (!connection_->isOpen())
        throw SerialError(QStringLiteral("The serial port %1 is closed.").arg(port_));
    if (wait && !connection_->waitForInput(reply_timeout_))
        throw SerialError(QStringLiteral("The instrument on %1 did not reply within %2 s.").arg(port_).arg(reply_timeout_));
    // One burst: read while bytes are waiting; the first look that finds the
    // buffer empty ends the reply. Later bytes belong to the next read.
    QByteArray bytes;
    for (int waiting = connection_->bytesWaiting(); waiting > 0; waiting = connection_->bytesWaiting())
        bytes += connection_->readAvailable(std::min(waiting, kReadChunk));
    const auto text = decodeUtf8(bytes);
    if (!text)
        throw DecodeError(QStringLiteral("The reply on the serial port %1 is not UTF-8 text.").arg(port_));
    return text;
}

void SerialConnection::write(const QByteArray &command)
{
    if (!connection_->isOpen())
        throw SerialError(QStringLiteral("The serial port %1 is closed.").arg(port_));
    if (!connection_->writeAll(command, write_timeout_))
        throw SerialError(QStringLiteral("Writing to the serial port %1 timed out.").arg(port_));
}

void SerialConnection::close()
{
    if (connection_)
        connection_->close();
}

}  // namespace vantrel
