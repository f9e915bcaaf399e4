// USB transport: the instrument appears as a serial port (9600 8N1, no flow
// control). A reply has no terminator; it is whatever arrives in one burst.
#pragma once

#include "vantrel/Connection.h"
#include "vantrel/Constants.h"

#include <QString>

#include <memory>

namespace vantrel {

class NativeSerial;

class SerialConnection : public Connection
{
public:
    // Opens the port; throws SerialError when it cannot be opened.
    explicit SerialConnection(const QString &port, double timeout = kSerialTimeout,
                              double write_timeout = kWriteTimeout,
                              double reply_timeout = kReplyTimeout);
    ~SerialConnection() override;

    using Connection::write;
    std::optional<QString> read(bool wait = true) override;
    void write(const QByteArray &command) override;
    void close() override;

    QString port() const { return port_; }

private:
    QString port_;
    double timeout_;          // read timeout; a reply is read as one burst, so reads never wait on it
    double write_timeout_;
    double reply_timeout_;
    std::unique_ptr<NativeSerial> connection_;
};

}  // namespace vantrel
