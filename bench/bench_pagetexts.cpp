// SPDX-License-Identifier: GPL-3.0-or-later
// What the window keeps of a large league page once a small one has taken its place,
// measured in the real window MainWindow against a loopback score site: a country's 16 MiB page
// (32,767 leagues listed), then another country's 3 leagues, in turn, several rounds.
//
//   kept     the characters of page text the League list's link table keeps after the
//            small page, against the split text of the small page itself (what its three
//            links need): a ratio of 1 is a table that keeps nothing else.
//
// The process's resident set is not printed: the allocator keeps much of what is freed
// (the reduction allocates on a worker thread, in an arena of its own), so it moves with
// the allocator's policy more than with what the program still holds.
//
//     bench_pagetexts [--quick]

#include "app/mainwindow.h"
#include "benchform.h"
#include "benchsite.h"
#include "browser/linktable.h"
#include "platform/toolkit/controls.h"
#include "platform/toolkit/listbox.h"
#include "platform/toolkit/textfield.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>

namespace {

// Selects country row in CountryList as a click does, and handles events until LeagueList lists
// expected leagues, the last one numbered expected - 1 (as the bench's pages number them);
// false when that does not come.
bool SelectCountry(MainWindow &form, int row, int expected)
{
    form.CountryList()->setCurrentIndex(form.CountryList()->model()->index(row, 0));
    const QString lastLink = QStringLiteral("&l=%1").arg(expected - 1);
    const platform::ListBox *leagueList = form.LeagueList();
    const QDeadlineTimer deadline(60000);
    while (!(leagueList->ListCount() == expected
             && form.LeagueLinks().Slot(expected - 1).endsWith(lastLink))) {
        if (deadline.hasExpired()) {
            std::fprintf(stderr,
                         "bench_pagetexts: country %d did not list %d leagues within 60 s (it "
                         "lists %d, the last linking to \"%s\")\n",
                         row, expected, leagueList->ListCount(),
                         qPrintable(form.LeagueLinks().Slot(leagueList->ListCount() - 1)));
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    const bool quick = bench::QuickRun(argc, argv);
    bench::OffscreenWithoutDisplay();
    QApplication app(argc, argv);

    int largeEntries = 0;
    const QByteArray large = bench::LeaguePage(0, qint64(16) * 1024 * 1024 - 4096, &largeEntries);
    const int largeListed = std::min(largeEntries, int(platform::ListBox::kMaxItems));
    const QByteArray small = bench::LeaguePage(3);

    bench::ThreadedSite site;
    site.Route("/c0", large);
    site.Route("/c1", small);
    site.Route("/", bench::CountryPage({ "/c0", "/c1" }));
    site.Route("/wap.dll?p=more", bench::CountryPage({}));

    QTemporaryDir dir;
    const MainWindowOptions options = bench::FormOptions(dir, site.Base());
    MainWindow form(options);
    if (!form.Load())
        return EXIT_FAILURE;
    form.show();
    form.RetrieveButton()->click();
    if (form.CountryList()->ListCount() != 2) {
        std::fprintf(stderr, "bench_pagetexts: the country list did not fill\n");
        return EXIT_FAILURE;
    }

    // The small page's own text, before any large page.
    if (!SelectCountry(form, 1, 3))
        return EXIT_FAILURE;
    const qsizetype needed = form.WorkingField()->Text().size();

    const int rounds = quick ? 1 : 5;
    std::vector<double> kept;
    for (int r = 0; r < rounds; ++r) {
        if (!SelectCountry(form, 0, largeListed) || !SelectCountry(form, 1, 3))
            return EXIT_FAILURE;
        kept.push_back(double(form.LeagueLinks().KeptCharacters()));
    }

    const double keptChars = bench::Median(kept);
    std::printf("a 16 MiB league page (%d leagues listed), then 3 leagues; median of %d rounds\n",
                largeListed, rounds);
    std::printf("%-26s %12.0f chars (%.2f MiB); the small page's text: %lld chars; ratio %.2f\n",
                "kept by the link table", keptChars, keptChars * 2 / (1024.0 * 1024.0),
                qlonglong(needed), keptChars / double(needed));
    return EXIT_SUCCESS;
}
