// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "httpfixture.h"

#include <QByteArray>
#include <QObject>
#include <QString>

class QSslServer;
class QTcpSocket;

// TLS on a loopback port in front of a plain TCP port: each client's connection, once its
// handshake has completed, is relayed to the plain port, both ways, and ends as that one
// ends. The server shows the certificate it was given.
class TlsFront : public QObject
{
    Q_OBJECT
public:
    TlsFront(const QByteArray &certificatePem, const QByteArray &keyPem, quint16 plainPort,
             QObject *parent = nullptr);

    bool Listen();
    quint16 Port() const;
    int Handshakes() const { return m_handshakes; }
    // Why the last handshake that failed on the server's side failed; empty if none did.
    QString ServerError() const { return m_serverError; }

private:
    void OnEncrypted();

    QSslServer *m_server;
    quint16 m_plainPort;
    int m_handshakes = 0;
    QString m_serverError;
};

// A loopback HTTPS server for tests: TLS in front of an HttpFixture, so every canned and
// misbehaving response of that fixture is served the same over TLS. The server shows one
// of the test certificates in tests/support/tls; only the test's own TLS configuration
// trusts their CA (TestCa()), unless the run put it in the system's store.
//
// Where the TLS backend cannot be a server (Wine's Schannel cannot use the test's key), the
// TLS side runs in a process of its own instead: with KESTRANE_TLS_FRONT=PORT set, the
// fixture asks the tls_front program listening on 127.0.0.1:PORT (built for Linux; the
// Windows leg starts it) for a TlsFront in front of its HttpFixture, and the test's client
// code meets TLS there. Everything else stays in the test.
class TlsFixture : public QObject
{
    Q_OBJECT
public:
    enum class Certificate {
        Good, // 127.0.0.1, ::1 and localhost, issued by the test CA
        WrongHost, // issued by the test CA for another host name
        Expired, // 127.0.0.1, issued by the test CA, long expired
        UnknownCa, // 127.0.0.1, issued by a CA nobody trusts
    };

    explicit TlsFixture(Certificate certificate = Certificate::Good, QObject *parent = nullptr);
    ~TlsFixture() override;

    bool Listen();
    quint16 Port() const;
    QString Base() const; // "https://127.0.0.1:PORT"

    // The site behind TLS: routes, and the requests that got through the handshake.
    HttpFixture &Site() { return m_site; }

    // How many TLS handshakes with a client completed.
    int Handshakes();

    // Empty when the test certificates can be served, by this TLS backend or by the front
    // process; else why not (Wine's Schannel, for one, cannot import the server's key).
    // Tried once, on loopback.
    static QString Unavailable();

    // Whether the run put the test CA into the system's trusted certificates, so that the
    // good certificate is accepted without the test's own trust:
    // KESTRANE_TEST_CA_IN_SYSTEM_STORE=1.
    static bool SystemTrustsTestCa();

    // PEM text of the test CA, of a server certificate and of the key of them all.
    static QByteArray TestCa();
    static QByteArray CertificatePem(Certificate certificate);
    static QByteArray ServerKeyPem();

    // The front process's commands, one line each way.
    static constexpr char kServeCommand[] = "serve"; // "serve CERTIFICATE PLAINPORT" -> port
    static constexpr char kHandshakesCommand[] = "handshakes"; // -> the count

private:
    QByteArray AskFront(const QByteArray &line);

    Certificate m_certificate;
    HttpFixture m_site;
    TlsFront *m_front = nullptr; // TLS in this process
    QTcpSocket *m_control = nullptr; // or the front process's, while the fixture lives
    quint16 m_remotePort = 0;
    QString m_error;
};
