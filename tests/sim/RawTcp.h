#pragma once
// A bare TCP peer for the simulator: one connection, write a command, read
// what comes back until the line goes quiet (as the application does with
// its 0.07 s idle timeout, but shorter where a test does not need it).

#include <QByteArray>
#include <QElapsedTimer>
#include <QString>
#include <QTcpSocket>

class RawTcp
{
public:
    bool connectTo(const QString& address, quint16 port, int timeout_ms = 5000)
    {
        socket_.connectToHost(address, port);
        return socket_.waitForConnected(timeout_ms);
    }
    QTcpSocket& socket() { return socket_; }

    void write(const QByteArray& bytes)
    {
        socket_.write(bytes);
        socket_.waitForBytesWritten(1000);
    }

    QByteArray read(int first_ms = 5000, int quiet_ms = 30)
    {
        QByteArray out = socket_.readAll();
        if (out.isEmpty() && !socket_.waitForReadyRead(first_ms))
            return out;
        out += socket_.readAll();
        while (socket_.waitForReadyRead(quiet_ms))
            out += socket_.readAll();
        return out;
    }

    QByteArray exchange(const QByteArray& command, int first_ms = 5000)
    {
        write(command);
        return read(first_ms);
    }

    // Sends a command that has no reply and checks that none comes.
    bool sendSilent(const QByteArray& command, int listen_ms = 100)
    {
        write(command);
        return read(listen_ms).isEmpty();
    }

    bool closedByPeer(int timeout_ms)
    {
        QElapsedTimer clock;
        clock.start();
        while (socket_.state() == QAbstractSocket::ConnectedState && clock.elapsed() < timeout_ms)
            socket_.waitForReadyRead(50);
        return socket_.state() != QAbstractSocket::ConnectedState;
    }

    void close() { socket_.abort(); }

private:
    QTcpSocket socket_;
};
