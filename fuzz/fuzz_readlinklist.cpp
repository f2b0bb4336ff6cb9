// SPDX-License-Identifier: GPL-3.0-or-later
// Fuzz target: the link-list reduction against the literal step-by-step one, entry by entry
// and by the working text it leaves.
//
// Input: one byte for the deletions, then the page's bytes as they come off the wire.
//   byte % 3 == 0: a country page (no deletions)
//   byte % 3 == 1: a league page (the league deletions)
//   byte % 3 == 2: deletions chosen by the input: the next byte gives their number (0-3),
//                  each is a length byte (0-15) and that many bytes; the page follows.
#include "browser/cataloguetexts.h"
#include "fuzzcheck.h"
#include "naivelinklist.h"
#include "platform/system/codepage.h"
#include "platform/text/textstore.h"
#include "site/readlinklist.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const auto *bytes = reinterpret_cast<const char *>(data);
    size_t at = 1;
    QStringList deletions;
    switch (data[0] % 3) {
    case 0:
        break;
    case 1:
        deletions = CatalogueTexts::kLeagueDeletions;
        break;
    default: {
        const int count = at < size ? data[at++] % 4 : 0;
        for (int i = 0; i < count && at < size; ++i) {
            const size_t wanted = data[at++] % 16;
            const size_t length = qMin(wanted, size - at);
            deletions.append(
                platform::DecodeCodePage(QByteArrayView(bytes + at, qsizetype(length))));
            at += length;
        }
        break;
    }
    }
    const QString page = platform::DecodeCodePage(QByteArrayView(bytes + at, qsizetype(size - at)));

    platform::PlainTextStore field;
    field.SetText(QStringLiteral("left from before"));
    const LinkList entries = ReadLinkList(page, deletions, field);
    const NaiveLinkList::Result naive = NaiveLinkList::Reduce(page, deletions);

    const qsizetype common = qMin(entries.size(), naive.entries.size());
    for (qsizetype i = 0; i < common; ++i) {
        FUZZ_CHECK(entries.at(i).link == naive.entries.at(i).link,
                   "entry %lld: link [%s], the literal reduction gives [%s]", qlonglong(i),
                   Shown(entries.at(i).link.toString()).constData(),
                   Shown(naive.entries.at(i).link).constData());
        FUZZ_CHECK(entries.at(i).name == naive.entries.at(i).name,
                   "entry %lld: name [%s], the literal reduction gives [%s]", qlonglong(i),
                   Shown(entries.at(i).name.toString()).constData(),
                   Shown(naive.entries.at(i).name).constData());
    }
    FUZZ_CHECK(entries.size() == naive.entries.size(),
               "%lld entries, the literal reduction gives %lld", qlonglong(entries.size()),
               qlonglong(naive.entries.size()));
    FUZZ_CHECK(field.Text() == naive.workingText,
               "working text [%s], the literal reduction leaves [%s]",
               Shown(field.Text()).constData(), Shown(naive.workingText).constData());
    return 0;
}
