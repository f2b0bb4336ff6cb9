#include "httpfixture.h" // FreeLoopbackPort
#include "selectionmessage.h"
#include "selectionserver.h"
#include "socketcontrol.h"

#include <QHostAddress>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <memory>

#include <QScopeGuard>
#include <QTemporaryFile>

#include <cstdio>

#ifdef Q_OS_UNIX
#include <sys/socket.h>
#include <unistd.h>
#endif

using platform::SocketControl;

namespace {

// The bytes of a string literal, its explicit NULs included and the implicit one not.
template <std::size_t N>
QByteArray Bytes(const char (&literal)[N])
{
    return QByteArray(literal, N - 1);
}

// The window as the server sees it: two texts to send, the Info caption, the Listen button.
class FakeHost : public SelectionHost
{
public:
    QString name;
    QString setting;
    QStringList captions;
    QList<bool> listenButton; // every state the server set, in order

    QString NameText() const override { return name; }
    QString SettingText() const override { return setting; }
    void SetInfoCaption(const QString &caption) override { captions.append(caption); }
    void SetListenButtonEnabled(bool enabled) override { listenButton.append(enabled); }
};

// A client on loopback that collects everything the server writes.
struct Client
{
    explicit Client(quint16 port)
    {
        QObject::connect(&socket, &QTcpSocket::readyRead, &socket,
                         [this] { received += socket.readAll(); });
        socket.connectToHost(QHostAddress(QHostAddress::LocalHost), port);
    }

    bool Gone() const { return socket.state() == QAbstractSocket::UnconnectedState; }

    // Ends the connection with a reset rather than an orderly close.
    void Reset()
    {
#ifdef Q_OS_UNIX
        const struct linger hard = {1, 0};
        ::setsockopt(int(socket.socketDescriptor()), SOL_SOCKET, SO_LINGER, &hard,
                     sizeof hard);
#endif
        socket.abort();
    }

    QTcpSocket socket;
    QByteArray received;
};

// Long enough for stray bytes or events to have arrived if any were coming.
constexpr int kQuietMs = 150;

} // namespace

class TestSelectionServer : public QObject
{
    Q_OBJECT

private slots:
    void messageBytes_data();
    void messageBytes();

    void init();
    void cleanup();

    void servesTheCurrentSelectionOncePerConnection();
    void secondClientIsRefusedWhileOneIsConnected();
    void clientsConnectingTogetherGetOneServedAndOneClosed();
    void clientGoingAwayAbruptlyCountsAsClosed_data();
    void clientGoingAwayAbruptlyCountsAsClosed();
    void streamingClientIsServedAndReleased();
    void portInUseIsRetriedUntilFree();

private:
    bool IsListening() const
    {
        return m_winsock->State() == SocketControl::StateListening
            && m_winsock->ListeningPort() == m_port;
    }
    // Connects a new client and checks it gets exactly the host's current selection.
    void ExpectServed(const QByteArray &expected);

    quint16 m_port = 0;
    std::unique_ptr<FakeHost> m_host;
    std::unique_ptr<SocketControl> m_winsock;
    std::unique_ptr<SelectionServer> m_server;
};

void TestSelectionServer::messageBytes_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("setting");
    QTest::addColumn<QByteArray>("bytes");

    QTest::newRow("empty name and setting give the separator and NUL only")
        << QString() << QString() << Bytes("<!>\0");
    QTest::newRow("ASCII texts verbatim, one NUL, no line end")
        << QStringLiteral("England - Premier League") << QStringLiteral("c=1&l=2")
        << Bytes("England - Premier League<!>c=1&l=2\0");
    QTest::newRow("Latin-1 letter is one byte")
        << QString::fromUtf16(u"Côte d'Ivoire - Ligue 1") << QStringLiteral("c=7")
        << Bytes("C\xF4te d'Ivoire - Ligue 1<!>c=7\0");
    QTest::newRow("euro sign is byte 0x80")
        << QStringLiteral("x") << QString::fromUtf16(u"€") << Bytes("x<!>\x80\0");
    QTest::newRow("Y with diaeresis is byte 0x9F, typographic quote 0x92")
        << QString::fromUtf16(u"Ÿ’") << QString() << Bytes("\x9F\x92<!>\0");
    QTest::newRow("characters without a byte are left out")
        << QString::fromUtf16(u"aΜ中b") << QString::fromUtf16(u"ĀZ") << Bytes("ab<!>Z\0");
}

void TestSelectionServer::messageBytes()
{
    QFETCH(QString, name);
    QFETCH(QString, setting);
    QFETCH(QByteArray, bytes);
    QCOMPARE(SelectionMessage(name, setting), bytes);
}

void TestSelectionServer::init()
{
    m_port = FreeLoopbackPort();
    QVERIFY(m_port != 0);
    m_host = std::make_unique<FakeHost>();
    m_host->name = QStringLiteral("England - Premier League");
    m_host->setting = QStringLiteral("c=1&l=2");
    m_winsock = std::make_unique<SocketControl>();
    m_winsock->SetLocalPort(m_port);
    m_server = std::make_unique<SelectionServer>(*m_winsock, *m_host);
}

void TestSelectionServer::cleanup()
{
    m_server.reset();
    m_winsock.reset();
    m_host.reset();
}

void TestSelectionServer::ExpectServed(const QByteArray &expected)
{
    Client client(m_port);
    QTRY_COMPARE(client.received, expected);
    QTest::qWait(kQuietMs);
    QCOMPARE(client.received, expected);
    QCOMPARE(client.socket.state(), QAbstractSocket::ConnectedState);
    const qsizetype captions = m_host->captions.size();
    client.socket.disconnectFromHost();
    QTRY_COMPARE(m_host->captions.size(), captions + 1);
    QCOMPARE(m_host->captions.last(), QStringLiteral("Info: (Sent.)"));
    QTRY_VERIFY(IsListening());
}

void TestSelectionServer::servesTheCurrentSelectionOncePerConnection()
{
    QSignalSpy requests(m_winsock.get(), &SocketControl::ConnectionRequest);
    QSignalSpy closed(m_winsock.get(), &SocketControl::Closed);
    QVERIFY(!m_server->Sent());

    m_server->StartListening();
    QVERIFY(IsListening());
    QCOMPARE(m_host->listenButton, QList<bool>{false});
    QVERIFY(m_host->captions.isEmpty());

    const QByteArray first = Bytes("England - Premier League<!>c=1&l=2\0");
    Client client(m_port);
    QTRY_COMPARE(client.received, first);
    QVERIFY(m_server->Sent());
    QCOMPARE(requests.count(), 1);
    QCOMPARE(m_winsock->State(), SocketControl::StateConnected);

    // What the window shows now is for the next client, not this one.
    m_host->name = QString::fromUtf16(u"Côte d'Ivoire - Ligue 1");
    m_host->setting = QStringLiteral("c=9&l=4");
    QTest::qWait(kQuietMs);
    QCOMPARE(client.received, first);
    QCOMPARE(client.socket.state(), QAbstractSocket::ConnectedState);
    QVERIFY(m_host->captions.isEmpty());
    QCOMPARE(closed.count(), 0);

    client.socket.disconnectFromHost();
    QTRY_COMPARE(m_host->captions, QStringList{QStringLiteral("Info: (Sent.)")});
    QCOMPARE(closed.count(), 1);
    QTRY_VERIFY(IsListening());
    QVERIFY(!m_host->listenButton.contains(true));

    ExpectServed(Bytes("C\xF4te d'Ivoire - Ligue 1<!>c=9&l=4\0"));
    QCOMPARE(requests.count(), 2);
    QCOMPARE(closed.count(), 2);
    QVERIFY(!m_host->listenButton.contains(true));
}

void TestSelectionServer::secondClientIsRefusedWhileOneIsConnected()
{
    QSignalSpy requests(m_winsock.get(), &SocketControl::ConnectionRequest);
    m_server->StartListening();
    const QByteArray message = Bytes("England - Premier League<!>c=1&l=2\0");

    Client first(m_port);
    QTRY_COMPARE(first.received, message);

    Client second(m_port);
    QTRY_VERIFY(second.Gone());
    QVERIFY(second.socket.error() == QAbstractSocket::ConnectionRefusedError
            || second.socket.error() == QAbstractSocket::RemoteHostClosedError);
    QCOMPARE(second.received, QByteArray());
    QCOMPARE(requests.count(), 1);

    // The first connection is untouched by it.
    QTest::qWait(kQuietMs);
    QCOMPARE(first.socket.state(), QAbstractSocket::ConnectedState);
    QCOMPARE(first.received, message);
    QVERIFY(m_host->captions.isEmpty());

    first.socket.disconnectFromHost();
    QTRY_VERIFY(IsListening());
    ExpectServed(message);
}

void TestSelectionServer::clientsConnectingTogetherGetOneServedAndOneClosed()
{
    m_server->StartListening();
    const QByteArray message = Bytes("England - Premier League<!>c=1&l=2\0");

    // Both reach the listener before the server handles either.
    Client a(m_port);
    Client b(m_port);
    QVERIFY(a.socket.waitForConnected(5000));
    QVERIFY(b.socket.waitForConnected(5000));

    QTRY_VERIFY((a.received == message && b.Gone()) || (b.received == message && a.Gone()));
    Client &served = a.received == message ? a : b;
    Client &refused = a.received == message ? b : a;
    QCOMPARE(refused.received, QByteArray());
    QTest::qWait(kQuietMs);
    QCOMPARE(served.received, message);
    QCOMPARE(served.socket.state(), QAbstractSocket::ConnectedState);
    QCOMPARE(refused.received, QByteArray());
    QCOMPARE(m_winsock->State(), SocketControl::StateConnected);

    served.socket.disconnectFromHost();
    QTRY_COMPARE(m_host->captions, QStringList{QStringLiteral("Info: (Sent.)")});
    QTRY_VERIFY(IsListening());
    ExpectServed(message);
}

void TestSelectionServer::clientGoingAwayAbruptlyCountsAsClosed_data()
{
    QTest::addColumn<bool>("earlierClient");
    QTest::addColumn<bool>("readFirst");
    QTest::addColumn<bool>("reset");

    QTest::newRow("reset after being served") << false << true << true;
    QTest::newRow("abort after being served") << false << true << false;
    QTest::newRow("reset before the server took the connection") << false << false << true;
    QTest::newRow("abort before the server took the connection") << false << false << false;
    QTest::newRow("reset before being taken, after a client was served") << true << false << true;
}

void TestSelectionServer::clientGoingAwayAbruptlyCountsAsClosed()
{
    QFETCH(bool, earlierClient);
    QFETCH(bool, readFirst);
    QFETCH(bool, reset);
    m_server->StartListening();
    const QByteArray message = Bytes("England - Premier League<!>c=1&l=2\0");
    if (earlierClient) {
        ExpectServed(message);
        if (QTest::currentTestFailed())
            return;
        m_host->captions.clear();
    }
    QSignalSpy closed(m_winsock.get(), &SocketControl::Closed);

    {
        Client client(m_port);
        if (readFirst) {
            QTRY_COMPARE(client.received, message);
        } else {
            // Connected in the system's backlog; the server has not run yet.
            QVERIFY(client.socket.waitForConnected(5000));
            QCOMPARE(m_winsock->State(), SocketControl::StateListening);
        }
        if (reset)
            client.Reset();
        else
            client.socket.abort();
    }

    QTRY_COMPARE(m_host->captions, QStringList{QStringLiteral("Info: (Sent.)")});
    QCOMPARE(closed.count(), 1);
    QTRY_VERIFY(IsListening());
    QVERIFY(m_server->Sent());

    // Not left deaf.
    ExpectServed(message);
    QCOMPARE(closed.count(), 2);
}

void TestSelectionServer::streamingClientIsServedAndReleased()
{
    QSignalSpy closed(m_winsock.get(), &SocketControl::Closed);
    m_server->StartListening();
    const QByteArray message = Bytes("England - Premier League<!>c=1&l=2\0");

    Client client(m_port);
    // Sending from the start, before the server has even taken the connection.
    const QByteArray chunk(64 * 1024, 'z');
    constexpr int kChunks = 64; // 4 MB
    for (int i = 0; i < kChunks; ++i)
        QCOMPARE(client.socket.write(chunk), qint64(chunk.size()));

    QTRY_COMPARE(client.received, message);
    // All of it gets through, so the server reads and drops what it is sent.
    QTRY_COMPARE(client.socket.bytesToWrite(), qint64(0));
    QCOMPARE(client.socket.state(), QAbstractSocket::ConnectedState);
    for (int i = 0; i < kChunks; ++i)
        client.socket.write(chunk);
    QTRY_COMPARE(client.socket.bytesToWrite(), qint64(0));
    QCOMPARE(client.received, message);
    QCOMPARE(closed.count(), 0);
    QCOMPARE(m_winsock->State(), SocketControl::StateConnected);

    client.socket.disconnectFromHost();
    QTRY_COMPARE(m_host->captions, QStringList{QStringLiteral("Info: (Sent.)")});
    QTRY_VERIFY(IsListening());
    ExpectServed(message);
}

void TestSelectionServer::portInUseIsRetriedUntilFree()
{
    QTcpServer holder;
    QVERIFY(holder.listen(QHostAddress(QHostAddress::LocalHost), m_port));
    m_server->SetRetryInterval(50);

#ifdef Q_OS_UNIX
    // What the server writes to stderr while the port is busy, caught in a file.
    QTemporaryFile caught;
    QVERIFY(caught.open());
    std::fflush(stderr);
    const int savedStderr = ::dup(2);
    QVERIFY(savedStderr >= 0);
    auto restoreStderr = qScopeGuard([savedStderr] {
        std::fflush(stderr);
        ::dup2(savedStderr, 2);
        ::close(savedStderr);
    });
    QVERIFY(::dup2(int(caught.handle()), 2) == 2);
#endif

    m_server->StartListening(); // says so once on stderr
    QCOMPARE(m_winsock->State(), SocketControl::StateClosed);
    QCOMPARE(m_winsock->ListeningPort(), quint16(0));
    QVERIFY(!m_winsock->ErrorString().isEmpty());
    // It keeps trying on its own.
    QTRY_VERIFY(m_host->listenButton.size() >= 3);
    QCOMPARE(m_winsock->State(), SocketControl::StateClosed);
    QVERIFY(!m_host->listenButton.contains(true));

#ifdef Q_OS_UNIX
    restoreStderr.dismiss();
    std::fflush(stderr);
    ::dup2(savedStderr, 2);
    ::close(savedStderr);
    caught.seek(0);
    const QByteArray said = caught.readAll();
    QCOMPARE(said.count("cannot listen on port " + QByteArray::number(m_port)), 1);
    QCOMPARE(said.count('\n'), 1); // one line, for all the attempts
#endif

    holder.close();
    QTRY_VERIFY(IsListening());
    const qsizetype attempts = m_host->listenButton.size();
    QTest::qWait(kQuietMs);
    QCOMPARE(m_host->listenButton.size(), attempts); // retrying has stopped
    QVERIFY(m_winsock->ErrorString().isEmpty());

    ExpectServed(Bytes("England - Premier League<!>c=1&l=2\0"));
}

QTEST_GUILESS_MAIN(TestSelectionServer)
#include "tst_selectionserver.moc"
