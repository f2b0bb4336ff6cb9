// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/network/socketcontrol.h"

#include <QTcpServer>
#include <QTcpSocket>

namespace platform {
namespace {

// What the server holds of a client's bytes, which it reads only to drop them: one piece is
// taken per pass of the event loop, so a client that streamed megabytes before it closed is
// seen to close only after as many passes as pieces. 64 KiB keeps that to a few dozen
// passes a megabyte (with 4 KiB pieces, a loaded machine took seconds) and bounds memory.
constexpr qint64 kClientReadBufferBytes = qint64(64) * 1024;

void Discard(QTcpSocket *socket)
{
    if (!socket)
        return;
    socket->disconnect();
    socket->flush(); // a message already queued still goes out before the reset
    socket->abort();
    socket->deleteLater();
}

} // namespace

SocketControl::SocketControl(QObject *parent) : QObject(parent), m_server(new QTcpServer(this))
{
    // One connection is taken at a time; the rest wait in the system's backlog, where
    // closing the listener resets them.
    m_server->setMaxPendingConnections(1);
    connect(m_server, &QTcpServer::newConnection, this, &SocketControl::TakePendingConnections);
    connect(m_server, &QTcpServer::acceptError, this, &SocketControl::ListenAgain);
}

SocketControl::~SocketControl()
{
    Close();
}

quint16 SocketControl::ListeningPort() const
{
    return m_server->isListening() ? m_server->serverPort() : 0;
}

void SocketControl::Close()
{
    Busy busy(m_busy);
    CloseListener();
    while (QTcpSocket *queued = m_server->nextPendingConnection())
        Discard(queued);
    // A request being raised right now stays open for Accept(); if the handler does not
    // take it, it is refused when the handler returns.
    Discard(m_client);
    m_client.clear();
    m_clientGone = false;
}

bool SocketControl::Listen()
{
    m_addressInUse = false;
    if (State() != StateClosed) {
        m_error = tr("the socket is already open");
        return false;
    }
    if (!ListenOnPort())
        return false;
    m_error.clear();
    return true;
}

// After an accept error that is not temporary (on Windows, a connection reset before it
// was taken is one) Qt stops the listener from accepting anything more. A listener is
// made afresh in its place; the request in hand, if any, is left alone, and while a
// client is connected nothing listens, so there is nothing to do then.
void SocketControl::ListenAgain()
{
    if (!m_server->isListening())
        return;
    m_server->close();
    m_addressInUse = false;
    if (ListenOnPort()) {
        m_error.clear();
        return;
    }
    emit ListenerLost();
}

int SocketControl::State() const
{
    if (m_client)
        return m_clientGone ? StateClosing : StateConnected;
    return m_server->isListening() ? StateListening : StateClosed;
}

void SocketControl::TakePendingConnections()
{
    while (m_server->isListening()) {
        QTcpSocket *socket = m_server->nextPendingConnection();
        if (!socket)
            return;
        const qint32 requestId = ++m_lastRequestId;
        m_pending.insert(requestId, socket);
        emit ConnectionRequest(requestId);
        // A request the handler did not take is refused, never left hanging.
        if (m_pending.contains(requestId))
            Discard(m_pending.take(requestId));
    }
}

bool SocketControl::Accept(qint32 requestId)
{
    Busy busy(m_busy);
    QPointer<QTcpSocket> socket = m_pending.take(requestId);
    if (!socket || m_client || m_server->isListening()) {
        Discard(socket);
        return false;
    }
    m_client = socket;
    m_clientId = requestId;
    m_clientGone = false;
    socket->setReadBufferSize(kClientReadBufferBytes);
    connect(socket, &QTcpSocket::readyRead, this, &SocketControl::Drain);
    // A close is acted on as soon as the socket reports it: disconnected comes last, when
    // the socket has let go of the connection, so the handler may close and listen at
    // once. An error comes while the socket is still unwinding, so it is acted on from the
    // event loop; disconnected follows it, and it is there as the fallback.
    connect(socket, &QTcpSocket::disconnected, this, [this, requestId] { PeerGone(requestId); });
    connect(
        socket, &QTcpSocket::errorOccurred, this, [this, requestId] { RaiseClosed(requestId); },
        Qt::QueuedConnection);
    Drain();
    if (socket->state() != QAbstractSocket::ConnectedState)
        PeerGone(requestId); // gone before it was taken: raised from the event loop
    return true;
}

bool SocketControl::SendData(const QByteArray &bytes)
{
    Busy busy(m_busy);
    if (!m_client || m_clientGone)
        return false;
    // Handed to the system at once, so a client that closes its end straight after
    // connecting still gets the whole message.
    const bool queued = m_client->write(bytes) == bytes.size();
    m_client->flush();
    // A connection that the client has reset fails the write, and the socket lets it go.
    return queued && m_client && m_client->state() == QAbstractSocket::ConnectedState;
}

void SocketControl::Drain()
{
    Busy busy(m_busy);
    if (m_client)
        m_client->skip(m_client->bytesAvailable());
}

void SocketControl::PeerGone(qint32 requestId)
{
    if (m_busy == 0) {
        RaiseClosed(requestId);
        return;
    }
    QMetaObject::invokeMethod(
        this, [this, requestId] { RaiseClosed(requestId); }, Qt::QueuedConnection);
}

void SocketControl::RaiseClosed(qint32 requestId)
{
    if (!m_client || m_clientGone || requestId != m_clientId)
        return;
    m_clientGone = true;
    emit Closed();
}

} // namespace platform
