/*
 * Plays the instrument's side of an exchange from a script. A FakeConnection holds only a shared
 * pointer to its FakeLink and passes read, write and close on to it, so transports made on one
 * link share its reply queue, failures and records. A write may queue a reply through the
 * responder, and a later read takes the oldest one queued. One mutex guards the script and is
 * released while the responder runs or a stall sleeps.
 */
#include "vantrel/FakeConnection.h"

#include "vantrel/Errors.h"

#include <chrono>
#include <thread>

namespace vantrel {

FakeLink::FakeLink()
    : silent_failure_(std::make_exception_ptr(SerialError(QStringLiteral("No reply from the fake instrument."))))
{
    clock_.start();
}

// The link must be owned by a shared_ptr, or shared_from_this() fails. An open that throws the
// scripted failure is not counted in opened().
std::unique_ptr<Connection> FakeLink::connect()
{
    std::exception_ptr failure;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        failure = open_failure_;
        if (!failure)
            ++opened_;
    }
    if (failure)
        std::rethrow_exception(failure);
    return std::make_unique<FakeConnection>(shared_from_this());
}

TransportFactory FakeLink::factory()
{
    // Held weakly, so an installed factory does not keep the link alive; open transports do.
    std::weak_ptr<FakeLink> weak = shared_from_this();
    return [weak](const QString &, int, double, double) -> std::unique_ptr<Connection> {
        auto link = weak.lock();
        if (!link)
            throw ConnectionError(QStringLiteral("The fake instrument is gone."));
        return link->connect();
    };
}

void FakeLink::queueReply(const QString &reply)
{
    std::lock_guard<std::mutex> lock(mutex_);
    replies_.push_back(reply);
}

void FakeLink::setResponder(Responder responder)
{
    std::lock_guard<std::mutex> lock(mutex_);
    responder_ = std::move(responder);
}

void FakeLink::setSilentFailure(std::exception_ptr failure)
{
    std::lock_guard<std::mutex> lock(mutex_);
    silent_failure_ = failure;
}

// Failures are tried in the order they were added and the first match wins: after failWrites(a,
// "set"), a failNextWrite(b, "set") is not reached. The pointer must not be null, since doWrite()
// rethrows it unchecked.
void FakeLink::failNextWrite(std::exception_ptr failure, const QString &prefix)
{
    std::lock_guard<std::mutex> lock(mutex_);
    write_failures_.push_back({failure, prefix, true});
}

void FakeLink::failWrites(std::exception_ptr failure, const QString &prefix)
{
    std::lock_guard<std::mutex> lock(mutex_);
    write_failures_.push_back({failure, prefix, false});
}

void FakeLink::failNextRead(std::exception_ptr failure)
{
    std::lock_guard<std::mutex> lock(mutex_);
    read_failure_ = failure;
}

// Stays in force for every later open; a null pointer lifts it.
void FakeLink::failOpen(std::exception_ptr failure)
{
    std::lock_guard<std::mutex> lock(mutex_);
    open_failure_ = failure;
}

void FakeLink::stallNextRead(double seconds)
{
    std::lock_guard<std::mutex> lock(mutex_);
    stall_ = seconds;
}

QVector<FakeLink::WriteRecord> FakeLink::writes() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return writes_;
}

QStringList FakeLink::commands() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    QStringList list;
    for (const auto &w : writes_)
        list << QString::fromUtf8(w.bytes);
    return list;
}

QVector<FakeLink::ReadRecord> FakeLink::reads() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return reads_;
}

int FakeLink::opened() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return opened_;
}

int FakeLink::closed() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return closed_;
}

int FakeLink::pendingReplies() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<int>(replies_.size());
}

// Queued replies, pending failures and the open and close counts stay. The clock runs on, so later
// times still count from the link's creation.
void FakeLink::clearRecords()
{
    std::lock_guard<std::mutex> lock(mutex_);
    writes_.clear();
    reads_.clear();
}

void FakeLink::doWrite(const QByteArray &bytes)
{
    Responder responder;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const QString command = QString::fromUtf8(bytes);
        for (auto it = write_failures_.begin(); it != write_failures_.end(); ++it) {
            if (command.startsWith(it->prefix)) {
                // Copied before the erase destroys the entry; the throw then leaves the loop, so
                // the invalidated iterator is not used again. A write that fails here is not
                // recorded and does not reach the responder.
                const std::exception_ptr failure = it->failure;
                if (it->once)
                    write_failures_.erase(it);
                std::rethrow_exception(failure);
            }
        }
        writes_.append({bytes, clock_.nsecsElapsed()});
        responder = responder_;
    }
    if (responder) {
        // Outside the lock: a responder may inspect the link.
        if (auto reply = responder(QString::fromUtf8(bytes))) {
            std::lock_guard<std::mutex> lock(mutex_);
            replies_.push_back(*reply);
        }
    }
}

std::optional<QString> FakeLink::doRead(bool wait)
{
    double stall = 0.0;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Only an awaited read uses up the stall. The queue is looked at after the sleep, so a
        // reply queued meanwhile is still returned.
        if (wait) {
            stall = stall_;
            stall_ = 0.0;
        }
    }
    if (stall > 0)
        std::this_thread::sleep_for(std::chrono::duration<double>(stall));

    std::lock_guard<std::mutex> lock(mutex_);
    // A set failure comes before queued replies, which stay for the next read, and it hits reads
    // without wait too.
    if (read_failure_) {
        const std::exception_ptr failure = read_failure_;
        read_failure_ = nullptr;
        reads_.append({wait, std::nullopt, clock_.nsecsElapsed()});
        std::rethrow_exception(failure);
    }
    if (replies_.empty()) {
        reads_.append({wait, wait ? std::nullopt : std::optional<QString>(QString()), clock_.nsecsElapsed()});
        if (wait)
            std::rethrow_exception(silent_failure_);
        return QString();
    }
    const QString reply = replies_.front();
    replies_.pop_front();
    reads_.append({wait, reply, clock_.nsecsElapsed()});
    return reply;
}

void FakeLink::doClose()
{
    std::lock_guard<std::mutex> lock(mutex_);
    ++closed_;
}

FakeConnection::FakeConnection(std::shared_ptr<FakeLink> link)
    : link_(std::move(link))
{
}

std::optional<QString> FakeConnection::read(bool wait)
{
    return link_->doRead(wait);
}

void FakeConnection::write(const QByteArray &command)
{
    link_->doWrite(command);
}

void FakeConnection::close()
{
    link_->doClose();
}

}  // namespace vantrel
