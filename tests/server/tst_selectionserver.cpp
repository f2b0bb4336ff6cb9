// SPDX-License-Identifier: GPL-3.0-or-later
#include "fakeselectionhost.h"
#include "httpfixture.h" // ClosedLoopbackPort
#include "platform/network/socketcontrol.h"
#include "server/selectionmessage.h"
#include "server/selectionserver.h"
#include "waitfor.h"

#include <QElapsedTimer>
#include <QHostAddress>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>

#include <memory>

#ifdef Q_OS_WIN
// winsock2.h must come before windows.h, which would bring in the older winsock.h.
#include <winsock2.h>

#include <windows.h>
#else
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

using platform::SocketControl;

namespace {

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

    // Ends the connection with a reset rather than an orderly close: closing with a zero
    // linger time makes the system send RST.
    void Reset()
    {
#ifdef Q_OS_WIN
        const LINGER hard = { 1, 0 };
        QVERIFY(::setsockopt(SOCKET(socket.socketDescriptor()), SOL_SOCKET, SO_LINGER,
                             reinterpret_cast<const char *>(&hard), sizeof hard)
                == 0);
#else
        const struct linger hard = { 1, 0 };
        QVERIFY(
            ::setsockopt(int(socket.socketDescriptor()), SOL_SOCKET, SO_LINGER, &hard, sizeof hard)
            == 0);
#endif
        socket.abort();
    }

    QTcpSocket socket;
    QByteArray received;
};

// Long enough for stray bytes or events to have arrived if any were coming.
constexpr int kQuietMs = 150;

// What a client on loopback waits for (its bytes, the server's next state) comes within
// milliseconds; this is the limit. WAIT_* wait 5 s, and on a failure three times as long to
// say how late the value came: over a broken server's whole test, minutes. These fail as
// soon as the limit has passed, saying what was expected.
constexpr int kLoopbackMs = 3000;
#define SOON_COMPARE(actual, expected)                                                             \
    do {                                                                                           \
        (void)QTest::qWaitFor([&] { return (actual) == (expected); }, kLoopbackMs);                \
        QCOMPARE(actual, expected);                                                                \
    } while (false)
#define SOON_VERIFY2(condition, message)                                                           \
    do {                                                                                           \
        (void)QTest::qWaitFor([&] { return bool(condition); }, kLoopbackMs);                       \
        QVERIFY2(condition, message);                                                              \
    } while (false)
#define SOON_VERIFY(condition)                                                                     \
    do {                                                                                           \
        (void)QTest::qWaitFor([&] { return bool(condition); }, kLoopbackMs);                       \
        QVERIFY(condition);                                                                        \
    } while (false)

// Wine stands in for Windows in the cross-built test runs; where it behaves unlike
// Windows, the test says so and skips.
bool UnderWine()
{
#ifdef Q_OS_WIN
    const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
    return ntdll && ::GetProcAddress(ntdll, "wine_get_version");
#else
    return false;
#endif
}

// Whether another socket can bind the address and port, asking to share it where the
// system allows sharing: SO_REUSEADDR, which on Windows lets a second socket take a port
// that is in use unless its holder asked for exclusive use, and SO_REUSEPORT elsewhere.
bool AnotherSocketCanBind(const QHostAddress &address, quint16 port)
{
    sockaddr_in in = {};
    in.sin_family = AF_INET;
    in.sin_port = htons(port);
    in.sin_addr.s_addr = htonl(address.toIPv4Address());
#ifdef Q_OS_WIN
    const SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET)
        return false;
    const BOOL on = TRUE;
    ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char *>(&on), sizeof on);
    const bool bound = ::bind(s, reinterpret_cast<const sockaddr *>(&in), sizeof in) == 0;
    ::closesocket(s);
#else
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    if (s < 0)
        return false;
    const int on = 1;
    ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
#ifdef SO_REUSEPORT
    ::setsockopt(s, SOL_SOCKET, SO_REUSEPORT, &on, sizeof on);
#endif
    const bool bound =
        ::bind(s, reinterpret_cast<const sockaddr *>(&in), sizeof in) == 0 && ::listen(s, 1) == 0;
    ::close(s);
#endif
    return bound;
}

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
    void clientThatStreamsAndClosesAtOnceIsSeenToCloseWithinBoundedPasses();
    void portInUseIsRetriedUntilFree();
    void listenFailingOtherwiseIsShownAsSuch();
    void portIsNotSharedWhileListening_data();
    void portIsNotSharedWhileListening();
    void listenerStoppedByAnAcceptErrorIsMadeAfresh();
    void listenerStoppedByRunningOutOfDescriptorsIsMadeAfresh();
    void clientHoldingTheConnectionIsClosedAfterTheIdleInterval();
    void clientClosingInTimeIsNotCutByAnEarlierClientsInterval();

private:
    bool IsListening() const
    {
        return m_winsock->State() == SocketControl::StateListening
            && m_winsock->ListeningPort() == m_port;
    }
    // Connects a new client and checks it gets exactly the host's current selection.
    void ExpectServed(const QByteArray &expected);

    quint16 m_port = 0;
    std::unique_ptr<FakeSelectionHost> m_host;
    std::unique_ptr<SocketControl> m_winsock;
    std::unique_ptr<SelectionServer> m_server;
};

void TestSelectionServer::messageBytes_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("setting");
    QTest::addColumn<QByteArray>("bytes");

    QTest::newRow("empty name and setting give the separator and NUL only")
        << QString() << QString() << LiteralBytes("<!>\0");
    QTest::newRow("ASCII texts verbatim, one NUL, no line end")
        << QStringLiteral("England - Premier League") << QStringLiteral("c=1&l=2")
        << LiteralBytes("England - Premier League<!>c=1&l=2\0");
    QTest::newRow("Latin-1 letter is one byte")
        << QString::fromUtf16(u"Côte d'Ivoire - Ligue 1") << QStringLiteral("c=7")
        << LiteralBytes("C\xF4te d'Ivoire - Ligue 1<!>c=7\0");
    QTest::newRow("euro sign is byte 0x80")
        << QStringLiteral("x") << QString::fromUtf16(u"€") << LiteralBytes("x<!>\x80\0");
    QTest::newRow("Y with diaeresis is byte 0x9F, typographic quote 0x92")
        << QString::fromUtf16(u"Ÿ’") << QString() << LiteralBytes("\x9F\x92<!>\0");
    QTest::newRow("characters without a byte are left out")
        << QString::fromUtf16(u"aΜ中b") << QString::fromUtf16(u"ĀZ") << LiteralBytes("ab<!>Z\0");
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
    m_port = ClosedLoopbackPort().Port(); // let go at once: the server listens on it
    QVERIFY(m_port != 0);
    m_host = std::make_unique<FakeSelectionHost>();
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
    SOON_COMPARE(client.received, expected);
    QTest::qWait(kQuietMs);
    QCOMPARE(client.received, expected);
    QCOMPARE(client.socket.state(), QAbstractSocket::ConnectedState);
    const qsizetype captions = m_host->captions.size();
    client.socket.disconnectFromHost();
    SOON_COMPARE(m_host->captions.size(), captions + 1);
    QCOMPARE(m_host->captions.last(), QStringLiteral("Info: (Sent.)"));
    SOON_VERIFY(IsListening());
}

void TestSelectionServer::servesTheCurrentSelectionOncePerConnection()
{
    QSignalSpy requests(m_winsock.get(), &SocketControl::ConnectionRequest);
    QSignalSpy closed(m_winsock.get(), &SocketControl::Closed);
    QVERIFY(!m_server->Sent());

    m_server->StartListening();
    QVERIFY(IsListening());
    QCOMPARE(m_host->listenButton, QList<bool> { false });
    QVERIFY(m_host->captions.isEmpty());

    const QByteArray first = LiteralBytes("England - Premier League<!>c=1&l=2\0");
    Client client(m_port);
    SOON_COMPARE(client.received, first);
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
    SOON_COMPARE(m_host->captions, QStringList { QStringLiteral("Info: (Sent.)") });
    QCOMPARE(closed.count(), 1);
    SOON_VERIFY(IsListening());
    QVERIFY(!m_host->listenButton.contains(true));

    ExpectServed(LiteralBytes("C\xF4te d'Ivoire - Ligue 1<!>c=9&l=4\0"));
    QCOMPARE(requests.count(), 2);
    QCOMPARE(closed.count(), 2);
    QVERIFY(!m_host->listenButton.contains(true));
    QVERIFY(m_host->notes.isEmpty()); // a port that is had shows no note, ever
}

void TestSelectionServer::secondClientIsRefusedWhileOneIsConnected()
{
    QSignalSpy requests(m_winsock.get(), &SocketControl::ConnectionRequest);
    m_server->StartListening();
    const QByteArray message = LiteralBytes("England - Premier League<!>c=1&l=2\0");

    Client first(m_port);
    SOON_COMPARE(first.received, message);

    Client second(m_port);
    SOON_VERIFY(second.Gone());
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
    SOON_VERIFY(IsListening());
    ExpectServed(message);
}

void TestSelectionServer::clientsConnectingTogetherGetOneServedAndOneClosed()
{
    m_server->StartListening();
    const QByteArray message = LiteralBytes("England - Premier League<!>c=1&l=2\0");

    // Both reach the listener before the server handles either.
    Client a(m_port);
    Client b(m_port);
    QVERIFY(a.socket.waitForConnected(5000));
    QVERIFY(b.socket.waitForConnected(5000));

    SOON_VERIFY2(a.received == message || b.received == message,
                 qPrintable(QStringLiteral("neither client was served: received [%1] and [%2]")
                                .arg(QString::fromLatin1(a.received.toHex()),
                                     QString::fromLatin1(b.received.toHex()))));
    Client &served = a.received == message ? a : b;
    Client &refused = a.received == message ? b : a;
    const bool refusedGone = QTest::qWaitFor([&refused] { return refused.Gone(); }, 10000);
    if (!refusedGone && UnderWine())
        QSKIP("Wine limitation: a connection still waiting in the backlog when the listener "
              "closes is not always reset under Wine (Linux and Windows reset it), so that "
              "client is left connected to nothing");
    QVERIFY2(refusedGone, "the client that was not served is still connected");
    QCOMPARE(refused.received, QByteArray());
    QTest::qWait(kQuietMs);
    QCOMPARE(served.received, message);
    QCOMPARE(served.socket.state(), QAbstractSocket::ConnectedState);
    QCOMPARE(refused.received, QByteArray());
    QCOMPARE(m_winsock->State(), SocketControl::StateConnected);

    served.socket.disconnectFromHost();
    SOON_COMPARE(m_host->captions, QStringList { QStringLiteral("Info: (Sent.)") });
    SOON_VERIFY(IsListening());
    ExpectServed(message);
}

void TestSelectionServer::clientGoingAwayAbruptlyCountsAsClosed_data()
{
    QTest::addColumn<bool>("earlierClient");
    QTest::addColumn<bool>("readFirst");
    QTest::addColumn<bool>("reset");
    QTest::addColumn<bool>("handedOver"); // the message could be written to the client

    QTest::newRow("reset after being served") << false << true << true << true;
    QTest::newRow("abort after being served") << false << true << false << true;
    // A reset that comes before the server has run fails its write: nothing was sent, so
    // the caption does not say "Info: (Sent.)". An orderly close only ends the client's
    // side: the message is still handed over.
    QTest::newRow("reset before the server took the connection") << false << false << true << false;
    QTest::newRow("abort before the server took the connection") << false << false << false << true;
    QTest::newRow("reset before being taken, after a client was served")
        << true << false << true << false;
}

void TestSelectionServer::clientGoingAwayAbruptlyCountsAsClosed()
{
    QFETCH(bool, earlierClient);
    QFETCH(bool, readFirst);
    QFETCH(bool, reset);
    QFETCH(bool, handedOver);
    if (!readFirst && !reset && UnderWine())
        QSKIP("Wine limitation: Wine posts no close notice (FD_CLOSE) for a connection whose "
              "client closed it in order before it was accepted; Windows does. (The server "
              "ends such a connection after the idle interval.)");
    m_server->StartListening();
    const QByteArray message = LiteralBytes("England - Premier League<!>c=1&l=2\0");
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
            SOON_COMPARE(client.received, message);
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

#ifdef Q_OS_WIN
    // Windows itself may drop a connection reset before it was accepted: accept() fails
    // with WSAECONNRESET, Qt raises acceptError and the listener is made afresh, and no
    // client was served. (Under Wine, as elsewhere, it is handed over and served.)
    if (reset && !readFirst && !UnderWine()) {
        QTest::qWait(kQuietMs);
        SOON_VERIFY(IsListening());
        const bool served = !m_host->captions.isEmpty();
        QCOMPARE(closed.count(), served ? 1 : 0);
        ExpectServed(message);
        QCOMPARE(closed.count(), served ? 2 : 1);
        return;
    }
#endif
    if (!handedOver) {
        SOON_VERIFY(IsListening());
        QTest::qWait(kQuietMs);
        QVERIFY2(m_host->captions.isEmpty(),
                 qPrintable("a client that reset before its message was written turned the "
                            "caption to: "
                            + m_host->captions.join(QLatin1String(", "))));
        QCOMPARE(closed.count(), 0);
        QCOMPARE(m_server->Sent(), earlierClient);
        ExpectServed(message);
        QCOMPARE(closed.count(), 1);
        return;
    }
    SOON_COMPARE(m_host->captions, QStringList { QStringLiteral("Info: (Sent.)") });
    QCOMPARE(closed.count(), 1);
    SOON_VERIFY(IsListening());
    QVERIFY(m_server->Sent());

    // Not left deaf.
    ExpectServed(message);
    QCOMPARE(closed.count(), 2);
}

void TestSelectionServer::streamingClientIsServedAndReleased()
{
    QSignalSpy closed(m_winsock.get(), &SocketControl::Closed);
    m_server->StartListening();
    const QByteArray message = LiteralBytes("England - Premier League<!>c=1&l=2\0");

    Client client(m_port);
    // Sending from the start, before the server has even taken the connection.
    const QByteArray chunk(qsizetype(64) * 1024, 'z');
    constexpr int kChunks = 64; // 4 MB
    for (int i = 0; i < kChunks; ++i)
        QCOMPARE(client.socket.write(chunk), qint64(chunk.size()));

    SOON_COMPARE(client.received, message);
    // All of it gets through, so the server reads and drops what it is sent.
    WAIT_COMPARE(client.socket.bytesToWrite(), qint64(0));
    QCOMPARE(client.socket.state(), QAbstractSocket::ConnectedState);
    for (int i = 0; i < kChunks; ++i)
        client.socket.write(chunk);
    WAIT_COMPARE(client.socket.bytesToWrite(), qint64(0));
    QCOMPARE(client.received, message);
    QCOMPARE(closed.count(), 0);
    QCOMPARE(m_winsock->State(), SocketControl::StateConnected);

    client.socket.disconnectFromHost();
    SOON_COMPARE(m_host->captions, QStringList { QStringLiteral("Info: (Sent.)") });
    SOON_VERIFY(IsListening());
    ExpectServed(message);
}

// A client that sends as much as the system will hold for it and closes at once, before the
// server has even taken the connection: the server reads what was sent in pieces of 64 KiB,
// one a pass of the event loop, so it sees the close after about as many passes as there
// are pieces, however slowly each pass comes on a loaded machine. The bytes go straight to
// the system (not through the client's own buffer) so that what waits at the server is
// known, and passes that handle nothing are not counted.
void TestSelectionServer::clientThatStreamsAndClosesAtOnceIsSeenToCloseWithinBoundedPasses()
{
    constexpr qint64 kPieceBytes = qint64(64) * 1024; // as the server promises
    QSignalSpy closed(m_winsock.get(), &SocketControl::Closed);
    m_server->StartListening();
    QVERIFY(IsListening());

    Client client(m_port);
    QVERIFY(client.socket.waitForConnected(kLoopbackMs)); // the client's side only
    const auto fd = client.socket.socketDescriptor();
    const QByteArray chunk(qsizetype(kPieceBytes), 'z');
    qint64 sent = 0;
    for (;;) { // the socket does not block: it takes what the system holds, then no more
#ifdef Q_OS_WIN
        const int n = ::send(SOCKET(fd), chunk.constData(), int(chunk.size()), 0);
#else
        const auto n = ::send(int(fd), chunk.constData(), size_t(chunk.size()), MSG_NOSIGNAL);
#endif
        if (n <= 0)
            break;
        sent += n;
    }
#ifdef Q_OS_WIN
    QCOMPARE(::shutdown(SOCKET(fd), SD_SEND), 0);
#else
    QCOMPARE(::shutdown(int(fd), SHUT_WR), 0);
#endif
    const qint64 pieces = (sent + kPieceBytes - 1) / kPieceBytes;
    if (pieces < 4)
        QSKIP(qPrintable(QStringLiteral("the system held only %1 bytes for the client: too "
                                        "few to count the server's pieces")
                             .arg(sent)));

    // Each pass waits for an event; a watchdog ends a wait that would never end.
    bool timedOut = false;
    QTimer watchdog;
    watchdog.setSingleShot(true);
    connect(&watchdog, &QTimer::timeout, this, [&timedOut] { timedOut = true; });
    watchdog.start(30000);
    const qint64 mostPasses = pieces + pieces / 2 + 16;
    qint64 passes = 0;
    while (closed.isEmpty() && !timedOut && passes <= 16 * mostPasses) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        ++passes;
    }
    QVERIFY2(!closed.isEmpty() && passes <= mostPasses,
             qPrintable(QStringLiteral("a client that sent %1 KiB and closed was seen to close "
                                       "%2: expected within %3 passes (%4 pieces of 64 KiB)")
                            .arg(sent / 1024)
                            .arg(closed.isEmpty()
                                     ? QStringLiteral("not at all in %1 passes").arg(passes)
                                     : QStringLiteral("after %1 passes").arg(passes))
                            .arg(mostPasses)
                            .arg(pieces)));
    QCOMPARE(client.received, LiteralBytes("England - Premier League<!>c=1&l=2\0"));
    SOON_VERIFY(IsListening());
    qInfo("%lld KiB sent, the close seen after %lld passes", sent / 1024, passes);
}

void TestSelectionServer::portInUseIsRetriedUntilFree()
{
    QTcpServer holder;
    QVERIFY(holder.listen(QHostAddress(QHostAddress::LocalHost), m_port));
    m_server->SetRetryInterval(50);

    // The server says so once, however often it tries: the first line is expected, any
    // second one fails the test.
    const QRegularExpression said(
        QStringLiteral("^kestrane-retriever: cannot listen on port %1 ").arg(m_port));
    QTest::ignoreMessage(QtWarningMsg, said);
    QTest::failOnWarning(said);

    m_server->StartListening(); // says so on stderr, and beside the Info caption
    QCOMPARE(m_winsock->State(), SocketControl::StateClosed);
    QCOMPARE(m_winsock->ListeningPort(), quint16(0));
    QVERIFY(!m_winsock->ErrorString().isEmpty());
    QVERIFY(m_winsock->AddressInUse());
    const QString note = QStringLiteral("(Port %1 taken; retrying.)").arg(m_port);
    QCOMPARE(m_host->notes, QStringList { note });
    QCOMPARE(m_host->noteDescriptions,
             QStringList { QStringLiteral("Port %1 is taken by another program, so companion "
                                          "programs cannot get the selection. The program keeps "
                                          "trying, and serves it once the port is free.")
                               .arg(m_port) });
    // It keeps trying on its own, and the note stays.
    SOON_VERIFY(m_host->listenButton.size() >= 3);
    QCOMPARE(m_winsock->State(), SocketControl::StateClosed);
    QVERIFY(!m_host->listenButton.contains(true));
    QVERIFY(!m_host->notes.isEmpty() && m_host->notes.count(note) == m_host->notes.size());
    QVERIFY(m_host->captions.isEmpty()); // the caption itself is the window's

    holder.close();
    SOON_VERIFY(IsListening());
    const qsizetype attempts = m_host->listenButton.size();
    QTest::qWait(kQuietMs);
    QCOMPARE(m_host->listenButton.size(), attempts); // retrying has stopped
    QVERIFY(m_winsock->ErrorString().isEmpty());
    QVERIFY(!m_winsock->AddressInUse());
    QCOMPARE(m_host->notes.last(), QString()); // the note has gone
    QCOMPARE(m_host->noteDescriptions.last(), QString());
    const qsizetype notes = m_host->notes.size();

    ExpectServed(LiteralBytes("England - Premier League<!>c=1&l=2\0"));
    QCOMPARE(m_host->notes.size(), notes); // listening again after a client says nothing
}

// A port that cannot be had for another reason than another program's hold on it: an
// address this machine does not have (TEST-NET-1).
void TestSelectionServer::listenFailingOtherwiseIsShownAsSuch()
{
    m_winsock->SetLocalAddress(QHostAddress(QStringLiteral("192.0.2.1")));
    m_server->SetRetryInterval(50);
    QTest::ignoreMessage(QtWarningMsg,
                         QRegularExpression(
                             QStringLiteral("^kestrane-retriever: cannot listen on port %1 ")
                                 .arg(m_port)));
    m_server->StartListening();
    QCOMPARE(m_winsock->State(), SocketControl::StateClosed);
    QVERIFY(!m_winsock->AddressInUse());
    QCOMPARE(m_host->notes,
             QStringList { QStringLiteral("(Port %1 unavailable; retrying.)").arg(m_port) });
    const QString description = m_host->noteDescriptions.value(0);
    QVERIFY2(description.startsWith(QStringLiteral("The program cannot listen on port %1 (%2)")
                                        .arg(m_port)
                                        .arg(m_winsock->ErrorString()))
                 && !m_winsock->ErrorString().isEmpty(),
             qPrintable(description));

    m_winsock->SetLocalAddress(QHostAddress(QHostAddress::LocalHost));
    SOON_VERIFY(IsListening());
    QCOMPARE(m_host->notes.last(), QString());
}

void TestSelectionServer::portIsNotSharedWhileListening_data()
{
    QTest::addColumn<bool>("asksToShare");
    QTest::addColumn<QHostAddress>("address");

    QTest::newRow("a second listener on the same address")
        << false << QHostAddress(QHostAddress::LocalHost);
    QTest::newRow("a socket asking to share the same address")
        << true << QHostAddress(QHostAddress::LocalHost);
    QTest::newRow("a socket asking to share the port on any address")
        << true << QHostAddress(QHostAddress::AnyIPv4);
}

// While the server listens, no other program can bind its port and take its clients.
void TestSelectionServer::portIsNotSharedWhileListening()
{
    QFETCH(bool, asksToShare);
    QFETCH(QHostAddress, address);
    m_server->StartListening();
    QVERIFY(IsListening());

    if (asksToShare) {
        QVERIFY(!AnotherSocketCanBind(address, m_port));
    } else {
        QTcpServer second;
        QVERIFY(!second.listen(address, m_port));
        QCOMPARE(second.serverError(), QAbstractSocket::AddressInUseError);
    }
    QVERIFY(IsListening());
    ExpectServed(LiteralBytes("England - Premier League<!>c=1&l=2\0"));
    QVERIFY(IsListening());
    // Once the server has let go of the port, it binds as any free port does, so the
    // refusals above were the server's hold on it.
    m_winsock->Close();
    QVERIFY(AnotherSocketCanBind(address, m_port));
}

// Qt stops a listener from accepting after an accept error that is not temporary, and
// says so with acceptError (on Windows a connection reset before it was taken is such an
// error). Here that is done to the control's listener as Qt does it, so it runs on every
// platform; the next test brings about a real one.
void TestSelectionServer::listenerStoppedByAnAcceptErrorIsMadeAfresh()
{
    m_server->StartListening();
    auto *listener = m_winsock->findChild<QTcpServer *>();
    QVERIFY(listener);
    listener->pauseAccepting();
    emit listener->acceptError(QAbstractSocket::NetworkError);

    QVERIFY(IsListening());
    QVERIFY(!m_host->listenButton.contains(true));
    ExpectServed(LiteralBytes("England - Premier League<!>c=1&l=2\0"));
    ExpectServed(LiteralBytes("England - Premier League<!>c=1&l=2\0"));
}

void TestSelectionServer::listenerStoppedByRunningOutOfDescriptorsIsMadeAfresh()
{
#ifdef Q_OS_WIN
    QSKIP("needs a descriptor limit (Unix); the accept error is brought about as Qt raises it "
          "in listenerStoppedByAnAcceptErrorIsMadeAfresh");
#else
    m_server->SetRetryInterval(50);
    m_server->StartListening();
    auto *listener = m_winsock->findChild<QTcpServer *>();
    QVERIFY(listener);
    QSignalSpy acceptErrors(listener, &QTcpServer::acceptError);
    QSignalSpy requests(m_winsock.get(), &SocketControl::ConnectionRequest);

    struct Descriptors
    {
        rlimit saved = {};
        int client = -1;
        bool lowered = false;
        ~Descriptors()
        {
            if (lowered)
                ::setrlimit(RLIMIT_NOFILE, &saved);
            if (client >= 0)
                ::close(client);
        }
    } d;
    d.client = ::socket(AF_INET, SOCK_STREAM, 0);
    QVERIFY(d.client >= 0);
    QCOMPARE(::getrlimit(RLIMIT_NOFILE, &d.saved), 0);
    // With the lowest free descriptor as the limit, no new one can be made: the listener
    // sees the connection but cannot take it (EMFILE, not a temporary error to Qt).
    const int lowestFree = ::fcntl(d.client, F_DUPFD, 0);
    QVERIFY(lowestFree >= 0);
    ::close(lowestFree);
    rlimit low = d.saved;
    low.rlim_cur = rlim_t(lowestFree);
    QCOMPARE(::setrlimit(RLIMIT_NOFILE, &low), 0);
    d.lowered = true;

    sockaddr_in in = {};
    in.sin_family = AF_INET;
    in.sin_port = htons(m_port);
    in.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    QCOMPARE(::connect(d.client, reinterpret_cast<const sockaddr *>(&in), sizeof in), 0);
    SOON_VERIFY(acceptErrors.count() >= 1);
    QCOMPARE(requests.count(), 0);

    // Descriptors to spare again: the server is back without anyone pressing a button.
    QCOMPARE(::setrlimit(RLIMIT_NOFILE, &d.saved), 0);
    d.lowered = false;
    SOON_VERIFY(IsListening());
    ExpectServed(LiteralBytes("England - Premier League<!>c=1&l=2\0"));
#endif
}

void TestSelectionServer::clientHoldingTheConnectionIsClosedAfterTheIdleInterval()
{
    // Long beside the moments the checks below take on a loaded machine (the waiting
    // client's refusal must come before the holder is closed).
    constexpr int kIdleMs = 2000;
    m_server->SetClientIdleInterval(kIdleMs);
    QSignalSpy closed(m_winsock.get(), &SocketControl::Closed);
    m_server->StartListening();
    const QByteArray message = LiteralBytes("England - Premier League<!>c=1&l=2\0");

    Client holder(m_port);
    SOON_COMPARE(holder.received, message);
    // While it holds on, nobody else is taken.
    Client waiting(m_port);
    SOON_VERIFY(waiting.Gone());
    QCOMPARE(waiting.received, QByteArray());
    QVERIFY(m_host->captions.isEmpty());

    // Then the server closes it, and does what it does when a client closes.
    (void)QTest::qWaitFor([&holder] { return holder.Gone(); }, kIdleMs + kLoopbackMs);
    QVERIFY(holder.Gone());
    QCOMPARE(holder.received, message);
    QCOMPARE(m_host->captions, QStringList { QStringLiteral("Info: (Sent.)") });
    SOON_VERIFY(IsListening());
    QVERIFY(!m_host->listenButton.contains(true));
    QCOMPARE(closed.count(), 0); // the client did not close: the server did

    // The next client is served, and served whole.
    ExpectServed(message);
    QCOMPARE(closed.count(), 1);
}

// A client that reads its message and closes within the interval sees nothing of it, and
// the interval of one client never cuts the next one short.
void TestSelectionServer::clientClosingInTimeIsNotCutByAnEarlierClientsInterval()
{
    // The first client holds on for half the interval and the second is looked at a moment
    // after the first's interval would have ended: each check has over 1.5 s to spare, three
    // times what a descheduled test on a loaded machine may lose.
    constexpr int kIdleMs = 3600;
    constexpr int kPastFirstIntervalMs = 200;
    m_server->SetClientIdleInterval(kIdleMs);
    m_server->StartListening();
    const QByteArray message = LiteralBytes("England - Premier League<!>c=1&l=2\0");

    QElapsedTimer sinceFirst;
    {
        Client first(m_port);
        SOON_COMPARE(first.received, message);
        sinceFirst.start();
        QTest::qWait(kIdleMs / 2);
        QCOMPARE(first.socket.state(), QAbstractSocket::ConnectedState);
        QCOMPARE(first.received, message);
        first.socket.disconnectFromHost();
        SOON_COMPARE(m_host->captions.size(), 1);
    }
    SOON_VERIFY(IsListening());

    Client second(m_port);
    SOON_COMPARE(second.received, message);
    // Past the point where the first client's interval would have ended.
    QTest::qWait(int(qMax<qint64>(0, kIdleMs + kPastFirstIntervalMs - sinceFirst.elapsed())));
    QCOMPARE(second.socket.state(), QAbstractSocket::ConnectedState);
    QCOMPARE(m_host->captions.size(), 1);
    QCOMPARE(m_winsock->State(), SocketControl::StateConnected);
    // Its own interval ends it.
    (void)QTest::qWaitFor([&second] { return second.Gone(); }, kIdleMs + kLoopbackMs);
    QVERIFY(second.Gone());
    QCOMPARE(second.received, message);
    QCOMPARE(m_host->captions.size(), 2);
    SOON_VERIFY(IsListening());
}

QTEST_GUILESS_MAIN(TestSelectionServer)
#include "tst_selectionserver.moc"
