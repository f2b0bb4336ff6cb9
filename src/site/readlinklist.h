// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QList>
#include <QString>
#include <QStringList>

namespace platform {
class TextStore;
}

struct LinkEntry
{
    QString link;
    QString name;

    friend bool operator==(const LinkEntry &a, const LinkEntry &b)
    {
        return a.link == b.link && a.name == b.name;
    }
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
QList<LinkEntry> ReadLinkList(const QString &page, const QStringList &extraDeletions,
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
