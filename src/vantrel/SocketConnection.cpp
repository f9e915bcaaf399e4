#include "vantrel/SocketConnection.h"

#include "vantrel/Errors.h"
#include "vantrel/Log.h"
#include "vantrel/NativeSocket.h"
#include "vantrel/Utf8.h"

#include <QElapsedTimer>

namespace vantrel {

SocketConnection::SocketConnection(const QString &host, int port, double timeout, double reply_timeout)
    : host_(host)
    , port_(port)
    , timeout_(timeout)
    , reply_timeout_(reply_timeout)
    , socket_(std::make_unique<NativeSocket>(NativeSocket::Type::Tcp))
{
    socket_->connectTo(host, port);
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
    QByteArray bytes;
    const auto receiveBlock = [&] {
        const QByteArray block = socket_->receive(kTcpBlock);
        if (block.isEmpty())
            throw ConnectionError(QStringLiteral("The instrument at %1:%2 closed the connection.").arg(host_).arg(port_));
        bytes += block;
    };
    if (wait) {
        QElapsedTimer clock;
        clock.start();
        while (socket_->waitReadable(timeout_) == NativeSocket::Wait::Timeout) {
            if (clock.elapsed() / 1000.0 >= reply_timeout_)
                throw SocketError(QStringLiteral("The instrument at %1:%2 did not reply within %3 s.")
                                      .arg(host_).arg(port_).arg(reply_timeout_));
        }
        receiveBlock();
    }
    // The reply ends when the link has been silent for the receive timeout.
    while (socket_->waitReadable(timeout_) == NativeSocket::Wait::Ready)
        receiveBlock();
    // Decoded whole, so a character split across two blocks still reads.
    const auto text = decodeUtf8(bytes);
    if (!text)
        throw DecodeError(QStringLiteral("The reply of the instrument at %1:%2 is not UTF-8 text.").arg(host_).arg(port_));
    return text;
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
