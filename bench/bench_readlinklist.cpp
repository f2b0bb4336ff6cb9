// SPDX-License-Identifier: GPL-3.0-or-later
// Speed of the page reduction ReadLinkList().
//
// The window reduces every page through its hidden multi-line working field. A league page
// can be large, so the reduction must cost about what the same steps cost on a plain
// string. Three ways of reducing the same page are timed:
//
//   HiddenField      ReadLinkList() through a platform::MemoField that is never shown
//   PlainStore       ReadLinkList() through a platform::PlainTextStore
//   PlainStringPass  the same steps written directly on a local QString, no field at all
//
// each on a league page of about 1 MiB and, for scale, on a country page of a few KB.
// Before anything is timed, the plain pass is checked to give the same entries (and the
// same final working text) as ReadLinkList(), so the comparison is like for like.

#include "platform/text/textstore.h"
#include "platform/toolkit/textfield.h"
#include "site/readlinklist.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QStringView>
#include <QTextDocument>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iterator>

namespace {

using namespace LinkListFormat;

const QStringList kNoDeletions;
const QStringList kLeagueDeletions = { QStringLiteral("/wap.dll/scores?"), QStringLiteral("#38;") };

constexpr qsizetype kLargePageChars = qsizetype(1024) * 1024;

QString Entry(const QString &link, const QString &name)
{
    return kAnchorStart + link + kLinkEnd + name + kAnchorEnd + kLineBreak;
}

// A card as the score site sends it, with the entries in its one block.
QString Card(const QString &block)
{
    return QStringLiteral("<?xml version=\"1.0\" encoding=\"windows-1252\"?>\r\n"
                          "<!DOCTYPE wml PUBLIC \"-//WAPFORUM//DTD WML 1.1//EN\" "
                          "\"http://www.wapforum.org/DTD/wml_1.1.xml\">\r\n"
                          "<wml><card id=\"main\" title=\"Scores\">\r\n")
        + kBlockStart + block + kBlockEnd + QStringLiteral("\r\n</card></wml>\r\n");
}

const char *const kCountryCodes[] = { "eng", "sco", "ger", "esp", "ita", "fra", "ned", "por",
                                      "bel", "aut", "sui", "den", "swe", "nor", "pol", "cze" };
const char *const kLeagueWords[] = { "Premier League",        "Championship",   "Division One",
                                     "Regional League North", "Reserve League", "Cup &#38; Plate",
                                     "Women's League",        "Youth Cup" };

struct Page
{
    QString text;
    QStringList deletions;
    qsizetype entryCount = 0;
};

// A league page of about 1 MiB: the card's head, "<p>", league entries until the page
// reaches kLargePageChars, then the tail.
Page MakeLeaguePage()
{
    const qsizetype tailChars = Card(QString()).size();
    QString block;
    block.reserve(kLargePageChars);
    Page page;
    for (int i = 1; tailChars + block.size() < kLargePageChars; ++i) {
        const char *code = kCountryCodes[i % std::size(kCountryCodes)];
        const char *word = kLeagueWords[i % std::size(kLeagueWords)];
        block +=
            Entry(QStringLiteral("/wap.dll/scores?c=%1&#38;l=%2").arg(QLatin1String(code)).arg(i),
                  QStringLiteral("%1 %2").arg(QLatin1String(word)).arg(i));
        ++page.entryCount;
    }
    page.text = Card(block);
    page.deletions = kLeagueDeletions;
    return page;
}

// A country page of a few KB: country entries and the navigation link after them, which
// the reduction keeps as an entry like any other.
Page MakeCountryPage()
{
    QString block;
    Page page;
    for (int i = 0; i < 60; ++i) {
        block += Entry(QStringLiteral("/wap.dll?c=c%1").arg(i),
                       QStringLiteral("COUNTRY NUMBER %1").arg(i));
        ++page.entryCount;
    }
    block += Entry(QStringLiteral("/wap.dll?p=more"), QStringLiteral("More..."));
    ++page.entryCount;
    page.text = Card(block);
    page.deletions = kNoDeletions;
    return page;
}

enum class PageKind { League, Country };

const Page &PageOf(PageKind kind)
{
    static const Page league = MakeLeaguePage();
    static const Page country = MakeCountryPage();
    return kind == PageKind::League ? league : country;
}

// The reduction's steps done directly on a local string, each in place on the one
// unshared buffer. finalText, if given, receives the text that was split into entries.
struct PlainEntry
{
    QString link;
    QString name;
};

// The same entries, in the same order.
bool operator==(const LinkList &list, const QList<PlainEntry> &plain)
{
    return list.size() == plain.size()
        && std::equal(list.begin(), list.end(), plain.begin(), [](const auto &a, const auto &b) {
               return a.link == b.link && a.name == b.name;
           });
}

QList<PlainEntry> PlainStringPass(const QString &page, const QStringList &deletions,
                                  QString *finalText = nullptr)
{
    QString text = page;

    const qsizetype p = text.indexOf(kBlockStart);
    text.remove(0, p >= 0 ? p + kBlockStart.size() : 2);
    const qsizetype q = text.indexOf(kBlockEnd);
    text.truncate(q >= 0 ? q : 0);
    for (const QString &deletion : deletions) {
        if (!deletion.isEmpty())
            text.remove(deletion);
    }
    text.remove(kAnchorStart);
    text.remove(kAnchorEnd);
    text.replace(kLineBreak, kPieceSeparator);

    QList<PlainEntry> entries;
    const QStringView view(text);
    qsizetype start = 0;
    for (qsizetype end; (end = view.indexOf(kPieceSeparator, start)) >= 0;) {
        const QStringView piece = view.mid(start, end - start);
        start = end + kPieceSeparator.size();
        const qsizetype r = piece.indexOf(kLinkEnd);
        if (r >= 0)
            entries.append({ piece.left(r).toString(), piece.mid(r + kLinkEnd.size()).toString() });
    }
    if (finalText)
        *finalText = std::move(text);
    return entries;
}

[[noreturn]] void Fail(const char *what, PageKind kind)
{
    std::fprintf(stderr, "bench_readlinklist: %s (%s page); nothing timed\n", what,
                 kind == PageKind::League ? "league" : "country");
    std::exit(EXIT_FAILURE);
}

// The plain pass stands for ReadLinkList() only if it gives the same result.
void VerifyBaseline(PageKind kind)
{
    const Page &page = PageOf(kind);
    QString plainText;
    const QList<PlainEntry> plain = PlainStringPass(page.text, page.deletions, &plainText);
    if (plain.size() != page.entryCount)
        Fail("the plain pass did not find every entry the page was built with", kind);

    platform::PlainTextStore store;
    if (!(ReadLinkList(page.text, page.deletions, store) == plain))
        Fail("ReadLinkList through a PlainTextStore differs from the plain pass", kind);
    if (store.Text() != plainText)
        Fail("the PlainTextStore's final text differs from the plain pass", kind);

    platform::MemoField field;
    if (!(ReadLinkList(page.text, page.deletions, field) == plain))
        Fail("ReadLinkList through a hidden MemoField differs from the plain pass", kind);
    if (field.Text() != plainText)
        Fail("the hidden MemoField's final text differs from the plain pass", kind);
    // The hidden path is what is timed: the field must not have laid the text out.
    if (field.isVisible() || !field.document()->isEmpty())
        Fail("the hidden MemoField copied the text into its editor", kind);
}

// The page arrives in a one-byte code page, so a character counts as a byte.
void SetPageBytes(benchmark::State &state, const Page &page)
{
    state.SetBytesProcessed(state.iterations() * page.text.size());
    state.counters["entries"] = static_cast<double>(page.entryCount);
}

// Store is the window's hidden working field (never shown) or plain memory.
template <class Store>
void BM_ReadLinkList(benchmark::State &state, PageKind kind)
{
    const Page &page = PageOf(kind);
    Store store;
    for (auto _ : state) {
        LinkList entries = ReadLinkList(page.text, page.deletions, store);
        benchmark::DoNotOptimize(entries);
        benchmark::ClobberMemory();
    }
    SetPageBytes(state, page);
}

void BM_ReadLinkList_HiddenField(benchmark::State &state, PageKind kind)
{
    BM_ReadLinkList<platform::MemoField>(state, kind);
}

void BM_ReadLinkList_PlainStore(benchmark::State &state, PageKind kind)
{
    BM_ReadLinkList<platform::PlainTextStore>(state, kind);
}

void BM_PlainStringPass(benchmark::State &state, PageKind kind)
{
    const Page &page = PageOf(kind);
    // NOLINTNEXTLINE(clang-analyzer-deadcode.DeadStores): the library's loop; _ is never read
    for (auto _ : state) {
        QList<PlainEntry> entries = PlainStringPass(page.text, page.deletions);
        benchmark::DoNotOptimize(entries);
        benchmark::ClobberMemory();
    }
    SetPageBytes(state, page);
}

BENCHMARK_CAPTURE(BM_ReadLinkList_HiddenField, league_1MiB, PageKind::League)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ReadLinkList_PlainStore, league_1MiB, PageKind::League)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PlainStringPass, league_1MiB, PageKind::League)->Unit(benchmark::kMillisecond);

BENCHMARK_CAPTURE(BM_ReadLinkList_HiddenField, country_page, PageKind::Country)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ReadLinkList_PlainStore, country_page, PageKind::Country)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PlainStringPass, country_page, PageKind::Country)
    ->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    // Take the benchmark's own flags first; QApplication keeps argc and argv for its life.
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return EXIT_FAILURE;

    // The working field is a widget; no display is needed to measure it.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);

    VerifyBaseline(PageKind::League);
    VerifyBaseline(PageKind::Country);

    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return EXIT_SUCCESS;
}
