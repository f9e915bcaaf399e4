#include "vantrel/SocketConnection.h"

#include "vantrel/Errors.h"
#include "vantrel/Log.h"
#include "vantrel/NativeSocket.h"
#include "vantrel/Utf8.h"

#include <QElapsedTimer>

#include <algorithm>

namespace vantrel {

SocketConnection::SocketConnection(const QString &host, int port, double timeout, double reply_timeout,
                                   double connect_timeout)
    : host_(host)
    , port_(port)
    , timeout_(timeout)
    , reply_timeout_(reply_timeout)
    , socket_(std::make_unique<NativeSocket>(NativeSocket::Type::Tcp))
{
    socket_->connectTo(host, port, connect_timeout);
    // Every command is its own segment: a command must not wait for the
    // acknowledgement of the previous one nor be merged with it.
    socket_->setNoDelay();
    qCDebug(lcVantrel, "Connected to %s:%d", qUtf8Printable(host), port);
}

SocketConnection::~SocketConnection()
{
    close();
}

std::optional<QString> SocketConnection::read(bool wait)
{
    if (!socket_->isOpen())
        throw ConnectionError(QStringLiteral("The connection to the instrument at %1:%2 is closed.").arg(host_).arg(port_));
    QElapsedTimer clock;
    clock.start();
    const auto seconds = [&clock] { return clock.nsecsElapsed() / 1e9; };
    QByteArray bytes;
    const auto receiveBlock = [&] {
        const QByteArray block = socket_->receive(kTcpBlock);
        if (block.isEmpty())
            throw ConnectionError(QStringLiteral("The instrument at %1:%2 closed the connection.").arg(host_).arg(port_));
        bytes += block;
    };
    // Never shorter than one receive timeout, so that a silent link still ends the read normally.
    double deadline = std::max(kNoReplyReadTimeout, timeout_);
    if (wait) {
        // A reply already on its way is taken even when a stop was requested.
        while (socket_->waitReadable(std::min({timeout_, kCancelSlice, std::max(0.0, reply_timeout_ - seconds())}))
               == NativeSocket::Wait::Timeout) {
            if (seconds() >= reply_timeout_)
                throw SocketError(QStringLiteral("The instrument at %1:%2 did not reply within %3 s.")
                                      .arg(host_).arg(port_).arg(reply_timeout_));
            if (cancelRequested())
                throw Cancelled(QStringLiteral("Stopped while waiting for the instrument at %1:%2.").arg(host_).arg(port_));
        }
        receiveBlock();
        deadline = seconds() + std::max(kReplyEndTimeout, timeout_);
    }
    // The reply ends when the link has been silent for the receive timeout,
    // within its bounds of time and size.
    for (;;) {
        if (bytes.size() > kMaxReplyBytes) {
            if (wait)
                failReply(QStringLiteral("sent a reply longer than %1 KiB").arg(kMaxReplyBytes / 1024));
            break;
        }
        const double left = deadline - seconds();
        if (left <= 0) {
            if (wait)
                failReply(QStringLiteral("did not end its reply within %1 s").arg(kReplyEndTimeout));
            break;
        }
        const double slice = std::min(timeout_, left);
        if (socket_->waitReadable(slice) == NativeSocket::Wait::Timeout) {
            if (slice >= timeout_)
                return decoded(bytes);
            continue;
        }
        receiveBlock();
    }
    // Not awaited and not falling silent: the command went out; what came
    // back is no reply to anything and is dropped.
    qCWarning(lcVantrel, "The instrument at %s:%d did not fall silent after a command without reply; %d bytes dropped",
              qUtf8Printable(host_), port_, static_cast<int>(bytes.size()));
    return QString();
}

std::optional<QString> SocketConnection::decoded(const QByteArray &bytes) const
{
    // Decoded whole, so a character split across two blocks still reads.
    const auto text = decodeUtf8(bytes);
    if (!text)
        throw DecodeError(QStringLiteral("The reply of the instrument at %1:%2 is not UTF-8 text.").arg(host_).arg(port_));
    return text;
}

void SocketConnection::failReply(const QString &why)
{
    // The rest of this reply would be read as the reply to the next command.
    close();
    throw SocketError(QStringLiteral("The instrument at %1:%2 %3.").arg(host_).arg(port_).arg(why));
}

void SocketConnection::write(const QByteArray &command)
{
    if (!socket_->isOpen())
        throw ConnectionError(QStringLiteral("The connection to the instrument at %1:%2 is closed.").arg(host_).arg(port_));
    socket_->sendAll(command);
}

void SocketConnection::close()
{
    socket_->close();
}

}  // namespace vantrel
