// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>

#include <memory>

class QHostAddress;
class QTcpServer;
class QTcpSocket;
class QTimer;

// A loopback HTTP server for tests, serving canned responses that can misbehave on purpose:
// bodies in odd-sized pieces with pauses (down to a byte at a time), chunked bodies,
// redirects, interim answers, malformed heads, resets, stalls and bodies cut short. It runs
// in the test's own thread, which the code under test keeps serving while it waits. With
// ServeOnConnect() it is a plain TCP server instead, sending bytes the moment a client
// connects, as the selection server does.
class HttpFixture : public QObject
{
    Q_OBJECT
public:
    struct Response
    {
        QByteArray status = "200 OK";
        QByteArray body;
        // Interim answers sent before the real one, each a status such as "100 Continue".
        QList<QByteArray> interim;
        // Sent in place of the generated head, byte for byte, when not empty: for heads
        // that no well-behaved server would send. The body follows it as usual.
        QByteArray rawHead;
        QList<QByteArray> extraHeaders;
        QList<int> pieces; // sizes of the separate writes of the body; empty: one write
        int pauseMs = 0; // between pieces
        int headerDelayMs = 0; // before anything is sent
        bool chunked = false;
        // KeepOpen: the whole body, then the connection stays open for the client's next
        // request (answered as any other; one at a time), as a keep-alive server does.
        enum class End { Close, Reset, Stall, CutShort, KeepOpen } end = End::Close;
        int endAfter = 0; // body bytes sent before Reset, Stall or CutShort
    };

    explicit HttpFixture(QObject *parent = nullptr);
    ~HttpFixture() override;

    bool Listen();
    bool Listen(const QHostAddress &address); // an IPv4 address of the machine's own
    quint16 Port() const;
    QString Base() const; // "http://127.0.0.1:PORT", or the address listened on

    // target is the request target exactly as sent: path and query, e.g. "/wap.dll?p=more".
    void Route(const QByteArray &target, const Response &response);
    void Route(const QByteArray &target, const QByteArray &body);

    // From now on every connection gets the body of a response, with no HTTP head and
    // without waiting for a request: the first connection the first response, and so on,
    // the last one repeated for every later connection.
    void ServeOnConnect(const QList<Response> &responses) { m_onConnect = responses; }
    int ConnectionCount() const { return m_connections; }
    // HTTP connections open now (not ServeOnConnect's), and the most there have been at once.
    int OpenConnections() const { return static_cast<int>(m_open.size()); }
    int MostOpenConnections() const { return m_mostOpen; }

    // Resets every connection still open.
    void AbortConnections();
    // Bytes written by the fixture that the clients have not taken yet, on every connection
    // still open: what waits because the client stopped reading.
    qint64 BytesUnsent() const;
    // Resets every connection still open once ms have passed, and every one made after: a
    // bound on a stall that the code under test should have ended itself, so that a test
    // waiting on it fails within that bound rather than after some long default.
    // WatchdogFired() says if it came to that.
    void StartWatchdog(int ms);
    bool WatchdogFired() const { return m_watchdogFired; }

    QList<QByteArray> Requests() const { return m_requests; }
    // The connection each of Requests() came over (its number: 1 for the first connection
    // made to the fixture, and so on), and whether a connection has ended (by either side)
    // and how many requests had come in by then.
    QList<int> RequestConnections() const { return m_requestConnections; }
    bool ConnectionEnded(int connection) const { return m_endedAfter.contains(connection); }
    int RequestsWhenEnded(int connection) const { return m_endedAfter.value(connection, -1); }
    int RequestCount(const QByteArray &target) const
    {
        return static_cast<int>(m_requests.count(target));
    }
    QByteArray LastHeader(const QByteArray &name) const;
    // The last request's method, and every header line it carried, in order, as sent.
    QByteArray LastMethod() const { return m_lastMethod; }
    QList<QPair<QByteArray, QByteArray>> LastHeaders() const { return m_lastHeaderLines; }

signals:
    void RequestReceived(const QByteArray &target);
    void ConnectionClosed(); // a connection ended, by either side

private:
    void OnConnection();
    void OnReadable(QTcpSocket *socket);
    void Respond(QTcpSocket *socket, const QByteArray &target);

    QTcpServer *m_server;
    QHash<QByteArray, Response> m_routes;
    QHash<QTcpSocket *, QByteArray> m_incoming; // connections whose request is not all in
    QSet<QTcpSocket *> m_open;
    QList<QByteArray> m_requests;
    QList<int> m_requestConnections;
    QHash<QTcpSocket *, int> m_connectionOf;
    QHash<int, int> m_endedAfter; // connection: requests received when it ended
    QHash<QByteArray, QByteArray> m_lastHeaders;
    QList<Response> m_onConnect;
    int m_connections = 0;
    int m_mostOpen = 0;
    QTimer *m_watchdog = nullptr;
    bool m_watchdogFired = false;
    QByteArray m_lastMethod;
    QList<QPair<QByteArray, QByteArray>> m_lastHeaderLines;
};

// A loopback port that nothing listens on for as long as this object lives: a TCP socket
// bound to it and never listening, so that connections to it are refused and no other
// socket, of this test or of one running beside it, can bind it meanwhile. Port() is 0 if
// no port could be bound. Release() lets it go, for code under test that is about to
// listen on it (a port that is listened on is taken from then on).
class ClosedLoopbackPort
{
public:
    ClosedLoopbackPort();
    ~ClosedLoopbackPort();
    ClosedLoopbackPort(const ClosedLoopbackPort &) = delete;
    ClosedLoopbackPort &operator=(const ClosedLoopbackPort &) = delete;

    quint16 Port() const { return m_port; }
    void Release();

private:
    std::unique_ptr<QTcpSocket> m_socket;
    quint16 m_port = 0;
};
