// SPDX-License-Identifier: GPL-3.0-or-later
#include "socketcontrol.h"

#include <QTcpServer>
#include <QTcpSocket>

#ifdef Q_OS_WIN
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <sys/socket.h>
#endif

#include <cstring>

namespace platform {
namespace {

constexpr qint64 kClientReadBufferBytes = 4096;

#ifdef Q_OS_WIN
// Windows lets another socket bind a port that is being listened on unless the listener
// asked for it exclusively, and QTcpServer does not ask. So the listening socket is made
// here with SO_EXCLUSIVEADDRUSE and handed to the QTcpServer, which runs it from then on.
// (Elsewhere the system already refuses a second bind while the port is listened on.)
bool ListenExclusive(QTcpServer *server, const QHostAddress &address, quint16 port, QString *error)
{
    static const bool started = [] {
        WSADATA data;
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    if (!started) {
        *error = SocketControl::tr("the network is not available");
        return false;
    }
    sockaddr_storage storage = {};
    int length = 0;
    bool dualStack = false;
    if (address.protocol() == QAbstractSocket::IPv4Protocol) {
        auto *in = reinterpret_cast<sockaddr_in *>(&storage);
        in->sin_family = AF_INET;
        in->sin_port = htons(port);
        in->sin_addr.s_addr = htonl(address.toIPv4Address());
        length = sizeof *in;
    } else {
        // IPv6, or any address of either family on a dual-stack socket.
        auto *in6 = reinterpret_cast<sockaddr_in6 *>(&storage);
        in6->sin6_family = AF_INET6;
        in6->sin6_port = htons(port);
        dualStack = address.protocol() == QAbstractSocket::AnyIPProtocol;
        if (!dualStack) {
            const Q_IPV6ADDR ip = address.toIPv6Address();
            std::memcpy(&in6->sin6_addr, ip.c, sizeof ip.c);
            in6->sin6_scope_id = address.scopeId().toULong();
        }
        length = sizeof *in6;
    }
    const SOCKET s = WSASocketW(storage.ss_family, SOCK_STREAM, IPPROTO_TCP, nullptr, 0,
                                WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
    if (s == INVALID_SOCKET) {
        *error = qt_error_string(WSAGetLastError());
        return false;
    }
    const BOOL on = TRUE;
    const DWORD off = 0;
    const bool made = setsockopt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE,
                                 reinterpret_cast<const char *>(&on), sizeof on)
            == 0
        && (!dualStack
            || setsockopt(s, IPPROTO_IPV6, IPV6_V6ONLY, reinterpret_cast<const char *>(&off),
                          sizeof off)
                == 0)
        && bind(s, reinterpret_cast<const sockaddr *>(&storage), length) == 0
        // The system's own backlog size. (Under Wine, with Qt's 50, connections waiting
        // when the listener closes were never told; with this they are reset as they
        // should be.)
        && listen(s, SOMAXCONN) == 0;
    if (!made) {
        const int code = WSAGetLastError();
        closesocket(s);
        *error = code == WSAEADDRINUSE || code == WSAEACCES
            ? SocketControl::tr("The bound address is already in use")
            : qt_error_string(code);
        return false;
    }
    if (!server->setSocketDescriptor(qintptr(s))) {
        *error = server->errorString();
        closesocket(s);
        return false;
    }
    return true;
}
#endif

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
#ifndef Q_OS_WIN
    // A connection still being made when the listener closes was, now and then, completed
    // by the system and then dropped without a word to the client (about one in 2,000 with
    // ten clients at once; none in 31,000 with the listener shut down first). Windows has
    // no shutdown of a listening socket.
    if (m_server->isListening())
        ::shutdown(int(m_server->socketDescriptor()), SHUT_RDWR);
#endif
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
    if (!ListenOnPort())
        return false;
    m_error.clear();
    return true;
}

bool SocketControl::ListenOnPort()
{
#ifdef Q_OS_WIN
    return ListenExclusive(m_server, m_address, m_port, &m_error);
#else
    if (m_server->listen(m_address, m_port))
        return true;
    m_error = m_server->errorString();
    return false;
#endif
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
    // event loop; it is followed by disconnected in every case seen, and is the fallback.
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
    return queued;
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
