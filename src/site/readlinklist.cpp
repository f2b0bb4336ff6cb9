// SPDX-License-Identifier: GPL-3.0-or-later
#include "readlinklist.h"

#include "textstore.h"

#include <algorithm>

using namespace LinkListFormat;

namespace {

// Position of the first what at or after from, or -1. Finds candidates by their first
// character (a vectorised search) and compares only there: Qt's own search of a text sets
// up a table or a hash on every call, which costs more than the search itself when a page
// holds thousands of hits.
qsizetype IndexOf(QStringView text, QStringView what, qsizetype from)
{
    const QChar first = what.front();
    const qsizetype last = text.size() - what.size();
    while (from <= last) {
        const qsizetype at = text.indexOf(first, from);
        if (at < 0 || at > last)
            return -1;
        if (std::equal(what.begin(), what.end(), text.begin() + at))
            return at;
        from = at + 1;
    }
    return -1;
}

// Replaces every what by with, left to right without overlaps, as repeated searches from
// just after the last replacement would. with is never longer than what, so the text only
// shrinks and is rewritten in place, in one pass.
void ReplaceAll(QString &text, QStringView what, QStringView with)
{
    Q_ASSERT(with.size() <= what.size());
    if (what.isEmpty())
        return;
    qsizetype hit = IndexOf(text, what, 0);
    if (hit < 0)
        return;
    const qsizetype size = text.size();
    QChar *data = text.data();
    const QStringView input(data, size); // ahead of the write position, still the input
    qsizetype read = 0;
    qsizetype write = 0;
    while (hit >= 0) {
        std::copy(data + read, data + hit, data + write);
        write += hit - read;
        std::copy(with.begin(), with.end(), data + write);
        write += with.size();
        read = hit + what.size();
        hit = IndexOf(input, what, read);
    }
    std::copy(data + read, data + size, data + write);
    write += size - read;
    text.truncate(write);
}

} // namespace

// The steps run on one local text and the working field is written with the page at the
// start and with the split text at the end: nothing runs in between (the reduction does
// not yield), so that is all anyone can see of the field.
QList<LinkEntry> ReadLinkList(const QString &page, const QStringList &extraDeletions,
                              platform::TextStore &workingText, qsizetype maxEntries)
{
    workingText.SetText(page);

    // Cut the head, from just after the first "<p>" or from the third character; then the
    // tail, at the first "</p>" after that. Without one the page has no block: no entries.
    const QStringView all(page);
    const qsizetype p = IndexOf(all, kBlockStart, 0);
    const qsizetype head = p >= 0 ? p + kBlockStart.size() : 2;
    const qsizetype q = IndexOf(all, kBlockEnd, head);
    QString text = q >= 0 ? page.mid(head, q - head) : QString();

    for (const QString &deletion : extraDeletions)
        ReplaceAll(text, deletion, {});
    ReplaceAll(text, kAnchorStart, {});
    ReplaceAll(text, kAnchorEnd, {});
    ReplaceAll(text, kLineBreak, kPieceSeparator);

    // Split; the piece after the last break is not an entry.
    QList<LinkEntry> entries;
    const QStringView view(text);
    qsizetype start = 0;
    while (maxEntries < 0 || entries.size() < maxEntries) {
        const qsizetype end = IndexOf(view, kPieceSeparator, start);
        if (end < 0)
            break;
        const QStringView piece = view.sliced(start, end - start);
        start = end + kPieceSeparator.size();
        // A piece without "\">" (an empty one included) is not an entry.
        const qsizetype r = IndexOf(piece, kLinkEnd, 0);
        if (r < 0)
            continue;
        entries.append({ piece.first(r).toString(), piece.sliced(r + kLinkEnd.size()).toString() });
    }
    workingText.SetText(std::move(text));
    return entries;
}
