// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "site/fetchpage.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>

class LinkList;
class LinkTable;
namespace platform {
class Button;
class Cancellation;
class Frame;
class ListBox;
class MemoField;
class TextField;
} // namespace platform

// The window's parts that the catalogue actions read and write. The controls are held
// weakly: a fetch lets other handlers run, and the window may be gone when it returns.
struct CatalogueControls
{
    QPointer<platform::Button> retrieveButton;
    QPointer<platform::ListBox> countryList;
    QPointer<platform::ListBox> leagueList; // leagues of one country
    QPointer<platform::TextField> nameField;
    QPointer<platform::TextField> settingField;
    QPointer<platform::Frame> infoFrame;
    QPointer<platform::MemoField> workingField; // working text of the page reduction
    LinkTable *countryLinks = nullptr; // owned with the controls by the window
    LinkTable *leagueLinks = nullptr;
};

// The three catalogue actions: Retrieve List, a country selected, a league selected.
//
// The fetches inside them let other handlers run (another selection, "Exit", a client of
// the selection server), so after every fetch an action first checks that the window is
// still there and that nothing newer has taken its place. Neither action runs inside
// itself: Retrieve List disables its button, and a country selected while leagues load
// only ends the fetch in progress (see CountrySelected), so at most one fetch of each
// holds a connection.
class CatalogueBrowser : public QObject
{
    Q_OBJECT
public:
    CatalogueBrowser(const CatalogueControls &controls, const QString &scoreSiteBase,
                     QObject *parent = nullptr);

    // Whatever the options say, pages are fetched from the score site only.
    void SetFetchOptions(const ScoreSite::FetchOptions &options)
    {
        m_fetch = options;
        m_fetch.allowedOrigin = m_base;
    }

    // How a page is reduced to its entries: given the work, runs it and returns false when
    // the program is ending. platform::RunInBackground (on a worker thread, the window
    // handling its events meanwhile) unless a test sets its own; empty restores that.
    using ReductionRunner = std::function<bool(const std::function<void()> &)>;
    void SetReductionRunner(ReductionRunner runner);

    void RetrieveList();
    // Lists the selected country's leagues. Selected again while that is under way (by a
    // handler run while the page loads), it ends the fetch in progress, whose page would be
    // thrown away, and returns at once; the call under way then lists the newest selection.
    // When that call is below Retrieve List (clicked while the leagues loaded), it could do
    // so only once Retrieve List has ended: then this call lists the newest selection
    // itself, and the one below goes no further.
    void CountrySelected();
    void LeagueSelected();

    // The country whose leagues the League list holds.
    QString LeagueCountry() const { return m_leagueCountry; }

private:
    bool ControlsAlive() const;
    // The entries of page, as ReadLinkList gives them through the working field; false
    // when the action must go no further because the program is ending.
    bool ReadEntries(const QString &page, const QStringList &deletions, qsizetype maxEntries,
                     LinkList *entries);
    // What became of one pass of CountrySelected.
    enum class Leagues {
        Listed, // the League list is the selected country's (or says why it is empty)
        Overtaken, // a newer selection has taken this one's place: it is listed next
        Stopped, // this object or the window has gone, or the program is ending
    };
    // One pass of CountrySelected: the League list for the country selected now.
    Leagues ListLeaguesOfSelectedCountry();

    CatalogueControls m_c;
    QString m_base;
    ScoreSite::FetchOptions m_fetch;
    ReductionRunner m_runReduction;
    // The CountrySelected call that lists the newest selection (each call has a number of
    // its own); 0: none is under way. An older call still on the stack, overtaken below
    // Retrieve List, sees that it is no longer this one and goes no further.
    int m_countryCall = 0;
    int m_countryCalls = 0;
    // While Retrieve List runs: the CountrySelected call it runs above (0: none); else -1.
    int m_retrieveAbove = -1;
    std::shared_ptr<platform::Cancellation> m_countryFetch; // ends its fetch in progress
    QString m_leagueCountry;
};
