// SPDX-License-Identifier: GPL-3.0-or-later
// The demo site's slow pages (SlowBody, sent through Qt's HTTP server as the site sends
// them) hung up on by their client at every moment of a stall and of a trickle: the site
// lives, lets the body go with its connection and goes on serving.

#include "slowbody.h"
#include "waitfor.h"

#include <QHostAddress>
#include <QHttpServer>
#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QHttpServerResponse>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <optional>

namespace {

using demosite::SlowBody;

// Long enough that a trickle of a byte a pass of the event loop is still going when its
// client hangs up, bytes coming due all the while.
const QByteArray kBody =
    QByteArray("<p>") + QByteArray(qsizetype(16) * 1024, 'x') + QByteArray("</p>");
const QByteArray kPlain = QByteArrayLiteral("served after a hang-up\n");

#if QT_VERSION >= QT_VERSION_CHECK(6, 8, 0)
using Responder = QHttpServerResponder &;
#else
using Responder = QHttpServerResponder &&;
#endif

// An HTTP client of the test's own, on the same event loop as the server (so no blocking
// waits). With hangUpAfter set, it hangs up the moment that many bytes of the body have
// come: -1 as soon as its request is written, 0 once the response's head has come.
class Client : public QObject
{
public:
    Client(quint16 port, const QByteArray &path, std::optional<int> hangUpAfter = {},
           bool reset = false)
        : m_hangUpAfter(hangUpAfter), m_reset(reset)
    {
        connect(&m_socket, &QTcpSocket::connected, this, [this, path] {
            m_socket.write("GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
            if (m_hangUpAfter == -1)
                hangUp();
        });
        connect(&m_socket, &QTcpSocket::readyRead, this, [this] {
            m_received += m_socket.readAll();
            if (m_hangUpAfter && hasHead() && body().size() >= *m_hangUpAfter)
                hangUp();
        });
        m_socket.connectToHost(QHostAddress::LocalHost, port);
    }

    bool hungUp() const { return m_hungUp; }
    bool hasHead() const { return m_received.contains("\r\n\r\n"); }
    QByteArray body() const
    {
        const qsizetype end = m_received.indexOf("\r\n\r\n");
        return end < 0 ? QByteArray() : m_received.mid(end + 4);
    }

private:
    void hangUp()
    {
        if (m_hungUp)
            return;
        m_hungUp = true;
        if (m_reset)
            m_socket.abort(); // RST
        else
            m_socket.disconnectFromHost(); // FIN
    }

    QTcpSocket m_socket;
    QByteArray m_received;
    std::optional<int> m_hangUpAfter;
    bool m_reset = false;
    bool m_hungUp = false;
};

} // namespace

class tst_SlowBody : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void hangUpAtAnyMoment_data();
    void hangUpAtAnyMoment();
    void connectionGoneBeforeItsBody();

private:
    QHttpServer m_server;
    QTcpServer *m_tcp = nullptr;
    QPointer<SlowBody> m_lastBody;
};

void tst_SlowBody::initTestCase()
{
    // The trickle's interval is 0: a byte comes due on every pass of the event loop, so one
    // comes due in whatever moment the connection ends, the device still there.
    m_server.route(QStringLiteral("/stall"), QHttpServerRequest::Method::Get,
                   [this](const QHttpServerRequest &, Responder responder) {
                       m_lastBody = demosite::SendSlowly(responder, kBody, SlowBody::Pace::Stall,
                                                         "/stall", false, 0);
                   });
    m_server.route(QStringLiteral("/trickle"), QHttpServerRequest::Method::Get,
                   [this](const QHttpServerRequest &, Responder responder) {
                       m_lastBody = demosite::SendSlowly(responder, kBody, SlowBody::Pace::Trickle,
                                                         "/trickle", false, 0);
                   });
    m_server.route(QStringLiteral("/plain"), QHttpServerRequest::Method::Get,
                   [] { return QHttpServerResponse("text/plain", kPlain); });
    m_tcp = new QTcpServer(&m_server);
    QVERIFY(m_tcp->listen(QHostAddress::LocalHost, 0));
    m_server.bind(m_tcp);
}

void tst_SlowBody::hangUpAtAnyMoment_data()
{
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<int>("hangUpAfter");
    QTest::addColumn<bool>("reset");

    const int half = int(kBody.size() / 2);
    struct Row
    {
        const char *name;
        const char *path;
        int hangUpAfter;
    };
    const Row rows[] = {
        { "stall, before the head", "/stall", -1 },
        { "stall, with the head", "/stall", 0 },
        { "stall, after its first byte", "/stall", 1 },
        { "stall, after its half (all it sends)", "/stall", half },
        { "trickle, before the head", "/trickle", -1 },
        { "trickle, with the head", "/trickle", 0 },
        { "trickle, after its first byte", "/trickle", 1 },
        { "trickle, after its second byte", "/trickle", 2 },
        { "trickle, well into it", "/trickle", 1000 },
    };
    for (const Row &row : rows) {
        for (const bool reset : { false, true }) {
            QTest::addRow("%s, %s", row.name, reset ? "reset" : "closed")
                << QByteArray(row.path) << row.hangUpAfter << reset;
        }
    }
}

void tst_SlowBody::hangUpAtAnyMoment()
{
    QFETCH(QByteArray, path);
    QFETCH(int, hangUpAfter);
    QFETCH(bool, reset);

    m_lastBody.clear();
    {
        Client client(m_tcp->serverPort(), path, hangUpAfter, reset);
        WAIT_VERIFY(client.hungUp());
        if (hangUpAfter >= 0) {
            QVERIFY2(client.body().size() < kBody.size(),
                     "the whole body came before the client hung up: no moment of its sending "
                     "tried");
            QVERIFY2(path != "/stall" || client.body().size() <= kBody.size() / 2,
                     "the stalled page sent more than its half");
        }
        // The body goes with its connection (none is left waiting for bytes it can no
        // longer send), and the bytes coming due meanwhile do not take the site down.
        WAIT_VERIFY2(m_lastBody.isNull(), "the slow body outlived its connection");
    }

    Client next(m_tcp->serverPort(), "/plain");
    WAIT_COMPARE(next.body(), kPlain);
}

// The moment a hang-up can come to in a busy site: the connection gone, its body not yet,
// and a byte due. Qt's server before 6.8 deletes the body only later and meanwhile writes
// what it reads from it to the connection, through a pointer the connection's end nulled.
void tst_SlowBody::connectionGoneBeforeItsBody()
{
#if QT_VERSION >= QT_VERSION_CHECK(6, 8, 0)
    QSKIP("Qt's server from 6.8 on writes nothing once the connection is gone, and owns it");
#else
    m_lastBody.clear();
    Client client(m_tcp->serverPort(), "/trickle");
    WAIT_VERIFY(!client.body().isEmpty());
    QVERIFY(!m_lastBody.isNull());
    // The server's end of the connection: the client's socket is not the server's child.
    const QList<QTcpSocket *> connections = m_tcp->findChildren<QTcpSocket *>();
    QCOMPARE(connections.size(), 1);
    delete connections.first();
    WAIT_VERIFY2(m_lastBody.isNull(), "the slow body outlived its connection");

    Client next(m_tcp->serverPort(), "/plain");
    WAIT_COMPARE(next.body(), kPlain);
#endif
}

QTEST_GUILESS_MAIN(tst_SlowBody)
#include "tst_slowbody.moc"
