// SPDX-License-Identifier: GPL-3.0-or-later
#include "httpfixture.h"

#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <algorithm>
#include <memory>

namespace {

// Sends a body piece by piece on timers, then ends the connection as the response says.
class BodySender : public QObject
{
public:
    BodySender(QTcpSocket *socket, const HttpFixture::Response &response)
        : QObject(socket), m_socket(socket), m_response(response)
    {
        using End = HttpFixture::Response::End;
        const qsizetype limit = response.end == End::Close || response.end == End::KeepOpen
            ? response.body.size()
            : qMin<qsizetype>(response.endAfter, response.body.size());
        m_toSend = response.body.left(limit);
        m_pieces = response.pieces;
        if (m_pieces.isEmpty())
            m_pieces.append(int(m_toSend.size()));
    }

    void Next()
    {
        if (!m_socket)
            return;
        if (m_offset < m_toSend.size()) {
            const int size =
                m_pieces.isEmpty() ? int(m_toSend.size() - m_offset) : m_pieces.takeFirst();
            const QByteArray piece = m_toSend.mid(m_offset, size);
            m_offset += piece.size();
            Write(piece);
            if (m_offset < m_toSend.size()) {
                QTimer::singleShot(m_response.pauseMs, this, [this] { Next(); });
                return;
            }
        }
        Finish();
    }

private:
    void Write(const QByteArray &piece)
    {
        const QByteArray bytes = m_response.chunked && !piece.isEmpty()
            ? QByteArray::number(piece.size(), 16) + "\r\n" + piece + "\r\n"
            : piece;
        // Handed to the socket at most 64 KiB a send: Wine 10 takes a non-blocking send of
        // any size whole, however little the client reads, so a bigger one would leave
        // BytesUnsent() counting nothing of what waits for the client; sends this size stop
        // where the sockets' buffers are full, as on Linux (tests/wine/sendahead.c).
        constexpr qsizetype kMostASend = qsizetype(64) * 1024;
        for (qsizetype at = 0; at < bytes.size(); at += kMostASend)
            m_socket->write(bytes.mid(at, kMostASend));
        m_socket->flush();
    }

    void Finish()
    {
        using End = HttpFixture::Response::End;
        switch (m_response.end) {
        case End::Close:
            if (m_response.chunked)
                m_socket->write("0\r\n\r\n");
            m_socket->disconnectFromHost();
            break;
        case End::CutShort:
            m_socket->disconnectFromHost();
            break;
        case End::Reset:
            m_socket->abort();
            break;
        case End::Stall:
            break; // keep the connection open and send nothing more
        case End::KeepOpen:
            if (m_response.chunked)
                m_socket->write("0\r\n\r\n");
            break; // the next request is read as the first was
        }
    }

    QPointer<QTcpSocket> m_socket;
    HttpFixture::Response m_response;
    QByteArray m_toSend;
    QList<int> m_pieces;
    qsizetype m_offset = 0;
};

} // namespace

HttpFixture::HttpFixture(QObject *parent) : QObject(parent), m_server(new QTcpServer(this))
{
    connect(m_server, &QTcpServer::newConnection, this, &HttpFixture::OnConnection);
}

HttpFixture::~HttpFixture() = default;

bool HttpFixture::Listen()
{
    return Listen(QHostAddress(QHostAddress::LocalHost));
}

bool HttpFixture::Listen(const QHostAddress &address)
{
    return m_server->listen(address, 0);
}

quint16 HttpFixture::Port() const
{
    return m_server->serverPort();
}

QString HttpFixture::Base() const
{
    return QStringLiteral("http://%1:%2").arg(m_server->serverAddress().toString()).arg(Port());
}

void HttpFixture::Route(const QByteArray &target, const Response &response)
{
    m_routes.insert(target, response);
}

void HttpFixture::Route(const QByteArray &target, const QByteArray &body)
{
    Response response;
    response.body = body;
    Route(target, response);
}

void HttpFixture::AbortConnections()
{
    // Taken connections stay children of the server until they are deleted.
    for (QTcpSocket *socket : m_server->findChildren<QTcpSocket *>())
        socket->abort();
}

qint64 HttpFixture::BytesUnsent() const
{
    qint64 unsent = 0;
    for (const QTcpSocket *socket : m_server->findChildren<QTcpSocket *>())
        unsent += socket->bytesToWrite();
    return unsent;
}

void HttpFixture::StartWatchdog(int ms)
{
    if (!m_watchdog) {
        m_watchdog = new QTimer(this);
        m_watchdog->setSingleShot(true);
        connect(m_watchdog, &QTimer::timeout, this, [this] {
            m_watchdogFired = true;
            AbortConnections();
        });
    }
    m_watchdogFired = false;
    m_watchdog->start(ms);
}

QByteArray HttpFixture::LastHeader(const QByteArray &name) const
{
    return m_lastHeaders.value(name.toLower());
}

void HttpFixture::OnConnection()
{
    while (QTcpSocket *socket = m_server->nextPendingConnection()) {
        ++m_connections;
        if (m_watchdogFired) { // a client trying again (Qt resends a request once) is cut too
            socket->abort();
            socket->deleteLater();
            continue;
        }
        if (!m_onConnect.isEmpty()) {
            const Response response =
                m_onConnect.value(qMin(m_connections, int(m_onConnect.size())) - 1);
            connect(socket, &QTcpSocket::readyRead, socket, [socket] { socket->readAll(); });
            connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            QPointer<QTcpSocket> guard(socket);
            QTimer::singleShot(response.headerDelayMs, this, [guard, response] {
                if (guard)
                    (new BodySender(guard, response))->Next();
            });
            continue;
        }
        m_incoming.insert(socket, QByteArray());
        m_open.insert(socket);
        m_mostOpen = std::max(m_mostOpen, OpenConnections());
        const int connection = m_connections;
        m_connectionOf.insert(socket, connection);
        const auto ended = [this, socket, connection] {
            m_open.remove(socket);
            m_connectionOf.remove(socket);
            if (!m_endedAfter.contains(connection))
                m_endedAfter.insert(connection, static_cast<int>(m_requests.size()));
        };
        connect(socket, &QObject::destroyed, this, ended);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { OnReadable(socket); });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket, ended] {
            ended();
            m_incoming.remove(socket);
            socket->deleteLater();
            emit ConnectionClosed();
        });
    }
}

void HttpFixture::OnReadable(QTcpSocket *socket)
{
    if (!m_incoming.contains(socket))
        return;
    QByteArray &buffer = m_incoming[socket];
    buffer += socket->readAll();
    const qsizetype headEnd = buffer.indexOf("\r\n\r\n");
    if (headEnd < 0)
        return;
    const QList<QByteArray> lines = buffer.left(headEnd).split('\n');
    const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
    const QByteArray target = requestLine.value(1);
    // One request per connection, unless its answer keeps the connection open.
    if (m_routes.value(target).end == Response::End::KeepOpen)
        buffer.remove(0, headEnd + 4);
    else
        m_incoming.remove(socket);
    m_lastHeaders.clear();
    m_lastMethod = requestLine.value(0);
    m_lastHeaderLines.clear();
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const qsizetype colon = lines[i].indexOf(':');
        if (colon > 0)
            m_lastHeaders.insert(lines[i].left(colon).trimmed().toLower(),
                                 lines[i].mid(colon + 1).trimmed());
        m_lastHeaderLines.append(
            { lines[i].left(qMax<qsizetype>(colon, 0)).trimmed(),
              colon > 0 ? lines[i].mid(colon + 1).trimmed() : lines[i].trimmed() });
    }
    m_requests.append(target);
    m_requestConnections.append(m_connectionOf.value(socket));
    emit RequestReceived(target);
    Respond(socket, target);
}

void HttpFixture::Respond(QTcpSocket *socket, const QByteArray &target)
{
    Response response;
    if (m_routes.contains(target)) {
        response = m_routes.value(target);
    } else {
        response.status = "404 Not Found";
        response.body = "no such page";
    }
    QPointer<QTcpSocket> guard(socket);
    QTimer::singleShot(response.headerDelayMs, this, [guard, response] {
        if (!guard)
            return;
        QByteArray head;
        for (const QByteArray &status : response.interim)
            head += "HTTP/1.1 " + status + "\r\n\r\n";
        if (!response.rawHead.isEmpty()) {
            head += response.rawHead;
        } else {
            head += "HTTP/1.1 " + response.status + "\r\n";
            if (response.end != Response::End::KeepOpen)
                head += "Connection: close\r\n";
            head += "Content-Type: text/vnd.wap.wml\r\n";
            for (const QByteArray &header : response.extraHeaders)
                head += header + "\r\n";
            if (response.chunked)
                head += "Transfer-Encoding: chunked\r\n";
            else
                head += "Content-Length: " + QByteArray::number(response.body.size()) + "\r\n";
            head += "\r\n";
        }
        guard->write(head);
        guard->flush();
        auto *sender = new BodySender(guard, response);
        sender->Next();
    });
}

ClosedLoopbackPort::ClosedLoopbackPort() : m_socket(std::make_unique<QTcpSocket>())
{
    // Not shared: on Windows that is SO_EXCLUSIVEADDRUSE, elsewhere no SO_REUSEADDR, so a
    // second bind of the port fails whatever it asks for.
    if (m_socket->bind(QHostAddress::LocalHost, 0, QAbstractSocket::DontShareAddress))
        m_port = m_socket->localPort();
}

ClosedLoopbackPort::~ClosedLoopbackPort() = default;

void ClosedLoopbackPort::Release()
{
    m_socket.reset();
}
