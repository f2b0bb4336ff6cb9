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
    QObject::connect(inner, &QAbstractSocket::disconnected, outer, [outer, toClient] {
        toClient();
        outer->disconnectFromHost(); // sends what is still buffered, then closes
    });
    QObject::connect(inner, &QAbstractSocket::errorOccurred, outer,
                     [outer](QAbstractSocket::SocketError error) {
                         if (error != QAbstractSocket::RemoteHostClosedError)
                             outer->abort();
                     });
    QObject::connect(outer, &QAbstractSocket::disconnected, outer, [outer, inner] {
        inner->abort();
        outer->deleteLater();
    });
    toSite(); // a request that came in with the end of the handshake
}

} // namespace

TlsFixture::TlsFixture(Certificate certificate, QObject *parent)
    : QObject(parent), m_server(new QSslServer(this))
{
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setLocalCertificate(QSslCertificate(CertificatePem(certificate), QSsl::Pem));
    tls.setPrivateKey(QSslKey(ServerKeyPem(), QSsl::Rsa, QSsl::Pem));
    tls.setPeerVerifyMode(QSslSocket::VerifyNone); // clients show no certificate
    m_server->setSslConfiguration(tls);
    connect(m_server, &QTcpServer::pendingConnectionAvailable, this, &TlsFixture::OnEncrypted);
    connect(m_server, &QSslServer::errorOccurred, this,
            [this](QSslSocket *socket) { m_serverError = socket->errorString(); });
}

TlsFixture::~TlsFixture() = default;

bool TlsFixture::Listen()
{
    return m_site.Listen() && m_server->listen(QHostAddress::LocalHost, 0);
}

quint16 TlsFixture::Port() const
{
    return m_server->serverPort();
}

QString TlsFixture::Base() const
{
    return QStringLiteral("https://127.0.0.1:%1").arg(Port());
}

void TlsFixture::OnEncrypted()
{
    // The server hands a connection over only once its handshake has completed.
    while (QTcpSocket *socket = m_server->nextPendingConnection()) {
        ++m_handshakes;
        Relay(static_cast<QSslSocket *>(socket), m_site.Port());
    }
}

QString TlsFixture::Unavailable()
{
    static const QString reason = [] {
        const QString backend = QSslSocket::activeBackend();
        if (!QSslSocket::supportsSsl())
            return QStringLiteral("no TLS backend (on Debian, install libssl3)");
        TlsFixture server;
        if (!server.Listen())
            return QStringLiteral("cannot listen on loopback");
        // A client that checks nothing: this asks only whether a handshake can complete.
        QSslSocket client;
        client.setPeerVerifyMode(QSslSocket::VerifyNone);
        QEventLoop loop;
        QObject::connect(&client, &QSslSocket::encrypted, &loop, &QEventLoop::quit);
        QObject::connect(&client, &QAbstractSocket::errorOccurred, &loop, &QEventLoop::quit);
        QTimer::singleShot(10000, &loop, &QEventLoop::quit);
        client.connectToHostEncrypted(QStringLiteral("127.0.0.1"), server.Port());
        loop.exec();
        if (client.isEncrypted())
            return QString();
        return QStringLiteral("the %1 TLS backend cannot serve the test certificate here: %2")
            .arg(backend,
                 server.m_serverError.isEmpty() ? client.errorString() : server.m_serverError);
    }();
    return reason;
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
    return {};
}

QByteArray TlsFixture::ServerKeyPem()
{
    return Resource(QStringLiteral("server.key"));
}
