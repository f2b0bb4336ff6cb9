// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QStringView>

namespace platform {
class TextStore;
}

// One entry of a link-list page: views into the text of the LinkList that holds it. A view
// must not outlive its text: keep the list (or a copy of it) for as long as its entries, or
// store a view only together with the text it points into (as LinkTable does).
struct LinkEntry
{
    QStringView link;
    QStringView name;

    friend bool operator==(const LinkEntry &a, const LinkEntry &b)
    {
        return a.link == b.link && a.name == b.name;
    }
};

// The entries of a page, in page order, and the one text they are views into, which the
// list keeps and never changes: a page of thousands of entries makes no string of its own
// for each. Copies share the text, so an entry stays valid while any copy of its list does.
// Nothing that gives a list may have it ignored ([[nodiscard]]): its entries are only good
// while it, or a copy of it, is kept.
class [[nodiscard]] LinkList
{
public:
    // The text the entries were split from.
    const QString &Text() const { return m_text; }

    qsizetype size() const { return m_entries.size(); }
    bool isEmpty() const { return m_entries.isEmpty(); }
    const LinkEntry &at(qsizetype i) const { return m_entries.at(i); }
    const LinkEntry &operator[](qsizetype i) const { return m_entries.at(i); }
    const LinkEntry &first() const { return m_entries.first(); }
    const LinkEntry &last() const { return m_entries.last(); }
    QList<LinkEntry>::const_iterator begin() const { return m_entries.cbegin(); }
    QList<LinkEntry>::const_iterator end() const { return m_entries.cend(); }

private:
    friend LinkList ReadLinkList(const QString &, const QStringList &, platform::TextStore &,
                                 qsizetype);

    QString m_text;
    QList<LinkEntry> m_entries;
};

// Reduces a link-list page to its (link, name) entries, in page order. The working text
// goes through workingText (the window's hidden text field) at every step, and afterwards
// that field holds the text that was split into entries.
//
// extraDeletions are removed first, in order: the league pages' score-page prefix and the
// "#38;" that leaves their ampersands bare.
//
// maxEntries >= 0 gives only the first maxEntries entries (a list that cannot hold more
// need not have the rest made); the working text is the whole split text all the same.
LinkList ReadLinkList(const QString &page, const QStringList &extraDeletions,
                      platform::TextStore &workingText, qsizetype maxEntries = -1);

// The texts of the page format.
namespace LinkListFormat {
inline const QString kBlockStart = QStringLiteral("<p>");
inline const QString kBlockEnd = QStringLiteral("</p>");
inline const QString kAnchorStart = QStringLiteral("<a href=\"");
inline const QString kAnchorEnd = QStringLiteral("</a>");
inline const QString kLineBreak = QStringLiteral("<br/>");
inline const QString kPieceSeparator = QStringLiteral("\r\n");
inline const QString kLinkEnd = QStringLiteral("\">");
} // namespace LinkListFormat
