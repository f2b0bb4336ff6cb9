// SPDX-License-Identifier: GPL-3.0-or-later
#include "httpfixture.h"
#include "outcomenames.h"
#include "platform/network/internetsession.h"
#include "platform/network/localnetwork.h"
#include "platform/network/tlsstartup.h"
#include "platform/system/codepage.h"
#include "site/fetchpage.h"
#include "wine.h"

#include <QHostAddress>
#include <QHostInfo>
#include <QLibraryInfo>
#include <QNetworkReply>
#include <QTimer>
#include <QVersionNumber>
#include <QtTest>

using Response = HttpFixture::Response;
Q_DECLARE_METATYPE(HttpFixture::Response)
Q_DECLARE_METATYPE(ScoreSite::FetchOutcome)

class TestFetchPage : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void bodyComesBackWhole_data();
    void bodyComesBackWhole();
    void everyByteSurvives();
    void chunkedBody();
    void requestIsPlainDirectGet();
    void redirectIsFollowed();
    void redirectsLeaveTheSite();
    void redirectsFollowTheNetworkPolicy_data();
    void redirectsFollowTheNetworkPolicy();
    void requestUrls_data();
    void requestUrls();
    void localNetworkAddresses_data();
    void localNetworkAddresses();
    void localHostNames_data();
    void localHostNames();
    void redirectsStayOffTheLocalNetwork_data();
    void redirectsStayOffTheLocalNetwork();
    void statusIsNotExamined();
    void interimAnswers_data();
    void interimAnswers();
    void failuresGiveEmptyText_data();
    void failuresGiveEmptyText();
    void unreachableSitesGiveEmptyText_data();
    void unreachableSitesGiveEmptyText();
    void proxyVariablesAreIgnored();
    void eventsRunWhileWaitingForTheServer();
    void nestedFetchIsIndependent();
    void closedSessionIsNotTouched();
    void pagesOfASessionShareItsConnection_data();
    void pagesOfASessionShareItsConnection();
    void nestedFetchInTheSameSessionHasItsOwnOutcome();
    void announcedSizeIsTheContentLength_data();
    void announcedSizeIsTheContentLength();
    void timedOutWhileAHandlerRuns();
    void aBodyNotReadYetWaitsAtTheSite_data();
    void aBodyNotReadYetWaitsAtTheSite();
    void aPageSentAtOnceIsReadWholeHoweverSlowTheReads();
    void whatAPageSetsAsideIsBounded_data();
    void whatAPageSetsAsideIsBounded();
    void pageOverTheLimitEndsAtOnceWhenItsLengthSaysSo_data();
    void pageOverTheLimitEndsAtOnceWhenItsLengthSaysSo();
    void cleanupTestCase();

private:
    QString Fetch(const QByteArray &target, int *yields = nullptr, int timeoutMs = 20000,
                  qint64 maxBytes = qint64(16) * 1024 * 1024);
    // Fetches url with the events running at the yields, and says what became of it.
    static QString FetchUrl(const QString &url, ScoreSite::FetchOptions options,
                            ScoreSite::FetchOutcome *outcome);

    std::unique_ptr<HttpFixture> m_site;
    ClosedLoopbackPort m_refusing;
};

// How long a fetch of a small page on loopback, or one that the test expects to end on
// its own after a few short intervals of the test's, may take: a deadline, or the moment
// the site ends what still waits, so that a stall fails its test in seconds.
constexpr int kEndsWithinMs = 5000;

static QByteArray Pattern(int size)
{
    QByteArray bytes;
    for (int i = 0; i < size; ++i)
        bytes.append(char('A' + (i * 7) % 26));
    return bytes;
}

void TestFetchPage::init()
{
    // What Qt prints when a reply is used wrongly: told of a second error (as when abort()
    // meets a reply whose own error is already on its way), or read once closed. Hostile
    // answers must not lead to either.
    QTest::failOnWarning(QRegularExpression(QStringLiteral("must only be called once")));
    QTest::failOnWarning(QRegularExpression(QStringLiteral("QIODevice::.*device not open")));
    m_site = std::make_unique<HttpFixture>();
    QVERIFY(m_site->Listen());
}

void TestFetchPage::cleanup()
{
    m_site.reset();
}

QString TestFetchPage::Fetch(const QByteArray &target, int *yields, int timeoutMs, qint64 maxBytes)
{
    ScoreSite::FetchOptions options;
    options.transferTimeoutMs = timeoutMs;
    options.deadlineMs = kEndsWithinMs; // small pages on loopback: a stall fails in seconds
    options.maxPageBytes = maxBytes;
    int count = 0;
    options.pumpEvents = [&count] {
        ++count;
        QCoreApplication::processEvents();
    };
    QString page = ScoreSite::FetchPage(m_site->Base() + QString::fromLatin1(target), options);
    if (yields)
        *yields = count;
    return page;
}

QString TestFetchPage::FetchUrl(const QString &url, ScoreSite::FetchOptions options,
                                ScoreSite::FetchOutcome *outcome)
{
    options.pumpEvents = [] { QCoreApplication::processEvents(); };
    return ScoreSite::FetchPage(url, options, outcome);
}

void TestFetchPage::bodyComesBackWhole_data()
{
    QTest::addColumn<int>("size");
    QTest::addColumn<QList<int>>("pieces");
    QTest::addColumn<int>("minYields");
    QTest::addColumn<int>("maxYields");

    // One yield before opening, then one before every read after the first; the read
    // that reports 0 bytes ends the loop. Odd pieces may make reads shorter, never fewer.
    QTest::newRow("empty body: one read of nothing") << 0 << QList<int>() << 1 << 1;
    QTest::newRow("100 bytes: one read, then the end") << 100 << QList<int>() << 2 << 2;
    QTest::newRow("exactly 256: a full read, then a read of 0") << 256 << QList<int>() << 2 << 2;
    QTest::newRow("600 at once: 256 + 256 + 88, then 0") << 600 << QList<int>() << 4 << 4;
    QTest::newRow("600 in odd pieces") << 600 << QList<int> { 1, 255, 3, 257, 84 } << 4 << 601;
}

void TestFetchPage::bodyComesBackWhole()
{
    QFETCH(int, size);
    QFETCH(QList<int>, pieces);
    QFETCH(int, minYields);
    QFETCH(int, maxYields);

    Response response;
    response.body = Pattern(size);
    response.pieces = pieces;
    response.pauseMs = 10;
    m_site->Route("/page", response);

    int yields = 0;
    const QString page = Fetch("/page", &yields);
    QCOMPARE(page, QString::fromLatin1(response.body));
    QVERIFY2(yields >= minYields && yields <= maxYields, qPrintable(QString::number(yields)));
}

void TestFetchPage::everyByteSurvives()
{
    QByteArray all;
    for (int b = 0; b < 256; ++b)
        all.append(char(b));
    m_site->Route("/bytes", all);

    const QString page = Fetch("/bytes");
    QCOMPARE(page.size(), 256);
    QCOMPARE(page, platform::DecodeCodePage(all));
    QCOMPARE(page.at(0x80), QChar(0x20AC));
    QCOMPARE(page.at(0x81), QChar(0x0081));
    QCOMPARE(page.at(0xE9), QChar(0x00E9));
    QCOMPARE(platform::EncodeCodePage(page), all);
}

void TestFetchPage::chunkedBody()
{
    Response response;
    response.body = Pattern(1000);
    response.chunked = true;
    response.pieces = { 100, 400, 500 };
    response.pauseMs = 5;
    m_site->Route("/chunked", response);
    QCOMPARE(Fetch("/chunked"), QString::fromLatin1(response.body));
}

void TestFetchPage::requestIsPlainDirectGet()
{
    m_site->Route("/wap.dll?p=more", QByteArray("ok"));
    QCOMPARE(Fetch("/wap.dll?p=more"), QStringLiteral("ok"));
    QCOMPARE(m_site->Requests(), QList<QByteArray> { "/wap.dll?p=more" });
    QCOMPARE(m_site->LastMethod(), QByteArray("GET"));
    // Every header the request carries, and no other: the agent, the host, no cache, and
    // what Qt's HTTP client always sends. A header turning up or going away fails here.
    // Their names are compared as HTTP compares them, whatever their case: Qt 6.4 sends
    // "Host", Qt 6.8 "host".
    const QHash<QByteArray, QByteArray> expected = {
        { "host", "127.0.0.1:" + QByteArray::number(m_site->Port()) },
        { "user-agent", "vb wininet" },
        { "cache-control", "no-cache" }, // always from the network, nothing kept
        { "pragma", "no-cache" },
        { "connection", "Keep-Alive" },
        { "accept-encoding", QByteArray() }, // Qt's decoders; which ones depends on its build
        { "accept-language", QByteArray() }, // from the system's locale
    };
    QStringList sent;
    for (const auto &[name, value] : m_site->LastHeaders()) {
        const QByteArray key = name.toLower();
        sent.append(QString::fromLatin1(key));
        QVERIFY2(expected.contains(key), qPrintable("unexpected header " + name + ": " + value));
        if (!expected.value(key).isNull())
            QCOMPARE(value, expected.value(key));
        else
            QVERIFY2(!value.isEmpty(), name.constData());
    }
    QCOMPARE(sent.size(), expected.size()); // each one once
    QCOMPARE(sent.removeDuplicates(), 0);
}

void TestFetchPage::redirectIsFollowed()
{
    Response moved;
    moved.status = "302 Found";
    moved.extraHeaders = { "Location: /new-home" };
    m_site->Route("/old-home", moved);
    m_site->Route("/new-home", QByteArray("<p>moved here</p>"));
    QCOMPARE(Fetch("/old-home"), QStringLiteral("<p>moved here</p>"));
    QCOMPARE(m_site->RequestCount("/new-home"), 1);
}

void TestFetchPage::redirectsLeaveTheSite()
{
    // The site check is on the URL asked for; a redirect may then lead to another host or
    // port (a site that moves), within the redirect limit. What else a redirect may not do
    // is in redirectsFollowTheNetworkPolicy.
    HttpFixture elsewhere;
    QVERIFY(elsewhere.Listen());
    elsewhere.Route("/there", QByteArray("elsewhere"));
    Response away;
    away.status = "301 Moved Permanently";
    away.extraHeaders = { "Location: " + elsewhere.Base().toLatin1() + "/there" };
    m_site->Route("/away", away);
    Response loop;
    loop.status = "302 Found";
    loop.extraHeaders = { "Location: /loop" };
    m_site->Route("/loop", loop);

    ScoreSite::FetchOptions options;
    options.allowedOrigin = m_site->Base();
    options.deadlineMs = kEndsWithinMs; // a redirect left waiting fails in seconds
    ScoreSite::FetchOutcome how = ScoreSite::FetchOutcome::SiteNotReached;
    QCOMPARE(FetchUrl(m_site->Base() + "/away", options, &how), QStringLiteral("elsewhere"));
    QCOMPARE(how, ScoreSite::FetchOutcome::Fetched);

    QCOMPARE(FetchUrl(m_site->Base() + "/loop", options, &how), QString());
    QCOMPARE(how, ScoreSite::FetchOutcome::PageUnreadable);
    // The request and 10 redirects. Under Wine, Qt may send one of them again when the
    // server has closed the connection it meant to reuse, so there the count is bounded.
    const int loops = m_site->RequestCount("/loop");
    const int mostLoops = RunningUnderWine() ? 3 * 11 : 11;
    QVERIFY2(loops >= 11 && loops <= mostLoops,
             qPrintable(QStringLiteral("/loop asked for %1 times, expected 11 to %2")
                            .arg(loops)
                            .arg(mostLoops)));
}

// Every status that Qt follows as a redirect, against every kind of target: where the
// network policy lets a redirect lead (the same site, another host, another port) and where
// it does not (user information, a scheme other than http and https, no Location or one that
// does not parse, past the redirect limit). In the Location, SITE stands for the site's base,
// PORT for its port, OTHER for another site's port, REFUSED for a port that refuses; /hop, on
// either site, redirects again with the relative Location "there". A
// redirect that is not followed ends the fetch with no page and no further request; its
// own body is never the page.
void TestFetchPage::redirectsFollowTheNetworkPolicy_data()
{
    QTest::addColumn<QByteArray>("status");
    QTest::addColumn<QByteArray>("location"); // empty: no Location header at all
    QTest::addColumn<ScoreSite::FetchOutcome>("outcome");
    QTest::addColumn<QList<QByteArray>>("siteSaw"); // the requests the site saw
    QTest::addColumn<QList<QByteArray>>("otherSaw"); // and the other site
    QTest::addColumn<QByteArray>("host"); // the Host of the page's request, if one was made
    using Outcome = ScoreSite::FetchOutcome;
    using Targets = QList<QByteArray>;
    const Targets once { "/from" };
    const Targets followed { "/from", "/there" };
    const Targets looped(11, "/from"); // the request and 10 redirects

    for (const QByteArray status :
         { "301 Moved Permanently", "302 Found", "303 See Other", "305 Use Proxy",
           "307 Temporary Redirect", "308 Permanent Redirect" }) {
        const QByteArray code = status.left(3);
        const auto row = [&code](const char *what) -> QTestData & {
            return QTest::addRow("%s, %s", code.constData(), what);
        };
        row("same site, a path") << status << QByteArray("/there") << Outcome::Fetched << followed
                                 << Targets() << QByteArray("127.0.0.1:PORT");
        row("same site, a full URL") << status << QByteArray("SITE/there") << Outcome::Fetched
                                     << followed << Targets() << QByteArray("127.0.0.1:PORT");
        row("another host") << status << QByteArray("http://localhost:PORT/there")
                            << Outcome::Fetched << followed << Targets()
                            << QByteArray("localhost:PORT");
        row("another host, without a scheme")
            << status << QByteArray("//localhost:PORT/there") << Outcome::Fetched << followed
            << Targets() << QByteArray("localhost:PORT");
        row("another port") << status << QByteArray("http://127.0.0.1:OTHER/there")
                            << Outcome::Fetched << once << Targets { "/there" }
                            << QByteArray("127.0.0.1:OTHER");
        // HOP answers with a Location of "there", relative: it names the page of the hop
        // that answered, not of the URL first asked for.
        row("another port, then a relative Location")
            << status << QByteArray("http://127.0.0.1:OTHER/hop") << Outcome::Fetched << once
            << Targets { "/hop", "/there" } << QByteArray("127.0.0.1:OTHER");
        row("another host, then a relative Location")
            << status << QByteArray("http://localhost:PORT/hop") << Outcome::Fetched
            << Targets { "/from", "/hop", "/there" } << Targets() << QByteArray("localhost:PORT");
        row("a site that cannot be reached")
            << status << QByteArray("http://127.0.0.1:REFUSED/there") << Outcome::PageUnreadable
            << once << Targets() << QByteArray();
        row("user name and password")
            << status << QByteArray("http://user:secret@127.0.0.1:PORT/there")
            << Outcome::PageUnreadable << once << Targets() << QByteArray();
        row("user name alone") << status << QByteArray("http://user@127.0.0.1:OTHER/there")
                               << Outcome::PageUnreadable << once << Targets() << QByteArray();
        row("file: without a host") << status << QByteArray("file:///etc/hostname")
                                    << Outcome::PageUnreadable << once << Targets() << QByteArray();
        row("file: with a host") << status << QByteArray("file://localhost/etc/hostname")
                                 << Outcome::PageUnreadable << once << Targets() << QByteArray();
        row("data:") << status << QByteArray("data:text/plain,hostile") << Outcome::PageUnreadable
                     << once << Targets() << QByteArray();
        row("ftp:") << status << QByteArray("ftp://127.0.0.1:OTHER/there")
                    << Outcome::PageUnreadable << once << Targets() << QByteArray();
        row("no Location") << status << QByteArray() << Outcome::PageUnreadable << once << Targets()
                           << QByteArray();
        row("a Location that does not parse")
            << status << QByteArray("http://[127.0.0.1:PORT/there") << Outcome::PageUnreadable
            << once << Targets() << QByteArray();
        row("past the redirect limit") << status << QByteArray("/from") << Outcome::PageUnreadable
                                       << looped << Targets() << QByteArray();
    }
}

void TestFetchPage::redirectsFollowTheNetworkPolicy()
{
    QFETCH(QByteArray, status);
    QFETCH(QByteArray, location);
    QFETCH(ScoreSite::FetchOutcome, outcome);
    QFETCH(QList<QByteArray>, siteSaw);
    QFETCH(QList<QByteArray>, otherSaw);
    QFETCH(QByteArray, host);

    HttpFixture other;
    QVERIFY(other.Listen());
    const auto placed = [&](QByteArray text) {
        return text.replace("SITE", m_site->Base().toLatin1())
            .replace("PORT", QByteArray::number(m_site->Port()))
            .replace("OTHER", QByteArray::number(other.Port()))
            .replace("REFUSED", QByteArray::number(m_refusing.Port()));
    };
    Response moved;
    moved.status = status;
    moved.body = "<p>the redirect's own body</p>";
    if (!location.isEmpty())
        moved.extraHeaders = { "Location: " + placed(location) };
    m_site->Route("/from", moved);
    m_site->Route("/there", QByteArray("<p>the page</p>"));
    other.Route("/there", QByteArray("<p>the page</p>"));
    Response hop;
    hop.status = "302 Found";
    hop.extraHeaders = { "Location: there" };
    m_site->Route("/hop", hop);
    other.Route("/hop", hop);

    ScoreSite::FetchOptions options;
    options.allowedOrigin = m_site->Base();
    options.deadlineMs = kEndsWithinMs; // a redirect left waiting fails in seconds
    ScoreSite::FetchOutcome how = ScoreSite::FetchOutcome::SiteNotReached;
    const QString page = FetchUrl(m_site->Base() + "/from", options, &how);
    QCOMPARE(how, outcome);
    QCOMPARE(page,
             outcome == ScoreSite::FetchOutcome::Fetched ? QStringLiteral("<p>the page</p>")
                                                         : QString());
    // Under Wine, Qt may send a request again when the server has closed the connection it
    // meant to reuse, so there the counts are bounded.
    const QList<QByteArray> saw = m_site->Requests();
    if (RunningUnderWine() && saw.size() > siteSaw.size() && saw.size() <= 3 * siteSaw.size())
        QCOMPARE(QSet<QByteArray>(saw.begin(), saw.end()),
                 QSet<QByteArray>(siteSaw.begin(), siteSaw.end()));
    else
        QCOMPARE(saw, siteSaw);
    QCOMPARE(other.Requests(), otherSaw);
    if (!host.isEmpty()) {
        HttpFixture &answered = otherSaw.isEmpty() ? *m_site : other;
        QCOMPARE(answered.LastHeader("Host"), placed(host));
    }
}

void TestFetchPage::requestUrls_data()
{
    // "PORT" stands for the fixture's port. The site base is what the browser passes; the
    // link is what a page gave, and the URL asked for is the two together, or the link alone
    // where it is a whole URL (it has a scheme). An empty target means that no request may
    // reach the fixture.
    QTest::addColumn<QString>("base");
    QTest::addColumn<QString>("link");
    QTest::addColumn<QByteArray>("target");
    const QString site = QStringLiteral("http://127.0.0.1:PORT");

    QTest::newRow("the base alone asks for /") << site << QString() << QByteArray("/");
    QTest::newRow("a query alone") << site << QStringLiteral("?p=more") << QByteArray("/?p=more");
    QTest::newRow("a plain path and query")
        << site << QStringLiteral("/wap.dll?p=more") << QByteArray("/wap.dll?p=more");
    QTest::newRow("Latin-1 letters as their bytes")
        << site << QStringLiteral("/x?q=\u00E9\u00FF") << QByteArray("/x?q=%E9%FF");
    QTest::newRow("0x80-0x9F characters as their bytes")
        << site << QStringLiteral("/x?q=\u00E9\u20AC\u00FF\u0160\u2013")
        << QByteArray("/x?q=%E9%80%FF%8A%96");
    QTest::newRow("the code page's C1 fill-ins as their bytes")
        << site << QStringLiteral("/x?q=\u0081\u009D") << QByteArray("/x?q=%81%9D");
    QTest::newRow("space and controls percent-encoded")
        << site << QStringLiteral("/a b\tc") << QByteArray("/a%20b%09c");
    QTest::newRow("a line break cannot add a header")
        << site << QStringLiteral("/x\r\nX-Injected: 1") << QByteArray("/x%0D%0AX-Injected:%201");
    // Qt decodes escapes of unreserved characters, which name the same URL (RFC 3986).
    QTest::newRow("percent escapes keep their meaning")
        << site << QStringLiteral("/a%41%2F%25") << QByteArray("/aA%2F%25");
    QTest::newRow("a fragment stays here")
        << site << QStringLiteral("/a?b#c") << QByteArray("/a?b");
    QTest::newRow("a backslash in the path stays in the path")
        << site << QStringLiteral("/a\\b") << QByteArray("/a%5Cb");

    // A character with no byte in the code page: no request rather than another URL.
    QTest::newRow("arrow: not in the code page")
        << site << QStringLiteral("/x?q=\u2192") << QByteArray();
    QTest::newRow("CJK: not in the code page")
        << site << QStringLiteral("/x?q=\u4E2D") << QByteArray();
    QTest::newRow("emoji: not in the code page")
        << site << QStringLiteral("/x?q=\U0001F600") << QByteArray();

    // Links that would move the request to another host, port or user.
    QTest::newRow("@ turns the base into user information")
        << site << QStringLiteral("@127.0.0.1:PORT/x") << QByteArray();
    QTest::newRow("a second port") << site << QStringLiteral(":PORT/x") << QByteArray();
    QTest::newRow("a longer host name") << site << QStringLiteral(".example/x") << QByteArray();
    QTest::newRow("base without port: a port added")
        << QStringLiteral("http://127.0.0.1") << QStringLiteral(":PORT/x") << QByteArray();
    QTest::newRow("base without port: @ to the fixture")
        << QStringLiteral("http://site.invalid") << QStringLiteral("@127.0.0.1:PORT/x")
        << QByteArray();
    QTest::newRow("base without port: backslash then @")
        << QStringLiteral("http://site.invalid") << QStringLiteral("\\@127.0.0.1:PORT/x")
        << QByteArray();
    QTest::newRow("base without port: percent-encoded @")
        << QStringLiteral("http://site.invalid") << QStringLiteral("%40127.0.0.1:PORT/x")
        << QByteArray();
    QTest::newRow("base without port: dots make another host")
        << QStringLiteral("http://127") << QStringLiteral(".0.0.1:PORT/x") << QByteArray();
    QTest::newRow("user information in the base itself")
        << QStringLiteral("http://user@127.0.0.1:PORT") << QStringLiteral("/x") << QByteArray();

    // A whole URL with the site's scheme and port, and its host alone another: another site
    // (the fixture answers at 127.0.0.1 whatever name the site goes by).
    QTest::newRow("the site's scheme and port, another host")
        << QStringLiteral("http://localhost:PORT") << QStringLiteral("http://127.0.0.1:PORT/x")
        << QByteArray();
    QTest::newRow("the site's host and port, another scheme")
        << QStringLiteral("https://127.0.0.1:PORT") << QStringLiteral("http://127.0.0.1:PORT/x")
        << QByteArray();
    QTest::newRow("the site's own URL, written whole")
        << site << QStringLiteral("http://127.0.0.1:PORT/x") << QByteArray("/x");
}

void TestFetchPage::requestUrls()
{
    QFETCH(QString, base);
    QFETCH(QString, link);
    QFETCH(QByteArray, target);
    const QString port = QString::number(m_site->Port());
    base.replace(QLatin1String("PORT"), port);
    link.replace(QLatin1String("PORT"), port);
    if (!target.isEmpty())
        m_site->Route(target, QByteArray("the page"));

    ScoreSite::FetchOptions options;
    options.allowedOrigin = base;
    options.transferTimeoutMs = 2000;
    ScoreSite::FetchOutcome how = ScoreSite::FetchOutcome::Fetched;
    const QString url = link.startsWith(QLatin1String("http")) ? link : base + link;
    const QString page = FetchUrl(url, options, &how);
    if (target.isEmpty()) {
        QVERIFY2(m_site->Requests().isEmpty(),
                 qPrintable(
                     QStringLiteral("%1, outside the site %2, asked the fixture for [%3]: "
                                    "expected no request")
                         .arg(url, base, QString::fromLatin1(m_site->Requests().join(' ')))));
        QCOMPARE(page, QString());
        QCOMPARE(how, ScoreSite::FetchOutcome::SiteNotReached);
    } else {
        QCOMPARE(m_site->Requests(), QList<QByteArray> { target });
        QCOMPARE(m_site->LastHeader("X-Injected"), QByteArray());
        QCOMPARE(page, QStringLiteral("the page"));
        QCOMPARE(how, ScoreSite::FetchOutcome::Fetched);
    }
}

// What counts as the user's own machine or network, where a redirect from a site on the
// internet may not lead: each range at its edges, and IPv4 written as IPv6.
void TestFetchPage::localNetworkAddresses_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<bool>("local");
    const auto row = [](const char *address, bool local) {
        QTest::newRow(address) << QString::fromLatin1(address) << local;
    };
    row("127.0.0.1", true);
    row("127.255.255.254", true);
    row("0.0.0.0", true);
    row("0.255.255.255", true);
    row("1.0.0.0", false);
    row("9.255.255.255", false);
    row("10.0.0.0", true);
    row("10.255.255.255", true);
    row("11.0.0.0", false);
    row("100.63.255.255", false);
    row("100.64.0.0", true);
    row("100.127.255.255", true);
    row("100.128.0.0", false);
    row("126.255.255.255", false);
    row("128.0.0.0", false);
    row("169.253.255.255", false);
    row("169.254.169.254", true);
    row("169.255.0.0", false);
    row("172.15.255.255", false);
    row("172.16.0.0", true);
    row("172.31.255.255", true);
    row("172.32.0.0", false);
    row("192.167.255.255", false);
    row("192.168.0.1", true);
    row("192.168.255.255", true);
    row("192.169.0.0", false);
    row("198.17.255.255", false);
    row("198.18.0.0", true);
    row("198.19.255.255", true);
    row("198.20.0.0", false);
    row("8.8.8.8", false);
    row("::1", true);
    row("::", true);
    row("::2", false);
    row("fbff:ffff::1", false);
    row("fc00::1", true);
    row("fd12:3456::1", true);
    row("fe7f:ffff::1", false);
    row("fe80::1", true);
    row("febf:ffff::1", true);
    row("fec0::1", true);
    row("feff:ffff::1", true);
    row("ff02::1", false);
    row("2001:4860:4860::8888", false);
    row("::ffff:127.0.0.1", true);
    row("::ffff:10.1.2.3", true);
    row("::ffff:192.168.1.1", true);
    row("::ffff:8.8.8.8", false);
}

void TestFetchPage::localNetworkAddresses()
{
    QFETCH(QString, address);
    QFETCH(bool, local);
    const QHostAddress parsed(address);
    QVERIFY2(!parsed.isNull(), qPrintable(address));
    QCOMPARE(platform::IsLocalNetworkAddress(parsed), local);
}

// The names that mean this machine whatever a lookup says.
void TestFetchPage::localHostNames_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<bool>("local");
    QTest::newRow("localhost") << QStringLiteral("localhost") << true;
    QTest::newRow("in capitals, with the final dot") << QStringLiteral("LOCALHOST.") << true;
    QTest::newRow("a name under it") << QStringLiteral("scores.localhost") << true;
    QTest::newRow("a name under it, with the final dot")
        << QStringLiteral("a.b.localhost.") << true;
    QTest::newRow("a name that ends like it") << QStringLiteral("notlocalhost") << false;
    QTest::newRow("a domain under it") << QStringLiteral("localhost.example") << false;
    QTest::newRow("two final dots") << QStringLiteral("localhost..") << false;
}

void TestFetchPage::localHostNames()
{
    QFETCH(QString, host);
    QFETCH(bool, local);
    QCOMPARE(platform::IsLocalHostName(host), local);
}

// Where a redirect may lead on the user's own machine or network. The site on the internet
// is played on 127.0.0.2 (its session takes that address for one on the internet), as is
// another site (OTHER); the service on the user's machine is the fixture on 127.0.0.1
// (LOCAL), which answers /there with a page. From the internet, a redirect may not reach it by
// any name: its address, "localhost", IPv4 written as IPv6 or as one number, the machine's
// own name (HOSTNAME, which looks up to 127.0.0.1), nor through another site on the
// internet (OTHER's /onward redirects to LOCAL/there). From a site on loopback, as the demo
// site is, both may be reached.
void TestFetchPage::redirectsStayOffTheLocalNetwork_data()
{
    QTest::addColumn<bool>("siteOnTheInternet");
    QTest::addColumn<QByteArray>("location");
    QTest::addColumn<ScoreSite::FetchOutcome>("outcome");
    QTest::addColumn<QList<QByteArray>>("localSaw"); // the requests the local service saw
    QTest::addColumn<QList<QByteArray>>("otherSaw"); // and the other site on the internet
    using Outcome = ScoreSite::FetchOutcome;
    using Targets = QList<QByteArray>;
    const Targets there { "/there" };

    QTest::newRow("internet: to another site on the internet")
        << true << QByteArray("http://127.0.0.2:OTHER/there") << Outcome::Fetched << Targets()
        << there;
    QTest::newRow("internet: to loopback") << true << QByteArray("http://127.0.0.1:LOCAL/there")
                                           << Outcome::PageUnreadable << Targets() << Targets();
    QTest::newRow("internet: to localhost") << true << QByteArray("http://localhost:LOCAL/there")
                                            << Outcome::PageUnreadable << Targets() << Targets();
    QTest::newRow("internet: to loopback written as IPv6")
        << true << QByteArray("http://[::ffff:127.0.0.1]:LOCAL/there") << Outcome::PageUnreadable
        << Targets() << Targets();
    QTest::newRow("internet: to loopback written as one number")
        << true << QByteArray("http://2130706433:LOCAL/there") << Outcome::PageUnreadable
        << Targets() << Targets();
    QTest::newRow("internet: to the machine's own name")
        << true << QByteArray("http://HOSTNAME:LOCAL/there") << Outcome::PageUnreadable << Targets()
        << Targets();
    QTest::newRow("internet: through another site on the internet to loopback")
        << true << QByteArray("http://127.0.0.2:OTHER/onward") << Outcome::PageUnreadable
        << Targets() << Targets { "/onward" };
    QTest::newRow("loopback: to localhost")
        << false << QByteArray("http://localhost:LOCAL/there") << Outcome::Fetched
        << Targets { "/from", "/there" } << Targets();
    QTest::newRow("loopback: to the internet, and back to loopback")
        << false << QByteArray("http://127.0.0.2:OTHER/onward") << Outcome::Fetched
        << Targets { "/from", "/there" } << Targets { "/onward" };
}

void TestFetchPage::redirectsStayOffTheLocalNetwork()
{
    QFETCH(bool, siteOnTheInternet);
    QFETCH(QByteArray, location);
    QFETCH(ScoreSite::FetchOutcome, outcome);
    QFETCH(QList<QByteArray>, localSaw);
    QFETCH(QList<QByteArray>, otherSaw);

    const QHostAddress internet(QStringLiteral("127.0.0.2"));
    const QString hostName = QHostInfo::localHostName();
    if (location.contains("HOSTNAME")
        && !QHostInfo::fromName(hostName).addresses().contains(QHostAddress::LocalHost))
        QSKIP("this machine's name does not look up to 127.0.0.1");
    HttpFixture site;
    HttpFixture other;
    QVERIFY(site.Listen(internet));
    QVERIFY(other.Listen(internet));
    HttpFixture &local = *m_site;
    const auto placed = [&](QByteArray text) {
        return text.replace("LOCAL", QByteArray::number(local.Port()))
            .replace("OTHER", QByteArray::number(other.Port()))
            .replace("HOSTNAME", hostName.toLatin1());
    };
    Response moved;
    moved.status = "302 Found";
    moved.extraHeaders = { "Location: " + placed(location) };
    HttpFixture &asked = siteOnTheInternet ? site : local;
    asked.Route("/from", moved);
    Response onward;
    onward.status = "302 Found";
    onward.extraHeaders = { "Location: " + placed("http://127.0.0.1:LOCAL/there") };
    other.Route("/onward", onward);
    other.Route("/there", QByteArray("<p>the page</p>"));
    local.Route("/there", QByteArray("<p>the page</p>"));

    ScoreSite::FetchOptions options;
    options.allowedOrigin = asked.Base();
    options.deadlineMs = kEndsWithinMs; // a redirect left waiting fails in seconds
    options.isLocalNetwork = [internet](const QHostAddress &address) {
        bool isIpv4 = false;
        return !(address.toIPv4Address(&isIpv4) == internet.toIPv4Address() && isIpv4)
            && platform::IsLocalNetworkAddress(address);
    };
    ScoreSite::FetchOutcome how = ScoreSite::FetchOutcome::SiteNotReached;
    const QString page = FetchUrl(asked.Base() + "/from", options, &how);
    QCOMPARE(how, outcome);
    QCOMPARE(page,
             outcome == ScoreSite::FetchOutcome::Fetched ? QStringLiteral("<p>the page</p>")
                                                         : QString());
    // Under Wine, Qt may send a request again when the server has closed the connection it
    // meant to reuse, so there the counts are bounded.
    const auto compareSaw = [](const QList<QByteArray> &saw, const QList<QByteArray> &expected) {
        if (RunningUnderWine() && saw.size() > expected.size() && saw.size() <= 3 * expected.size())
            return QSet<QByteArray>(saw.begin(), saw.end())
                == QSet<QByteArray>(expected.begin(), expected.end());
        return saw == expected;
    };
    QVERIFY2(compareSaw(local.Requests(), localSaw),
             qPrintable(QStringLiteral("the service on 127.0.0.1 saw %1")
                            .arg(QString::fromLatin1(local.Requests().join(' ')))));
    QVERIFY2(compareSaw(other.Requests(), otherSaw),
             qPrintable(QStringLiteral("the other site saw %1")
                            .arg(QString::fromLatin1(other.Requests().join(' ')))));
}

void TestFetchPage::statusIsNotExamined()
{
    Response missing;
    missing.status = "404 Not Found";
    missing.body = "<p>custom error page</p>";
    m_site->Route("/gone", missing);
    QCOMPARE(Fetch("/gone"), QStringLiteral("<p>custom error page</p>"));
}

void TestFetchPage::interimAnswers_data()
{
    QTest::addColumn<QList<QByteArray>>("interim");
    QTest::addColumn<bool>("qt64KeepsThePage");
    QTest::newRow("100 Continue") << QList<QByteArray> { "100 Continue" } << true;
    QTest::newRow("102 Processing") << QList<QByteArray> { "102 Processing" } << false;
    QTest::newRow("100 Continue, then 102 Processing")
        << QList<QByteArray> { "100 Continue", "102 Processing" } << false;
    QTest::newRow("103 Early Hints") << QList<QByteArray> { "103 Early Hints" } << false;
}

void TestFetchPage::interimAnswers()
{
    QFETCH(QList<QByteArray>, interim);
    QFETCH(bool, qt64KeepsThePage);
    Response response;
    response.interim = interim;
    response.body = "<p>the page</p>";
    m_site->Route("/page", response);

    ScoreSite::FetchOutcome how = ScoreSite::FetchOutcome::SiteNotReached;
    const QString page = FetchUrl(m_site->Base() + "/page", {}, &how);
    // Qt 6.4 skips only "100 Continue"; any other 1xx it takes for the final answer, with
    // no body, and the 200 after it is never read. The fetch cannot get that page back,
    // but it must not pass the empty answer off as a page that lists nothing. Qt 6.8
    // skips every 1xx and reads the page.
    if (!qt64KeepsThePage && QLibraryInfo::version() < QVersionNumber(6, 8))
        QEXPECT_FAIL("", "Qt 6.4 takes a 1xx other than 100 for the final answer", Continue);
    QCOMPARE(page, QStringLiteral("<p>the page</p>"));
    QCOMPARE(how,
             page.isEmpty() ? ScoreSite::FetchOutcome::PageUnreadable
                            : ScoreSite::FetchOutcome::Fetched);
}

void TestFetchPage::failuresGiveEmptyText_data()
{
    QTest::addColumn<Response>("response");
    QTest::addColumn<int>("noProgressMs"); // the no-progress time-out
    QTest::addColumn<int>("deadlineMs");
    QTest::addColumn<qint64>("maxBytes");
    QTest::addColumn<ScoreSite::FetchOutcome>("outcome");
    using Outcome = ScoreSite::FetchOutcome;
    const qint64 MiB = 1 << 20;

    Response reset;
    reset.body = Pattern(2000);
    reset.end = Response::End::Reset;
    reset.endAfter = 700;
    QTest::newRow("reset part-way") << reset << 500 << 60000 << MiB << Outcome::PageUnreadable;

    Response stall;
    stall.body = Pattern(2000);
    stall.end = Response::End::Stall;
    stall.endAfter = 300;
    QTest::newRow("stalls after some of the body")
        << stall << 500 << 60000 << MiB << Outcome::PageUnreadable;

    Response silent;
    silent.headerDelayMs = 60 * 1000;
    QTest::newRow("never answers") << silent << 500 << 60000 << MiB << Outcome::SiteNotReached;

    Response cut;
    cut.body = Pattern(2000);
    cut.end = Response::End::CutShort;
    cut.endAfter = 1000;
    QTest::newRow("closes before Content-Length is reached")
        << cut << 500 << 60000 << MiB << Outcome::PageUnreadable;

    Response corrupt;
    corrupt.rawHead = "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: 600\r\n\r\n";
    corrupt.body = Pattern(600);
    QTest::newRow("a body that cannot be decompressed")
        << corrupt << 500 << 60000 << MiB << Outcome::PageUnreadable;

    Response corruptStall = corrupt;
    corruptStall.end = Response::End::Stall;
    corruptStall.endAfter = 300;
    QTest::newRow("a body that cannot be decompressed, then silence")
        << corruptStall << 500 << 60000 << MiB << Outcome::PageUnreadable;
    QTest::newRow("a body that cannot be decompressed, then the deadline")
        << corruptStall << 500 << 200 << MiB << Outcome::PageUnreadable;

    Response runaway;
    runaway.body = Pattern(64 * 1024);
    QTest::newRow("body beyond the page limit")
        << runaway << 500 << 60000 << qint64(10 * 1024) << Outcome::PageUnreadable;

    // Megabytes at once of a longer page, then the connection held: the bytes wait in the
    // reply, so every read takes them without waiting, and only the page limit can end the
    // fetch before the watchdog (the no-progress time-out is set past it for this row).
    Response runawayHeld;
    runawayHeld.body = Pattern(3 * 1024 * 1024);
    runawayHeld.end = Response::End::Stall;
    runawayHeld.endAfter = 2 * 1024 * 1024;
    QTest::newRow("body beyond the page limit, all at once, then the connection held")
        << runawayHeld << 60000 << 60000 << qint64(10 * 1024) << Outcome::PageUnreadable;

    // Never silent for as long as the no-progress time-out, yet never done: only the
    // deadline ends these. Without it the fetch would run for half a minute and succeed.
    Response trickle;
    trickle.body = Pattern(600);
    trickle.pieces = QList<int>(600, 1);
    trickle.pauseMs = 50;
    QTest::newRow("a byte at a time, past the deadline")
        << trickle << 500 << 400 << MiB << Outcome::PageUnreadable;

    Response trickleChunked = trickle;
    trickleChunked.chunked = true;
    QTest::newRow("a chunk of a byte at a time, past the deadline")
        << trickleChunked << 500 << 400 << MiB << Outcome::PageUnreadable;
}

void TestFetchPage::failuresGiveEmptyText()
{
    QFETCH(Response, response);
    QFETCH(int, noProgressMs);
    QFETCH(int, deadlineMs);
    QFETCH(qint64, maxBytes);
    QFETCH(ScoreSite::FetchOutcome, outcome);
    m_site->Route("/bad", response);

    ScoreSite::FetchOptions options;
    options.transferTimeoutMs = noProgressMs;
    options.deadlineMs = deadlineMs;
    options.maxPageBytes = maxBytes;
    ScoreSite::FetchOutcome how = ScoreSite::FetchOutcome::Fetched;
    m_site->StartWatchdog(kEndsWithinMs);
    const QString page = FetchUrl(m_site->Base() + "/bad", options, &how);
    QVERIFY2(!m_site->WatchdogFired(),
             qPrintable(QStringLiteral("still fetching %1 ms into a failing transfer: the "
                                       "no-progress time-out (%2 ms), the deadline (%3 ms) or "
                                       "the page limit (%4 bytes) should have ended it")
                            .arg(kEndsWithinMs)
                            .arg(noProgressMs)
                            .arg(deadlineMs)
                            .arg(maxBytes)));
    QCOMPARE(page, QString());
    QCOMPARE(how, outcome);
    QCOMPARE(m_site->RequestCount("/bad"), 1);
}

void TestFetchPage::unreachableSitesGiveEmptyText_data()
{
    QTest::addColumn<QString>("url");
    QTest::newRow("refused port") << QStringLiteral("http://127.0.0.1:%1/").arg(m_refusing.Port());
    QTest::newRow("unresolvable host") << QStringLiteral("http://no-such-host.invalid/");
    QTest::newRow("not an http URL") << QStringLiteral("ftp://127.0.0.1/");
}

void TestFetchPage::unreachableSitesGiveEmptyText()
{
    QFETCH(QString, url);
    int yields = 0;
    ScoreSite::FetchOptions options;
    options.pumpEvents = [&yields] { ++yields; };
    QCOMPARE(ScoreSite::FetchPage(url, options), QString());
    QCOMPARE(yields, 1); // the first yield only: nothing was read
}

void TestFetchPage::proxyVariablesAreIgnored()
{
    HttpFixture proxy;
    QVERIFY(proxy.Listen());
    const QByteArray proxyUrl = proxy.Base().toLatin1();
    for (const char *name : { "http_proxy", "HTTP_PROXY", "all_proxy" })
        qputenv(name, proxyUrl);
    m_site->Route("/direct", QByteArray("direct"));

    const QString page = Fetch("/direct");
    for (const char *name : { "http_proxy", "HTTP_PROXY", "all_proxy" })
        qunsetenv(name);
    QCOMPARE(page, QStringLiteral("direct"));
    QVERIFY(proxy.Requests().isEmpty());
}

void TestFetchPage::eventsRunWhileWaitingForTheServer()
{
    Response slow;
    slow.headerDelayMs = 300;
    slow.body = "late";
    m_site->Route("/slow", slow);

    // The timer can only fire while the fetch waits for the answer: the yields themselves
    // are counted, not run, so only the waits inside the client keep events flowing.
    bool fired = false;
    QTimer::singleShot(50, this, [&fired] { fired = true; });
    ScoreSite::FetchOptions options;
    options.pumpEvents = [] {};
    QCOMPARE(ScoreSite::FetchPage(m_site->Base() + "/slow", options), QStringLiteral("late"));
    QVERIFY(fired);
}

void TestFetchPage::nestedFetchIsIndependent()
{
    Response outer;
    outer.body = Pattern(3000);
    outer.pieces = { 500, 500, 500, 500, 500, 500 };
    outer.pauseMs = 40;
    m_site->Route("/outer", outer);
    Response inner;
    inner.body = "inner page";
    inner.headerDelayMs = 20;
    m_site->Route("/inner", inner);

    QString innerPage;
    int innerRuns = 0;
    connect(m_site.get(), &HttpFixture::RequestReceived, this, [&](const QByteArray &target) {
        if (target != "/outer")
            return;
        // Started from a handler while the outer fetch is in progress.
        QTimer::singleShot(10, this, [&] {
            ++innerRuns;
            innerPage = ScoreSite::FetchPage(m_site->Base() + "/inner");
        });
    });

    const QString outerPage = ScoreSite::FetchPage(m_site->Base() + "/outer");
    QCOMPARE(innerRuns, 1);
    QCOMPARE(innerPage, QStringLiteral("inner page"));
    QCOMPARE(outerPage, QString::fromLatin1(outer.body));
}

void TestFetchPage::closedSessionIsNotTouched()
{
    Response slow;
    slow.body = Pattern(1000);
    slow.pieces = { 10, 990 };
    slow.pauseMs = 200;
    m_site->Route("/slow", slow);

    auto session = platform::InternetSession::Open(QStringLiteral("vb wininet"));
    auto request = session->OpenUrl(m_site->Base() + "/slow");
    QVERIFY(request);
    char buffer[256];
    qint64 count = 0;
    QVERIFY(request->Read(buffer, sizeof buffer, &count));
    QVERIFY(count > 0);

    // The session goes, and with it the reply, while the request is still in use.
    session->Close();
    QVERIFY(!request->Read(buffer, sizeof buffer, &count));
    QCOMPARE(count, 0);
    QVERIFY(request->Failed());
    request->Close();
}

void TestFetchPage::pagesOfASessionShareItsConnection_data()
{
    QTest::addColumn<bool>("keepOpen"); // the site keeps the connection after a page
    QTest::addColumn<bool>("oneSession"); // both fetches in one session
    QTest::addColumn<int>("connections");
    QTest::newRow("one session, the site keeps the connection") << true << true << 1;
    QTest::newRow("one session, the site closes it after each page") << false << true << 2;
    QTest::newRow("a session each: nothing carries over") << true << false << 2;
}

void TestFetchPage::pagesOfASessionShareItsConnection()
{
    QFETCH(bool, keepOpen);
    QFETCH(bool, oneSession);
    QFETCH(int, connections);
    Response first;
    first.body = Pattern(700);
    Response second;
    second.body = Pattern(300);
    second.chunked = true;
    if (keepOpen)
        first.end = second.end = Response::End::KeepOpen;
    m_site->Route("/", first);
    m_site->Route("/wap.dll?p=more", second);

    ScoreSite::FetchOptions options;
    options.deadlineMs = kEndsWithinMs;
    if (oneSession)
        options.session = ScoreSite::OpenFetchSession(options);
    ScoreSite::FetchOutcome how = ScoreSite::FetchOutcome::SiteNotReached;
    QCOMPARE(FetchUrl(m_site->Base() + "/", options, &how), QString::fromLatin1(first.body));
    QCOMPARE(how, ScoreSite::FetchOutcome::Fetched);
    QCOMPARE(FetchUrl(m_site->Base() + "/wap.dll?p=more", options, &how),
             QString::fromLatin1(second.body));
    QCOMPARE(how, ScoreSite::FetchOutcome::Fetched);
    QCOMPARE(m_site->Requests(), (QList<QByteArray> { "/", "/wap.dll?p=more" }));
    QCOMPARE(m_site->ConnectionCount(), connections);
}

// A handler run while a fetch waits fetches another page in the same session, and gets it;
// the waiting fetch's own site never answers, and the no-progress time-out ends it. Each
// fetch says what became of its own page.
void TestFetchPage::nestedFetchInTheSameSessionHasItsOwnOutcome()
{
    Response silent;
    silent.headerDelayMs = 60 * 1000;
    m_site->Route("/silent", silent);
    HttpFixture other;
    QVERIFY(other.Listen());
    other.Route("/page", QByteArray("other page"));

    ScoreSite::FetchOptions options;
    options.transferTimeoutMs = 1000;
    options.deadlineMs = kEndsWithinMs;
    options.session = ScoreSite::OpenFetchSession(options);
    QString innerPage;
    ScoreSite::FetchOutcome innerHow = ScoreSite::FetchOutcome::SiteNotReached;
    bool innerRan = false;
    connect(m_site.get(), &HttpFixture::RequestReceived, this, [&](const QByteArray &target) {
        if (target != "/silent" || innerRan)
            return;
        innerRan = true;
        innerPage = FetchUrl(other.Base() + "/page", options, &innerHow);
    });

    ScoreSite::FetchOutcome how = ScoreSite::FetchOutcome::Fetched;
    QCOMPARE(FetchUrl(m_site->Base() + "/silent", options, &how), QString());
    QVERIFY(innerRan);
    QCOMPARE(innerPage, QStringLiteral("other page"));
    QCOMPARE(innerHow, ScoreSite::FetchOutcome::Fetched);
    QCOMPARE(how, ScoreSite::FetchOutcome::SiteNotReached);
}

void TestFetchPage::announcedSizeIsTheContentLength_data()
{
    QTest::addColumn<bool>("chunked");
    QTest::addColumn<int>("cutAfter"); // 0: the whole body comes
    QTest::addColumn<qint64>("announced");
    QTest::newRow("Content-Length") << false << 0 << qint64(3000);
    QTest::newRow("chunked: no length") << true << 0 << qint64(-1);
    QTest::newRow("cut short: the length all the same") << false << 100 << qint64(3000);
}

// The fetch takes the whole page into one allocation of the announced size; the reads still
// decide what the page is.
void TestFetchPage::announcedSizeIsTheContentLength()
{
    QFETCH(bool, chunked);
    QFETCH(int, cutAfter);
    QFETCH(qint64, announced);
    Response response;
    response.body = Pattern(3000);
    response.chunked = chunked;
    if (cutAfter > 0) {
        response.end = Response::End::CutShort;
        response.endAfter = cutAfter;
    }
    m_site->Route("/page", response);

    auto session = platform::InternetSession::Open(QStringLiteral("vb wininet"));
    auto request = session->OpenUrl(m_site->Base() + "/page");
    if (!request && cutAfter > 0) {
        // Under Wine the cut can come with the answer's head, before the open returns: the
        // page fails there, which is what a cut page must do; there is no size to read.
        return;
    }
    QVERIFY(request);
    QCOMPARE(request->AnnouncedSize(), announced);
    QByteArray body;
    char buffer[256];
    qint64 count = 0;
    while (request->Read(buffer, sizeof buffer, &count) && count > 0)
        body.append(buffer, count);
    QCOMPARE(request->Failed(), cutAfter > 0);
    if (cutAfter == 0)
        QCOMPARE(body, response.body);
    request->Close();
}

void TestFetchPage::timedOutWhileAHandlerRuns()
{
    // Part of the body waits unread while a handler runs at a yield for longer than the
    // no-progress time-out (another fetch, say). Qt ends the transfer meanwhile; what it
    // had buffered must not be read from the closed reply, nor taken for the page.
    Response stall;
    stall.body = Pattern(2000);
    stall.end = Response::End::Stall;
    stall.endAfter = 600;
    stall.pieces = { 300, 300 }; // the second comes in while the handler runs
    stall.pauseMs = 50;
    m_site->Route("/stall", stall);
    bool closed = false;
    connect(m_site.get(), &HttpFixture::ConnectionClosed, this, [&closed] { closed = true; });

    ScoreSite::FetchOptions options;
    options.transferTimeoutMs = 300;
    int yields = 0;
    bool endedInTime = false;
    options.pumpEvents = [&] {
        if (++yields == 2) { // after the first read
            endedInTime = QTest::qWaitFor([&closed] { return closed; }, kEndsWithinMs);
            if (!endedInTime)
                m_site->AbortConnections();
        }
    };
    ScoreSite::FetchOutcome how = ScoreSite::FetchOutcome::Fetched;
    QCOMPARE(ScoreSite::FetchPage(m_site->Base() + "/stall", options, &how), QString());
    QVERIFY2(endedInTime,
             "the stalled transfer was still open 5 s on: the no-progress time-out (300 ms) "
             "should have ended it while the handler ran");
    QCOMPARE(how, ScoreSite::FetchOutcome::PageUnreadable);
}

// The reply takes in a bounded part of a body that is not being read (a page fetch reads
// 256 bytes at a time, and a handler may run for long between two reads): the rest waits at
// the site, so a runaway body cannot pile up in memory. What the site could hand over is
// the reply's buffer plus what the system's socket buffers hold, far less than the body:
// for a session of its own, its read-ahead; for a fetch's, the page limit.
void TestFetchPage::aBodyNotReadYetWaitsAtTheSite_data()
{
    QTest::addColumn<bool>("fetchSession");
    QTest::newRow("a session of its own") << false;
    QTest::newRow("a fetch's session, page limit 2 MiB") << true;
}

void TestFetchPage::aBodyNotReadYetWaitsAtTheSite()
{
    QFETCH(bool, fetchSession);
    constexpr qint64 kBody = qint64(64) * 1024 * 1024;
    Response huge;
    huge.body = QByteArray(kBody, 'x');
    m_site->Route("/huge", huge);

    ScoreSite::FetchOptions options;
    options.maxPageBytes = qint64(2) * 1024 * 1024;
    auto session = fetchSession ? ScoreSite::OpenFetchSession(options)
                                : platform::InternetSession::Open(QStringLiteral("vb wininet"));
    auto request = session->OpenUrl(m_site->Base() + "/huge");
    QVERIFY(request);
    // Long enough for the whole body to cross loopback, were nothing holding it back.
    const bool allSent = QTest::qWaitFor([this] { return m_site->BytesUnsent() == 0; }, 1500);
    const qint64 taken = kBody - m_site->BytesUnsent();
    QVERIFY2(!allSent && taken < kBody / 2,
             qPrintable(QStringLiteral("the client took %1 MiB of a body it was not reading; "
                                       "at most its buffer and the sockets' were expected")
                            .arg(double(taken) / (1024 * 1024), 0, 'f', 1)));
    request->Close();
}

// A page within the limit comes in at the site's pace, however slow the reads: on a busy
// machine 256-byte reads with a yield before each take long, and were the body held back
// for them, the no-progress time-out and the deadline would be counting the program's
// reads, not the site. Here a handler holds the first yield until the site has sent the
// whole body, longer than the time-out; the page must then be read whole.
void TestFetchPage::aPageSentAtOnceIsReadWholeHoweverSlowTheReads()
{
    constexpr int kBody = 12 * 1024 * 1024; // well past what the sockets' buffers hold
    Response big;
    big.body = Pattern(kBody);
    big.end = Response::End::KeepOpen; // the length says where it ends, not a close
    m_site->Route("/big", big);

    ScoreSite::FetchOptions options;
    options.transferTimeoutMs = 300;
    options.deadlineMs = 60000;
    int yields = 0;
    bool allSent = false;
    options.pumpEvents = [&] {
        if (++yields == 2) // after the first read
            allSent = QTest::qWaitFor(
                [this] { return m_site->Requests().size() == 1 && m_site->BytesUnsent() == 0; },
                kEndsWithinMs);
    };
    ScoreSite::FetchOutcome how = ScoreSite::FetchOutcome::SiteNotReached;
    const QString page = ScoreSite::FetchPage(m_site->Base() + "/big", options, &how);
    QVERIFY2(allSent,
             "the site could not hand over the whole page while the reads were held: the "
             "fetch took in only part of a page within its limit");
    QCOMPARE(how, ScoreSite::FetchOutcome::Fetched);
    QCOMPARE(page.size(), kBody);
    QCOMPARE(page.toLatin1(), big.body);
}

// What a page may take of memory before its reads, whatever the site says and whatever the
// system's socket buffers hold: its reply takes in at most the page limit and one read ahead
// of the reads (the rest waits at the site), and its text is first reserved at the announced
// length, but never more than the page limit or 1 MiB. The shipped page limit among them. A
// page announced longer than its limit is given up before anything is reserved (see
// pageOverTheLimitEndsAtOnceWhenItsLengthSaysSo).
void TestFetchPage::whatAPageSetsAsideIsBounded_data()
{
    QTest::addColumn<qint64>("limit"); // 0: the shipped page limit
    QTest::addColumn<qint64>("announced"); // -1: chunked, no length
    QTest::addColumn<qint64>("reserved"); // the first reservation, in characters
    constexpr qint64 MiB = qint64(1024) * 1024;
    QTest::newRow("shipped limit, a small page: its length")
        << qint64(0) << qint64(100) << qint64(100);
    QTest::newRow("shipped limit, announced as long as the limit: 1 MiB")
        << qint64(0) << qint64(16) * MiB << MiB;
    QTest::newRow("shipped limit, a page of unknown length: nothing ahead")
        << qint64(0) << qint64(-1) << qint64(0);
    QTest::newRow("a limit of 10 KiB, a page that long: the page")
        << qint64(10) * 1024 << qint64(10) * 1024 << qint64(10) * 1024;
    QTest::newRow("a limit of 3 MiB, a page of 2 MiB: 1 MiB")
        << qint64(3) * MiB << qint64(2) * MiB << MiB;
}

void TestFetchPage::whatAPageSetsAsideIsBounded()
{
    QFETCH(qint64, limit);
    QFETCH(qint64, announced);
    QFETCH(qint64, reserved);
    ScoreSite::FetchOptions options;
    if (limit > 0)
        options.maxPageBytes = limit;
    else
        QCOMPARE(options.maxPageBytes, qint64(16) * 1024 * 1024); // the shipped limit
    options.deadlineMs = kEndsWithinMs;
    // The site stalls after the page's first bytes; what is set aside for it is set aside by
    // the first yield between its reads, where the test resets the connection.
    Response page;
    page.body = QByteArray(announced < 0 ? 1000 : qsizetype(announced), 'x');
    page.chunked = announced < 0;
    page.end = Response::End::Stall;
    page.endAfter = 100;
    m_site->Route("/page", page);
    ScoreSite::PageMemory taken;
    options.pumpEvents = [&] {
        if (taken.readAheadBytes < 0 && ScoreSite::LastPageMemory().readAheadBytes >= 0) {
            taken = ScoreSite::LastPageMemory();
            m_site->AbortConnections();
        }
        QCoreApplication::processEvents();
    };
    ScoreSite::FetchPage(m_site->Base() + "/page", options);
    QVERIFY2(taken.readAheadBytes >= 0, "the page was given up before its first yield");
    const qint64 readAhead = options.maxPageBytes + ScoreSite::kReadSize;
    QVERIFY2(taken.readAheadBytes == readAhead,
             qPrintable(QStringLiteral("the reply may take in %1 bytes ahead of the reads: "
                                       "expected %2, the page limit and one read")
                            .arg(taken.readAheadBytes)
                            .arg(readAhead)));
    QVERIFY2(taken.reservedChars == reserved,
             qPrintable(QStringLiteral("%1 characters first reserved for a page announced as "
                                       "%2 bytes (limit %3): expected %4")
                            .arg(taken.reservedChars)
                            .arg(announced)
                            .arg(options.maxPageBytes)
                            .arg(reserved)));
}

// A page longer than the limit, as its announced length says, is given up before a read:
// it could only be found too long after as many reads and yields as the limit allows. One
// of unknown length (chunked) is read up to the limit, and a page of exactly the limit
// whole.
void TestFetchPage::pageOverTheLimitEndsAtOnceWhenItsLengthSaysSo_data()
{
    QTest::addColumn<bool>("chunked");
    QTest::addColumn<int>("size");
    QTest::addColumn<int>("minYields");
    QTest::addColumn<int>("maxYields");
    QTest::addColumn<ScoreSite::FetchOutcome>("outcome");
    constexpr int kLimit = 10 * 1024;
    const int reads = kLimit / int(ScoreSite::kReadSize);
    QTest::newRow("a byte over, announced: no read")
        << false << kLimit + 1 << 1 << 1 << ScoreSite::FetchOutcome::PageUnreadable;
    QTest::newRow("a byte over, chunked: read to the limit")
        << true << kLimit + 1 << reads << reads + 2 << ScoreSite::FetchOutcome::PageUnreadable;
    QTest::newRow("the limit, announced: read whole")
        << false << kLimit << reads << reads + 2 << ScoreSite::FetchOutcome::Fetched;
}

void TestFetchPage::pageOverTheLimitEndsAtOnceWhenItsLengthSaysSo()
{
    QFETCH(bool, chunked);
    QFETCH(int, size);
    QFETCH(int, minYields);
    QFETCH(int, maxYields);
    QFETCH(ScoreSite::FetchOutcome, outcome);
    Response page;
    page.body = Pattern(size);
    page.chunked = chunked;
    m_site->Route("/page", page);

    int yields = 0;
    const QString text = Fetch("/page", &yields, 20000, qint64(10) * 1024);
    QVERIFY2(yields >= minYields && yields <= maxYields,
             qPrintable(QStringLiteral("%1 yields, expected %2 to %3")
                            .arg(yields)
                            .arg(minYields)
                            .arg(maxYields)));
    QCOMPARE(text.toLatin1(),
             outcome == ScoreSite::FetchOutcome::Fetched ? page.body : QByteArray());
    ScoreSite::FetchOutcome how = ScoreSite::FetchOutcome::Fetched;
    ScoreSite::FetchOptions options;
    options.maxPageBytes = qint64(10) * 1024;
    FetchUrl(m_site->Base() + "/page", options, &how);
    QCOMPARE(how, outcome);
}

// Every fetch above is plain http: redirects, errors, stalls, resets, nested fetches. None
// may have started TLS, neither the program's start nor Qt's backend by itself (Qt starts it
// for any request that carries a TLS configuration). tst_fetchpagetls shows the check seeing
// the backend once something has asked for it.
void TestFetchPage::cleanupTestCase()
{
    QCOMPARE(platform::TlsStarts(), 0);
    QVERIFY2(!platform::TlsBackendLoaded(), "a plain http fetch loaded Qt's TLS backend");
}

QTEST_GUILESS_MAIN(TestFetchPage)
#include "tst_fetchpage.moc"
