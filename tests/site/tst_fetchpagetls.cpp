// SPDX-License-Identifier: GPL-3.0-or-later
#include "httpfixture.h"
#include "outcomenames.h"
#include "platform/network/tlsstartup.h"
#include "site/fetchpage.h"
#include "tlsfixture.h"
#include "wine.h"

#include <QSemaphore>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

#include <algorithm>
#include <memory>
#include <optional>
#include <vector>

// Page fetches from https sites: the same reads, yields and limits as over http, full
// certificate verification, and redirects only towards TLS. Under Wine the sites' TLS side
// is a Linux process (KESTRANE_TLS_FRONT; see TlsFixture), and the test CA is in the
// Windows certificate store as a user would add it (KESTRANE_TEST_CA_IN_SYSTEM_STORE=1):
// Wine's Schannel does not take a CA from the test's own configuration.
//
// Where the TLS backends differ, each is held to what it does (Backend()): OpenSSL checks the
// server's certificate within the handshake, so a bad one ends it before it completes;
// Schannel completes the handshake and checks the certificate after it, before anything is
// sent. OpenSSL looks for a certificate's issuer among the trusted certificates only, and so
// names an unknown CA as a local issuer it cannot find; Schannel looks anywhere, and names it
// as an issuer it cannot get.
using Response = HttpFixture::Response;
using Certificate = TlsFixture::Certificate;
using Outcome = ScoreSite::FetchOutcome;
Q_DECLARE_METATYPE(HttpFixture::Response)
Q_DECLARE_METATYPE(TlsFixture::Certificate)
Q_DECLARE_METATYPE(ScoreSite::FetchOutcome)
Q_DECLARE_METATYPE(QSslError::SslError)

namespace {

// The deadline of every fetch here, in place of the shipped minute: the pages are small
// and on loopback, and a fetch that stalls where it should not (a redirect never taken,
// a time-out that does not fire) then fails its test in seconds. A failure that should end
// on the no-progress time-out and runs into this deadline instead tells itself apart: it
// is not a site that could not be reached but a page that could not be read.
constexpr int kDeadlineMs = 5000;

QByteArray Pattern(int size)
{
    QByteArray bytes;
    for (int i = 0; i < size; ++i)
        bytes.append(char('A' + (i * 7) % 26));
    return bytes;
}

// What the active TLS backend does where backends differ; null for a backend that this
// test holds to nothing yet.
struct BackendWays
{
    const char *name;
    int handshakesOfABadCertificate; // at most, completed before the fetch gives up
    QSslError::SslError unknownCa; // how a certificate from an unknown CA is named
};

const BackendWays *Backend()
{
    static const BackendWays known[] = {
        { "openssl", 0, QSslError::UnableToGetLocalIssuerCertificate },
        { "schannel", 1, QSslError::UnableToGetIssuerCertificate },
    };
    const QString active = QSslSocket::activeBackend();
    for (const BackendWays &ways : known) {
        if (active == QLatin1String(ways.name))
            return &ways;
    }
    return nullptr;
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
    ScoreSite::FetchOptions options;
    options.transferTimeoutMs = timeoutMs;
    options.deadlineMs = kDeadlineMs;
    options.maxPageBytes = maxBytes;
    if (trustTestCa)
        options.extraCaCertificates = TlsFixture::TestCa();
    Fetched result;
    options.pumpEvents = [&result] {
        ++result.yields;
        QCoreApplication::processEvents();
    };
    result.page = ScoreSite::FetchPage(url, options, &result.outcome);
    return result;
}

// Holds the start of TLS (its thread waits at a gate once it has loaded) while a fetch is
// asked for, as when the first click comes before TLS is ready, and opens it only once the
// event loop has run a few times meanwhile with no handshake at the site: the fetch waited
// for TLS, and the window would have kept painting and taking input.
class HeldTlsStart
{
public:
    explicit HeldTlsStart(TlsFixture &site) : m_handshakesBefore(site.Handshakes())
    {
        platform::ResetTlsForTests();
        platform::SetTlsStartHookForTests([this] { m_gate.acquire(); });
        platform::StartTls();
        m_ticks.setInterval(5);
        QObject::connect(&m_ticks, &QTimer::timeout, [this, &site] {
            m_handshakesWhileHeld =
                std::max(m_handshakesWhileHeld, site.Handshakes() - m_handshakesBefore);
            m_readyWhileHeld = m_readyWhileHeld || platform::TlsReady();
            if (++m_passes == kPasses) {
                m_ticks.stop();
                m_gate.release();
            }
        });
        m_ticks.start();
    }
    ~HeldTlsStart()
    {
        if (m_passes < kPasses)
            m_gate.release();
        platform::SetTlsStartHookForTests({});
    }
    HeldTlsStart(const HeldTlsStart &) = delete;
    HeldTlsStart &operator=(const HeldTlsStart &) = delete;

    // The fetch waited: the gate opened from the event loop, while TLS was not ready and the
    // site had seen no handshake.
    bool FetchWaited() const
    {
        return m_passes >= kPasses && m_handshakesWhileHeld == 0 && !m_readyWhileHeld;
    }

private:
    static constexpr int kPasses = 3;
    const int m_handshakesBefore;
    QSemaphore m_gate;
    QTimer m_ticks;
    int m_passes = 0;
    int m_handshakesWhileHeld = 0;
    bool m_readyWhileHeld = false;
};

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
    void systemStoreDecides_data();
    void systemStoreDecides();
    void testCaReachesOnlyItsOwnFetch();
    void pagesOfASessionShareOneHandshake_data();
    void pagesOfASessionShareOneHandshake();
    void redirects_data();
    void redirects();
    void noHopLeadsFromHttpsBackToHttp_data();
    void noHopLeadsFromHttpsBackToHttp();
    void redirectsFromTlsFollowTheNetworkPolicy_data();
    void redirectsFromTlsFollowTheNetworkPolicy();
    void failuresAreTheSameOverTls_data();
    void failuresAreTheSameOverTls();
    void serverWithoutTlsIsNotACertificateFault_data();
    void serverWithoutTlsIsNotACertificateFault();

private:
    QList<QSslCertificate> m_defaultCas;
    QList<QSslCertificate> m_systemCas;
};

void TestFetchPageTls::initTestCase()
{
    // Nothing has asked for TLS yet, and the check sees Qt's backend once something has.
    QVERIFY(!platform::TlsBackendLoaded());
    if (!QSslSocket::supportsSsl())
        QFAIL("no TLS backend (on Debian, install libssl3)");
    if (const QString why = TlsFixture::Unavailable(); !why.isEmpty()) {
        // A front process was named, so TLS must work: skipping would hide that it does not.
        if (qEnvironmentVariableIsSet("KESTRANE_TLS_FRONT"))
            QFAIL(qPrintable(why));
        QSKIP(qPrintable(why));
    }
    qInfo("TLS backend: %s, %s%s%s", qPrintable(QSslSocket::activeBackend()),
          qPrintable(QSslSocket::sslLibraryVersionString()),
          qEnvironmentVariableIsSet("KESTRANE_TLS_FRONT") ? ", sites served by tls_front" : "",
          RunningUnderWine() ? ", under Wine" : "");
    QVERIFY(platform::TlsBackendLoaded());
    if (!Backend())
        QFAIL(qPrintable("no expectations for the TLS backend " + QSslSocket::activeBackend()));
    // What a fetch must leave as it found it: the trust of every other connection.
    m_defaultCas = QSslConfiguration::defaultConfiguration().caCertificates();
    m_systemCas = QSslConfiguration::systemCaCertificates();
    // Every expectation below about trust without the test's own CA rests on this.
    const QSslCertificate ca(TlsFixture::TestCa(), QSsl::Pem);
    QVERIFY2(QSslConfiguration::systemCaCertificates().contains(ca)
                 == TlsFixture::SystemTrustsTestCa(),
             TlsFixture::SystemTrustsTestCa()
                 ? "KESTRANE_TEST_CA_IN_SYSTEM_STORE=1, but the system store lacks the test CA"
                 : "the system store holds the test CA (set KESTRANE_TEST_CA_IN_SYSTEM_STORE=1 "
                   "if it should)");
}

void TestFetchPageTls::goodCertificateListsThePage_data()
{
    QTest::addColumn<int>("size");
    QTest::addColumn<QList<int>>("pieces");
    QTest::addColumn<int>("minYields");
    QTest::addColumn<int>("maxYields");
    QTest::addColumn<bool>("whileTlsStarts"); // asked for before TLS is ready

    // As over http: one yield before opening, then one before every read after the first,
    // each read at most 256 bytes; the read that reports 0 bytes ends the loop.
    QTest::newRow("empty body") << 0 << QList<int>() << 1 << 1 << false;
    QTest::newRow("100 bytes") << 100 << QList<int>() << 2 << 2 << false;
    QTest::newRow("exactly 256") << 256 << QList<int>() << 2 << 2 << false;
    QTest::newRow("600 at once: 256 + 256 + 88, then 0") << 600 << QList<int>() << 4 << 4 << false;
    QTest::newRow("600 in odd pieces")
        << 600 << QList<int> { 1, 255, 3, 257, 84 } << 4 << 601 << false;
    // Larger than one TLS record: still 256 bytes a read at most.
    QTest::newRow("40000 bytes") << 40000 << QList<int> { 10000, 10000, 10000, 10000 }
                                 << 1 + (40000 + 255) / 256 << 40001 << false;
    QTest::newRow("600 in odd pieces, asked for while TLS starts")
        << 600 << QList<int> { 1, 255, 3, 257, 84 } << 4 << 601 << true;
}

void TestFetchPageTls::goodCertificateListsThePage()
{
    QFETCH(int, size);
    QFETCH(QList<int>, pieces);
    QFETCH(int, minYields);
    QFETCH(int, maxYields);
    QFETCH(bool, whileTlsStarts);

    TlsFixture site;
    QVERIFY(site.Listen());
    Response response;
    response.body = Pattern(size);
    response.pieces = pieces;
    response.pauseMs = 10;
    site.Site().Route("/wap.dll?p=more", response);

    std::optional<HeldTlsStart> held;
    if (whileTlsStarts)
        held.emplace(site);
    const Fetched got = Fetch(site.Base() + "/wap.dll?p=more");
    if (held)
        QVERIFY2(held->FetchWaited(), "the fetch did not wait for TLS with the events running");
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
    QTest::addColumn<QSslError::SslError>("reason");
    QTest::addColumn<bool>("whileTlsStarts"); // asked for before TLS is ready

    for (const bool whileTlsStarts : { false, true }) {
        const char *const when = whileTlsStarts ? ", asked for while TLS starts" : "";
        QTest::addRow("wrong host name%s", when)
            << Certificate::WrongHost << QSslError::HostNameMismatch << whileTlsStarts;
        QTest::addRow("expired%s", when)
            << Certificate::Expired << QSslError::CertificateExpired << whileTlsStarts;
        QTest::addRow("unknown CA%s", when)
            << Certificate::UnknownCa << Backend()->unknownCa << whileTlsStarts;
    }
}

void TestFetchPageTls::badCertificateFails()
{
    QFETCH(Certificate, certificate);
    QFETCH(QSslError::SslError, reason);
    QFETCH(bool, whileTlsStarts);

    TlsFixture site(certificate);
    QVERIFY(site.Listen());
    site.Site().Route("/", QByteArray("<p>must not be seen</p>"));
    const QList<QSslError::SslError> errors = CertificateErrors(site);
    if (!errors.contains(reason)) {
        QStringList named;
        for (const QSslError::SslError error : errors)
            named.append(QSslError(error).errorString());
        QFAIL(
            qPrintable(QStringLiteral("the certificate is bad for another reason than %1: %2")
                           .arg(QSslError(reason).errorString(), named.join(QLatin1String("; ")))));
    }
    const int checkHandshakes = site.Handshakes();

    std::optional<HeldTlsStart> held;
    if (whileTlsStarts)
        held.emplace(site);
    const Fetched got = Fetch(site.Base() + "/");
    if (held)
        QVERIFY2(held->FetchWaited(), "the fetch did not wait for TLS with the events running");
    QCOMPARE(got.page, QString());
    QCOMPARE(got.outcome, Outcome::CertificateRejected);
    QCOMPARE(got.yields, 1); // the first yield only: nothing was read
    // One try, never again, and no further into the handshake than the backend must go.
    const int handshakes = site.Handshakes() - checkHandshakes;
    QVERIFY2(handshakes <= Backend()->handshakesOfABadCertificate,
             qPrintable(QStringLiteral("%1 handshakes completed, at most %2 expected with %3")
                            .arg(handshakes)
                            .arg(Backend()->handshakesOfABadCertificate)
                            .arg(QLatin1String(Backend()->name))));
    QVERIFY(site.Site().Requests().isEmpty()); // the request never went out
}

// The sites as a user meets them: no trust of the test's own, only the system's certificate
// store. Where that store holds the test CA (as a user adds an authority of their own),
// the good certificate gives the page and every bad one still fails; where it does not,
// every one fails.
void TestFetchPageTls::systemStoreDecides_data()
{
    QTest::addColumn<Certificate>("certificate");
    QTest::addColumn<bool>("accepted");

    const bool trusted = TlsFixture::SystemTrustsTestCa();
    QTest::newRow("good") << Certificate::Good << trusted;
    QTest::newRow("wrong host name") << Certificate::WrongHost << false;
    QTest::newRow("expired") << Certificate::Expired << false;
    QTest::newRow("unknown CA") << Certificate::UnknownCa << false;
}

void TestFetchPageTls::systemStoreDecides()
{
    QFETCH(Certificate, certificate);
    QFETCH(bool, accepted);

    TlsFixture site(certificate);
    QVERIFY(site.Listen());
    site.Site().Route("/", QByteArray("<p>countries</p>"));
    const Fetched got = Fetch(site.Base() + "/", false);
    QCOMPARE(got.page, accepted ? QStringLiteral("<p>countries</p>") : QString());
    QCOMPARE(got.outcome, accepted ? Outcome::Fetched : Outcome::CertificateRejected);
    QCOMPARE(site.Site().RequestCount("/"), accepted ? 1 : 0);
}

void TestFetchPageTls::testCaReachesOnlyItsOwnFetch()
{
    TlsFixture site;
    QVERIFY(site.Listen());
    site.Site().Route("/", QByteArray("countries"));

    QCOMPARE(Fetch(site.Base() + "/", true).page, QStringLiteral("countries"));
    if (!TlsFixture::SystemTrustsTestCa()) {
        const Fetched untrusted = Fetch(site.Base() + "/", false);
        QCOMPARE(untrusted.page, QString());
        QCOMPARE(untrusted.outcome, Outcome::CertificateRejected);
    }
    QCOMPARE(Fetch(site.Base() + "/", true).page, QStringLiteral("countries"));

    // Every fetch of this test and of those before it left the trust of other connections
    // as it was before any of them: the default configuration's (which with Schannel holds
    // the system store's, and so the test CA where the run put it there) and the system's.
    QCOMPARE(QSslConfiguration::defaultConfiguration().caCertificates(), m_defaultCas);
    QCOMPARE(QSslConfiguration::systemCaCertificates(), m_systemCas);
    const QSslCertificate ca(TlsFixture::TestCa(), QSsl::Pem);
    if (!TlsFixture::SystemTrustsTestCa())
        QVERIFY(!QSslConfiguration::defaultConfiguration().caCertificates().contains(ca));
}

void TestFetchPageTls::pagesOfASessionShareOneHandshake_data()
{
    QTest::addColumn<Certificate>("certificate");
    QTest::addColumn<bool>("keepOpen"); // the site keeps the connection after a page
    QTest::addColumn<int>("handshakes"); // at most, for a certificate that is not accepted

    QTest::newRow("the site keeps the connection: one handshake") << Certificate::Good << true << 1;
    QTest::newRow("the site closes it after each page: a handshake each")
        << Certificate::Good << false << 2;
    QTest::newRow("expired: each page rejected, none asked for")
        << Certificate::Expired << true << 2;
}

// The two pages of a Retrieve List, asked for in one session as the window asks for them.
void TestFetchPageTls::pagesOfASessionShareOneHandshake()
{
    QFETCH(Certificate, certificate);
    QFETCH(bool, keepOpen);
    QFETCH(int, handshakes);
    const bool good = certificate == Certificate::Good;

    TlsFixture site(certificate);
    QVERIFY(site.Listen());
    Response first;
    first.body = Pattern(700);
    Response second;
    second.body = Pattern(300);
    if (keepOpen)
        first.end = second.end = Response::End::KeepOpen;
    site.Site().Route("/", first);
    site.Site().Route("/wap.dll?p=more", second);
    const int before = site.Handshakes();

    ScoreSite::FetchOptions options;
    options.deadlineMs = kDeadlineMs;
    options.extraCaCertificates = TlsFixture::TestCa();
    options.pumpEvents = [] { QCoreApplication::processEvents(); };
    options.session = ScoreSite::OpenFetchSession(options);
    for (const auto &[path, response] :
         { std::pair { "/", first }, std::pair { "/wap.dll?p=more", second } }) {
        Outcome outcome = Outcome::SiteNotReached;
        const QString page = ScoreSite::FetchPage(site.Base() + path, options, &outcome);
        QCOMPARE(page, good ? QString::fromLatin1(response.body) : QString());
        QCOMPARE(outcome, good ? Outcome::Fetched : Outcome::CertificateRejected);
    }
    if (good) {
        QCOMPARE(site.Handshakes() - before, handshakes);
        QCOMPARE(site.Site().Requests(), (QList<QByteArray> { "/", "/wap.dll?p=more" }));
    } else {
        // Each page checks the certificate of a connection of its own, and gives up.
        QVERIFY2(site.Handshakes() - before <= handshakes, "a page shook hands more than once");
        QVERIFY(site.Site().Requests().isEmpty());
    }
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
    // The page asked for once, and nothing else. Under Wine, Qt may send the request again
    // when its connection closes before the answer was read.
    const QList<QByteArray> asked = from.Requests();
    const qsizetype mostAsked = RunningUnderWine() ? 2 : 1;
    QVERIFY2(!asked.isEmpty() && asked.size() <= mostAsked && asked.count("/") == asked.size(),
             qPrintable(QStringLiteral("asked for [%1], expected / at most %2 times")
                            .arg(QString::fromLatin1(asked.join(' ')))
                            .arg(mostAsked)));
    QCOMPARE(to.RequestCount("/home"), outcome == Outcome::Fetched ? 1 : 0);
}

// The way back from https to plain http is closed on every hop, not only the first: each
// site of a chain of redirects (each on a port of its own) redirects to the next, the last
// serves the page. The sites after the hop that was refused are never asked.
void TestFetchPageTls::noHopLeadsFromHttpsBackToHttp_data()
{
    QTest::addColumn<QStringList>("hops"); // the scheme of each site, in the chain's order
    QTest::addColumn<int>("asked"); // how many of them the fetch asks
    QTest::addColumn<Outcome>("outcome");
    const auto hops = [](const char *schemes) {
        return QString::fromLatin1(schemes).split(QLatin1Char(' '));
    };
    QTest::newRow("http, https, http: the second redirect refused")
        << hops("http https http") << 2 << Outcome::PageUnreadable;
    QTest::newRow("http, https, https: followed")
        << hops("http https https") << 3 << Outcome::Fetched;
    QTest::newRow("http, http, https, http: the third redirect refused")
        << hops("http http https http") << 3 << Outcome::PageUnreadable;
    QTest::newRow("https, https, http: the second redirect refused")
        << hops("https https http") << 2 << Outcome::PageUnreadable;
    QTest::newRow("http, http, https: followed")
        << hops("http http https") << 3 << Outcome::Fetched;
}

void TestFetchPageTls::noHopLeadsFromHttpsBackToHttp()
{
    QFETCH(QStringList, hops);
    QFETCH(int, asked);
    QFETCH(Outcome, outcome);

    std::vector<std::unique_ptr<HttpFixture>> plain;
    std::vector<std::unique_ptr<TlsFixture>> secure;
    QList<HttpFixture *> sites;
    QStringList bases;
    for (const QString &scheme : hops) {
        if (scheme == QLatin1String("https")) {
            secure.push_back(std::make_unique<TlsFixture>());
            QVERIFY(secure.back()->Listen());
            sites.append(&secure.back()->Site());
            bases.append(secure.back()->Base());
        } else {
            plain.push_back(std::make_unique<HttpFixture>());
            QVERIFY(plain.back()->Listen());
            sites.append(plain.back().get());
            bases.append(plain.back()->Base());
        }
    }
    for (qsizetype i = 0; i + 1 < sites.size(); ++i) {
        Response moved;
        moved.status = "302 Found";
        moved.extraHeaders = { "Location: " + bases.at(i + 1).toLatin1() + "/hop" };
        moved.body = "<p>moved</p>";
        sites.at(i)->Route("/hop", moved);
    }
    sites.last()->Route("/hop", QByteArray("<p>the page</p>"));

    const Fetched got = Fetch(bases.first() + "/hop");
    QCOMPARE(got.outcome, outcome);
    QCOMPARE(got.page, outcome == Outcome::Fetched ? QStringLiteral("<p>the page</p>") : QString());
    // Under Wine, Qt may send a request again when its connection closes before the answer
    // was read.
    const int mostAsked = RunningUnderWine() ? 2 : 1;
    for (qsizetype i = 0; i < sites.size(); ++i) {
        const int count = sites.at(i)->RequestCount("/hop");
        QVERIFY2(i < asked ? count >= 1 && count <= mostAsked : count == 0,
                 qPrintable(QStringLiteral("site %1 of [%2], %3, was asked %4 times: expected %5")
                                .arg(i + 1)
                                .arg(hops.join(QLatin1Char(' ')), bases.at(i))
                                .arg(count)
                                .arg(i < asked ? QStringLiteral("once")
                                               : QStringLiteral("never, past the refused hop"))));
    }
}

// The network policy over TLS, as tst_fetchpage holds it over http: each redirect status
// against each kind of target, the way back to plain http among them. In the Location, PORT
// stands for the site's port, OTHER for another https site's, PLAIN for a plain http site's.
void TestFetchPageTls::redirectsFromTlsFollowTheNetworkPolicy_data()
{
    QTest::addColumn<QByteArray>("status");
    QTest::addColumn<QByteArray>("location"); // empty: no Location header at all
    QTest::addColumn<Outcome>("outcome");
    QTest::addColumn<QList<QByteArray>>("siteSaw"); // the requests the site saw
    QTest::addColumn<QList<QByteArray>>("otherSaw"); // the other https site
    QTest::addColumn<QList<QByteArray>>("plainSaw"); // the plain http site
    using Targets = QList<QByteArray>;
    const Targets once { "/from" };
    const Targets followed { "/from", "/there" };

    for (const QByteArray status :
         { "301 Moved Permanently", "302 Found", "303 See Other", "305 Use Proxy",
           "307 Temporary Redirect", "308 Permanent Redirect" }) {
        const QByteArray code = status.left(3);
        const auto row = [&code](const char *what) -> QTestData & {
            return QTest::addRow("%s, %s", code.constData(), what);
        };
        row("same site") << status << QByteArray("/there") << Outcome::Fetched << followed
                         << Targets() << Targets();
        row("another host") << status << QByteArray("https://localhost:PORT/there")
                            << Outcome::Fetched << followed << Targets() << Targets();
        row("another port") << status << QByteArray("https://127.0.0.1:OTHER/there")
                            << Outcome::Fetched << once << Targets { "/there" } << Targets();
        row("back to plain http") << status << QByteArray("http://127.0.0.1:PLAIN/there")
                                  << Outcome::PageUnreadable << once << Targets() << Targets();
        row("user name and password")
            << status << QByteArray("https://user:secret@127.0.0.1:PORT/there")
            << Outcome::PageUnreadable << once << Targets() << Targets();
        row("file:") << status << QByteArray("file:///etc/hostname") << Outcome::PageUnreadable
                     << once << Targets() << Targets();
        row("data:") << status << QByteArray("data:text/plain,hostile") << Outcome::PageUnreadable
                     << once << Targets() << Targets();
        row("ftp:") << status << QByteArray("ftp://127.0.0.1:PLAIN/there")
                    << Outcome::PageUnreadable << once << Targets() << Targets();
        row("no Location") << status << QByteArray() << Outcome::PageUnreadable << once << Targets()
                           << Targets();
        row("a Location that does not parse")
            << status << QByteArray("https://[127.0.0.1:PORT/there") << Outcome::PageUnreadable
            << once << Targets() << Targets();
        row("past the redirect limit") << status << QByteArray("/from") << Outcome::PageUnreadable
                                       << Targets(11, "/from") << Targets() << Targets();
    }
}

void TestFetchPageTls::redirectsFromTlsFollowTheNetworkPolicy()
{
    QFETCH(QByteArray, status);
    QFETCH(QByteArray, location);
    QFETCH(Outcome, outcome);
    QFETCH(QList<QByteArray>, siteSaw);
    QFETCH(QList<QByteArray>, otherSaw);
    QFETCH(QList<QByteArray>, plainSaw);

    TlsFixture site;
    QVERIFY(site.Listen());
    TlsFixture other;
    QVERIFY(other.Listen());
    HttpFixture plain;
    QVERIFY(plain.Listen());
    Response moved;
    moved.status = status;
    moved.body = "<p>the redirect's own body</p>";
    if (!location.isEmpty()) {
        location.replace("PORT", QByteArray::number(site.Port()))
            .replace("OTHER", QByteArray::number(other.Port()))
            .replace("PLAIN", QByteArray::number(plain.Port()));
        moved.extraHeaders = { "Location: " + location };
    }
    site.Site().Route("/from", moved);
    for (HttpFixture *to : { &site.Site(), &other.Site(), &plain })
        to->Route("/there", QByteArray("<p>the page</p>"));

    const Fetched got = Fetch(site.Base() + "/from");
    QCOMPARE(got.outcome, outcome);
    QCOMPARE(got.page, outcome == Outcome::Fetched ? QStringLiteral("<p>the page</p>") : QString());
    // Under Wine, Qt may send a request again when its connection closes before the answer
    // was read, so there the counts are bounded.
    const QList<QByteArray> saw = site.Site().Requests();
    if (RunningUnderWine() && saw.size() > siteSaw.size() && saw.size() <= 3 * siteSaw.size())
        QCOMPARE(QSet<QByteArray>(saw.begin(), saw.end()),
                 QSet<QByteArray>(siteSaw.begin(), siteSaw.end()));
    else
        QCOMPARE(saw, siteSaw);
    QCOMPARE(other.Site().Requests(), otherSaw);
    QCOMPARE(plain.Requests(), plainSaw);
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
