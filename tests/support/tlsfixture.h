// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "httpfixture.h"

#include <QByteArray>
#include <QObject>
#include <QString>

class QSslServer;

// A loopback HTTPS server for tests: TLS in front of an HttpFixture, so every canned and
// misbehaving response of that fixture is served the same over TLS. The server shows one
// of the test certificates in tests/support/tls; only the test's own TLS configuration
// trusts their CA (TestCa()), never the system.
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
    int Handshakes() const { return m_handshakes; }

    // Empty when this TLS backend can serve the test certificates; else why not (Wine's
    // Schannel, for one, cannot import the server's key). Tried once, on loopback.
    static QString Unavailable();

    // PEM text of the test CA, of a server certificate and of the key of them all.
    static QByteArray TestCa();
    static QByteArray CertificatePem(Certificate certificate);
    static QByteArray ServerKeyPem();

private:
    void OnEncrypted();

    HttpFixture m_site;
    QSslServer *m_server;
    int m_handshakes = 0;
    QString m_serverError;
};
