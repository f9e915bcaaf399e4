/*
 * Turns bytes from TCP connections and the pseudo-terminal into commands, runs them one after
 * another on a single Instrument and sends the replies back to their origin. Bytes pass through
 * feed, which cuts them into commands, then receive, which numbers them and applies drops and
 * hangs, then the queue and processQueue, which executes, logs and answers. A busy period parks
 * the reply in busy_reply_ and holds back the queue until busy_timer_ fires. UDP probes bypass
 * this path and are answered at once. Everything runs on the owning thread's event loop except the
 * state accessors, which share the instrument under state_mutex_.
 */
#include "SimServer.h"

#include "PtyPort.h"

#include <QHostAddress>
#include <QNetworkDatagram>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUdpSocket>

#include <cmath>

namespace smusim {

namespace {

// A piece that could still grow into a command is taken as it is after this
// long without more bytes.
constexpr int kPartialCommandMs = 50;

// A datagram must equal this byte for byte; with a trailing newline, for instance, it is logged as
// unknown and gets no answer.
const QByteArray kDiscoveryProbe("qorv");

} // namespace

SimServer::SimServer(const SimOptions& options, const DeviceSet* devices, CommandLog* log, QObject* parent)
    : QObject(parent), options_(options), log_(log), instrument_(options, devices), faults_(options.faults)
{
    busy_timer_ = new QTimer(this);
    busy_timer_->setSingleShot(true);
    busy_timer_->setTimerType(Qt::PreciseTimer);
    connect(busy_timer_, &QTimer::timeout, this, [this] {
        // The parked reply has to go out before processQueue runs, because the next command may
        // overwrite busy_origin_ and busy_reply_.
        busy_ = false;
        sendReply(busy_origin_, busy_reply_);
        busy_reply_.clear();
        processQueue();
    });
    serial_stream_.partial_timer = new QTimer(this);
    serial_stream_.partial_timer->setSingleShot(true);
    connect(serial_stream_.partial_timer, &QTimer::timeout, this, [this] {
        Origin origin;
        origin.transport = Transport::Serial;
        origin.conn = serial_conn_;
        flushPartial(serial_stream_, origin);
    });
}

SimServer::~SimServer()
{
    close();
}

// Opens the enabled transports in turn. A failure calls close(), which also takes down those
// already opened, so the caller never keeps a half-open server.
bool SimServer::open(QString* error)
{
    const QHostAddress address(options_.address);
    if (options_.tcp) {
        tcp_server_ = new QTcpServer(this);
        if (!tcp_server_->listen(address, options_.tcp_port)) {
            *error = QStringLiteral("cannot listen on TCP %1:%2: %3")
                         .arg(options_.address)
                         .arg(options_.tcp_port)
                         .arg(tcp_server_->errorString());
            close();
            return false;
        }
        // Read back from the socket rather than copied from the options, so that a requested port
        // 0 yields the port the system picked.
        tcp_port_ = tcp_server_->serverPort();
        connect(tcp_server_, &QTcpServer::newConnection, this, &SimServer::acceptTcp);
    }
    if (options_.udp) {
        udp_socket_ = new QUdpSocket(this);
        if (!udp_socket_->bind(address, options_.udp_port)) {
            *error = QStringLiteral("cannot bind UDP %1:%2: %3")
                         .arg(options_.address)
                         .arg(options_.udp_port)
                         .arg(udp_socket_->errorString());
            close();
            return false;
        }
        udp_port_ = udp_socket_->localPort();
        connect(udp_socket_, &QUdpSocket::readyRead, this, &SimServer::readUdp);
    }
    if (options_.pty) {
        pty_ = new PtyPort(options_.pty_link, this);
        // Connected before open() so that nothing the port emits while opening is missed.
        connect(pty_, &PtyPort::session_opened_signal, this, &SimServer::serialOpened);
        connect(pty_, &PtyPort::session_closed_signal, this, &SimServer::serialClosed);
        connect(pty_, &PtyPort::bytes_signal, this, &SimServer::readSerial);
        connect(pty_, &PtyPort::path_changed_signal, this, &SimServer::pty_changed_signal);
        if (!pty_->open(error)) {
            close();
            return false;
        }
    }
    return true;
}

// Tears down the transports and discards commands still waiting in the queue. Null checks let it
// run after a partial open() and again from the destructor.
void SimServer::close()
{
    busy_timer_->stop();
    queue_.clear();
    if (tcp_server_) {
        tcp_server_->close();
        delete tcp_server_;
        tcp_server_ = nullptr;
    }
    // keys() returns a copy, so entries can be taken out of the hash inside the loop.
    const QList<QTcpSocket*> sockets = tcp_streams_.keys();
    for (QTcpSocket* socket : sockets) {
        // Detached before abort(); otherwise the disconnected handler would run here, flush a
        // partial command into the queue and take the stream itself.
        socket->disconnect(this);
        socket->abort();
        delete tcp_streams_.take(socket);
        socket->deleteLater();
    }
    if (udp_socket_) {
        delete udp_socket_;
        udp_socket_ = nullptr;
    }
    if (pty_) {
        pty_->disconnect(this);
        pty_->close();
        delete pty_;
        pty_ = nullptr;
    }
}

QString SimServer::ptyPath() const
{
    return pty_ ? pty_->path() : QString();
}

// Restarts the command numbering and the progress of all three faults, so limits such as
// drop_after count from this call. The fault fields have no lock, so this must run on the server's
// thread.
void SimServer::setFaults(const FaultOptions& faults)
{
    faults_ = faults;
    command_count_ = 0;
    drops_done_ = 0;
    hang_started_ = false;
    hang_over_ = false;
    hang_ignored_ = 0;
    garbage_sent_ = 0;
}

// Returns a copy taken under the lock that processQueue holds during execute(), so a caller on
// another thread never sees a command half applied.
ChannelState SimServer::channelState(int channel) const
{
    std::lock_guard<std::mutex> lock(state_mutex_);
    return instrument_.channel(channel);
}

BoardState SimServer::boardState() const
{
    std::lock_guard<std::mutex> lock(state_mutex_);
    return instrument_.board();
}

QList<int> SimServer::connectedPixels() const
{
    std::lock_guard<std::mutex> lock(state_mutex_);
    return instrument_.connectedPixels();
}

void SimServer::setLight(bool on)
{
    std::lock_guard<std::mutex> lock(state_mutex_);
    instrument_.setLight(on);
}

void SimServer::setClock(std::function<double()> elapsed)
{
    std::lock_guard<std::mutex> lock(state_mutex_);
    instrument_.setClock(std::move(elapsed));
}

// --- transports -------------------------------------------------------------

void SimServer::acceptTcp()
{
    while (QTcpSocket* socket = tcp_server_->nextPendingConnection()) {
        // Pending sockets belong to the QTcpServer; taking them over keeps close() from destroying
        // them along with the server while tcp_streams_ still refers to them.
        socket->setParent(this);
        // Replies go out at once; the application reads with a short idle timeout.
        socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        auto* stream = new Stream;
        // The timer is a child of the socket, not of the Stream, so it can outlive the Stream
        // until the socket's deferred deletion. Its handler therefore looks the stream up again
        // and gives up when it is gone.
        stream->partial_timer = new QTimer(socket);
        stream->partial_timer->setSingleShot(true);
        tcp_streams_.insert(socket, stream);
        // TCP and serial sessions draw from one counter, so a number identifies one connection
        // across both. It starts at 1, which leaves 0 free to mean no serial peer.
        const int conn = ++next_conn_;
        socket->setProperty("conn", conn);
        connect(stream->partial_timer, &QTimer::timeout, this, [this, socket] {
            Stream* s = tcp_streams_.value(socket);
            if (!s)
                return;
            Origin origin;
            origin.conn = socket->property("conn").toInt();
            origin.socket = socket;
            flushPartial(*s, origin);
        });
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { readTcp(socket); });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
            Stream* s = tcp_streams_.take(socket);
            if (s) {
                // The origin is left without a socket: a last command sent without a terminator
                // still runs and is logged, but reachable() rejects its reply.
                Origin origin;
                origin.conn = socket->property("conn").toInt();
                flushPartial(*s, origin);
                delete s;
            }
            socket->deleteLater();
        });
    }
}

void SimServer::readTcp(QTcpSocket* socket)
{
    const double t = CommandLog::now();
    Stream* stream = tcp_streams_.value(socket);
    // After an injected drop the socket stays open until the event loop closes it; what arrives
    // meanwhile is read and thrown away.
    if (!stream || socket->property("dropped").toBool()) {
        socket->readAll();
        return;
    }
    Origin origin;
    origin.transport = Transport::Tcp;
    origin.conn = socket->property("conn").toInt();
    origin.socket = socket;
    feed(*stream, origin, socket->readAll(), t);
}

// Probes are logged but not counted as commands, so they do not bring a fault closer. They go
// unanswered only while a hang is in effect, and a busy instrument does not delay them.
void SimServer::readUdp()
{
    while (udp_socket_ && udp_socket_->hasPendingDatagrams()) {
        const QNetworkDatagram datagram = udp_socket_->receiveDatagram();
        LoggedCommand entry;
        entry.t = CommandLog::now();
        entry.transport = QStringLiteral("udp");
        entry.cmd = QString::fromUtf8(datagram.data().constData(), datagram.data().size());
        if (datagram.data() != kDiscoveryProbe) {
            entry.unknown = true;
        } else if (hangInEffect()) {
            entry.ignored = true;
        } else {
            entry.reply = options_.product_id.toUtf8() + '\n';
            udp_socket_->writeDatagram(entry.reply, datagram.senderAddress(), quint16(datagram.senderPort()));
        }
        log_->append(entry);
    }
}

void SimServer::serialOpened()
{
    serial_conn_ = ++next_conn_;
    // The result is discarded on purpose: a fragment left from before must not be joined to the
    // new session's first command.
    serial_stream_.splitter.takePending();
}

void SimServer::serialClosed()
{
    Origin origin;
    origin.transport = Transport::Serial;
    origin.conn = serial_conn_;
    flushPartial(serial_stream_, origin);
    // From here reachable() refuses replies to serial commands still queued or being measured.
    serial_conn_ = 0;
}

void SimServer::readSerial(const QByteArray& bytes, double t)
{
    Origin origin;
    origin.transport = Transport::Serial;
    // Bytes with nobody holding the port: the writer closed it already, so
    // they run, but their reply has nobody to go to.
    origin.conn = serial_conn_ ? serial_conn_ : ++next_conn_;
    feed(serial_stream_, origin, bytes, t);
}

// --- commands ---------------------------------------------------------------

void SimServer::feed(Stream& stream, const Origin& origin, const QByteArray& bytes, double t)
{
    const bool had_pending = stream.splitter.hasPending();
    const double first_t = had_pending ? stream.pending_t : t;
    const QList<QByteArray> commands = stream.splitter.feed(bytes);
    // receive() may drop the connection; a change in this count is how the loop notices.
    const int drops = drops_done_;
    for (int i = 0; i < commands.size(); ++i) {
        if (drops_done_ != drops)
            return; // the rest of the bytes went down with the connection
        receive(origin, commands.at(i), i == 0 ? first_t : t);
    }
    if (drops_done_ != drops)
        return;
    if (!stream.splitter.hasPending()) {
        stream.partial_timer->stop();
        return;
    }
    // Bytes that only extend an older piece leave its start time alone.
    if (!(had_pending && commands.isEmpty()))
        stream.pending_t = t; // a new piece started in these bytes
    if (!stream.partial_timer->isActive())
        stream.partial_timer->start(kPartialCommandMs);
}

// Takes an unfinished piece as a complete command, either because the partial timer ran out or
// because the connection ended. Without a pending piece it only stops the timer.
void SimServer::flushPartial(Stream& stream, const Origin& origin)
{
    stream.partial_timer->stop();
    if (!stream.splitter.hasPending())
        return;
    const QByteArray piece = stream.splitter.takePending();
    receive(origin, piece, stream.pending_t);
}

// For serial, the session number must match too, so a reply computed for one session cannot reach
// the next program that opens the port. For TCP, the QPointer turns null once the socket is
// deleted.
bool SimServer::reachable(const Origin& origin) const
{
    if (origin.transport == Transport::Tcp)
        return origin.socket && origin.socket->state() == QAbstractSocket::ConnectedState
            && !origin.socket->property("dropped").toBool();
    return pty_ && pty_->isOpen() && serial_conn_ != 0 && origin.conn == serial_conn_;
}

// Numbers a command and decides its fate on arrival. Dropped and ignored commands never reach the
// instrument, yet they use up a number. They are logged here, whereas queued ones are logged when
// they execute, so during a busy period the log can list them ahead of earlier commands; the time
// field still holds the arrival.
void SimServer::receive(const Origin& origin, const QByteArray& raw, double t)
{
    if (raw.trimmed().isEmpty())
        return; // white space between commands is not a command
    Queued item;
    item.origin = origin;
    item.raw = raw;
    item.entry.t = t;
    item.entry.transport = origin.transport == Transport::Serial ? QStringLiteral("serial") : QStringLiteral("tcp");
    item.entry.conn = origin.conn;
    item.entry.cmd = QString::fromUtf8(raw.constData(), raw.size());
    item.number = ++command_count_;

    // With drop_after = 2 and fault_count = 0, commands 1 and 2 run, command 3 closes the
    // connection and command 4 runs again. With fault_count = 2, command 4 is dropped as well.
    const int drop_limit = faults_.fault_count > 0 ? faults_.fault_count : 1;
    if (faults_.drop_after >= 0 && item.number > faults_.drop_after && drops_done_ < drop_limit) {
        ++drops_done_;
        item.entry.dropped = true;
        log_->append(item.entry);
        dropConnection(origin);
        return;
    }
    if (hangs(item.number)) {
        item.entry.ignored = true;
        log_->append(item.entry);
        return;
    }
    queue_.enqueue(item);
    processQueue();
}

// Runs queued commands until one keeps the instrument busy or none is left. The command takes
// effect at once; only its reply and the commands behind it wait.
void SimServer::processQueue()
{
    while (!busy_ && !queue_.isEmpty()) {
        Queued item = queue_.dequeue();
        Instrument::Outcome outcome;
        {
            std::lock_guard<std::mutex> lock(state_mutex_);
            outcome = instrument_.execute(item.raw);
        }
        item.entry.unknown = !outcome.known;
        item.entry.mpp = outcome.mpp;
        QByteArray reply = outcome.reply;
        if (!reply.isEmpty() && garbles(item.number)) {
            reply = garbage(garbage_sent_++);
            item.entry.garbage = true;
        }
        item.entry.reply = reply;
        // Logged before the reply is sent, so a client that has its answer already finds the
        // command in the log.
        log_->append(item.entry);

        // The injected delay applies only to commands that answer. A measurement of 0.0125 s with
        // delay_ms = 5 gives 17.5 ms, rounded up to 18 so that the reply is never early.
        double late = outcome.busy_seconds;
        if (!reply.isEmpty())
            late += faults_.delay_ms / 1000.0;
        if (late <= 0.0) {
            sendReply(item.origin, reply);
            continue;
        }
        // The instrument is busy measuring (or slow): later commands wait.
        busy_ = true;
        busy_origin_ = item.origin;
        busy_reply_ = reply;
        busy_timer_->start(int(std::ceil(late * 1000.0)));
    }
}

void SimServer::sendReply(const Origin& origin, const QByteArray& reply)
{
    if (reply.isEmpty() || !reachable(origin))
        return;
    if (origin.transport == Transport::Tcp) {
        origin.socket->write(reply);
        origin.socket->flush();
    } else {
        pty_->write(reply); // one write: the reply arrives as one burst
    }
}

// For TCP, the property takes effect immediately: reachable() and readTcp() treat the socket as
// gone before the queued close runs.
void SimServer::dropConnection(const Origin& origin)
{
    if (origin.transport == Transport::Tcp) {
        // Closed from the event loop: the socket's stream is still in use here.
        if (origin.socket) {
            QTcpSocket* socket = origin.socket;
            socket->setProperty("dropped", true);
            QMetaObject::invokeMethod(socket, [socket] { socket->close(); }, Qt::QueuedConnection);
        }
        return;
    }
    if (pty_) {
        QString error;
        if (!pty_->hangUp(&error))
            qWarning("smu-sim: %s", qPrintable(error));
    }
}

// --- faults -----------------------------------------------------------------

bool SimServer::hangs(int number)
{
    if (faults_.hang_after < 0 || number <= faults_.hang_after || hang_over_)
        return false;
    if (!hang_started_) {
        hang_started_ = true;
        hang_clock_.start();
    }
    if ((faults_.hang_ms > 0 && hang_clock_.elapsed() >= faults_.hang_ms)
        || (faults_.fault_count > 0 && hang_ignored_ >= faults_.fault_count)) {
        hang_over_ = true;
        return false;
    }
    ++hang_ignored_;
    return true;
}

// The read-only counterpart of hangs() for the UDP probe: it neither starts nor counts anything.
// Until a command has triggered the hang, probes are still answered, even with hang_after = 0.
bool SimServer::hangInEffect() const
{
    if (!hang_started_ || hang_over_)
        return false;
    if (faults_.fault_count > 0 && hang_ignored_ >= faults_.fault_count)
        return false;
    return !(faults_.hang_ms > 0 && hang_clock_.elapsed() >= faults_.hang_ms);
}

// Only replies actually replaced count towards fault_count, since the caller skips commands that
// have no reply.
bool SimServer::garbles(int number) const
{
    if (faults_.garbage_after < 0 || number <= faults_.garbage_after)
        return false;
    return faults_.fault_count == 0 || garbage_sent_ < faults_.fault_count;
}

QByteArray SimServer::garbage(int index)
{
    // Malformed in different ways: a word where a number belongs, bytes that
    // are not UTF-8, an unclosed list, and an error text.
    static const QByteArray forms[] = {
        QByteArrayLiteral("[0.5,abc]\n"),
        QByteArrayLiteral("\xff\xfe\xfd\n"),
        QByteArrayLiteral("[1.0;2.0\n"),
        QByteArrayLiteral("ERR 42\n"),
    };
    // Cycles through the forms: indexes 0 to 3 give each once and 4 starts over. The divisor must
    // match the number of entries.
    return forms[index % 4];
}

} // namespace smusim
