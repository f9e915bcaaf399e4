#pragma once
// The simulated instrument's front: TCP command port, UDP discovery and the
// pseudo-terminal, one command queue in arrival order (the instrument works
// on one command at a time, also across transports), the command log and the
// injected faults. Lives on the simulator's thread; the state accessors are
// safe from any thread.

#include "CommandLog.h"
#include "CommandSplitter.h"
#include "DeviceSet.h"
#include "Instrument.h"
#include "SimOptions.h"
#include "SimState.h"

#include <QElapsedTimer>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QQueue>

#include <functional>
#include <mutex>

class QTcpServer;
class QTcpSocket;
class QTimer;
class QUdpSocket;

namespace smusim {

class PtyPort;

class SimServer : public QObject
{
    Q_OBJECT

public:
    SimServer(const SimOptions& options, const DeviceSet* devices, CommandLog* log, QObject* parent = nullptr);
    ~SimServer() override;

    bool open(QString* error);
    void close();

    quint16 tcpPort() const { return tcp_port_; }
    quint16 udpPort() const { return udp_port_; }
    QString ptyPath() const;

    void setFaults(const FaultOptions& faults);

    // Safe from any thread.
    ChannelState channelState(int channel) const;
    BoardState boardState() const;
    QList<int> connectedPixels() const;
    void setLight(bool on);
    void setClock(std::function<double()> elapsed);

signals:
    void pty_changed_signal(const QString& path);

private:
    enum class Transport { Tcp, Serial };

    struct Origin {
        Transport transport = Transport::Tcp;
        int conn = 0;
        QPointer<QTcpSocket> socket;
    };

    struct Queued {
        Origin origin;
        QByteArray raw;
        LoggedCommand entry;
        int number = 0;
    };

    struct Stream {
        CommandSplitter splitter;
        double pending_t = 0.0;
        QTimer* partial_timer = nullptr;
    };

    void acceptTcp();
    void readTcp(QTcpSocket* socket);
    void readUdp();
    void serialOpened();
    void serialClosed();
    void readSerial(const QByteArray& bytes, double t);

    void feed(Stream& stream, const Origin& origin, const QByteArray& bytes, double t);
    void flushPartial(Stream& stream, const Origin& origin);
    void receive(const Origin& origin, const QByteArray& raw, double t);
    bool reachable(const Origin& origin) const; // can a reply still reach it
    void processQueue();
    void sendReply(const Origin& origin, const QByteArray& reply);
    void dropConnection(const Origin& origin);

    bool hangs(int number);
    bool hangInEffect() const;
    bool garbles(int number) const;
    static QByteArray garbage(int index);

    SimOptions options_;
    CommandLog* log_;
    mutable std::mutex state_mutex_;
    Instrument instrument_;

    QTcpServer* tcp_server_ = nullptr;
    QUdpSocket* udp_socket_ = nullptr;
    PtyPort* pty_ = nullptr;
    quint16 tcp_port_ = 0;
    quint16 udp_port_ = 0;

    QHash<QTcpSocket*, Stream*> tcp_streams_;
    Stream serial_stream_;
    int serial_conn_ = 0;   // 0: no peer has the port open
    int next_conn_ = 0;

    QQueue<Queued> queue_;
    QTimer* busy_timer_ = nullptr;
    bool busy_ = false;
    Origin busy_origin_;
    QByteArray busy_reply_;

    FaultOptions faults_;
    int command_count_ = 0;
    int drops_done_ = 0;
    bool hang_started_ = false;
    bool hang_over_ = false;
    int hang_ignored_ = 0;
    QElapsedTimer hang_clock_;
    int garbage_sent_ = 0;
};

} // namespace smusim
