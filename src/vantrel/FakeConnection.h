// A scripted transport for tests without an instrument: replies queued or
// made by a responder from each command, every write and read recorded with
// its time, failures and stalls injected on demand. The script lives in a
// FakeLink shared by all the connections made on it, so it outlives the
// short-lived handles the application opens:
//
//     auto link = std::make_shared<vantrel::FakeLink>();
//     link->queueReply("[0.5,1e-3]\n");
//     vantrel::Device dev;
//     dev.add_connection(link->connect());
#pragma once

#include "vantrel/Connection.h"
#include "vantrel/Device.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QString>
#include <QStringList>
#include <QVector>

#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace vantrel {

class FakeLink : public std::enable_shared_from_this<FakeLink>
{
public:
    struct WriteRecord
    {
        QByteArray bytes;
        qint64 at_ns;         // since the link was made
    };
    struct ReadRecord
    {
        bool wait;
        std::optional<QString> reply;
        qint64 at_ns;
    };
    // Called with each command written; a returned text is queued as the
    // next reply (after those already queued).
    using Responder = std::function<std::optional<QString>(const QString &command)>;

    FakeLink();

    std::unique_ptr<Connection> connect();   // a new transport on this link
    // For Device::setTransportFactory: every new handle gets a transport here.
    TransportFactory factory();

    void queueReply(const QString &reply);
    void setResponder(Responder responder);
    // What an awaited read does when nothing is queued: throw this failure
    // (default: SerialError "No reply") ...
    void setSilentFailure(std::exception_ptr failure);
    // ... and a read without wait returns "".

    // The next write (or read) whose command starts with `prefix` (empty: any)
    // throws `failure` instead; consumed once.
    void failNextWrite(std::exception_ptr failure, const QString &prefix = QString());
    void failNextRead(std::exception_ptr failure);
    // Every write whose command starts with `prefix` throws `failure`.
    void failWrites(std::exception_ptr failure, const QString &prefix = QString());
    // Opening a transport on this link (connect / factory) throws `failure`.
    void failOpen(std::exception_ptr failure);
    // The next awaited read blocks this long before answering.
    void stallNextRead(double seconds);

    QVector<WriteRecord> writes() const;
    QStringList commands() const;            // the writes as UTF-8 text
    QVector<ReadRecord> reads() const;
    int opened() const;                      // transports made
    int closed() const;                      // close() calls
    int pendingReplies() const;
    void clearRecords();

private:
    friend class FakeConnection;
    std::optional<QString> doRead(bool wait);
    void doWrite(const QByteArray &bytes);
    void doClose();

    mutable std::mutex mutex_;
    QElapsedTimer clock_;
    std::deque<QString> replies_;
    Responder responder_;
    std::exception_ptr silent_failure_;
    struct PendingFailure
    {
        std::exception_ptr failure;
        QString prefix;
        bool once;
    };
    std::vector<PendingFailure> write_failures_;
    std::exception_ptr read_failure_;
    std::exception_ptr open_failure_;
    double stall_ = 0.0;
    QVector<WriteRecord> writes_;
    QVector<ReadRecord> reads_;
    int opened_ = 0;
    int closed_ = 0;
};

class FakeConnection : public Connection
{
public:
    explicit FakeConnection(std::shared_ptr<FakeLink> link);

    using Connection::write;
    std::optional<QString> read(bool wait = true) override;
    void write(const QByteArray &command) override;
    void close() override;

    FakeLink &link() const { return *link_; }

private:
    std::shared_ptr<FakeLink> link_;
};

}  // namespace vantrel
