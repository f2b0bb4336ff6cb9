// SPDX-License-Identifier: GPL-3.0-or-later
// The selection server's listener on Unix: Qt's own, as the system already refuses a second
// bind while the port is listened on.
#include "platform/network/socketcontrol.h"

#include <QTcpServer>

#include <sys/socket.h>

namespace platform {

bool SocketControl::ListenOnPort()
{
    if (m_server->listen(m_address, m_port))
        return true;
    m_error = m_server->errorString();
    m_addressInUse = m_server->serverError() == QAbstractSocket::AddressInUseError;
    return false;
}

// A connection still being made when the listener closes is, now and then, completed by the
// system and then dropped without a word to the client: no byte, no reset, no close, and no
// socket here (Linux counts it among its listen drops). Shutting the listener down before it
// closes makes that rarer, not impossible: about half as often as closing it alone, as
// bench_listenerclose measures it. A client still has to take a connection that brings no
// byte for a refused one (docs/protocol.md), as kestrane-selection does.
void SocketControl::CloseListener()
{
    if (m_server->isListening())
        ::shutdown(int(m_server->socketDescriptor()), SHUT_RDWR);
    m_server->close();
}

} // namespace platform
