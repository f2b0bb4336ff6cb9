// SPDX-License-Identifier: GPL-3.0-or-later
// The selection server's listener on Windows: a socket of its own, made exclusive, that the
// QTcpServer then runs.
#include "platform/network/socketcontrol.h"

#include <QTcpServer>

#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstring>

namespace platform {
namespace {

// Windows lets another socket bind a port that is being listened on unless the listener
// asked for it exclusively, and QTcpServer does not ask. So the listening socket is made
// here with SO_EXCLUSIVEADDRUSE and handed to the QTcpServer, which runs it from then on.
bool ListenExclusive(QTcpServer *server, const QHostAddress &address, quint16 port, QString *error,
                     bool *inUse)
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
        // The system's own backlog size: with a smaller one (Qt's 50), Wine does not tell
        // the connections still waiting when the listener closes; with this they are reset.
        && listen(s, SOMAXCONN) == 0;
    if (!made) {
        const int code = WSAGetLastError();
        closesocket(s);
        // WSAEACCES: another socket holds the port for its exclusive use.
        *inUse = code == WSAEADDRINUSE || code == WSAEACCES;
        *error = *inUse ? SocketControl::tr("The bound address is already in use")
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

} // namespace

bool SocketControl::ListenOnPort()
{
    return ListenExclusive(m_server, m_address, m_port, &m_error, &m_addressInUse);
}

// Windows has no shutdown of a listening socket: closing it is all there is.
void SocketControl::CloseListener()
{
    m_server->close();
}

} // namespace platform
