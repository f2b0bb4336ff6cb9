// SPDX-License-Identifier: GPL-3.0-or-later
#include "site/readlinklist.h"

#include "platform/text/textstore.h"

#include <QtCore/qalgorithms.h>

#include <algorithm>
#include <vector>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

using namespace LinkListFormat;

namespace {

// Position of the first what that starts in [from, lastStart] of text, or -1; text must
// hold lastStart + what.size() characters. Candidates are the positions where both the
// first and the last character of what match, eight at a time where the processor has
// SSE2; only those are compared in full. Qt's own search of a text sets up a table or a
// hash on every call, which costs more than the search itself when a page holds thousands
// of hits, and a search by the first character alone stops at every tag of a page.
qsizetype Find(const QChar *text, qsizetype from, qsizetype lastStart, QStringView what)
{
    const qsizetype n = what.size();
    const char16_t first = what.front().unicode();
    const char16_t last = what.back().unicode();
    // The characters between the first and the last, of which a text of one or two has none.
    const auto matchesAt = [&](qsizetype at) {
        return n <= 2 || std::equal(what.begin() + 1, what.end() - 1, text + at + 1);
    };
    qsizetype at = from;
#ifdef __SSE2__
    const __m128i firsts = _mm_set1_epi16(static_cast<short>(first));
    const __m128i lasts = _mm_set1_epi16(static_cast<short>(last));
    for (; at + 7 <= lastStart; at += 8) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(text + at));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(text + at + n - 1));
        auto mask = static_cast<unsigned>(_mm_movemask_epi8(
            _mm_and_si128(_mm_cmpeq_epi16(a, firsts), _mm_cmpeq_epi16(b, lasts))));
        while (mask != 0) {
            const unsigned bit = qCountTrailingZeroBits(mask);
            if (matchesAt(at + bit / 2))
                return at + bit / 2;
            mask &= ~(3U << bit); // each character is two bits of the mask
        }
    }
#endif
    for (; at <= lastStart; ++at) {
        if (text[at].unicode() == first && text[at + n - 1].unicode() == last && matchesAt(at))
            return at;
    }
    return -1;
}

// Position of the first what at or after from, or -1.
qsizetype IndexOf(QStringView text, QStringView what, qsizetype from)
{
    if (what.isEmpty() || from < 0)
        return -1;
    return Find(text.data(), from, text.size() - what.size(), what);
}

// One replacement step: every what by with, left to right without overlaps, as repeated
// searches from just after the last replacement would. with is never longer than what, so
// the output never overtakes the input and a step can write into the text it reads.
//
// The steps run one behind the other over the text, a stretch at a time, so that the text
// is read once from memory rather than once per step: a step takes in what the step
// before has written so far. A position is decided once the whole of a what starting there
// has come in (or all input has), so each step does exactly what it would do alone over
// the whole text.
struct Step
{
    QStringView what;
    QStringView with;
    const QChar *input = nullptr; // where this step reads; it writes into the text
    qsizetype read = 0; // the step's input before this is consumed
    qsizetype written = 0; // the step's output so far, from the start of the text

    // Consumes the input up to end (what has come in so far), or all of it when complete.
    void Advance(QChar *out, qsizetype end, bool complete)
    {
        const qsizetype n = what.size();
        qsizetype hit;
        while ((hit = Find(input, read, end - n, what)) >= 0) {
            Copy(out, hit);
            std::copy(with.begin(), with.end(), out + written);
            written += with.size();
            read = hit + n;
        }
        // No what starts before end - n + 1; what comes after may still be the start of one.
        Copy(out, complete ? end : std::max(read, end - n + 1));
    }

    void Copy(QChar *out, qsizetype to)
    {
        if (to <= read)
            return;
        // Forward, to a position before the one read: safe within one text.
        if (out + written != input + read)
            std::copy(input + read, input + to, out + written);
        written += to - read;
        read = to;
    }
};

} // namespace

// The steps run on one local text and the working field is written with the page at the
// start and with the split text at the end: nothing runs in between (the reduction does
// not yield), so that is all anyone can see of the field.
LinkList ReadLinkList(const QString &page, const QStringList &extraDeletions,
                      platform::TextStore &workingText, qsizetype maxEntries)
{
    workingText.SetText(page);

    // Cut the head, from just after the first "<p>" or from the third character; then the
    // tail, at the first "</p>" after that. Without one the page has no block: no entries.
    const QStringView all(page);
    const qsizetype p = IndexOf(all, kBlockStart, 0);
    const qsizetype head = p >= 0 ? p + kBlockStart.size() : 2;
    const qsizetype q = IndexOf(all, kBlockEnd, head);
    const qsizetype blockSize = q >= 0 ? q - head : 0;

    // Then the deletions and the line breaks, each on the result of the one before; the
    // first step reads the block out of the page, the others the text.
    QString text;
    if (blockSize > 0) {
        text = QString(blockSize, Qt::Uninitialized);
        QChar *out = text.data();
        std::vector<Step> steps;
        steps.reserve(extraDeletions.size() + 3);
        const auto add = [&steps](QStringView what, QStringView with) {
            if (!what.isEmpty())
                steps.push_back({ what, with });
        };
        for (const QString &deletion : extraDeletions)
            add(deletion, {});
        add(kAnchorStart, {});
        add(kAnchorEnd, {});
        add(kLineBreak, kPieceSeparator);
        for (Step &step : steps)
            step.input = out;
        steps.front().input = page.constData() + head;

        // Characters at a time: small enough that the steps' work stays in the cache.
        constexpr qsizetype kStretch = qsizetype(16) * 1024;
        qsizetype taken = 0;
        while (taken < blockSize) {
            taken = std::min(taken + kStretch, blockSize);
            const bool complete = taken == blockSize;
            qsizetype end = taken;
            for (Step &step : steps) {
                step.Advance(out, end, complete);
                end = step.written;
            }
        }
        text.truncate(steps.back().written);
    }

    // Split; the piece after the last break is not an entry. The entries are views into
    // the text, which the list keeps; the working field shares it.
    LinkList list;
    list.m_text = std::move(text);
    const QStringView view(list.m_text);
    QList<LinkEntry> &entries = list.m_entries;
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
        const LinkEntry entry { piece.first(r), piece.sliced(r + kLinkEnd.size()) };
        Q_ASSERT(platform::ViewLiesIn(entry.link, list.m_text)
                 && platform::ViewLiesIn(entry.name, list.m_text));
        entries.append(entry);
    }
    workingText.SetText(list.m_text);
    return list;
}
