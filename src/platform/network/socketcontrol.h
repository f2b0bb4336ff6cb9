// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QObject>
#include <QPointer>

class QTcpServer;
class QTcpSocket;

namespace platform {

// One TCP socket that either listens or talks to one client, never both. A connecting
// client raises ConnectionRequest with a request id; Accept with that id takes the
// connection onto this socket. Closed is raised once when the client has gone, whether
// it closed in order, reset the connection or failed. It is raised from the event loop in
// the same pass in which the socket learns of the close, so a handler can listen again
// at once; never from inside one of the operations below (a send to a client that has
// reset fails inside SendData): a close found there is raised when control is back in
// the event loop.
//
// Whatever a client sends is read and thrown away as it arrives, with a small read
// buffer, so a client that streams data cannot grow the program's memory.
class SocketControl : public QObject
{
    Q_OBJECT
public:
    enum State { StateClosed = 0, StateListening = 2, StateConnected = 7, StateClosing = 8 };

    explicit SocketControl(QObject *parent = nullptr);
    ~SocketControl() override;

    // Where Listen() listens: loopback by default, so only programs on this machine can
    // read the selection. Port 0 lets the system choose (see ListeningPort()).
    void SetLocalAddress(const QHostAddress &address) { m_address = address; }
    void SetLocalPort(quint16 port) { m_port = port; }
    quint16 LocalPort() const { return m_port; }
    quint16 ListeningPort() const;

    // Leaves the socket closed whatever its state: no listener, no client, and connections
    // waiting behind the one being requested are reset. Harmless on a closed socket.
    void Close();
    // False when the port cannot be listened on; ErrorString() says why.
    bool Listen();
    int State() const;
    bool Accept(qint32 requestId);
    // True when the bytes were handed over on a connection that is still up; false when
    // there is no client, or the client reset the connection before they could be written.
    bool SendData(const QByteArray &bytes);
    QString ErrorString() const { return m_error; }
    // Whether the last Listen() failed because something else holds the address and port.
    bool AddressInUse() const { return m_addressInUse; }

signals:
    void ConnectionRequest(qint32 requestId);
    void Closed();
    // The listener failed and could not be made again: nothing listens now.
    void ListenerLost();

private:
    // What each system does its own way (socketcontrol_unix.cpp, socketcontrol_win.cpp):
    // listening on the address and port set, and closing the listener.
    bool ListenOnPort();
    void CloseListener();
    void ListenAgain();
    void TakePendingConnections();
    void Drain();
    void PeerGone(qint32 requestId);
    void RaiseClosed(qint32 requestId);

    // Marks a stretch inside one of this control's own operations on the socket.
    struct Busy
    {
        explicit Busy(int &depth) : m_depth(depth) { ++m_depth; }
        ~Busy() { --m_depth; }
        int &m_depth;
    };

    QHostAddress m_address = QHostAddress(QHostAddress::LocalHost);
    quint16 m_port = 0;
    QString m_error;
    bool m_addressInUse = false;
    QTcpServer *m_server = nullptr;
    QHash<qint32, QPointer<QTcpSocket>> m_pending;
    QPointer<QTcpSocket> m_client;
    qint32 m_clientId = 0;
    bool m_clientGone = false;
    qint32 m_lastRequestId = 0;
    int m_busy = 0;
};

} // namespace platform
