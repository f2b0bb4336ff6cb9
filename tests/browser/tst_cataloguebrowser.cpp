// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/mainwindow.h"
#include "browser/cataloguebrowser.h"
#include "browser/cataloguetexts.h"
#include "httpfixture.h"
#include "naivelinklist.h"
#include "platform/network/socketcontrol.h"
#include "platform/system/background.h"
#include "platform/system/codepage.h"
#include "platform/system/program.h"
#include "platform/toolkit/controls.h"
#include "platform/toolkit/listbox.h"
#include "platform/toolkit/messagebox.h"
#include "platform/toolkit/textfield.h"
#include "site/fetchpage.h"
#include "tlsfixture.h"
#include "waitfor.h"

#include <QAccessible>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

using Response = HttpFixture::Response;
using Entries = QList<QPair<QByteArray, QByteArray>>; // (link or setting, name)

namespace {

const QByteArray kFirstCountryPage = "/";
const QByteArray kSecondCountryPage = "/wap.dll?p=more";

// The browser treats the last link of a country page as navigation and does not list it, whatever
// its name. A page built from four countries and "More..." thus yields four rows, and one built
// without a navigation entry loses its last country.
QByteArray CountryPage(const Entries &entries)
{
    QByteArray page = "<?xml version=\"1.0\"?><wml><card title=\"Scores\"><p>";
    for (const auto &[link, name] : entries)
        page += "<a href=\"" + link + "\">" + name + "</a><br/>";
    return page + "</p></card></wml>";
}

// Unlike a country page, each entry becomes a row. The ampersand is written as a character
// reference, so "c=eng&l=1" travels as "/wap.dll/scores?c=eng&#38;l=1", and the browser has to
// turn it back into the plain setting.
QByteArray LeaguePage(const Entries &leagues)
{
    QByteArray page = "<wml><card><p>";
    for (const auto &[setting, name] : leagues) {
        // replace changes the array in place, so it works on a copy and leaves the caller's
        // entries as they were.
        QByteArray query = setting;
        page +=
            "<a href=\"/wap.dll/scores?" + query.replace("&", "&#38;") + "\">" + name + "</a><br/>";
    }
    return page + "</p></card></wml>";
}

// Numbered("C", 2, "/c?n=") gives ("/c?n=0", "C 0") and ("/c?n=1", "C 1"). Number and row agree,
// so a test can work out what any row must hold.
Entries Numbered(const QByteArray &prefix, int count, const QByteArray &linkPrefix)
{
    Entries entries;
    for (int i = 0; i < count; ++i)
        entries.append(
            { linkPrefix + QByteArray::number(i), prefix + ' ' + QByteArray::number(i) });
    return entries;
}

QStringList Items(const platform::ListBox *list)
{
    QStringList items;
    for (int i = 0; i < list->ListCount(); ++i)
        items.append(list->List(i));
    return items;
}

// The ways a page can come, or fail to, for what an empty list then says. Pages that come
// are larger than kTestPageLimit only when they are "too big".
enum class Page {
    ListsNothing,
    NoAnswer,
    ResetPartWay,
    CutShort,
    StallsPartWay,
    TooBig,
    OnlyNavigation
};
constexpr qint64 kTestPageLimit = 4096;
constexpr int kTestTimeoutMs = 400;
// Well past the no-progress time-out, which ends a failing page long before; without that
// time-out a stall ends here, in seconds, not at the shipped deadline.
constexpr int kTestDeadlineMs = 3000;

// Starts from a response that delivers the whole page and changes only what the kind needs. The
// failing kinds keep the good entries in the body, so any row appearing from them shows that a
// broken page was listed.
Response PageThat(Page kind, const QByteArray &whole)
{
    Response r;
    r.body = whole;
    switch (kind) {
    case Page::ListsNothing:
        r.body = "<wml><card><p>Nothing today.</p></card></wml>";
        break;
    case Page::OnlyNavigation:
        // The single link counts as navigation, so the page arrives intact and still lists no
        // country.
        r.body = CountryPage({ { "/wap.dll?p=more", "More..." } });
        break;
    case Page::NoAnswer:
        // With the 400 ms time-out the headers would come after 4000 ms, so nothing of the page
        // ever arrives. That sets this kind apart from the ones that break off after part of it
        // has come.
        r.headerDelayMs = 10 * kTestTimeoutMs; // the fetch gives up long before
        break;
    case Page::ResetPartWay:
        r.end = Response::End::Reset;
        r.endAfter = 20;
        break;
    case Page::CutShort:
        r.end = Response::End::CutShort;
        r.endAfter = 20;
        break;
    case Page::StallsPartWay:
        r.end = Response::End::Stall;
        r.endAfter = 20;
        break;
    case Page::TooBig:
        // Padding of 8192 spaces exceeds the 4096-byte limit whatever the page holds. The entries
        // stand in front of the padding, so listing nothing means the page is refused as a whole.
        r.body = whole + QByteArray(2 * kTestPageLimit, ' ');
        break;
    }
    return r;
}

// The row is scrolled into view first because the click needs a position inside the viewport, as
// for row 1200 of a long list. The selection is handled inside the click, fetch and reduction
// included, so its results can be checked as soon as this returns. A failed check here leaves only
// the helper, not the calling test.
void ClickItem(platform::ListBox *list, int row)
{
    const QModelIndex item = list->model()->index(row, 0);
    QVERIFY(item.isValid());
    list->scrollTo(item);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(item).center());
}

} // namespace

// Lets Qt store the enum in a QVariant, which the data tables need for a column of this type.
Q_DECLARE_METATYPE(Page)

class TestCatalogueBrowser : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void retrieveListReadsBothCountryPages();
    void retrieveListAsksForBothPagesOverOneConnection();
    void retrieveListDisablesItsButtonWhileItRuns();
    void retrieveListAgainRebuildsCountriesOnly();
    void failedCountryPageCostsTheOtherNothing_data();
    void failedCountryPageCostsTheOtherNothing();
    void pageOfTheShippedLimitIsReadAndOneByteMoreIsNot();
    void countriesBeyondListCapacityAreLeftOut();
    void leaguesBeyondListCapacityAreLeftOut();
    void countryLeadsToItsLeagues();
    void keyboardSelectionWorksToo();
    void reselectingFetchesAgain();
    void longLeagueListKeepsEveryLink();
    void pageTextGoesWithItsItems_data();
    void pageTextGoesWithItsItems();
    void latestCountrySelectionWins_data();
    void latestCountrySelectionWins();
    void countryIsHandledWhileSecondPageLoads();
    void leagueSetsNameSettingAndInfo();
    void nameUsesCountryOfListedLeagues();
    void messageHoldsNoNulBeforeItsEnd_data();
    void messageHoldsNoNulBeforeItsEnd();
    void certificateNotAcceptedSaysSo();
    void emptyCountryListSaysWhy_data();
    void emptyCountryListSaysWhy();
    void emptyLeagueListSaysWhy_data();
    void emptyLeagueListSaysWhy();
    void retrieveListAndCountryLeaveTheSelectionShown();
    void closingDuringSlowFetchEndsCleanly();
    void windowDeletedDuringFetchIsNotTouched_data();
    void windowDeletedDuringFetchIsNotTouched();
    void countryLinkCannotLeaveTheSite();
    void pageSlowerThanTheDeadlineGivesUp();
    void reductionRunsWhileTheWindowTakesEvents();
    void newerCountryDuringReductionWins();
    void countryKeyWhileLeaguesLoadWins_data();
    void countryKeyWhileLeaguesLoadWins();
    void windowGoneDuringReductionIsNotTouched_data();
    void windowGoneDuringReductionIsNotTouched();
    void heldArrowKeyKeepsOneLeagueFetch_data();
    void heldArrowKeyKeepsOneLeagueFetch();
    void overtakenFetchClosesItsConnectionAtOnce();
    void overtakenBelowRetrieveListEndsAtOnce();
    void retrieveListBesideACountryLeavesNoLoading_data();
    void retrieveListBesideACountryLeavesNoLoading();
    void pageInWholeIsNotFailedByANestedFetch();
    void loadingListSaysSo_data();
    void loadingListSaysSo();

private:
    // An empty base means the fixture site started by init. A page limit of 0 leaves the shipped
    // limit in place, since a real limit is above zero.
    void NewForm(const QString &base = QString(), int timeoutMs = 3000, qint64 maxPageBytes = 0,
                 int deadlineMs = 60000);
    void ServeCatalogue();

    QTemporaryDir m_dir;
    std::unique_ptr<HttpFixture> m_site;
    std::unique_ptr<MainWindow> m_form;
    int m_ends = 0;
};

void TestCatalogueBrowser::initTestCase()
{
    QVERIFY(m_dir.isValid());
    // Swallows message boxes. A refused start still shows, because NewForm checks what Load
    // returns.
    platform::SetMessageBoxHandler([](const QString &, const QString &) {});
    platform::SetEndHandler([this] { ++m_ends; });
}

// The site comes first because NewForm takes its address and port from it. Each test, and each row
// of its data, begins with a site without routes and a loaded, visible window.
void TestCatalogueBrowser::init()
{
    platform::ResetEndingForTests();
    m_ends = 0;
    m_site = std::make_unique<HttpFixture>();
    QVERIFY(m_site->Listen());
    NewForm();
}

void TestCatalogueBrowser::cleanup()
{
    // The window goes before the site it talks to, and both before the ending flag is cleared, so
    // closing down cannot leave a mark on the next test.
    m_form.reset();
    m_site.reset();
    platform::ResetEndingForTests();
}

void TestCatalogueBrowser::NewForm(const QString &base, int timeoutMs, qint64 maxPageBytes,
                                   int deadlineMs)
{
    m_form.reset();
    MainWindowOptions options;
    options.scoreSiteBase = base.isEmpty() ? m_site->Base() : base;
    options.listenPort = ClosedLoopbackPort().Port(); // let go at once: the form listens on it
    options.lockPath = m_dir.filePath(QStringLiteral("lock"));
    options.fetch.transferTimeoutMs = timeoutMs;
    options.fetch.deadlineMs = deadlineMs;
    if (maxPageBytes > 0)
        options.fetch.maxPageBytes = maxPageBytes;
    m_form = std::make_unique<MainWindow>(options);
    QVERIFY(m_form->Load());
    m_form->show();
    QVERIFY(QTest::qWaitForWindowActive(m_form.get()));
}

// Page 0: four countries and its navigation link; page 1: three and its own.
void TestCatalogueBrowser::ServeCatalogue()
{
    m_site->Route(kFirstCountryPage,
                  CountryPage({ { "/wap.dll?c=eng", "ENGLAND" },
                                { "/wap.dll?c=esp",
                                  "ESPA\xd1"
                                  "A" },
                                { "/wap.dll?c=rsa", "south africa" },
                                { "/wap.dll?c=x", "X" },
                                { "/wap.dll?p=more", "More..." } }));
    m_site->Route(kSecondCountryPage,
                  CountryPage({ { "/wap.dll?c=ita", "ITALIA" },
                                { "/wap.dll?c=fra", "FRANCE" },
                                { "/wap.dll?c=por", "PORTUGAL" },
                                { "/", "Back" } }));
    m_site->Route("/wap.dll?c=eng",
                  LeaguePage({ { "c=eng&l=1", "Premier League" },
                               { "c=eng&l=2", "Championship" },
                               { "c=eng&l=3", "League One" },
                               { "c=eng&l=4", "League Two" },
                               { "c=eng&cup=fa", "FA Cup" } }));
    m_site->Route("/wap.dll?c=esp",
                  LeaguePage({ { "c=esp&l=1", "Primera Divisi\xf3n" },
                               { "c=esp&l=2", "Segunda" },
                               { "c=esp&cup=rey", "Copa del Rey" } }));
    m_site->Route("/wap.dll?c=rsa", LeaguePage({ { "c=rsa&l=1", "Premiership" } }));
    m_site->Route("/wap.dll?c=x", LeaguePage({ { "c=x&l=1", "Cup" } }));
}

void TestCatalogueBrowser::retrieveListReadsBothCountryPages()
{
    ServeCatalogue();
    QTest::mouseClick(m_form->RetrieveButton(), Qt::LeftButton);

    QCOMPARE(Items(m_form->CountryList()),
             (QStringList { "ENGLAND", QString::fromUtf8("ESPAÑA"), "south africa", "X", "ITALIA",
                            "FRANCE", "PORTUGAL" }));
    const QStringList links = { "/wap.dll?c=eng", "/wap.dll?c=esp", "/wap.dll?c=rsa",
                                "/wap.dll?c=x",   "/wap.dll?c=ita", "/wap.dll?c=fra",
                                "/wap.dll?c=por" };
    for (int k = 0; k < links.size(); ++k)
        QCOMPARE(m_form->CountryLinks().Slot(k), links[k]);
    QCOMPARE(m_site->Requests(), (QList<QByteArray> { kFirstCountryPage, kSecondCountryPage }));
    QVERIFY(m_form->RetrieveButton()->isEnabled());
    QCOMPARE(m_form->LeagueList()->ListCount(), 0); // nothing else is touched
}

// A site that keeps its connections: both pages of a click are asked for in one session,
// the second over the connection of the first, and the connection ends with the click, so
// the next click opens one of its own. What is checked is the session the click opened and
// the connection each page came over, which is what the program decides; a count of the
// connections the site saw would also count any connection that carries no request of the
// program's (the site's port is open to the whole loopback). The site here never ends a
// connection, but the client's network stack may: under Wine on a heavily loaded machine
// it has been seen to let the first connection go before the second page was asked for. A new
// connection is then right, and the test says so; over a first connection still open, it is a
// fault.
void TestCatalogueBrowser::retrieveListAsksForBothPagesOverOneConnection()
{
    Response first;
    first.body = CountryPage({ { "/a", "A" }, { "/b", "B" }, { "/wap.dll?p=more", "More..." } });
    first.end = Response::End::KeepOpen;
    Response second;
    second.body = CountryPage({ { "/c", "C" }, { "/", "Back" } });
    second.end = Response::End::KeepOpen;
    m_site->Route(kFirstCountryPage, first);
    m_site->Route(kSecondCountryPage, second);
    int previous = 0;
    for (int click = 1; click <= 2; ++click) {
        const int sessionsBefore = ScoreSite::SessionsOpened();
        QTest::mouseClick(m_form->RetrieveButton(), Qt::LeftButton);
        QCOMPARE(Items(m_form->CountryList()), (QStringList { "A", "B", "C" }));
        QVERIFY2(ScoreSite::SessionsOpened() - sessionsBefore == 1,
                 qPrintable(QStringLiteral("click %1 opened %2 sessions for its two pages; "
                                           "expected one")
                                .arg(click)
                                .arg(ScoreSite::SessionsOpened() - sessionsBefore)));
        QCOMPARE(m_site->Requests().size(), 2 * click);
        const QList<int> over = m_site->RequestConnections().mid(qsizetype(2) * (click - 1));
        const int first = over.value(0);
        const int whenEnded = m_site->RequestsWhenEnded(first);
        QVERIFY2(first != previous,
                 qPrintable(QStringLiteral("click %1 asked for its first page over connection "
                                           "%2, the one of the click before")
                                .arg(click)
                                .arg(first)));
        const bool firstEndedBefore = whenEnded >= 0 && whenEnded < 2 * click;
        if (over.value(1) != first && firstEndedBefore) {
            qInfo("click %d: the client's stack let connection %d go before the second page; "
                  "it came over connection %d",
                  click, first, over.value(1));
        } else {
            QVERIFY2(over.value(1) == first,
                     qPrintable(QStringLiteral("click %1: the second page came over connection "
                                               "%2, not over connection %3 of the first page, "
                                               "which was still open")
                                    .arg(click)
                                    .arg(over.value(1))
                                    .arg(first)));
        }
        // The session ends with the click, and its connection with it.
        WAIT_VERIFY2(m_site->ConnectionEnded(first),
                     "the connection of Retrieve List is still open after it has ended");
        previous = first;
    }
}

void TestCatalogueBrowser::retrieveListDisablesItsButtonWhileItRuns()
{
    ServeCatalogue();
    Response slow;
    slow.body = CountryPage({ { "/a", "A" }, { "/b", "B" }, { "/nav", "More" } });
    slow.headerDelayMs = 100;
    m_site->Route(kFirstCountryPage, slow);

    QList<bool> enabledWhileFetching;
    bool clicking = false;
    bool ranInsideItself = false;
    connect(m_site.get(), &HttpFixture::RequestReceived, this, [&] {
        if (clicking) { // a page asked for by the click below, while it is being handled
            ranInsideItself = true;
            return;
        }
        enabledWhileFetching.append(m_form->RetrieveButton()->isEnabled());
        // A click on the disabled button in the middle of the fetch starts nothing.
        clicking = true;
        QTest::mouseClick(m_form->RetrieveButton(), Qt::LeftButton);
        clicking = false;
    });
    QTest::mouseClick(m_form->RetrieveButton(), Qt::LeftButton);

    QVERIFY2(!ranInsideItself,
             "Retrieve List ran again inside itself: a click on its button during its fetch "
             "started another one (the button should be disabled until both pages are in)");
    QCOMPARE(enabledWhileFetching, (QList<bool> { false, false }));
    QCOMPARE(m_site->Requests().size(), 2);
    QVERIFY(m_form->RetrieveButton()->isEnabled());
    QCOMPARE(Items(m_form->CountryList()),
             (QStringList { "A", "B", "ITALIA", "FRANCE", "PORTUGAL" }));
}

void TestCatalogueBrowser::retrieveListAgainRebuildsCountriesOnly()
{
    ServeCatalogue();
    QTest::mouseClick(m_form->RetrieveButton(), Qt::LeftButton);
    ClickItem(m_form->CountryList(), 1);
    const QStringList leagues = Items(m_form->LeagueList());
    QCOMPARE(leagues.size(), 3);

    m_site->Route(kFirstCountryPage,
                  CountryPage({ { "/wap.dll?c=new", "NEWLAND" }, { "/nav", "More..." } }));
    QTest::mouseClick(m_form->RetrieveButton(), Qt::LeftButton);
    QCOMPARE(Items(m_form->CountryList()),
             (QStringList { "NEWLAND", "ITALIA", "FRANCE", "PORTUGAL" }));
    QCOMPARE(m_form->CountryLinks().Slot(0), QStringLiteral("/wap.dll?c=new"));
    QCOMPARE(m_form->CountryLinks().Slot(3), QStringLiteral("/wap.dll?c=por"));
    QCOMPARE(m_form->CountryList()->ListIndex(), -1);
    QCOMPARE(Items(m_form->LeagueList()), leagues);
}

void TestCatalogueBrowser::failedCountryPageCostsTheOtherNothing_data()
{
    QTest::addColumn<QByteArray>("failing");
    QTest::addColumn<QStringList>("countries");
    QTest::newRow("second page reset")
        << kSecondCountryPage << QStringList { "ENGLAND", "ESPAÑA", "south africa", "X" };
    QTest::newRow("first page reset")
        << kFirstCountryPage << QStringList { "ITALIA", "FRANCE", "PORTUGAL" };
}

void TestCatalogueBrowser::failedCountryPageCostsTheOtherNothing()
{
    QFETCH(QByteArray, failing);
    QFETCH(QStringList, countries);
    ServeCatalogue();
    Response reset;
    reset.body = CountryPage({ { "/a", "A" }, { "/b", "B" }, { "/c", "C" } });
    reset.end = Response::End::Reset;
    reset.endAfter = 40;
    m_site->Route(failing, reset);

    QTest::mouseClick(m_form->RetrieveButton(), Qt::LeftButton);
    QCOMPARE(Items(m_form->CountryList()), countries);
    QCOMPARE(m_form->CountryLinks().Slot(static_cast<int>(countries.size()) - 1),
             failing == kSecondCountryPage ? QStringLiteral("/wap.dll?c=x")
                                           : QStringLiteral("/wap.dll?c=por"));
    QVERIFY(m_form->RetrieveButton()->isEnabled());
}

// The window as built, with the fetch options it ships with: a page of exactly 16 MiB
// is read, and one of a byte more is given up as a page that could not be read.
void TestCatalogueBrowser::pageOfTheShippedLimitIsReadAndOneByteMoreIsNot()
{
    constexpr qint64 kShippedLimit = qint64(16) * 1024 * 1024;
    const auto sized = [](QByteArray page, qint64 size) {
        return page.append(QByteArray(size - page.size(), ' '));
    };
    m_site->Route(kFirstCountryPage,
                  sized(CountryPage({ { "/wap.dll?c=eng", "ENGLAND" }, { "/nav", "More..." } }),
                        kShippedLimit));
    m_site->Route(kSecondCountryPage, CountryPage({ { "/", "Back" } }));
    m_site->Route("/wap.dll?c=eng",
                  sized(LeaguePage({ { "c=eng&l=1", "Premier League" } }), kShippedLimit + 1));
    m_form.reset();
    MainWindowOptions shipped; // only the site, the port and the lock are the test's
    shipped.scoreSiteBase = m_site->Base();
    shipped.listenPort = ClosedLoopbackPort().Port(); // let go at once: the form listens on it
    shipped.lockPath = m_dir.filePath(QStringLiteral("lock"));
    m_form = std::make_unique<MainWindow>(shipped);
    QVERIFY(m_form->Load());

    QTest::mouseClick(m_form->RetrieveButton(), Qt::LeftButton);
    QCOMPARE(Items(m_form->CountryList()), QStringList { QStringLiteral("ENGLAND") });
    ClickItem(m_form->CountryList(), 0);
    QCOMPARE(m_site->Requests().last(), QByteArray("/wap.dll?c=eng"));
    QCOMPARE(m_form->LeagueList()->ListCount(), 0);
    QCOMPARE(m_form->LeagueList()->EmptyNote(), CatalogueTexts::kPageUnreadable);
}

void TestCatalogueBrowser::countriesBeyondListCapacityAreLeftOut()
{
    const int capacity = platform::ListBox::kMaxItems;
    Entries many = Numbered("C", capacity + 3, "/c?n=");
    many.append(qMakePair(QByteArray("/nav"), QByteArray("More...")));
    m_site->Route(kFirstCountryPage, CountryPage(many));
    m_site->Route(kSecondCountryPage, CountryPage({ { "/late", "LATE" }, { "/", "Back" } }));

    QTest::mouseClick(m_form->RetrieveButton(), Qt::LeftButton);
    QCOMPARE(m_form->CountryList()->ListCount(), capacity);
    QCOMPARE(m_form->CountryList()->List(capacity - 1), QStringLiteral("C %1").arg(capacity - 1));
    QCOMPARE(m_form->CountryLinks().Slot(capacity - 1),
             QStringLiteral("/c?n=%1").arg(capacity - 1));
    QCOMPARE(m_form->CountryLinks().Slot(0), QStringLiteral("/c?n=0"));
}

void TestCatalogueBrowser::leaguesBeyondListCapacityAreLeftOut()
{
    ServeCatalogue();
    const int capacity = platform::ListBox::kMaxItems;
    m_site->Route("/wap.dll?c=x", LeaguePage(Numbered("L", capacity + 3, "c=x&l=")));

    QTest::mouseClick(m_form->RetrieveButton(), Qt::LeftButton);
    ClickItem(m_form->CountryList(), 3);
    QCOMPARE(m_form->LeagueList()->ListCount(), capacity);
    QCOMPARE(m_form->LeagueList()->List(capacity - 1), QStringLiteral("L %1").arg(capacity - 1));
    QCOMPARE(m_form->LeagueLinks().Slot(capacity - 1),
             QStringLiteral("c=x&l=%1").arg(capacity - 1));
    // The working field holds the whole split page, the leagues left out included.
    QVERIFY(m_form->WorkingField()->Text().contains(
        QStringLiteral("c=x&l=%1\">L %1\r\n").arg(capacity + 2)));
}

void TestCatalogueBrowser::countryLeadsToItsLeagues()
{
    ServeCatalogue();
    QTest::mouseClick(m_form->RetrieveButton(), Qt::LeftButton);
    ClickItem(m_form->CountryList(), 0); // five leagues first, so stale slots exist
    QCOMPARE(m_form->LeagueList()->ListCount(), 5);

    ClickItem(m_form->CountryList(), 1);
    QCOMPARE(m_site->Requests().last(), QByteArray("/wap.dll?c=esp"));
    QCOMPARE(Items(m_form->LeagueList()),
             (QStringList { QString::fromUtf8("Primera División"), "Segunda", "Copa del Rey" }));
    QCOMPARE(m_form->LeagueLinks().Slot(0), QStringLiteral("c=esp&l=1"));
    QCOMPARE(m_form->LeagueLinks().Slot(1), QStringLiteral("c=esp&l=2"));
    QCOMPARE(m_form->LeagueLinks().Slot(2), QStringLiteral("c=esp&cup=rey"));
    QCOMPARE(m_form->LeagueList()->ListCount(),
             3); // the earlier country's fourth and fifth are gone
    // Selecting a country leaves the Info frame alone.
    QCOMPARE(m_form->NameField()->Text(), QString());
    QCOMPARE(m_form->InfoFrame()->Caption(), QStringLiteral("Info:"));
}

void TestCatalogueBrowser::keyboardSelectionWorksToo()
{
    ServeCatalogue();
    QTest::mouseClick(m_form->RetrieveButton(), Qt::LeftButton);
    QCOMPARE(QApplication::focusWidget(), m_form->RetrieveButton());
    QTest::keyClick(m_form->RetrieveButton(), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), m_form->LeagueList());
    QTest::keyClick(m_form->LeagueList(), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), m_form->CountryList());
    // With nothing selected, Down selects the first country.
    QTest::keyClick(m_form->CountryList(), Qt::Key_Down);
    QCOMPARE(m_form->CountryList()->ListIndex(), 0);
    QCOMPARE(m_form->LeagueList()->ListCount(), 5);
    QTest::keyClick(m_form->CountryList(), Qt::Key_Down);
    QCOMPARE(m_form->CountryList()->ListIndex(), 1);
    QCOMPARE(m_form->LeagueList()->ListCount(), 3);

    QTest::keyClick(m_form->CountryList(), Qt::Key_Backtab);
    QCOMPARE(QApplication::focusWidget(), m_form->LeagueList());
    QTest::keyClick(m_form->LeagueList(), Qt::Key_Down);
    QCOMPARE(m_form->NameField()->Text(), QString::fromUtf8("España - Primera División"));
    QCOMPARE(m_form->SettingField()->Text(), QStringLiteral("c=esp&l=1"));
}

void TestCatalogueBrowser::reselectingFetchesAgain()
{
    ServeCatalogue();
    QTest::mouseClick(m_form->RetrieveButton(), Qt::LeftButton);
    ClickItem(m_form->CountryList(), 2);
    QCOMPARE(m_site->RequestCount("/wap.dll?c=rsa"), 1);

    m_site->Route("/wap.dll?c=rsa",
                  LeaguePage(
                      { { "c=rsa&l=1", "Premiership" }, { "c=rsa&l=2", "First Division" } }));
    ClickItem(m_form->CountryList(), 2); // already selected: a retry
    QCOMPARE(m_site->RequestCount("/wap.dll?c=rsa"), 2);
    QCOMPARE(Items(m_form->LeagueList()), (QStringList { "Premiership", "First Division" }));

    ClickItem(m_form->CountryList(), 0);
    ClickItem(m_form->CountryList(), 2);
    QCOMPARE(m_site->RequestCount("/wap.dll?c=rsa"), 3);
    QCOMPARE(Items(m_form->LeagueList()), (QStringList { "Premiership", "First Division" }));
}

void TestCatalogueBrowser::longLeagueListKeepsEveryLink()
{
    ServeCatalogue();
    Entries leagues;
    for (int i = 0; i < 1500; ++i)
        leagues.append({ "c=big&l=" + QByteArray::number(i), "League " + QByteArray::number(i) });
    m_site->Route("/wap.dll?c=x", LeaguePage(leagues));

    QTest::mouseClick(m_form->RetrieveButton(), Qt::LeftButton);
    ClickItem(m_form->CountryList(), 3);
    QCOMPARE(m_form->LeagueList()->ListCount(), 1500);
    for (const int j : { 0, 1000, 1001, 1499 })
        QCOMPARE(m_form->LeagueLinks().Slot(j), QStringLiteral("c=big&l=%1").arg(j));

    ClickItem(m_form->LeagueList(), 1200);
    QCOMPARE(m_form->NameField()->Text(), QStringLiteral("X - League 1200"));
    QCOMPARE(m_form->SettingField()->Text(), QStringLiteral("c=big&l=1200"));
}

// A list's links are views into the texts of the pages they came from. Once a small page
// has taken the place of a large one, the large page's text is gone from the link table:
// it keeps the split texts of the pages now listed, and nothing more.
void TestCatalogueBrowser::pageTextGoesWithItsItems_data()
{
    QTest::addColumn<bool>("leagues");
    QTest::newRow("League list") << true;
    QTest::newRow("Country list") << false;
}

void TestCatalogueBrowser::pageTextGoesWithItsItems()
{
    QFETCH(bool, leagues);
    ServeCatalogue();
    const int large = 5000;
    const QByteArray largePage = leagues ? LeaguePage(Numbered("L", large, "c=x&l="))
                                         : CountryPage(Numbered("C", large, "/c?n="));
    m_site->Route(leagues ? QByteArray("/wap.dll?c=x") : kFirstCountryPage, largePage);
    const QByteArray smallPage =
        CountryPage({ { "/wap.dll?c=new", "NEWLAND" }, { "/nav", "More" } });
    const platform::ListBox *list = leagues ? m_form->LeagueList() : m_form->CountryList();
    const LinkTable &links = leagues ? m_form->LeagueLinks() : m_form->CountryLinks();
    const auto splitSize = [&](const QByteArray &page) {
        const QStringList deletions = leagues ? CatalogueTexts::kLeagueDeletions : QStringList();
        return NaiveLinkList::Reduce(platform::DecodeCodePage(page), deletions).workingText.size();
    };

    QTest::mouseClick(m_form->RetrieveButton(), Qt::LeftButton);
    if (leagues)
        ClickItem(m_form->CountryList(), 3);
    QCOMPARE(list->ListCount(), leagues ? large : large - 1 + 3);
    QVERIFY(links.KeptCharacters() >= splitSize(largePage));

    // Then a small page: three leagues of España, or a Country list rebuilt from a first
    // page of one country.
    qsizetype needed = 0;
    if (leagues) {
        ClickItem(m_form->CountryList(), 1);
        QCOMPARE(list->ListCount(), 3);
        needed = m_form->WorkingField()->Text().size(); // the split text of the page listed
    } else {
        m_site->Route(kFirstCountryPage, smallPage);
        QTest::mouseClick(m_form->RetrieveButton(), Qt::LeftButton);
        QCOMPARE(list->ListCount(), 1 + 3);
        needed =
            splitSize(smallPage) + m_form->WorkingField()->Text().size(); // and the second page's
    }
    QCOMPARE(links.KeptCharacters(), needed);
    QCOMPARE(links.Size(), list->ListCount());
    QCOMPARE(links.Slot(0),
             leagues ? QStringLiteral("c=esp&l=1") : QStringLiteral("/wap.dll?c=new"));
}

void TestCatalogueBrowser::latestCountrySelectionWins_data()
{
    QTest::addColumn<int>("second"); // the row selected while the first row's page loads
    QTest::addColumn<QStringList>("leagues");
    QTest::newRow("another country")
        << 1 << QStringList { "Primera División", "Segunda", "Copa del Rey" };
    // A second choice of the same row is a fresh request too, so this row guards against ignoring
    // it as no change.
    QTest::newRow("the same country again")
        << 0
        << QStringList { "Premier League", "Championship", "League One", "League Two", "FA Cup" };
}

void TestCatalogueBrowser::latestCountrySelectionWins()
{
    QFETCH(int, second);
    QFETCH(QStringList, leagues);
    ServeCatalogue();
    QTest::mouseClick(m_form->RetrieveButton(), Qt::LeftButton);

    Response slow;
    slow.body = LeaguePage({ { "c=eng&l=1", "Premier League" },
                             { "c=eng&l=2", "Championship" },
                             { "c=eng&l=3", "League One" },
                             { "c=eng&l=4", "League Two" },
                             { "c=eng&cup=fa", "FA Cup" } });
    slow.pieces = { 30, 30 };
    slow.pauseMs = 150;
    m_site->Route("/wap.dll?c=eng", slow);

    bool clicked = false;
    connect(m_site.get(), &HttpFixture::RequestReceived, this, [&](const QByteArray &target) {
        if (target != "/wap.dll?c=eng" || clicked)
            return;
        clicked = true;
        QTimer::singleShot(0, this, [&] { ClickItem(m_form->CountryList(), second); });
    });
    ClickItem(m_form->CountryList(), 0);

    QVERIFY(clicked);
    QCOMPARE(m_site->Requests().size(), 4); // both league pages were fetched
    QCOMPARE(Items(m_form->LeagueList()), leagues);
    for (int j = 0; j < leagues.size(); ++j)
        QVERIFY(m_form->LeagueLinks().Slot(j).startsWith(second == 1 ? "c=esp" : "c=eng"));
    QCOMPARE(m_form->Browser()->LeagueCountry(), m_form->CountryList()->List(second));
}

void TestCatalogueBrowser::countryIsHandledWhileSecondPageLoads()
{
    ServeCatalogue();
    Response slow;
    slow.body = CountryPage({ { "/wap.dll?c=ita", "ITALIA" }, { "/", "Back" } });
    slow.headerDelayMs = 300;
    m_site->Route(kSecondCountryPage, slow);

    int countriesWhenClicked = -1;
    connect(m_site.get(), &HttpFixture::RequestReceived, this, [&](const QByteArray &target) {
        if (target != kSecondCountryPage)
            return;
        QTimer::singleShot(0, this, [&] {
            countriesWhenClicked = m_form->CountryList()->ListCount();
            ClickItem(m_form->CountryList(), 3);
        });
    });
    QTest::mouseClick(m_form->RetrieveButton(), Qt::LeftButton);

    QCOMPARE(countriesWhenClicked, 4); // page 0's countries, while page 1 was loading
    QCOMPARE(Items(m_form->LeagueList()), QStringList { "Cup" });
    QCOMPARE(Items(m_form->CountryList()),
             (QStringList { "ENGLAND", "ESPAÑA", "south africa", "X", "ITALIA" }));
}

void TestCatalogueBrowser::leagueSetsNameSettingAndInfo()
{
    ServeCatalogue();
    QTest::mouseClick(m_form->RetrieveButton(), Qt::LeftButton);
    ClickItem(m_form->CountryList(), 0);

    // A client served before any league is chosen leaves "Info: (Sent.)".
    QTcpSocket early;
    early.connectToHost(QHostAddress::LocalHost, m_form->SelectionSocket()->LocalPort());
    WAIT_COMPARE(early.bytesAvailable(), qint64(4));
    early.disconnectFromHost();
    WAIT_COMPARE(m_form->InfoFrame()->Caption(), QStringLiteral("Info: (Sent.)"));

    QString captionWhenNameChanged;
    connect(m_form->NameField(), &QLineEdit::textChanged, this,
            [&] { captionWhenNameChanged = m_form->InfoFrame()->Caption(); });
    ClickItem(m_form->LeagueList(), 0);
    QCOMPARE(captionWhenNameChanged, QStringLiteral("Info:"));
    QCOMPARE(m_form->InfoFrame()->Caption(), QStringLiteral("Info:"));
    QCOMPARE(m_form->NameField()->Text(), QStringLiteral("England - Premier League"));
    QCOMPARE(m_form->SettingField()->Text(), QStringLiteral("c=eng&l=1"));

    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, m_form->SelectionSocket()->LocalPort());
    const QByteArray expected = QByteArray("England - Premier League<!>c=eng&l=1") + '\0';
    WAIT_COMPARE(client.bytesAvailable(), qint64(expected.size()));
    QCOMPARE(client.readAll(), expected);

    ClickItem(m_form->CountryList(), 2);
    ClickItem(m_form->LeagueList(), 0);
    QCOMPARE(m_form->NameField()->Text(), QStringLiteral("South africa - Premiership"));
}

void TestCatalogueBrowser::nameUsesCountryOfListedLeagues()
{
    ServeCatalogue();
    QTest::mouseClick(m_form->RetrieveButton(), Qt::LeftButton);
    ClickItem(m_form->CountryList(), 1);

    m_site->Route(kFirstCountryPage,
                  CountryPage({ { "/wap.dll?c=new", "NEWLAND" }, { "/nav", "More..." } }));
    QTest::mouseClick(m_form->RetrieveButton(), Qt::LeftButton);
    QCOMPARE(m_form->CountryList()->ListIndex(), -1);

    ClickItem(m_form->LeagueList(), 2);
    QCOMPARE(m_form->NameField()->Text(), QString::fromUtf8("España - Copa del Rey"));
    QCOMPARE(m_form->SettingField()->Text(), QStringLiteral("c=esp&cup=rey"));
}

void TestCatalogueBrowser::messageHoldsNoNulBeforeItsEnd_data()
{
    QTest::addColumn<QByteArray>("setting"); // as the league page has it
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<QByteArray>("wire"); // what a client receives

    // Lengths are given because the arrays hold NULs in the middle. "Premier", NUL and "League"
    // make 14 bytes; once cut, 17 bytes of name, 3 of separator, 9 of setting and the final NUL
    // make the 30 a client gets.
    QTest::newRow("NUL in the league name cuts the name")
        << QByteArray("c=eng&l=1") << QByteArray("Premier\0League", 14)
        << QByteArray("England - Premier<!>c=eng&l=1\0", 30);
    QTest::newRow("NUL in the link cuts the setting")
        << QByteArray("c=eng\0&l=1", 10) << QByteArray("Premier League")
        << QByteArray("England - Premier League<!>c=eng\0", 33);
    QTest::newRow("separator inside a name is sent as it is")
        << QByteArray("c=eng&l=1") << QByteArray("A<!>B")
        << QByteArray("England - A<!>B<!>c=eng&l=1\0", 28);
}

// A page's bytes through the fetch, the reduction and the Name and Setting fields to the
// bytes a client receives: the only NUL is the message's last byte.
void TestCatalogueBrowser::messageHoldsNoNulBeforeItsEnd()
{
    QFETCH(QByteArray, setting);
    QFETCH(QByteArray, name);
    QFETCH(QByteArray, wire);
    ServeCatalogue();
    m_site->Route("/wap.dll?c=eng", LeaguePage({ { setting, name } }));
    QTest::mouseClick(m_form->RetrieveButton(), Qt::LeftButton);
    ClickItem(m_form->CountryList(), 0);
    QCOMPARE(m_form->LeagueList()->ListCount(), 1);
    ClickItem(m_form->LeagueList(), 0);
    QVERIFY(!m_form->NameField()->Text().contains(QChar(0)));
    QVERIFY(!m_form->SettingField()->Text().contains(QChar(0)));

    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, m_form->SelectionSocket()->LocalPort());
    WAIT_VERIFY(client.bytesAvailable() > 0 && client.peek(client.bytesAvailable()).contains('\0'));
    QTest::qWait(100); // anything after the NUL would have come by now
    QCOMPARE(client.readAll(), wire);
}

void TestCatalogueBrowser::emptyCountryListSaysWhy_data()
{
    QTest::addColumn<Page>("firstPage");
    QTest::addColumn<Page>("secondPage");
    QTest::addColumn<QString>("note");
    const QString notReached = CatalogueTexts::kSiteNotReached;
    const QString unreadable = CatalogueTexts::kPageUnreadable;
    const QString nothing = CatalogueTexts::kNoCountries;

    QTest::newRow("no answer to either page") << Page::NoAnswer << Page::NoAnswer << notReached;
    QTest::newRow("both cut off by a reset")
        << Page::ResetPartWay << Page::ResetPartWay << unreadable;
    QTest::newRow("both cut short") << Page::CutShort << Page::CutShort << unreadable;
    QTest::newRow("both stall part-way")
        << Page::StallsPartWay << Page::StallsPartWay << unreadable;
    QTest::newRow("both too big") << Page::TooBig << Page::TooBig << unreadable;
    QTest::newRow("both list nothing") << Page::ListsNothing << Page::ListsNothing << nothing;
    QTest::newRow("both only their navigation link")
        << Page::OnlyNavigation << Page::OnlyNavigation << nothing;
    // A page that could not be had says more than one that listed nothing.
    QTest::newRow("first lists nothing, second cut off")
        << Page::ListsNothing << Page::ResetPartWay << unreadable;
    QTest::newRow("first cut off, second lists nothing")
        << Page::CutShort << Page::ListsNothing << unreadable;
    QTest::newRow("first lists nothing, second no answer")
        << Page::ListsNothing << Page::NoAnswer << notReached;
    // Both failed: the first page's reason.
    QTest::newRow("first unreadable, second no answer")
        << Page::StallsPartWay << Page::NoAnswer << unreadable;
    QTest::newRow("first no answer, second unreadable")
        << Page::NoAnswer << Page::TooBig << notReached;
}

void TestCatalogueBrowser::emptyCountryListSaysWhy()
{
    QFETCH(Page, firstPage);
    QFETCH(Page, secondPage);
    QFETCH(QString, note);
    NewForm(QString(), kTestTimeoutMs, kTestPageLimit, kTestDeadlineMs);
    const QByteArray countries =
        CountryPage({ { "/wap.dll?c=eng", "ENGLAND" }, { "/nav", "More..." } });
    m_site->Route(kFirstCountryPage, PageThat(firstPage, countries));
    m_site->Route(kSecondCountryPage, PageThat(secondPage, countries));

    QTest::mouseClick(m_form->RetrieveButton(), Qt::LeftButton);
    QCOMPARE(m_form->CountryList()->ListCount(), 0);
    QCOMPARE(m_form->CountryList()->EmptyNote(), note);
    QVERIFY(m_form->RetrieveButton()->isEnabled());
    // A screen reader hears the same as the list shows.
    QAccessibleInterface *list = QAccessible::queryAccessibleInterface(m_form->CountryList());
    QVERIFY(list);
    QCOMPARE(list->text(QAccessible::Description), note);
}

void TestCatalogueBrowser::emptyLeagueListSaysWhy_data()
{
    QTest::addColumn<Page>("page");
    QTest::addColumn<QString>("note");
    QTest::newRow("no answer") << Page::NoAnswer << CatalogueTexts::kSiteNotReached;
    QTest::newRow("reset part-way") << Page::ResetPartWay << CatalogueTexts::kPageUnreadable;
    QTest::newRow("cut short") << Page::CutShort << CatalogueTexts::kPageUnreadable;
    QTest::newRow("stalls part-way") << Page::StallsPartWay << CatalogueTexts::kPageUnreadable;
    QTest::newRow("too big") << Page::TooBig << CatalogueTexts::kPageUnreadable;
    QTest::newRow("lists nothing") << Page::ListsNothing << CatalogueTexts::kNoLeagues;
}

void TestCatalogueBrowser::emptyLeagueListSaysWhy()
{
    QFETCH(Page, page);
    QFETCH(QString, note);
    NewForm(QString(), kTestTimeoutMs, kTestPageLimit, kTestDeadlineMs);
    ServeCatalogue();
    m_site->Route("/wap.dll?c=rsa", PageThat(page, LeaguePage({ { "c=rsa&l=1", "Premiership" } })));
    QTest::mouseClick(m_form->RetrieveButton(), Qt::LeftButton);
    QCOMPARE(m_form->CountryList()->EmptyNote(), QString());

    ClickItem(m_form->CountryList(), 2);
    QCOMPARE(m_form->LeagueList()->ListCount(), 0);
    QCOMPARE(m_form->LeagueList()->EmptyNote(), note);
    QAccessibleInterface *list = QAccessible::queryAccessibleInterface(m_form->LeagueList());
    QVERIFY(list);
    QCOMPARE(list->text(QAccessible::Description), note);
    // The next country's leagues take the note away.
    ClickItem(m_form->CountryList(), 0);
    QCOMPARE(m_form->LeagueList()->ListCount(), 5);
    QCOMPARE(m_form->LeagueList()->EmptyNote(), QString());
    QCOMPARE(list->text(QAccessible::Description), QString());
}

void TestCatalogueBrowser::retrieveListAndCountryLeaveTheSelectionShown()
{
    ServeCatalogue();
    QTest::mouseClick(m_form->RetrieveButton(), Qt::LeftButton);
    ClickItem(m_form->CountryList(), 0);
    ClickItem(m_form->LeagueList(), 1);
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, m_form->SelectionSocket()->LocalPort());
    WAIT_VERIFY(client.bytesAvailable() > 0);
    client.disconnectFromHost();
    WAIT_COMPARE(m_form->InfoFrame()->Caption(), QStringLiteral("Info: (Sent.)"));
    const QString name = QStringLiteral("England - Championship");
    const QString setting = QStringLiteral("c=eng&l=2");
    QCOMPARE(m_form->NameField()->Text(), name);
    QCOMPARE(m_form->SettingField()->Text(), setting);

    // Neither the fields nor the caption change, at any moment, until a league is chosen.
    int changes = 0;
    connect(m_form->NameField(), &QLineEdit::textChanged, this, [&] { ++changes; });
    connect(m_form->SettingField(), &QLineEdit::textChanged, this, [&] { ++changes; });
    const auto unchanged = [&] {
        QCOMPARE(m_form->NameField()->Text(), name);
        QCOMPARE(m_form->SettingField()->Text(), setting);
        // What the line edits show, too.
        QCOMPARE(static_cast<const QLineEdit *>(m_form->NameField())->text(), name);
        QCOMPARE(static_cast<const QLineEdit *>(m_form->SettingField())->text(), setting);
        QCOMPARE(m_form->InfoFrame()->Caption(), QStringLiteral("Info: (Sent.)"));
    };
    connect(m_site.get(), &HttpFixture::RequestReceived, this, [&] { unchanged(); });

    QTest::mouseClick(m_form->RetrieveButton(), Qt::LeftButton); // Retrieve List again
    QCOMPARE(m_form->CountryList()->ListCount(), 7);
    unchanged();
    ClickItem(m_form->CountryList(), 1); // another country
    QCOMPARE(m_form->LeagueList()->ListCount(), 3);
    unchanged();
    ClickItem(m_form->CountryList(), 3); // one whose page lists one league
    unchanged();
    QCOMPARE(changes, 0);
    QCOMPARE(m_site->Requests().size(), 7);

    ClickItem(m_form->LeagueList(), 0);
    QCOMPARE(m_form->InfoFrame()->Caption(), QStringLiteral("Info:"));
    QCOMPARE(m_form->NameField()->Text(), QStringLiteral("X - Cup"));
}

void TestCatalogueBrowser::certificateNotAcceptedSaysSo()
{
    if (const QString why = TlsFixture::Unavailable(); !why.isEmpty())
        QSKIP(qPrintable(why));
    TlsFixture secure;
    QVERIFY(secure.Listen());
    secure.Site().Route(kFirstCountryPage,
                        CountryPage(
                            { { "/wap.dll?c=eng", "ENGLAND" }, { "/wap.dll?p=more", "More..." } }));
    secure.Site().Route(kSecondCountryPage, CountryPage({ { "/", "Back" } }));
    secure.Site().Route("/wap.dll?c=eng", LeaguePage({ { "c=eng&l=1", "Premier League" } }));
    const QString rejected = QStringLiteral("Score site's certificate not accepted.");

    // The site's CA is in no system store: neither country page comes in.
    NewForm(secure.Base());
    QTest::mouseClick(m_form->RetrieveButton(), Qt::LeftButton);
    QCOMPARE(m_form->CountryList()->ListCount(), 0);
    QCOMPARE(m_form->CountryList()->EmptyNote(), rejected);
    QVERIFY(m_form->RetrieveButton()->isEnabled());
    QVERIFY(secure.Site().Requests().isEmpty());

    // Trusted for the country pages, then no more for the league page, then again.
    ScoreSite::FetchOptions trusted;
    trusted.transferTimeoutMs = 3000;
    trusted.extraCaCertificates = TlsFixture::TestCa();
    ScoreSite::FetchOptions untrusted = trusted;
    untrusted.extraCaCertificates.clear();
    m_form->Browser()->SetFetchOptions(trusted);
    QTest::mouseClick(m_form->RetrieveButton(), Qt::LeftButton);
    QCOMPARE(Items(m_form->CountryList()), QStringList { QStringLiteral("ENGLAND") });
    QCOMPARE(m_form->CountryList()->EmptyNote(), QString());
    m_form->Browser()->SetFetchOptions(untrusted);
    ClickItem(m_form->CountryList(), 0);
    QCOMPARE(m_form->LeagueList()->ListCount(), 0);
    QCOMPARE(m_form->LeagueList()->EmptyNote(), rejected);
    m_form->Browser()->SetFetchOptions(trusted);
    ClickItem(m_form->CountryList(), 0);
    QCOMPARE(Items(m_form->LeagueList()), QStringList { QStringLiteral("Premier League") });
    QCOMPARE(m_form->LeagueList()->EmptyNote(), QString());
}

void TestCatalogueBrowser::closingDuringSlowFetchEndsCleanly()
{
    ServeCatalogue();
    QTest::mouseClick(m_form->RetrieveButton(), Qt::LeftButton);
    Response stall;
    stall.body = LeaguePage({ { "c=eng&l=1", "Premier League" } });
    stall.end = Response::End::Stall;
    stall.endAfter = 10;
    m_site->Route("/wap.dll?c=eng", stall);

    connect(m_site.get(), &HttpFixture::RequestReceived, this, [&](const QByteArray &target) {
        if (target == "/wap.dll?c=eng")
            QTimer::singleShot(20, m_form.get(), [&] { m_form->close(); });
    });
    ClickItem(m_form->CountryList(), 0);

    QCOMPARE(m_ends, 1);
    QVERIFY(!m_form->isVisible());
    // The interrupted action went no further: no leagues, and the note it showed while the
    // page loaded, not the "not reached" one.
    QCOMPARE(m_form->LeagueList()->ListCount(), 0);
    QCOMPARE(m_form->LeagueList()->EmptyNote(), CatalogueTexts::kLoading);
}

void TestCatalogueBrowser::windowDeletedDuringFetchIsNotTouched_data()
{
    QTest::addColumn<bool>("retrieveList");
    QTest::addColumn<QByteArray>("slowPage");
    QTest::newRow("Retrieve List") << true << kFirstCountryPage;
    QTest::newRow("country selected") << false << QByteArray("/wap.dll?c=eng");
}

void TestCatalogueBrowser::windowDeletedDuringFetchIsNotTouched()
{
    QFETCH(bool, retrieveList);
    QFETCH(QByteArray, slowPage);
    ServeCatalogue();
    QTest::mouseClick(m_form->RetrieveButton(), Qt::LeftButton);
    {
        const QSignalBlocker blocker(m_form->CountryList());
        m_form->CountryList()->setCurrentIndex(m_form->CountryList()->model()->index(0, 0));
    }
    Response slow;
    slow.body = CountryPage({ { "/a", "A" }, { "/nav", "More..." } });
    slow.headerDelayMs = 200;
    m_site->Route(slowPage, slow);

    connect(m_site.get(), &HttpFixture::RequestReceived, this, [&](const QByteArray &target) {
        if (target == slowPage)
            QTimer::singleShot(20, this, [&] { m_form.reset(); });
    });
    // Called directly, not from a widget's event, so that the window can go from under it.
    QPointer<CatalogueBrowser> browser = m_form->Browser();
    if (retrieveList)
        browser->RetrieveList();
    else
        browser->CountrySelected();
    QVERIFY(!m_form);
    QVERIFY(!browser);
}

void TestCatalogueBrowser::countryLinkCannotLeaveTheSite()
{
    // Appended to the site base, this link would name user information and another port.
    HttpFixture elsewhere;
    QVERIFY(elsewhere.Listen());
    elsewhere.Route("/leagues", LeaguePage({ { "c=1&l=1", "Planted League" } }));
    const QByteArray link = "@127.0.0.1:" + QByteArray::number(elsewhere.Port()) + "/leagues";
    m_site->Route(kFirstCountryPage,
                  CountryPage({ { link, "ELSEWHERE" }, { "/wap.dll?p=more", "More..." } }));
    m_site->Route(kSecondCountryPage, CountryPage({ { "/", "Back" } }));

    QTest::mouseClick(m_form->RetrieveButton(), Qt::LeftButton);
    QCOMPARE(Items(m_form->CountryList()), QStringList { "ELSEWHERE" });
    ClickItem(m_form->CountryList(), 0);
    QCOMPARE(elsewhere.Requests(), QList<QByteArray>());
    QCOMPARE(m_form->LeagueList()->ListCount(), 0);
    QCOMPARE(m_form->LeagueList()->EmptyNote(), CatalogueTexts::kSiteNotReached);
}

void TestCatalogueBrowser::pageSlowerThanTheDeadlineGivesUp()
{
    NewForm(QString(), 3000, 0, 400);
    // Never quiet for as long as the no-progress time-out, and never done.
    Response trickle;
    trickle.body = CountryPage(Numbered("T", 20, "/t"));
    trickle.pieces = QList<int>(trickle.body.size(), 1);
    trickle.pauseMs = 50;
    m_site->Route(kFirstCountryPage, trickle);
    m_site->Route(kSecondCountryPage,
                  CountryPage({ { "/wap.dll?c=ita", "ITALIA" }, { "/", "Back" } }));

    QTest::mouseClick(m_form->RetrieveButton(), Qt::LeftButton);
    // Page 0 ended as a failed fetch does; page 1 was still read, and the button is back.
    QCOMPARE(m_site->Requests(), (QList<QByteArray> { kFirstCountryPage, kSecondCountryPage }));
    QCOMPARE(Items(m_form->CountryList()), QStringList { "ITALIA" });
    QVERIFY(m_form->RetrieveButton()->isEnabled());
}

// The pages are reduced to their entries away from the window, which handles its events
// meanwhile: an event posted before the reduction is handled before its entries are listed.
void TestCatalogueBrowser::reductionRunsWhileTheWindowTakesEvents()
{
    ServeCatalogue();
    QTest::mouseClick(m_form->RetrieveButton(), Qt::LeftButton);
    QList<int> leaguesWhenHandled;
    m_form->Browser()->SetReductionRunner([&](const std::function<void()> &work) {
        QMetaObject::invokeMethod(
            this, [&] { leaguesWhenHandled.append(m_form->LeagueList()->ListCount()); },
            Qt::QueuedConnection);
        return platform::RunInBackground(work);
    });
    ClickItem(m_form->CountryList(), 0);

    QCOMPARE(leaguesWhenHandled, QList<int> { 0 });
    QCOMPARE(m_form->LeagueList()->ListCount(), 5);
    QCOMPARE(m_form->WorkingField()->Text(),
             QStringLiteral("c=eng&l=1\">Premier League\r\nc=eng&l=2\">Championship\r\n"
                            "c=eng&l=3\">League One\r\nc=eng&l=4\">League Two\r\n"
                            "c=eng&cup=fa\">FA Cup\r\n"));
}

void TestCatalogueBrowser::newerCountryDuringReductionWins()
{
    ServeCatalogue();
    QTest::mouseClick(m_form->RetrieveButton(), Qt::LeftButton);
    int reductions = 0;
    m_form->Browser()->SetReductionRunner([&](const std::function<void()> &work) {
        if (++reductions == 1)
            ClickItem(m_form->CountryList(), 1); // runs whole, its own reduction included
        return platform::RunInBackground(work);
    });
    ClickItem(m_form->CountryList(), 0);

    QCOMPARE(reductions, 2);
    QCOMPARE(Items(m_form->LeagueList()),
             (QStringList { "Primera División", "Segunda", "Copa del Rey" }));
    QCOMPARE(m_form->LeagueLinks().Slot(0), QStringLiteral("c=esp&l=1"));
    QCOMPARE(m_form->Browser()->LeagueCountry(), m_form->CountryList()->List(1));
}

void TestCatalogueBrowser::countryKeyWhileLeaguesLoadWins_data()
{
    QTest::addColumn<bool>("duringReduction"); // or while the page is read
    QTest::newRow("Down while the page is read") << false;
    QTest::newRow("Down while the page is reduced") << true;
}

// Down on the Country list, and Down again before ENGLAND's leagues are in: the second key
// is taken where the fetch or the reduction lets the window handle events.
void TestCatalogueBrowser::countryKeyWhileLeaguesLoadWins()
{
    QFETCH(bool, duringReduction);
    ServeCatalogue();
    QTest::mouseClick(m_form->RetrieveButton(), Qt::LeftButton);
    m_form->CountryList()->setFocus();
    WAIT_VERIFY(m_form->CountryList()->hasFocus());

    QList<QByteArray> askedWhenPressed;
    const auto pressDown = [&] {
        if (!askedWhenPressed.isEmpty())
            return;
        askedWhenPressed = m_site->Requests();
        QTest::keyClick(m_form->CountryList(), Qt::Key_Down);
    };
    int yields = 0;
    if (duringReduction) {
        m_form->Browser()->SetReductionRunner([&](const std::function<void()> &work) {
            pressDown();
            return platform::RunInBackground(work);
        });
    } else {
        // The yields between the reads of a page: the second is after the first read.
        ScoreSite::FetchOptions options;
        options.pumpEvents = [&] {
            if (++yields == 2)
                pressDown();
            platform::PumpEvents();
        };
        m_form->Browser()->SetFetchOptions(options);
    }
    QTest::keyClick(m_form->CountryList(), Qt::Key_Down);

    QCOMPARE(askedWhenPressed.last(), QByteArray("/wap.dll?c=eng"));
    // ENGLAND's page is dropped, and never asked for again.
    QCOMPARE(m_site->Requests().mid(2), (QList<QByteArray> { "/wap.dll?c=eng", "/wap.dll?c=esp" }));
    QCOMPARE(m_form->CountryList()->ListIndex(), 1);
    QCOMPARE(Items(m_form->LeagueList()),
             (QStringList { "Primera División", "Segunda", "Copa del Rey" }));
    QCOMPARE(m_form->LeagueLinks().Slot(0), QStringLiteral("c=esp&l=1"));
    QCOMPARE(m_form->Browser()->LeagueCountry(), m_form->CountryList()->List(1));

    // The next Down goes on from the country shown.
    QTest::keyClick(m_form->CountryList(), Qt::Key_Down);
    QCOMPARE(m_form->CountryList()->ListIndex(), 2);
    QCOMPARE(m_site->Requests().last(), QByteArray("/wap.dll?c=rsa"));
    QCOMPARE(Items(m_form->LeagueList()), QStringList { "Premiership" });
}

void TestCatalogueBrowser::windowGoneDuringReductionIsNotTouched_data()
{
    QTest::addColumn<bool>("retrieveList");
    QTest::addColumn<bool>("deleteWindow"); // or end the program
    QTest::newRow("Retrieve List, window deleted") << true << true;
    QTest::newRow("country selected, window deleted") << false << true;
    QTest::newRow("Retrieve List, program ending") << true << false;
    QTest::newRow("country selected, program ending") << false << false;
}

void TestCatalogueBrowser::windowGoneDuringReductionIsNotTouched()
{
    QFETCH(bool, retrieveList);
    QFETCH(bool, deleteWindow);
    ServeCatalogue();
    QTest::mouseClick(m_form->RetrieveButton(), Qt::LeftButton);
    {
        const QSignalBlocker blocker(m_form->CountryList());
        m_form->CountryList()->setCurrentIndex(m_form->CountryList()->model()->index(0, 0));
    }
    QPointer<CatalogueBrowser> browser = m_form->Browser();
    bool workRan = false;
    browser->SetReductionRunner([&](const std::function<void()> &work) {
        if (deleteWindow)
            m_form.reset();
        else
            platform::EndProgram();
        const bool go = platform::RunInBackground(work);
        workRan = true;
        return go;
    });
    // Called directly, not from a widget's event, so that the window can go from under it.
    if (retrieveList)
        browser->RetrieveList();
    else
        browser->CountrySelected();

    QVERIFY(workRan);
    if (deleteWindow) {
        QVERIFY(!m_form);
        QVERIFY(!browser);
        return;
    }
    QCOMPARE(m_ends, 1);
    // The action went no further: nothing listed, and no note but the one it showed while
    // the page loaded.
    platform::ListBox *list = retrieveList ? m_form->CountryList() : m_form->LeagueList();
    QCOMPARE(list->ListCount(), 0);
    QCOMPARE(list->EmptyNote(), CatalogueTexts::kLoading);
}

void TestCatalogueBrowser::heldArrowKeyKeepsOneLeagueFetch_data()
{
    QTest::addColumn<int>("leagueDelayMs"); // before each league page's answer; -1: none comes
    QTest::newRow("league pages that never answer") << -1;
    QTest::newRow("league pages that take a moment") << 20;
}

// An arrow key held, or pressed fast, in the Country list while league pages load: every
// key is a selection made during a fetch. However many come, one league fetch is under way
// at a time, each one overtaken is ended with its connection, and the last key's country
// is what the League list shows once the keys stop.
void TestCatalogueBrowser::heldArrowKeyKeepsOneLeagueFetch()
{
    QFETCH(int, leagueDelayMs);
    NewForm(QString(), kTestTimeoutMs, 0, kTestDeadlineMs);
    ServeCatalogue();
    for (const QByteArray country : { "eng", "esp", "rsa" }) {
        Response league;
        league.body = LeaguePage({ { "c=" + country + "&l=1", "League of " + country } });
        league.headerDelayMs = leagueDelayMs < 0 ? 20 * kTestDeadlineMs : leagueDelayMs;
        m_site->Route("/wap.dll?c=" + country, league);
    }
    QTest::mouseClick(m_form->RetrieveButton(), Qt::LeftButton);
    platform::ListBox *countries = m_form->CountryList();
    countries->setFocus();
    WAIT_VERIFY(countries->hasFocus());
    ClickItem(countries, 0);
    QCOMPARE(countries->ListIndex(), 0);

    // Down and Up in turn, between ENGLAND and ESPAÑA, each key handled inside whatever fetch
    // the one before started; then one Down more, to south africa. Nested fetches would
    // show by the second key; 201 keys keep the test well within its time on two busy cores
    // under Wine, where every fetch opens a network session of its own (bench_heldkey holds
    // a key down for 10 s against the real window).
    constexpr int kKeys = 201;
    constexpr int kDepthBound = 1; // Retrieve List is over: league fetches only
    ScoreSite::ResetMostFetchesUnderway();
    int sent = 0;
    int deepest = 0;
    int mostOpen = 0;
    QTimer storm;
    storm.setInterval(0);
    connect(&storm, &QTimer::timeout, this, [&] {
        deepest = std::max(deepest, ScoreSite::FetchesUnderway());
        mostOpen = std::max(mostOpen, m_site->OpenConnections());
        if (sent == kKeys || deepest > kDepthBound) {
            storm.stop();
            return;
        }
        // Queued as the window system's keys are, so that they reach the list wherever
        // the program is waiting (a timer's own handler would hold back its next tick).
        const Qt::Key key = sent % 2 == 0 ? Qt::Key_Down : Qt::Key_Up;
        QCoreApplication::postEvent(countries, new QKeyEvent(QEvent::KeyPress, key, {}));
        QCoreApplication::postEvent(countries, new QKeyEvent(QEvent::KeyRelease, key, {}));
        ++sent;
    });
    storm.start();
    WAIT_VERIFY_WITHIN(!storm.isActive() && ScoreSite::FetchesUnderway() == 0, 60000);
    QVERIFY2(deepest <= kDepthBound,
             qPrintable(QStringLiteral("%1 fetches on the stack after %2 keys; expected at most %3")
                            .arg(deepest)
                            .arg(sent)
                            .arg(kDepthBound)));
    QCOMPARE(countries->ListIndex(), 1);
    QTest::keyClick(countries, Qt::Key_Down);
    QCOMPARE(countries->ListIndex(), 2);

    // Once the last fetch has ended: nothing was ever nested, and the site never saw more
    // than a few connections at once (the overtaken ones are closed as they are overtaken).
    QCOMPARE(ScoreSite::FetchesUnderway(), 0);
    QVERIFY2(ScoreSite::MostFetchesUnderway() <= kDepthBound,
             qPrintable(QString::number(ScoreSite::MostFetchesUnderway())));
    QVERIFY2(mostOpen <= 3 && m_site->MostOpenConnections() <= 3,
             qPrintable(QStringLiteral("%1 connections open at once during the keys, %2 in all; "
                                       "expected at most 3")
                            .arg(mostOpen)
                            .arg(m_site->MostOpenConnections())));
    QCOMPARE(m_site->Requests().last(), QByteArray("/wap.dll?c=rsa"));
    QCOMPARE(m_form->Browser()->LeagueCountry(), QStringLiteral("south africa"));
    if (leagueDelayMs < 0) {
        QCOMPARE(m_form->LeagueList()->ListCount(), 0);
        QCOMPARE(m_form->LeagueList()->EmptyNote(), CatalogueTexts::kSiteNotReached);
    } else {
        QCOMPARE(Items(m_form->LeagueList()), QStringList { "League of rsa" });
        QCOMPARE(m_form->LeagueLinks().Slot(0), QStringLiteral("c=rsa&l=1"));
    }
}

// ENGLAND selected, then ESPAÑA while ENGLAND's page has not answered: with the shipped
// time-outs, ENGLAND's fetch would wait 20 seconds more. It ends at once instead, its
// connection closed, while ESPAÑA's goes on.
void TestCatalogueBrowser::overtakenFetchClosesItsConnectionAtOnce()
{
    NewForm(QString(), 60000, 0, 60000);
    ServeCatalogue();
    QTest::mouseClick(m_form->RetrieveButton(), Qt::LeftButton);
    Response never;
    never.headerDelayMs = 600000;
    m_site->Route("/wap.dll?c=eng", never);
    m_site->Route("/wap.dll?c=esp", never);

    constexpr int kBoundMs = 5000;
    QElapsedTimer sinceEspana;
    bool onlyEspanaOpen = false;
    int openAtTheEnd = -1;
    QTimer probe;
    probe.setInterval(10);
    connect(&probe, &QTimer::timeout, this, [&] {
        onlyEspanaOpen = m_site->RequestCount("/wap.dll?c=esp") == 1
            && m_site->OpenConnections() == 1 && ScoreSite::FetchesUnderway() == 1;
        if (onlyEspanaOpen || sinceEspana.elapsed() > kBoundMs) {
            probe.stop();
            openAtTheEnd = m_site->OpenConnections();
            m_form->close(); // ends ESPAÑA's fetch too
        }
    });
    connect(m_site.get(), &HttpFixture::RequestReceived, this, [&](const QByteArray &target) {
        if (target != "/wap.dll?c=eng")
            return;
        QTimer::singleShot(0, this, [&] {
            ClickItem(m_form->CountryList(), 1);
            sinceEspana.start();
            probe.start();
        });
    });
    ClickItem(m_form->CountryList(), 0);

    QVERIFY2(onlyEspanaOpen,
             qPrintable(QStringLiteral("%1 connections open and ESPAÑA asked for %2 times %3 ms "
                                       "after ESPAÑA was selected; expected ENGLAND's closed "
                                       "and ESPAÑA's alone open")
                            .arg(openAtTheEnd)
                            .arg(m_site->RequestCount("/wap.dll?c=esp"))
                            .arg(kBoundMs)));
    QCOMPARE(m_site->RequestCount("/wap.dll?c=eng"), 1);
    QCOMPARE(m_ends, 1);
}

// ENGLAND's leagues load (a page that never answers); Retrieve List is clicked and runs inside
// that fetch; while its second page loads, ESPAÑA is picked. ENGLAND's fetch is below
// Retrieve List and returns only once Retrieve List has ended, but it is over at the cancel:
// its connection closes then, and ESPAÑA's leagues are asked for while Retrieve List's second
// page is still to come, not once both country pages are in.
void TestCatalogueBrowser::overtakenBelowRetrieveListEndsAtOnce()
{
    NewForm(QString(), 60000, 0, 60000);
    ServeCatalogue();
    QTest::mouseClick(m_form->RetrieveButton(), Qt::LeftButton);
    Response never;
    never.headerDelayMs = 600000;
    m_site->Route("/wap.dll?c=eng", never);
    // Long enough that a newer country waiting for it shows, short enough for the test.
    constexpr int kSecondPageMs = 1500;
    Response slowSecond;
    slowSecond.body = CountryPage({ { "/wap.dll?c=ita", "ITALIA" }, { "/", "Back" } });
    slowSecond.headerDelayMs = kSecondPageMs;
    m_site->Route(kSecondCountryPage, slowSecond);
    m_site->StartWatchdog(20 * kSecondPageMs); // a stall fails the test, not ctest

    platform::Button *retrieve = m_form->RetrieveButton();
    int englandConnection = -1;
    bool espanaClicked = false;
    bool espanaAskedDuringRetrieveList = false;
    bool englandClosedDuringRetrieveList = false;
    QTimer probe;
    probe.setInterval(5);
    connect(&probe, &QTimer::timeout, this, [&] {
        if (!retrieve->isEnabled() && englandConnection > 0
            && m_site->ConnectionEnded(englandConnection))
            englandClosedDuringRetrieveList = true;
    });
    connect(m_site.get(), &HttpFixture::RequestReceived, this, [&](const QByteArray &target) {
        if (target == "/wap.dll?c=eng" && englandConnection < 0) {
            englandConnection = m_site->RequestConnections().last();
            probe.start();
            QTimer::singleShot(0, this, [&] { QTest::mouseClick(retrieve, Qt::LeftButton); });
        } else if (target == kSecondCountryPage && !espanaClicked) {
            espanaClicked = true;
            QTimer::singleShot(0, this, [&] { ClickItem(m_form->CountryList(), 1); });
        } else if (target == "/wap.dll?c=esp") {
            espanaAskedDuringRetrieveList = !retrieve->isEnabled();
        }
    });
    ClickItem(m_form->CountryList(), 0);

    QVERIFY(espanaClicked);
    QVERIFY2(espanaAskedDuringRetrieveList,
             qPrintable(QStringLiteral("ESPAÑA asked for %1 times, and not while Retrieve List's "
                                       "second page loaded; expected it asked for at once")
                            .arg(m_site->RequestCount("/wap.dll?c=esp"))));
    QVERIFY2(englandClosedDuringRetrieveList,
             "ENGLAND's connection was open until Retrieve List ended; expected it closed at "
             "the cancel");
    QVERIFY(!m_site->WatchdogFired());
    QCOMPARE(ScoreSite::FetchesUnderway(), 0);
    QCOMPARE(m_site->RequestCount("/wap.dll?c=eng"), 1);
    QCOMPARE(m_site->RequestCount("/wap.dll?c=esp"), 1);
    QCOMPARE(Items(m_form->CountryList()),
             (QStringList { "ENGLAND", "ESPAÑA", "south africa", "X", "ITALIA" }));
    QCOMPARE(m_form->CountryList()->ListIndex(), 1);
    QCOMPARE(Items(m_form->LeagueList()),
             (QStringList { "Primera División", "Segunda", "Copa del Rey" }));
    QCOMPARE(m_form->LeagueList()->EmptyNote(), QString());
    QCOMPARE(m_form->Browser()->LeagueCountry(), QStringLiteral("ESPAÑA"));
    QVERIFY(retrieve->isEnabled());

    // The overtaken call is gone for good: the next country is listed as ever.
    ClickItem(m_form->CountryList(), 2);
    QCOMPARE(Items(m_form->LeagueList()), QStringList { "Premiership" });
}

void TestCatalogueBrowser::retrieveListBesideACountryLeavesNoLoading_data()
{
    QTest::addColumn<bool>("countryFirst"); // handled before Retrieve List, or after it
    QTest::newRow("a country, then Retrieve List") << true;
    QTest::newRow("Retrieve List, then a country") << false;
}

// While ENGLAND's leagues load, ESPAÑA is picked and Retrieve List clicked, both handled in
// the same pass of the event loop inside ENGLAND's fetch. However they fall, once both are
// done the League list does not say "Loading…": it lists a country's leagues, or it is
// empty with nothing to wait for (Retrieve List rebuilt the Country list, no country
// selected), and no fetch is left under way.
void TestCatalogueBrowser::retrieveListBesideACountryLeavesNoLoading()
{
    QFETCH(bool, countryFirst);
    ServeCatalogue();
    QTest::mouseClick(m_form->RetrieveButton(), Qt::LeftButton);
    Response slow;
    slow.body = LeaguePage({ { "c=eng&l=1", "Premier League" } });
    slow.headerDelayMs = 300;
    m_site->Route("/wap.dll?c=eng", slow);

    platform::ListBox *countries = m_form->CountryList();
    bool handled = false;
    connect(m_site.get(), &HttpFixture::RequestReceived, this, [&](const QByteArray &target) {
        if (target != "/wap.dll?c=eng" || handled)
            return;
        handled = true;
        // Posted together, so that one pass of the fetch's event loop takes both.
        const QPoint espana = countries->visualRect(countries->model()->index(1, 0)).center();
        const QPoint button = m_form->RetrieveButton()->rect().center();
        const auto post = [](QWidget *to, const QPoint &at) {
            for (const QEvent::Type type : { QEvent::MouseButtonPress, QEvent::MouseButtonRelease })
                QCoreApplication::postEvent(to,
                                            new QMouseEvent(type, at, to->mapToGlobal(at),
                                                            Qt::LeftButton, Qt::LeftButton, {}));
        };
        if (countryFirst) {
            post(countries->viewport(), espana);
            post(m_form->RetrieveButton(), button);
        } else {
            post(m_form->RetrieveButton(), button);
            post(countries->viewport(), espana);
        }
    });
    ClickItem(countries, 0);
    WAIT_VERIFY(handled && ScoreSite::FetchesUnderway() == 0
                && m_form->RetrieveButton()->isEnabled());

    QCOMPARE(countries->ListCount(), 7); // Retrieve List ran to its end
    platform::ListBox *leagues = m_form->LeagueList();
    QVERIFY2(leagues->EmptyNote() != CatalogueTexts::kLoading,
             qPrintable(QStringLiteral("the League list says \"%1\" with %2 leagues listed once "
                                       "both are done; expected no \"Loading\"")
                            .arg(leagues->EmptyNote())
                            .arg(leagues->ListCount())));
    if (leagues->ListCount() == 0) {
        QCOMPARE(leagues->EmptyNote(), QString());
        QCOMPARE(countries->ListIndex(), -1);
    } else {
        QCOMPARE(Items(leagues).first(),
                 countries->ListIndex() == 1 ? QStringLiteral("Primera División")
                                             : QStringLiteral("Premier League"));
    }
}

// Retrieve List's second page comes in whole while a country selected meanwhile waits, far
// longer than the deadline the second page had, for a page that never answers: the
// countries the second page listed are listed all the same.
void TestCatalogueBrowser::pageInWholeIsNotFailedByANestedFetch()
{
    constexpr int kDeadlineMs = 800;
    NewForm(QString(), 2 * kDeadlineMs, 0, kDeadlineMs);
    ServeCatalogue();
    Response never;
    never.headerDelayMs = 20 * kDeadlineMs;
    m_site->Route("/wap.dll?c=eng", never);
    // Page 1 in two pieces, so that its fetch yields between them: ENGLAND is clicked there.
    Response secondPage;
    secondPage.body = CountryPage({ { "/wap.dll?c=ita", "ITALIA" }, { "/", "Back" } });
    secondPage.pieces = { 10, int(secondPage.body.size()) - 10 };
    secondPage.pauseMs = 20;
    m_site->Route(kSecondCountryPage, secondPage);

    QElapsedTimer nested;
    connect(m_site.get(), &HttpFixture::RequestReceived, this, [&](const QByteArray &target) {
        if (target == kSecondCountryPage)
            QTimer::singleShot(0, this, [&] {
                nested.start();
                ClickItem(m_form->CountryList(), 0);
            });
    });
    QTest::mouseClick(m_form->RetrieveButton(), Qt::LeftButton);

    QVERIFY(nested.isValid());
    QVERIFY2(nested.elapsed() > kDeadlineMs,
             "the nested fetch should have outlived the second page's deadline");
    QCOMPARE(Items(m_form->CountryList()),
             (QStringList { "ENGLAND", "ESPAÑA", "south africa", "X", "ITALIA" }));
    // ENGLAND's page ran into its own deadline.
    QCOMPARE(m_form->LeagueList()->EmptyNote(), CatalogueTexts::kPageUnreadable);
}

void TestCatalogueBrowser::loadingListSaysSo_data()
{
    QTest::addColumn<bool>("retrieveList"); // or a country selected
    QTest::newRow("Country list during Retrieve List") << true;
    QTest::newRow("League list while a country's leagues load") << false;
}

// While a list waits for its page it says so, as it says why it stayed empty: painted in the
// empty list and given to screen readers as its description. The list, or the reason, takes
// its place.
void TestCatalogueBrowser::loadingListSaysSo()
{
    QFETCH(bool, retrieveList);
    ServeCatalogue();
    if (!retrieveList)
        QTest::mouseClick(m_form->RetrieveButton(), Qt::LeftButton);
    platform::ListBox *list = retrieveList ? m_form->CountryList() : m_form->LeagueList();
    const QByteArray target = retrieveList ? kFirstCountryPage : QByteArray("/wap.dll?c=rsa");
    Response slow;
    slow.body = retrieveList ? CountryPage({ { "/wap.dll?c=x", "X" }, { "/", "More" } })
                             : LeaguePage({ { "c=rsa&l=1", "Premiership" } });
    slow.headerDelayMs = 200;
    m_site->Route(target, slow);

    QString noteWhileLoading;
    QString heardWhileLoading;
    connect(m_site.get(), &HttpFixture::RequestReceived, this, [&](const QByteArray &asked) {
        if (asked != target)
            return;
        noteWhileLoading = list->EmptyNote();
        if (QAccessibleInterface *heard = QAccessible::queryAccessibleInterface(list))
            heardWhileLoading = heard->text(QAccessible::Description);
    });
    if (retrieveList)
        QTest::mouseClick(m_form->RetrieveButton(), Qt::LeftButton);
    else
        ClickItem(m_form->CountryList(), 2);

    QCOMPARE(noteWhileLoading, CatalogueTexts::kLoading);
    QCOMPARE(heardWhileLoading, CatalogueTexts::kLoading);
    QCOMPARE(Items(list).first(),
             retrieveList ? QStringLiteral("X") : QStringLiteral("Premiership"));
    QCOMPARE(list->EmptyNote(), QString());
}

QTEST_MAIN(TestCatalogueBrowser)
#include "tst_cataloguebrowser.moc"
