// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QList>
#include <QString>
#include <QStringList>

// The link-list reduction done the slow, literal way: each step on a plain string, in the
// order the page format prescribes, with positions counted from 1 as in its description.
// Tests and the fuzz targets compare the real reduction, entry by entry and by its final
// working text, against this.
namespace NaiveLinkList {

// Every occurrence of what, left to right without overlaps, replaced by with.
inline QString ReplaceAll(const QString &text, const QString &what, const QString &with)
{
    if (what.isEmpty())
        return text;
    QString out;
    qsizetype i = 0;
    while (i < text.size()) {
        if (text.mid(i, what.size()) == what) {
            out += with;
            i += what.size();
        } else {
            out += text.at(i);
            ++i;
        }
    }
    return out;
}

// Position (from 1) of the first occurrence of what in text, 0 when there is none.
inline int InStr(const QString &text, const QString &what)
{
    for (int i = 0; i + what.size() <= text.size(); ++i) {
        if (text.mid(i, what.size()) == what)
            return i + 1;
    }
    return 0;
}

struct Entry
{
    QString link;
    QString name;
};

struct Result
{
    QList<Entry> entries;
    QString workingText; // the text that was split into entries
};

inline Result Reduce(const QString &page, const QStringList &extraDeletions)
{
    QString text = page;

    // The head: from just after the first "<p>"; without one, from the third character.
    const int p = InStr(text, QStringLiteral("<p>"));
    text = text.mid(p + 3 - 1);

    // The tail: everything before the first "</p>". A page without one has no block.
    const int q = InStr(text, QStringLiteral("</p>"));
    text = q > 0 ? text.left(q - 1) : QString();

    for (const QString &deletion : extraDeletions)
        text = ReplaceAll(text, deletion, QString());
    text = ReplaceAll(text, QStringLiteral("<a href=\""), QString());
    text = ReplaceAll(text, QStringLiteral("</a>"), QString());
    text = ReplaceAll(text, QStringLiteral("<br/>"), QStringLiteral("\r\n"));

    Result result;
    result.workingText = text;

    // Split at every "\r\n"; the piece after the last one is not an entry.
    QStringList pieces;
    QString rest = text;
    for (int at = InStr(rest, QStringLiteral("\r\n")); at > 0;
         at = InStr(rest, QStringLiteral("\r\n"))) {
        pieces.append(rest.left(at - 1));
        rest = rest.mid(at - 1 + 2);
    }
    for (const QString &piece : pieces) {
        // A piece without "\">" (an empty one included) is not an entry.
        const int r = InStr(piece, QStringLiteral("\">"));
        if (r == 0)
            continue;
        result.entries.append({ piece.left(r - 1), piece.right(piece.size() - r - 1) });
    }
    return result;
}

} // namespace NaiveLinkList
