// SPDX-License-Identifier: GPL-3.0-or-later
#include "tlsfixture.h"

#include <QEventLoop>
#include <QFile>
#include <QHostAddress>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QTcpSocket>
#include <QTimer>

namespace {

// A missing resource ends the whole program through qFatal(), so callers need not check for an
// empty result.
QByteArray Resource(const QString &name)
{
    QFile file(QStringLiteral(":/tls/") + name);
    if (!file.open(QIODevice::ReadOnly))
        qFatal("test certificate %s is missing", qPrintable(name));
    return file.readAll();
}

// Joins a client's TLS connection to a plain connection to the site behind, both ways, and
// passes on how each side ends: an orderly close as a close, anything else as a reset.
void Relay(QSslSocket *outer, quint16 sitePort)
{
    // A child of the client's socket, so that deleting the outer socket at the end also deletes
    // this one.
    auto *inner = new QTcpSocket(outer);
    inner->connectToHost(QHostAddress::LocalHost, sitePort); // writes wait for the connection

    const auto toSite = [outer, inner] {
        if (outer->bytesAvailable() > 0)
            inner->write(outer->readAll());
    };
    const auto toClient = [outer, inner] {
        if (inner->bytesAvailable() > 0)
            outer->write(inner->readAll());
    };
    QObject::connect(outer, &QIODevice::readyRead, inner, toSite);
    QObject::connect(inner, &QIODevice::readyRead, outer, toClient);
    // Bytes that came with the site's close may still be unread, so they are passed on before the
    // client's side is closed.
    QObject::connect(inner, &QAbstractSocket::disconnected, outer, [outer, toClient] {
        toClient();
        outer->disconnectFromHost(); // sends what is still buffered, then closes
    });
    QObject::connect(inner, &QAbstractSocket::errorOccurred, outer,
                     [outer](QAbstractSocket::SocketError error) {
                         // RemoteHostClosedError is the site's orderly close, left to the
                         // disconnected handler. Any other error, a refused connection included,
                         // cuts the client off without a proper close.
                         if (error != QAbstractSocket::RemoteHostClosedError)
                             outer->abort();
                     });
    // Once the client's side has ended, whoever ended it, the site's connection is dropped too,
    // which also frees one that the site had stalled.
    QObject::connect(outer, &QAbstractSocket::disconnected, outer, [outer, inner] {
        inner->abort();
        outer->deleteLater();
    });
    toSite(); // a request that came in with the end of the handshake
}

} // namespace

TlsFront::TlsFront(const QByteArray &certificatePem, const QByteArray &keyPem, quint16 plainPort,
                   QObject *parent)
    : QObject(parent), m_server(new QSslServer(this)), m_plainPort(plainPort)
{
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setLocalCertificate(QSslCertificate(certificatePem, QSsl::Pem));
    tls.setPrivateKey(QSslKey(keyPem, QSsl::Rsa, QSsl::Pem));
    tls.setPeerVerifyMode(QSslSocket::VerifyNone); // clients show no certificate
    m_server->setSslConfiguration(tls);
    // newConnection would come too early, as it does not wait for the handshake; this signal comes
    // when a connection has joined the queue that OnEncrypted() empties.
    connect(m_server, &QTcpServer::pendingConnectionAvailable, this, &TlsFront::OnEncrypted);
    // Failed handshakes never reach OnEncrypted(), so their reason is kept here for ServerError();
    // a later failure overwrites it.
    connect(m_server, &QSslServer::errorOccurred, this,
            [this](QSslSocket *socket) { m_serverError = socket->errorString(); });
}

bool TlsFront::Listen()
{
    return m_server->listen(QHostAddress::LocalHost, 0);
}

quint16 TlsFront::Port() const
{
    return m_server->serverPort();
}

void TlsFront::OnEncrypted()
{
    // The server hands a connection over only once its handshake has completed.
    while (QTcpSocket *socket = m_server->nextPendingConnection()) {
        ++m_handshakes;
        // The cast holds because QSslServer creates its connections as QSslSocket. From here on
        // the socket deletes itself when it disconnects.
        Relay(static_cast<QSslSocket *>(socket), m_plainPort);
    }
}

TlsFixture::TlsFixture(Certificate certificate, QObject *parent)
    : QObject(parent), m_certificate(certificate)
{
}

TlsFixture::~TlsFixture() = default;

bool TlsFixture::Listen()
{
    // The site has to listen first, because either kind of front needs its port number.
    if (!m_site.Listen())
        return false;
    const QString front = qEnvironmentVariable("KESTRANE_TLS_FRONT");
    if (front.isEmpty()) {
        m_front = new TlsFront(CertificatePem(m_certificate), ServerKeyPem(), m_site.Port(), this);
        return m_front->Listen();
    }
    m_control = new QTcpSocket(this);
    m_control->connectToHost(QHostAddress::LocalHost, front.toUShort());
    if (!m_control->waitForConnected(10000)) {
        m_error = QStringLiteral("no TLS front process on 127.0.0.1:%1 (KESTRANE_TLS_FRONT): %2")
                      .arg(front, m_control->errorString());
        return false;
    }
    // For WrongHost and a site on port 40000 the line is "serve 1 40000". The certificate travels
    // as its enum value, so both programs must number them alike. An answer of 0, or none at all,
    // leaves the port 0 and makes Listen() fail.
    m_remotePort = AskFront(QByteArray(kServeCommand) + ' ' + QByteArray::number(int(m_certificate))
                            + ' ' + QByteArray::number(m_site.Port()))
                       .toUShort();
    return m_remotePort != 0;
}

quint16 TlsFixture::Port() const
{
    // Exactly one of the two is in use after a successful Listen(): the front in this process, or
    // the port the other process reported.
    return m_front ? m_front->Port() : m_remotePort;
}

QString TlsFixture::Base() const
{
    return QStringLiteral("https://127.0.0.1:%1").arg(Port());
}

int TlsFixture::Handshakes()
{
    // With a front process each call is a blocking round trip over m_control, so Listen() must
    // have succeeded before. No answer counts as 0.
    return m_front ? m_front->Handshakes() : AskFront(kHandshakesCommand).toInt();
}

QByteArray TlsFixture::AskFront(const QByteArray &line)
{
    // The front is another process, so a blocking wait holds up nothing it needs; the site
    // in this thread has no client while it is asked.
    m_control->write(line + '\n');
    // One wait may bring only part of a line, so it repeats until the newline is there. The ten
    // seconds apply to each wait, not to the whole answer.
    while (!m_control->canReadLine()) {
        if (!m_control->waitForReadyRead(10000)) {
            m_error = QStringLiteral("the TLS front process gave no answer to \"%1\": %2")
                          .arg(QString::fromLatin1(line), m_control->errorString());
            return {};
        }
    }
    return m_control->readLine().trimmed();
}

QString TlsFixture::Unavailable()
{
    // The static runs the trial on the first call and keeps its result for the rest of the
    // process.
    static const QString reason = [] {
        const QString backend = QSslSocket::activeBackend();
        if (!QSslSocket::supportsSsl())
            return QStringLiteral("no TLS backend (on Debian, install libssl3)");
        TlsFixture server;
        if (!server.Listen())
            return server.m_error.isEmpty() ? QStringLiteral("cannot listen on loopback")
                                            : server.m_error;
        // A client that checks nothing: this asks only whether a handshake can complete.
        QSslSocket client;
        client.setPeerVerifyMode(QSslSocket::VerifyNone);
        // The client and, without a front process, the server both live in this thread, so the
        // loop drives both sides of the handshake. Success, an error or ten seconds ends it.
        QEventLoop loop;
        QObject::connect(&client, &QSslSocket::encrypted, &loop, &QEventLoop::quit);
        QObject::connect(&client, &QAbstractSocket::errorOccurred, &loop, &QEventLoop::quit);
        QTimer::singleShot(10000, &loop, &QEventLoop::quit);
        client.connectToHostEncrypted(QStringLiteral("127.0.0.1"), server.Port());
        loop.exec();
        // The loop does not say why it ended, so the socket's state decides.
        if (client.isEncrypted())
            return QString();
        // The server's own reason is preferred; a front process does not pass one on, so the
        // client's error is used then.
        const QString serverError = server.m_front ? server.m_front->ServerError() : QString();
        return QStringLiteral("the %1 TLS backend cannot serve the test certificate here: %2")
            .arg(backend, serverError.isEmpty() ? client.errorString() : serverError);
    }();
    return reason;
}

bool TlsFixture::SystemTrustsTestCa()
{
    // An unset variable or one that is not a number reads as 0, which means no.
    return qEnvironmentVariableIntValue("KESTRANE_TEST_CA_IN_SYSTEM_STORE") == 1;
}

QByteArray TlsFixture::TestCa()
{
    return Resource(QStringLiteral("ca.pem"));
}

QByteArray TlsFixture::CertificatePem(Certificate certificate)
{
    switch (certificate) {
    case Certificate::Good:
        return Resource(QStringLiteral("good.pem"));
    case Certificate::WrongHost:
        return Resource(QStringLiteral("wronghost.pem"));
    case Certificate::Expired:
        return Resource(QStringLiteral("expired.pem"));
    case Certificate::UnknownCa:
        return Resource(QStringLiteral("stranger.pem"));
    }
    // Reached only by a value outside the enum, such as one cast from a number; tls_front checks
    // the range before it casts.
    return {};
}

QByteArray TlsFixture::ServerKeyPem()
{
    return Resource(QStringLiteral("server.key"));
}
