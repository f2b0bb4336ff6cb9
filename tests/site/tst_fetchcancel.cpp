// SPDX-License-Identifier: GPL-3.0-or-later
#include "httpfixture.h"
#include "outcomenames.h"
#include "platform/network/cancellation.h"
#include "platform/network/tlsstartup.h"
#include "site/fetchpage.h"
#include "waitfor.h"

#include <QSemaphore>
#include <QTimer>
#include <QtTest>

#include <memory>

// A fetch given up by whoever asked for it, wherever it is when that happens: it ends with
// Cancelled (never as a site not reached or a page that could not be read), reads nothing
// more of the body, and its connection closes at the cancel itself, not once the fetch has
// returned: a fetch below another handler (Retrieve List run inside a league fetch) returns
// only when that handler does. Each case is tried in a session of the fetch's own and in a
// session shared with other fetches, the fetch's own cancellation given either way.
namespace {

enum class Where {
    BeforeConnecting, // in the yield before the page is asked for
    DuringTlsStart, // an https page asked for while TLS is still starting
    AwaitingAnswer, // the request sent, no answer yet
    MidBody, // part of the body read, the rest still to come
    BytesInHand, // the whole body come in, part of it read
};

// The site's stalls and the held TLS start end here whatever the fetch does: a fetch that
// hears its cancel has returned long before, with the stall still on; one that does not
// returns only once the stall has ended, and fails its test in seconds, not at the shipped
// time-outs.
constexpr int kWatchdogMs = 4000;
// How long the handler that cancelled waits, events running, for the fetch's connection to
// close while the fetch is still below it (a fetch that hears its cancel closes it at once).
constexpr int kHeldMs = 2000;

QByteArray Pattern(int size)
{
    QByteArray bytes;
    for (int i = 0; i < size; ++i)
        bytes.append(char('a' + (i * 7) % 26));
    return bytes;
}

} // namespace

Q_DECLARE_METATYPE(Where)

class TestFetchCancel : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void cancelEndsTheFetchWhereverItWaits_data();
    void cancelEndsTheFetchWhereverItWaits();

private:
    std::unique_ptr<HttpFixture> m_site;
};

void TestFetchCancel::init()
{
    m_site = std::make_unique<HttpFixture>();
    QVERIFY(m_site->Listen());
}

void TestFetchCancel::cleanup()
{
    m_site.reset();
    platform::SetTlsStartHookForTests({});
    platform::SetTlsWaitHookForTests({});
}

void TestFetchCancel::cancelEndsTheFetchWhereverItWaits_data()
{
    QTest::addColumn<Where>("where");
    QTest::addColumn<bool>("sharedSession");
    // Whether the connection the fetch used closes with it: in a shared session, one that
    // has carried its whole answer is the session's again, kept for its next page.
    QTest::addColumn<bool>("connectionCloses");
    const struct
    {
        const char *name;
        Where where;
    } cases[] = {
        { "before connecting", Where::BeforeConnecting },
        { "during the TLS start", Where::DuringTlsStart },
        { "waiting for the answer", Where::AwaitingAnswer },
        { "mid-body", Where::MidBody },
        { "with the rest of the body in hand", Where::BytesInHand },
    };
    for (const auto &c : cases) {
        QTest::addRow("%s, own session", c.name) << c.where << false << true;
        QTest::addRow("%s, shared session", c.name)
            << c.where << true << (c.where != Where::BytesInHand);
    }
}

void TestFetchCancel::cancelEndsTheFetchWhereverItWaits()
{
    QFETCH(Where, where);
    QFETCH(bool, sharedSession);
    QFETCH(bool, connectionCloses);

    constexpr int kBodySize = 4096;
    HttpFixture::Response page;
    page.body = Pattern(kBodySize);
    switch (where) {
    case Where::BeforeConnecting:
    case Where::DuringTlsStart:
        break; // never asked for
    case Where::AwaitingAnswer:
        page.headerDelayMs = 10 * kWatchdogMs;
        break;
    case Where::MidBody:
        page.pieces = { 100, kBodySize - 100 };
        page.pauseMs = 10 * kWatchdogMs;
        break;
    case Where::BytesInHand:
        page.end = HttpFixture::Response::End::KeepOpen; // the connection stays, idle
        break;
    }
    m_site->Route("/page", page);
    m_site->StartWatchdog(kWatchdogMs);

    // The shipped time-outs: only the cancel, or the watchdog, ends this fetch early.
    ScoreSite::FetchOptions options;
    const auto cancellation = std::make_shared<platform::Cancellation>();
    std::shared_ptr<platform::InternetSession> session;
    if (sharedSession) {
        session = ScoreSite::OpenFetchSession(options);
        options.session = session;
    }
    options.cancellation = cancellation;

    int yields = 0;
    int yieldsAfterCancel = 0;
    int openWhenHeld = -1;
    // Cancels, then goes on handling events as another handler would, the fetch below it,
    // until the fetch's connection has closed or kHeldMs have passed.
    const auto cancel = [&] {
        if (cancellation->Cancelled())
            return;
        cancellation->Cancel();
        TestWait::Until([&] { return m_site->OpenConnections() == 0; }, kHeldMs);
        openWhenHeld = m_site->OpenConnections();
    };
    options.pumpEvents = [&] {
        ++yields;
        if (cancellation->Cancelled())
            ++yieldsAfterCancel;
        if (where == Where::BeforeConnecting && yields == 1) {
            cancel();
        } else if (where == Where::BytesInHand && yields == 2) {
            // The whole body sent, in one write: what the first read left is in hand.
            TestWait::Until([&] { return m_site->BytesUnsent() == 0; });
            QCoreApplication::processEvents();
            cancel();
        } else if (where == Where::MidBody && yields == 2) {
            QTimer::singleShot(20, this, cancel); // while the read waits for the rest
        }
        QCoreApplication::processEvents();
    };
    connect(m_site.get(), &HttpFixture::RequestReceived, this, [&] {
        if (where == Where::AwaitingAnswer)
            QTimer::singleShot(0, this, cancel);
    });

    // The TLS start held at a gate until the watchdog opens it; the fetch waits for it and
    // is cancelled there.
    QSemaphore gate;
    QTimer opensGate;
    QString url = m_site->Base() + QStringLiteral("/page");
    if (where == Where::DuringTlsStart) {
        platform::ResetTlsForTests();
        platform::SetTlsStartHookForTests([&gate] { gate.acquire(); });
        platform::SetTlsWaitHookForTests([&] { QTimer::singleShot(0, this, cancel); });
        opensGate.setSingleShot(true);
        connect(&opensGate, &QTimer::timeout, this, [&gate] { gate.release(); });
        opensGate.start(kWatchdogMs);
        url.replace(QStringLiteral("http:"), QStringLiteral("https:"));
    }

    ScoreSite::FetchOutcome outcome = ScoreSite::FetchOutcome::Fetched;
    const QString text = ScoreSite::FetchPage(url, options, &outcome);
    const bool stallEnded =
        where == Where::DuringTlsStart ? platform::TlsReady() : m_site->WatchdogFired();
    if (where == Where::DuringTlsStart) {
        platform::SetTlsWaitHookForTests({});
        if (opensGate.isActive()) {
            opensGate.stop();
            gate.release();
        }
        platform::WaitForTlsStartForTests();
    }

    QVERIFY2(cancellation->Cancelled(), "the test never came to cancel the fetch");
    QVERIFY2(!stallEnded,
             qPrintable(
                 QStringLiteral("the fetch returned only once what it waited for was let "
                                "go, %1 ms after the start (%2); expected it to end at "
                                "the cancel")
                     .arg(kWatchdogMs)
                     .arg(where == Where::DuringTlsStart ? "the TLS start" : "the site's stall")));
    QCOMPARE(outcome, ScoreSite::FetchOutcome::Cancelled);
    QCOMPARE(text, QString());
    QVERIFY2(yieldsAfterCancel == 0,
             qPrintable(QStringLiteral("%1 more reads after the cancel; expected none")
                            .arg(yieldsAfterCancel)));

    switch (where) {
    case Where::BeforeConnecting:
    case Where::DuringTlsStart:
        // Never connected, and does not once TLS is ready.
        QCoreApplication::processEvents();
        QCOMPARE(m_site->ConnectionCount(), 0);
        QCOMPARE(m_site->Requests().size(), 0);
        break;
    case Where::AwaitingAnswer:
    case Where::MidBody:
    case Where::BytesInHand:
        QCOMPARE(m_site->Requests().size(), 1);
        if (connectionCloses) {
            QVERIFY2(openWhenHeld == 0,
                     qPrintable(QStringLiteral("%1 connections still open %2 ms after the cancel, "
                                               "the fetch below the handler; expected its "
                                               "connection closed at the cancel")
                                    .arg(openWhenHeld)
                                    .arg(kHeldMs)));
        }
        break;
    }
}

QTEST_GUILESS_MAIN(TestFetchCancel)
#include "tst_fetchcancel.moc"
