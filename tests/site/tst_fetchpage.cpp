#include "codepage.h"
#include "fetchpage.h"
#include "httpfixture.h"
#include "internetsession.h"

#include <QNetworkReply>
#include <QTimer>
#include <QtTest>

using Response = HttpFixture::Response;
Q_DECLARE_METATYPE(HttpFixture::Response)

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
    void statusIsNotExamined();
    void failuresGiveEmptyText_data();
    void failuresGiveEmptyText();
    void unreachableSitesGiveEmptyText_data();
    void unreachableSitesGiveEmptyText();
    void proxyVariablesAreIgnored();
    void eventsRunWhileWaitingForTheServer();
    void nestedFetchIsIndependent();
    void closedSessionIsNotTouched();

private:
    QString Fetch(const QByteArray &target, int *yields = nullptr, int timeoutMs = 20000,
                  qint64 maxBytes = 16 * 1024 * 1024);

    std::unique_ptr<HttpFixture> m_site;
};

static QByteArray Pattern(int size)
{
    QByteArray bytes;
    for (int i = 0; i < size; ++i)
        bytes.append(char('A' + (i * 7) % 26));
    return bytes;
}

void TestFetchPage::init()
{
    m_site = std::make_unique<HttpFixture>();
    QVERIFY(m_site->Listen());
}

void TestFetchPage::cleanup()
{
    m_site.reset();
}

QString TestFetchPage::Fetch(const QByteArray &target, int *yields, int timeoutMs, qint64 maxBytes)
{
    Module1::FetchOptions options;
    options.transferTimeoutMs = timeoutMs;
    options.maxPageBytes = maxBytes;
    int count = 0;
    options.pumpEvents = [&count] {
        ++count;
        QCoreApplication::processEvents();
    };
    const QString page = Module1::FetchPage(m_site->Base() + QString::fromLatin1(target), options);
    if (yields)
        *yields = count;
    return page;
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
    QTest::newRow("600 in odd pieces") << 600 << QList<int>{ 1, 255, 3, 257, 84 } << 4 << 601;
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
    QCOMPARE(m_site->Requests(), QList<QByteArray>{ "/wap.dll?p=more" });
    QCOMPARE(m_site->LastMethod(), QByteArray("GET"));
    // Every header the request carries, and no other: the agent, the host, no cache, and
    // what Qt's HTTP client always sends. A header turning up or going away fails here.
    const QHash<QByteArray, QByteArray> expected = {
        { "Host", "127.0.0.1:" + QByteArray::number(m_site->Port()) },
        { "User-Agent", "vb wininet" },
        { "Cache-Control", "no-cache" }, // always from the network, nothing kept
        { "Pragma", "no-cache" },
        { "Connection", "Keep-Alive" },
        { "Accept-Encoding", QByteArray() }, // Qt's decoders; which ones depends on its build
        { "Accept-Language", QByteArray() }, // from the system's locale
    };
    QStringList sent;
    for (const auto &[name, value] : m_site->LastHeaders()) {
        sent.append(QString::fromLatin1(name));
        QVERIFY2(expected.contains(name), qPrintable("unexpected header " + name + ": " + value));
        if (!expected.value(name).isNull())
            QCOMPARE(value, expected.value(name));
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

void TestFetchPage::statusIsNotExamined()
{
    Response missing;
    missing.status = "404 Not Found";
    missing.body = "<p>custom error page</p>";
    m_site->Route("/gone", missing);
    QCOMPARE(Fetch("/gone"), QStringLiteral("<p>custom error page</p>"));
}

void TestFetchPage::failuresGiveEmptyText_data()
{
    QTest::addColumn<Response>("response");
    QTest::addColumn<qint64>("maxBytes");

    Response reset;
    reset.body = Pattern(2000);
    reset.end = Response::End::Reset;
    reset.endAfter = 700;
    QTest::newRow("reset part-way") << reset << qint64(1 << 20);

    Response stall;
    stall.body = Pattern(2000);
    stall.end = Response::End::Stall;
    stall.endAfter = 300;
    QTest::newRow("stalls after some of the body") << stall << qint64(1 << 20);

    Response silent;
    silent.headerDelayMs = 60 * 1000;
    QTest::newRow("never answers") << silent << qint64(1 << 20);

    Response cut;
    cut.body = Pattern(2000);
    cut.end = Response::End::CutShort;
    cut.endAfter = 1000;
    QTest::newRow("closes before Content-Length is reached") << cut << qint64(1 << 20);

    Response runaway;
    runaway.body = Pattern(64 * 1024);
    QTest::newRow("body beyond the page limit") << runaway << qint64(10 * 1024);
}

void TestFetchPage::failuresGiveEmptyText()
{
    QFETCH(Response, response);
    QFETCH(qint64, maxBytes);
    m_site->Route("/bad", response);
    QCOMPARE(Fetch("/bad", nullptr, 500, maxBytes), QString());
    QCOMPARE(m_site->RequestCount("/bad"), 1);
}

void TestFetchPage::unreachableSitesGiveEmptyText_data()
{
    QTest::addColumn<QString>("url");
    QTest::newRow("refused port") << QStringLiteral("http://127.0.0.1:%1/").arg(FreeLoopbackPort());
    QTest::newRow("unresolvable host") << QStringLiteral("http://no-such-host.invalid/");
    QTest::newRow("not an http URL") << QStringLiteral("ftp://127.0.0.1/");
}

void TestFetchPage::unreachableSitesGiveEmptyText()
{
    QFETCH(QString, url);
    int yields = 0;
    Module1::FetchOptions options;
    options.pumpEvents = [&yields] { ++yields; };
    QCOMPARE(Module1::FetchPage(url, options), QString());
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
    Module1::FetchOptions options;
    options.pumpEvents = [] {};
    QCOMPARE(Module1::FetchPage(m_site->Base() + "/slow", options), QStringLiteral("late"));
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
            innerPage = Module1::FetchPage(m_site->Base() + "/inner");
        });
    });

    const QString outerPage = Module1::FetchPage(m_site->Base() + "/outer");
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

QTEST_GUILESS_MAIN(TestFetchPage)
#include "tst_fetchpage.moc"
