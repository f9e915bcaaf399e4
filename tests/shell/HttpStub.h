// A tiny HTTP/1.1 server on a loopback address for the update-check tests:
// each path answers with a fixed status, headers and body; a path marked
// silent accepts the request and never answers.
#pragma once

#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>

class HttpStub : public QObject
{
    Q_OBJECT
public:
    struct Response
    {
        int status = 200;
        QByteArray body;
        QByteArray extra_headers;  // "Name: value\r\n" lines
        bool silent = false;
    };

    explicit HttpStub(const QHostAddress &address)
    {
        connect(&server, &QTcpServer::newConnection, this, &HttpStub::accept);
        // Port 0 lets the system pick a free port, which url() reads back. A failure to listen
        // shows only through isListening().
        server.listen(address, 0);
    }

    bool isListening() const { return server.isListening(); }
    QString url(const QString &path) const
    {
        return QStringLiteral("http://%1:%2%3").arg(server.serverAddress().toString()).arg(server.serverPort()).arg(path);
    }

    void setResponse(const QString &path, const Response &response) { responses.insert(path, response); }
    int requests = 0;

private:
    void accept()
    {
        while (QTcpSocket *socket = server.nextPendingConnection()) {
            connect(socket, &QTcpSocket::readyRead, this, [this, socket] { serve(socket); });
            connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        }
    }

    void serve(QTcpSocket *socket)
    {
        // A request can arrive in several pieces, so the bytes are gathered per socket until the
        // blank line that ends the headers.
        QByteArray &buffer = pending[socket];
        buffer += socket->readAll();
        if (!buffer.contains("\r\n\r\n"))
            return;
        ++requests;
        // "GET /latest HTTP/1.1" splits into three parts, and part 1 is "/latest". The path is
        // copied out before the buffer is removed.
        const QByteArray path = buffer.split(' ').value(1);
        pending.remove(socket);
        const auto it = responses.constFind(QString::fromLatin1(path));
        const Response response = it != responses.constEnd() ? *it : Response{404, "not found", {}, false};
        // The request has been counted by now. The socket stays open, so the client waits until it
        // gives up itself.
        if (response.silent)
            return;
        QByteArray reply = "HTTP/1.1 " + QByteArray::number(response.status) + " Stub\r\n";
        reply += "Content-Length: " + QByteArray::number(response.body.size()) + "\r\n";
        // Extra headers bring their own line ends, so the last "\r\n" forms the blank line before
        // the body.
        reply += "Content-Type: text/plain\r\nConnection: close\r\n" + response.extra_headers + "\r\n";
        reply += response.body;
        socket->write(reply);
        // Qt sends the data still waiting to be written before it closes the connection.
        socket->disconnectFromHost();
    }

    QTcpServer server;
    QHash<QString, Response> responses;
    QHash<QTcpSocket *, QByteArray> pending;
};
