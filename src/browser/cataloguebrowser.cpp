// SPDX-License-Identifier: GPL-3.0-or-later
#include "browser/cataloguebrowser.h"

#include "browser/cataloguetexts.h"
#include "browser/linktable.h"
#include "browser/selectiondetails.h"
#include "platform/network/cancellation.h"
#include "platform/system/background.h"
#include "platform/system/program.h"
#include "platform/text/textstore.h"
#include "platform/toolkit/controls.h"
#include "platform/toolkit/listbox.h"
#include "platform/toolkit/textfield.h"
#include "site/readlinklist.h"

using namespace CatalogueTexts;

namespace {

// What an empty list tells the user: why no page came, or that the page listed nothing.
QString EmptyListNote(ScoreSite::FetchOutcome outcome, const QString &listedNothing)
{
    switch (outcome) {
    case ScoreSite::FetchOutcome::Fetched:
        return listedNothing;
    case ScoreSite::FetchOutcome::SiteNotReached:
        return kSiteNotReached;
    case ScoreSite::FetchOutcome::PageUnreadable:
        return kPageUnreadable;
    case ScoreSite::FetchOutcome::CertificateRejected:
        return kCertificateRejected;
    case ScoreSite::FetchOutcome::Cancelled:
        return QString(); // a newer action has the list
    }
    return kSiteNotReached;
}

QList<QStringView> Names(const LinkList &entries)
{
    QList<QStringView> names;
    names.reserve(entries.size());
    for (const LinkEntry &entry : entries)
        names.append(entry.name);
    return names;
}

// After a list has lost items (cleared, or its last one removed): its table drops the slots
// that no longer belong to an item, and with them whatever earlier page texts they kept.
void KeepInStep(const platform::ListBox &list, LinkTable &links)
{
    links.Truncate(list.ListCount());
    Q_ASSERT(links.Size() == list.ListCount());
}

} // namespace

CatalogueBrowser::CatalogueBrowser(const CatalogueControls &controls, const QString &scoreSiteBase,
                                   QObject *parent)
    : QObject(parent), m_c(controls), m_base(scoreSiteBase)
{
    m_fetch.allowedOrigin = m_base;
}

void CatalogueBrowser::SetReductionRunner(ReductionRunner runner)
{
    m_runReduction = std::move(runner);
}

bool CatalogueBrowser::ReadEntries(const QString &page, const QStringList &deletions,
                                   qsizetype maxEntries, LinkList *entries)
{
    // A page of thousands of entries takes milliseconds to reduce, which the window spends
    // handling its events instead: the work runs on a worker thread, on a store of its own,
    // and the working field gets what the reduction writes there, the page and then the
    // split text. Handlers run meanwhile, so this object may be gone by the end.
    QPointer<platform::MemoField> field = m_c.workingField;
    field->SetText(page);
    const ReductionRunner run = m_runReduction ? m_runReduction : platform::RunInBackground;
    platform::PlainTextStore store;
    LinkList reduced;
    const bool go = run([&] { reduced = ReadLinkList(page, deletions, store, maxEntries); });
    if (!go)
        return false;
    if (field)
        field->SetText(store.Text());
    *entries = std::move(reduced);
    return true;
}

bool CatalogueBrowser::ControlsAlive() const
{
    return m_c.retrieveButton && m_c.countryList && m_c.leagueList && m_c.nameField
        && m_c.settingField && m_c.infoFrame && m_c.workingField && !platform::ProgramEnding();
}

void CatalogueBrowser::RetrieveList()
{
    const QPointer<CatalogueBrowser> self(this);
    // Which CountrySelected call this one runs above, for as long as it runs.
    class Underway
    {
    public:
        explicit Underway(CatalogueBrowser *browser) : m_browser(browser)
        {
            browser->m_retrieveAbove = browser->m_countryCall;
        }
        ~Underway()
        {
            if (m_browser)
                m_browser->m_retrieveAbove = -1;
        }
        Underway(const Underway &) = delete;
        Underway &operator=(const Underway &) = delete;

    private:
        QPointer<CatalogueBrowser> m_browser;
    };
    const Underway underway(this);
    // The button stays disabled until both pages are in, so this action never runs twice.
    m_c.retrieveButton->SetEnabled(false);
    m_c.countryList->Clear();
    KeepInStep(*m_c.countryList, *m_c.countryLinks);

    // When no country is listed, the note says why: the first page that could not be had,
    // before either page listing nothing. A failure is what the user can act on (try
    // again later); "no countries" is only true when both pages came in whole.
    ScoreSite::FetchOutcome emptyBecause = ScoreSite::FetchOutcome::Fetched;
    // Both pages in one session: the second goes over the connection the first opened (on
    // an https site, one TLS handshake for the two). It ends with this action.
    ScoreSite::FetchOptions fetch = m_fetch;
    fetch.session = ScoreSite::OpenFetchSession(m_fetch);
    for (const QString &url : { m_base, m_base + kMoreCountriesPath }) {
        if (m_c.countryList->ListCount() == 0)
            m_c.countryList->SetEmptyNote(kLoading);
        ScoreSite::FetchOutcome outcome = ScoreSite::FetchOutcome::Fetched;
        const QString page = ScoreSite::FetchPage(url, fetch, &outcome);
        if (!self || !ControlsAlive())
            return; // the program is ending, or the window has gone
        if (emptyBecause == ScoreSite::FetchOutcome::Fetched)
            emptyBecause = outcome;

        LinkList entries;
        if (!ReadEntries(page, {}, -1, &entries) || !self || !ControlsAlive())
            return;
        // One batch; when the list is full, what does not fit has no item and no link.
        const int first = m_c.countryList->ListCount();
        const int listed = m_c.countryList->AddItems(entries.Text(), Names(entries));
        for (int k = 0; k < listed; ++k)
            m_c.countryLinks->Store(first + k, entries.Text(), entries[k].link);
        const bool lastEntryListed = listed > 0 && listed == entries.size();
        // Each page ends with its navigation link, which is not a country. Only this page's
        // own last entry goes; a page that gave none takes nothing from the other.
        if (lastEntryListed) {
            m_c.countryList->RemoveItem(m_c.countryList->ListCount() - 1);
            KeepInStep(*m_c.countryList, *m_c.countryLinks);
        }
    }

    if (m_c.countryList->ListCount() == 0)
        m_c.countryList->SetEmptyNote(EmptyListNote(emptyBecause, kNoCountries));
    m_c.retrieveButton->SetEnabled(true);
}

void CatalogueBrowser::CountrySelected()
{
    if (m_c.countryList->ListIndex() < 0)
        return;
    // The newest selection wins. One made while a country's leagues load (the window takes
    // keys and clicks meanwhile) does not fetch inside that fetch, which would nest one
    // fetch, with its connection and its page, per key of a held arrow key until the stack
    // ran out: it ends the fetch in progress, whose page would be thrown away anyway, and
    // the call under way fetches the newest selection next.
    if (m_countryCall != 0) {
        if (m_countryFetch)
            m_countryFetch->Cancel();
        if (m_retrieveAbove != m_countryCall)
            return;
        // Retrieve List runs above the call under way, which gets back only once Retrieve
        // List has ended, both its pages in: this call takes its place and fetches now. The
        // overtaken fetch has ended at the cancel, its connection closed.
    }
    const QPointer<CatalogueBrowser> self(this);
    const int call = ++m_countryCalls;
    m_countryCall = call;
    Leagues leagues = Leagues::Overtaken;
    while (leagues == Leagues::Overtaken && m_countryCall == call)
        leagues = ListLeaguesOfSelectedCountry();
    if (self && m_countryCall == call) {
        m_countryCall = 0;
        m_countryFetch.reset();
    }
}

CatalogueBrowser::Leagues CatalogueBrowser::ListLeaguesOfSelectedCountry()
{
    const int i = m_c.countryList->ListIndex();
    if (i < 0) {
        // Retrieve List has rebuilt the Country list since: no country to list, and no page
        // coming for the League list either.
        if (m_c.leagueList->ListCount() == 0)
            m_c.leagueList->SetEmptyNote(QString());
        return Leagues::Listed;
    }
    const QPointer<CatalogueBrowser> self(this);
    const QString country = m_c.countryList->Text();
    const QString url = m_base + m_c.countryLinks->Slot(i);
    m_c.leagueList->Clear();
    KeepInStep(*m_c.leagueList, *m_c.leagueLinks);
    m_c.leagueList->SetEmptyNote(kLoading);

    // Cancelled by a newer selection, during the fetch or the reduction.
    const auto overtaken = std::make_shared<platform::Cancellation>();
    m_countryFetch = overtaken;
    ScoreSite::FetchOptions fetch = m_fetch;
    fetch.cancellation = overtaken;
    ScoreSite::FetchOutcome outcome = ScoreSite::FetchOutcome::Fetched;
    const QString page = ScoreSite::FetchPage(url, std::move(fetch), &outcome);
    if (!self || !ControlsAlive())
        return Leagues::Stopped;
    if (overtaken->Cancelled())
        return Leagues::Overtaken;

    // Leagues beyond what the list can hold would never be listed: they are not read out.
    LinkList entries;
    if (!ReadEntries(page, kLeagueDeletions, platform::ListBox::kMaxItems, &entries) || !self
        || !ControlsAlive())
        return Leagues::Stopped;
    if (overtaken->Cancelled())
        return Leagues::Overtaken;
    m_c.leagueList->Clear();
    KeepInStep(*m_c.leagueList, *m_c.leagueLinks);
    const int listed = m_c.leagueList->AddItems(entries.Text(), Names(entries));
    for (int j = 0; j < listed; ++j)
        m_c.leagueLinks->Store(j, entries.Text(), entries[j].link);
    m_leagueCountry = country;
    if (m_c.leagueList->ListCount() == 0)
        m_c.leagueList->SetEmptyNote(EmptyListNote(outcome, kNoLeagues));
    return Leagues::Listed;
}

void CatalogueBrowser::LeagueSelected()
{
    m_c.infoFrame->SetCaption(kInfoCaption);
    const int j = m_c.leagueList->ListIndex();
    if (j < 0)
        return;
    // The country is the one whose leagues are listed, which stays right even after
    // "Retrieve List" has rebuilt the Country list meanwhile.
    m_c.nameField->SetText(DisplayName(m_leagueCountry, m_c.leagueList->Text()));
    m_c.settingField->SetText(m_c.leagueLinks->Slot(j));
}
