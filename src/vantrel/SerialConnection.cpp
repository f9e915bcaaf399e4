#include "vantrel/SerialConnection.h"

#include "vantrel/Errors.h"
#include "vantrel/Log.h"
#include "vantrel/NativeSerial.h"
#include "vantrel/Utf8.h"

#include <QElapsedTimer>

#include <algorithm>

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
    QElapsedTimer clock;
    clock.start();
    const auto seconds = [&clock] { return clock.nsecsElapsed() / 1e9; };
    double deadline = kNoReplyReadTimeout;
    if (wait) {
        // A reply already on its way is taken even when a stop was requested.
        while (!connection_->waitForInput(std::min(kCancelSlice, std::max(0.0, reply_timeout_ - seconds())))) {
            if (seconds() >= reply_timeout_)
                throw SerialError(
                    QStringLiteral("The instrument on %1 did not reply within %2 s.").arg(port_).arg(reply_timeout_));
            if (cancelRequested())
                throw Cancelled(QStringLiteral("Stopped while waiting for the instrument on %1.").arg(port_));
        }
        deadline = seconds() + kReplyEndTimeout;
    }
    // One burst: read while bytes are waiting; the first look that finds the
    // buffer empty ends the reply. Later bytes belong to the next read. An
    // instrument that never lets the buffer empty is cut off by the bounds.
    QByteArray bytes;
    for (int waiting = connection_->bytesWaiting(); waiting > 0; waiting = connection_->bytesWaiting()) {
        if (bytes.size() > kMaxReplyBytes || seconds() >= deadline) {
            const QString why = bytes.size() > kMaxReplyBytes
                                    ? QStringLiteral("sent a reply longer than %1 KiB").arg(kMaxReplyBytes / 1024)
                                    : QStringLiteral("did not end its reply within %1 s").arg(wait ? kReplyEndTimeout
                                                                                                    : kNoReplyReadTimeout);
            if (!wait) {
                // The command went out; what came back is no reply to anything.
                qCWarning(lcVantrel, "The instrument on %s %s after a command without reply; %d bytes dropped",
                          qUtf8Printable(port_), qUtf8Printable(why), static_cast<int>(bytes.size()));
                return QString();
            }
            // The rest of this reply would be read as the reply to the next command.
            close();
            throw SerialError(QStringLiteral("The instrument on %1 %2.").arg(port_, why));
        }
        bytes += connection_->readAvailable(std::min(waiting, kReadChunk));
    }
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
