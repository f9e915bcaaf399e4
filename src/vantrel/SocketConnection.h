// Ethernet transport: a TCP connection to the instrument's command port. A
// reply ends when the link has been silent for the receive timeout; every
// wait has a bound (Constants.h).
#pragma once

#include "vantrel/Connection.h"
#include "vantrel/Constants.h"

#include <QString>

#include <memory>

namespace vantrel {

class NativeSocket;

class SocketConnection : public Connection
{
public:
    // Connects; throws ConnectionError (refused, reset) or SocketError (no
    // answer within connect_timeout, no route, ...).
    SocketConnection(const QString &host, int port = kInstrumentPort, double timeout = kTcpTimeout,
                     double reply_timeout = kReplyTimeout, double connect_timeout = kConnectTimeout);
    ~SocketConnection() override;

    using Connection::write;
    std::optional<QString> read(bool wait = true) override;
    void write(const QByteArray &command) override;
    void close() override;

    QString host() const { return host_; }
    int port() const { return port_; }

private:
    [[noreturn]] void failReply(const QString &why);
    std::optional<QString> decoded(const QByteArray &bytes) const;

    QString host_;
    int port_;
    double timeout_;
    double reply_timeout_;
    std::unique_ptr<NativeSocket> socket_;
};

}  // namespace vantrel
