#include "socketcontrol.h"

#include <QTcpServer>
#include <QTcpSocket>

namespace platform {
namespace {

constexpr qint64 kClientReadBufferBytes = 4096;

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
    m_server->close();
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
    if (State() != StateClosed) {
        m_error = tr("the socket is already open");
        return false;
    }
    if (!m_server->listen(m_address, m_port)) {
        m_error = m_server->errorString();
        return false;
    }
    m_error.clear();
    return true;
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
    // Closed is raised from the event loop, never from inside an operation on the socket
    // (a send to a client that has reset fails inside SendData), and only for the client
    // it is about.
    const auto gone = [this, requestId] { PeerGone(requestId); };
    connect(socket, &QTcpSocket::disconnected, this, gone, Qt::QueuedConnection);
    connect(socket, &QTcpSocket::errorOccurred, this, gone, Qt::QueuedConnection);
    Drain();
    if (socket->state() != QAbstractSocket::ConnectedState)
        QMetaObject::invokeMethod(this, gone, Qt::QueuedConnection); // gone before it was taken
    return true;
}

bool SocketControl::SendData(const QByteArray &bytes)
{
    if (!m_client || m_clientGone)
        return false;
    // Handed to the system at once, so a client that closes its end straight after
    // connecting still gets the whole message.
    const bool queued = m_client->write(bytes) == bytes.size();
    m_client->flush();
    return queued;
}

void SocketControl::Drain()
{
    if (m_client)
        m_client->skip(m_client->bytesAvailable());
}

void SocketControl::PeerGone(qint32 requestId)
{
    if (!m_client || m_clientGone || requestId != m_clientId)
        return;
    m_clientGone = true;
    emit Closed();
}

} // namespace platform
