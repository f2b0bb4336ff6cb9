// SPDX-License-Identifier: GPL-3.0-or-later
#include "fetchpage.h"
#include "httpfixture.h"
#include "tlsfixture.h"

#include <QSslConfiguration>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

// Page fetches from https sites: the same reads, yields and limits as over http, full
// certificate verification, and redirects only towards TLS.
using Response = HttpFixture::Response;
using Certificate = TlsFixture::Certificate;
using Outcome = Module1::FetchOutcome;
Q_DECLARE_METATYPE(HttpFixture::Response)
Q_DECLARE_METATYPE(TlsFixture::Certificate)
Q_DECLARE_METATYPE(Module1::FetchOutcome)
Q_DECLARE_METATYPE(QSslError::SslError)

namespace {

QByteArray Pattern(int size)
{
    QByteArray bytes;
    for (int i = 0; i < size; ++i)
        bytes.append(char('A' + (i * 7) % 26));
    return bytes;
}

struct Fetched
{
    QString page;
    Outcome outcome = Outcome::Fetched;
    int yields = 0;
};

Fetched Fetch(const QString &url, bool trustTestCa = true, int timeoutMs = 20000,
              qint64 maxBytes = qint64(16) * 1024 * 1024)
{
    Module1::FetchOptions options;
    options.transferTimeoutMs = timeoutMs;
    options.maxPageBytes = maxBytes;
    if (trustTestCa)
        options.extraCaCertificates = TlsFixture::TestCa();
    Fetched result;
    options.pumpEvents = [&result] {
        ++result.yields;
        QCoreApplication::processEvents();
    };
    result.page = Module1::FetchPage(url, options, &result.outcome);
    return result;
}

// What a client of its own, trusting the test CA, finds wrong with the fixture's
// certificate: each bad certificate must be bad for the reason its row names.
QList<QSslError::SslError> CertificateErrors(const TlsFixture &site)
{
    QSslSocket socket;
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setCaCertificates(QSslCertificate::fromData(TlsFixture::TestCa(), QSsl::Pem));
    socket.setSslConfiguration(tls);
    QList<QSslError::SslError> errors;
    QEventLoop loop;
    QObject::connect(&socket, &QSslSocket::sslErrors, [&errors](const QList<QSslError> &list) {
        for (const QSslError &error : list)
            errors.append(error.error());
    });
    QObject::connect(&socket, &QSslSocket::encrypted, &loop, &QEventLoop::quit);
    QObject::connect(&socket, &QAbstractSocket::errorOccurred, &loop, &QEventLoop::quit);
    QTimer::singleShot(10000, &loop, [&] {
        errors.append(QSslError::UnspecifiedError); // no handshake at all
        loop.quit();
    });
    // The fixture runs in this thread, so the handshake needs the event loop running.
    socket.connectToHostEncrypted(QStringLiteral("127.0.0.1"), site.Port());
    loop.exec();
    socket.abort();
    return errors;
}

} // namespace

class TestFetchPageTls : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void goodCertificateListsThePage_data();
    void goodCertificateListsThePage();
    void badCertificateFails_data();
    void badCertificateFails();
    void testCaReachesOnlyItsOwnFetch();
    void redirects_data();
    void redirects();
    void failuresAreTheSameOverTls_data();
    void failuresAreTheSameOverTls();
    void serverWithoutTlsIsNotACertificateFault_data();
    void serverWithoutTlsIsNotACertificateFault();
};

void TestFetchPageTls::initTestCase()
{
    if (!QSslSocket::supportsSsl())
        QFAIL("no TLS backend (on Debian, install libssl3)");
    if (const QString why = TlsFixture::Unavailable(); !why.isEmpty())
        QSKIP(qPrintable(why));
    qInfo("TLS backend: %s, %s", qPrintable(QSslSocket::activeBackend()),
          qPrintable(QSslSocket::sslLibraryVersionString()));
}

void TestFetchPageTls::goodCertificateListsThePage_data()
{
    QTest::addColumn<int>("size");
    QTest::addColumn<QList<int>>("pieces");
    QTest::addColumn<int>("minYields");
    QTest::addColumn<int>("maxYields");

    // As over http: one yield before opening, then one before every read after the first,
    // each read at most 256 bytes; the read that reports 0 bytes ends the loop.
    QTest::newRow("empty body") << 0 << QList<int>() << 1 << 1;
    QTest::newRow("100 bytes") << 100 << QList<int>() << 2 << 2;
    QTest::newRow("exactly 256") << 256 << QList<int>() << 2 << 2;
    QTest::newRow("600 at once: 256 + 256 + 88, then 0") << 600 << QList<int>() << 4 << 4;
    QTest::newRow("600 in odd pieces") << 600 << QList<int> { 1, 255, 3, 257, 84 } << 4 << 601;
    // Larger than one TLS record: still 256 bytes a read at most.
    QTest::newRow("40000 bytes") << 40000 << QList<int> { 10000, 10000, 10000, 10000 }
                                 << 1 + (40000 + 255) / 256 << 40001;
}

void TestFetchPageTls::goodCertificateListsThePage()
{
    QFETCH(int, size);
    QFETCH(QList<int>, pieces);
    QFETCH(int, minYields);
    QFETCH(int, maxYields);

    TlsFixture site;
    QVERIFY(site.Listen());
    Response response;
    response.body = Pattern(size);
    response.pieces = pieces;
    response.pauseMs = 10;
    site.Site().Route("/wap.dll?p=more", response);

    const Fetched got = Fetch(site.Base() + "/wap.dll?p=more");
    QCOMPARE(got.outcome, Outcome::Fetched);
    QCOMPARE(got.page, QString::fromLatin1(response.body));
    QVERIFY2(got.yields >= minYields && got.yields <= maxYields,
             qPrintable(QString::number(got.yields)));
    QCOMPARE(site.Handshakes(), 1);
    QCOMPARE(site.Site().Requests(), QList<QByteArray> { "/wap.dll?p=more" });
    QCOMPARE(site.Site().LastHeader("User-Agent"), QByteArray("vb wininet"));
}

void TestFetchPageTls::badCertificateFails_data()
{
    QTest::addColumn<Certificate>("certificate");
    QTest::addColumn<bool>("trustTestCa");
    QTest::addColumn<QSslError::SslError>("reason");

    QTest::newRow("wrong host name")
        << Certificate::WrongHost << true << QSslError::HostNameMismatch;
    QTest::newRow("expired") << Certificate::Expired << true << QSslError::CertificateExpired;
    QTest::newRow("unknown CA") << Certificate::UnknownCa << true
                                << QSslError::UnableToGetLocalIssuerCertificate;
    // The test CA is in no system store: without it even the good certificate fails.
    QTest::newRow("good certificate, CA only the test's")
        << Certificate::Good << false << QSslError::NoError;
}

void TestFetchPageTls::badCertificateFails()
{
    QFETCH(Certificate, certificate);
    QFETCH(bool, trustTestCa);
    QFETCH(QSslError::SslError, reason);

    TlsFixture site(certificate);
    QVERIFY(site.Listen());
    site.Site().Route("/", QByteArray("<p>must not be seen</p>"));
    const QList<QSslError::SslError> errors = CertificateErrors(site);
    if (reason == QSslError::NoError)
        QVERIFY2(errors.isEmpty(), "the good certificate verifies against the test CA");
    else
        QVERIFY2(errors.contains(reason), "the certificate is bad for another reason");
    const int checkHandshakes = site.Handshakes();

    const Fetched got = Fetch(site.Base() + "/", trustTestCa);
    QCOMPARE(got.page, QString());
    QCOMPARE(got.outcome, Outcome::CertificateRejected);
    QCOMPARE(got.yields, 1); // the first yield only: nothing was read
    QCOMPARE(site.Handshakes(), checkHandshakes);
    QVERIFY(site.Site().Requests().isEmpty()); // the request never went out
}

void TestFetchPageTls::testCaReachesOnlyItsOwnFetch()
{
    TlsFixture site;
    QVERIFY(site.Listen());
    site.Site().Route("/", QByteArray("countries"));

    QCOMPARE(Fetch(site.Base() + "/", true).page, QStringLiteral("countries"));
    const Fetched untrusted = Fetch(site.Base() + "/", false);
    QCOMPARE(untrusted.page, QString());
    QCOMPARE(untrusted.outcome, Outcome::CertificateRejected);
    QCOMPARE(Fetch(site.Base() + "/", true).page, QStringLiteral("countries"));

    const QSslCertificate ca(TlsFixture::TestCa(), QSsl::Pem);
    QVERIFY(!QSslConfiguration::defaultConfiguration().caCertificates().contains(ca));
    QVERIFY(!QSslConfiguration::systemCaCertificates().contains(ca));
}

void TestFetchPageTls::redirects_data()
{
    QTest::addColumn<bool>("fromTls");
    QTest::addColumn<Certificate>("certificate");
    QTest::addColumn<QString>("page");
    QTest::addColumn<Outcome>("outcome");

    QTest::newRow("http to https is followed")
        << false << Certificate::Good << QStringLiteral("<p>secure home</p>") << Outcome::Fetched;
    QTest::newRow("http to https with an expired certificate")
        << false << Certificate::Expired << QString() << Outcome::CertificateRejected;
    QTest::newRow("https to http is not followed")
        << true << Certificate::Good << QString() << Outcome::PageUnreadable;
}

void TestFetchPageTls::redirects()
{
    QFETCH(bool, fromTls);
    QFETCH(Certificate, certificate);
    QFETCH(QString, page);
    QFETCH(Outcome, outcome);

    HttpFixture plain;
    QVERIFY(plain.Listen());
    TlsFixture secure(certificate);
    QVERIFY(secure.Listen());
    HttpFixture &from = fromTls ? secure.Site() : plain;
    HttpFixture &to = fromTls ? plain : secure.Site();
    const QString toBase = fromTls ? plain.Base() : secure.Base();
    const QString fromBase = fromTls ? secure.Base() : plain.Base();

    Response moved;
    moved.status = "301 Moved Permanently";
    moved.extraHeaders = { "Location: " + toBase.toLatin1() + "/home" };
    moved.body = "<p>moved</p>";
    from.Route("/", moved);
    to.Route("/home", fromTls ? QByteArray("<p>plain home</p>") : QByteArray("<p>secure home</p>"));

    const Fetched got = Fetch(fromBase + "/");
    QCOMPARE(got.page, page);
    QCOMPARE(got.outcome, outcome);
    QCOMPARE(from.Requests(), QList<QByteArray> { "/" });
    QCOMPARE(to.RequestCount("/home"), outcome == Outcome::Fetched ? 1 : 0);
}

void TestFetchPageTls::failuresAreTheSameOverTls_data()
{
    QTest::addColumn<Response>("response");
    QTest::addColumn<qint64>("maxBytes");
    QTest::addColumn<Outcome>("outcome");

    Response stall;
    stall.body = Pattern(2000);
    stall.end = Response::End::Stall;
    stall.endAfter = 300;
    QTest::newRow("stalls after some of the body")
        << stall << qint64(1 << 20) << Outcome::PageUnreadable;

    Response silent;
    silent.headerDelayMs = 60 * 1000;
    QTest::newRow("never answers after the handshake")
        << silent << qint64(1 << 20) << Outcome::SiteNotReached;

    Response cut;
    cut.body = Pattern(2000);
    cut.end = Response::End::CutShort;
    cut.endAfter = 1000;
    QTest::newRow("closes before Content-Length is reached")
        << cut << qint64(1 << 20) << Outcome::PageUnreadable;

    Response runaway;
    runaway.body = Pattern(64 * 1024);
    QTest::newRow("body beyond the page limit")
        << runaway << qint64(10 * 1024) << Outcome::PageUnreadable;
}

void TestFetchPageTls::failuresAreTheSameOverTls()
{
    QFETCH(Response, response);
    QFETCH(qint64, maxBytes);
    QFETCH(Outcome, outcome);

    TlsFixture site;
    QVERIFY(site.Listen());
    site.Site().Route("/bad", response);
    const Fetched got = Fetch(site.Base() + "/bad", true, 500, maxBytes);
    QCOMPARE(got.page, QString());
    QCOMPARE(got.outcome, outcome);
    QCOMPARE(site.Site().RequestCount("/bad"), 1);
}

void TestFetchPageTls::serverWithoutTlsIsNotACertificateFault_data()
{
    QTest::addColumn<QByteArray>("greeting");
    QTest::newRow("says nothing, the handshake times out") << QByteArray();
    QTest::newRow("answers in plain http")
        << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nhi");
}

void TestFetchPageTls::serverWithoutTlsIsNotACertificateFault()
{
    QFETCH(QByteArray, greeting);
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost, 0));
    int connections = 0;
    connect(&server, &QTcpServer::newConnection, this, [&] {
        while (QTcpSocket *socket = server.nextPendingConnection()) {
            ++connections;
            if (!greeting.isEmpty()) {
                socket->write(greeting);
                socket->disconnectFromHost();
            }
        }
    });

    const Fetched got =
        Fetch(QStringLiteral("https://127.0.0.1:%1/").arg(server.serverPort()), true, 500);
    QCOMPARE(got.page, QString());
    QCOMPARE(got.outcome, Outcome::SiteNotReached);
    QCOMPARE(connections, 1);
}

QTEST_GUILESS_MAIN(TestFetchPageTls)
#include "tst_fetchpagetls.moc"
