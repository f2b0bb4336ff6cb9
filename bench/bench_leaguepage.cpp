// SPDX-License-Identifier: GPL-3.0-or-later
// The window while large league pages load and are listed, measured in the real window
// MainWindow against a loopback score site:
//
//   stall    the longest gap between two ticks of a 1 ms timer, from the click on a
//            country until its leagues are painted: a 1 MiB page, a page of 30,000 leagues
//            and a 16 MiB page (the largest page a fetch takes). A frame is 16 ms; the
//            same timer's longest gap while the window is idle, taken in every round, is
//            printed for scale.
//   X11 stall   on X11 only: the same stall as the X server sees it, the longest wait for
//            the window's answer to x11pingmeter's pings (see x11pingmeter.cpp), which runs
//            as a process of its own beside the bench; idle, likewise.
//   click    from the click on a country until its 3000 leagues are painted, against
//            fetching the same page with curl in the same run (curl's own transfer time).
//
//     bench_leaguepage [--quick]

#include "app/mainwindow.h"
#include "benchform.h"
#include "benchsite.h"
#include "benchwindow.h"
#include "platform/toolkit/controls.h"
#include "platform/toolkit/listbox.h"

#include <QApplication>
#include <QEventLoop>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <functional>

namespace {

struct League
{
    const char *label;
    QByteArray page;
    int entries = 0;
};

struct Figures
{
    double stallMs = 0;
    double x11StallMs = -1;
    double paintedMs = 0;
};

// Selects country row in CountryList from inside the event loop, as a click does, and runs the
// loop until LeagueList has painted its entries.
Figures SelectCountry(MainWindow &form, bench::X11Stall &x11, int row, int expected)
{
    platform::ListBox *leagueList = form.LeagueList();
    const int listed = std::min(expected, int(platform::ListBox::kMaxItems));
    QEventLoop loop;
    bench::Clock::time_point start, painted;
    bool done = false;
    bench::PaintWatch watch(
        leagueList->viewport(), [&] { return !done && leagueList->ListCount() == listed; },
        [&] {
            if (done)
                return;
            done = true;
            painted = bench::Clock::now();
            loop.quit();
        });
    Figures figures;
    figures.paintedMs = -1;
    if (!x11.Start())
        return figures; // the window did not answer: the window did not answer
    bench::StallMeter meter;
    meter.Start();
    QTimer::singleShot(0, [&] {
        start = bench::Clock::now();
        form.CountryList()->setCurrentIndex(form.CountryList()->model()->index(row, 0));
    });
    QTimer::singleShot(120000, &loop, &QEventLoop::quit);
    loop.exec();
    figures.stallMs = meter.Stop();
    figures.x11StallMs = x11.Stop();
    figures.paintedMs =
        done ? std::chrono::duration<double, std::milli>(painted - start).count() : -1;
    return figures;
}

double CurlMs(const QString &url)
{
    QProcess curl;
    curl.start(QStringLiteral("curl"),
               { QStringLiteral("-s"), QStringLiteral("-o"), QStringLiteral("/dev/null"),
                 QStringLiteral("-w"), QStringLiteral("%{time_total}"), url });
    if (!curl.waitForFinished(30000) || curl.exitCode() != 0)
        return -1;
    return curl.readAllStandardOutput().trimmed().toDouble() * 1000.0;
}

} // namespace

int main(int argc, char **argv)
{
    const bool quick = bench::QuickRun(argc, argv);
    bench::OffscreenWithoutDisplay();
    QApplication app(argc, argv);

    // The 3000 leagues follow a short list, so that their figure is not that of clearing
    // the 32767 items the 16 MiB page left in the list.
    std::vector<League> leagues(5);
    leagues[0].label = "1 MiB";
    leagues[0].page = bench::LeaguePage(0, qint64(1024) * 1024, &leagues[0].entries);
    leagues[1].label = "30000 leagues";
    leagues[1].page = bench::LeaguePage(30000, 0, &leagues[1].entries);
    leagues[2].label = "16 MiB";
    leagues[2].page = bench::LeaguePage(0, qint64(16) * 1024 * 1024 - 4096, &leagues[2].entries);
    leagues[3].label = "10 leagues";
    leagues[3].page = bench::LeaguePage(10, 0, &leagues[3].entries);
    leagues[4].label = "3000 leagues";
    leagues[4].page = bench::LeaguePage(3000, 0, &leagues[4].entries);

    bench::ThreadedSite site;
    QList<QByteArray> links;
    for (int i = 0; i < int(leagues.size()); ++i) {
        links.append("/c" + QByteArray::number(i));
        site.Route(links.last(), leagues[i].page);
    }
    site.Route("/", bench::CountryPage(links));
    site.Route("/wap.dll?p=more", bench::CountryPage({}));

    QTemporaryDir dir;
    const MainWindowOptions options = bench::FormOptions(dir, site.Base());
    MainWindow form(options);
    if (!form.Load())
        return EXIT_FAILURE;
    form.show();
    {
        QEventLoop settle;
        QTimer::singleShot(200, &settle, &QEventLoop::quit);
        settle.exec();
    }
    form.RetrieveButton()->click();
    if (form.CountryList()->ListCount() != int(leagues.size())) {
        std::fprintf(stderr, "bench_leaguepage: the country list did not fill\n");
        return EXIT_FAILURE;
    }

    // On X11, the same stalls as the X server sees them, measured by a client of its own.
    bench::X11Stall x11(form.winId());
    // The idle window's stalls, for scale: measured in every round, like the pages.
    const auto idleStalls = [&](double *timerMs, double *x11Ms) {
        bench::StallMeter idle;
        if (!x11.Start())
            return false;
        idle.Start();
        QEventLoop wait;
        QTimer::singleShot(quick ? 50 : 100, &wait, &QEventLoop::quit);
        wait.exec();
        *timerMs = idle.Stop();
        *x11Ms = x11.Stop();
        return true;
    };

    const int rounds = quick ? 1 : 15;
    std::vector<std::vector<double>> stalls(leagues.size()), x11Stalls(leagues.size()),
        painted(leagues.size());
    std::vector<double> idleTimer, idleX11;
    for (int r = 0; r < rounds; ++r) {
        double timerMs = 0, x11Ms = 0;
        if (!idleStalls(&timerMs, &x11Ms)) {
            std::fprintf(stderr,
                         "bench_leaguepage: the idle window did not answer the X11 meter\n");
            return EXIT_FAILURE;
        }
        idleTimer.push_back(timerMs);
        idleX11.push_back(x11Ms);
        for (int i = 0; i < int(leagues.size()); ++i) {
            const Figures f = SelectCountry(form, x11, i, leagues[i].entries);
            if (f.paintedMs < 0) {
                std::fprintf(stderr, "bench_leaguepage: the %s page was never listed\n",
                             leagues[i].label);
                return EXIT_FAILURE;
            }
            stalls[i].push_back(f.stallMs);
            x11Stalls[i].push_back(f.x11StallMs);
            painted[i].push_back(f.paintedMs);
        }
    }
    const double idleMs = bench::Median(idleTimer), idleX11Ms = bench::Median(idleX11);

    const QByteArray platform = QGuiApplication::platformName().toLatin1();
    std::printf("on %s; longest stall (median of %d): of a 1 ms timer in the window; idle: %.2f "
                "ms\n",
                platform.constData(), rounds, idleMs);
    if (x11.Running())
        std::printf("  and seen by the X server (x11pingmeter's longest wait); idle: %.2f ms\n",
                    idleX11Ms);
    std::printf("%-15s %8s %12s %12s %12s %12s\n", "page", "entries", "stall", "per frame",
                x11.Running() ? "X11 stall" : "", "to painted");
    for (int i = 0; i < int(leagues.size()); ++i) {
        const double s = bench::Median(stalls[i]);
        char seen[32] = "";
        if (x11.Running())
            std::snprintf(seen, sizeof seen, "%9.2f ms", bench::Median(x11Stalls[i]));
        std::printf("%-15s %8d %9.2f ms %12.2f %12s %9.2f ms\n", leagues[i].label,
                    leagues[i].entries, s, s / 16.0, seen, bench::Median(painted[i]));
    }

    const QString url = site.Base() + QStringLiteral("/c4");
    std::vector<double> curl;
    const int curlRuns = quick ? 1 : 15;
    curl.reserve(curlRuns);
    for (int i = 0; i < curlRuns; ++i)
        curl.push_back(CurlMs(url));
    const double clickMs = bench::Median(painted[4]);
    const double curlMs = bench::Median(curl);
    if (curlMs <= 0)
        std::printf("click on a country -> 3000 leagues painted: %.2f ms (curl not available)\n",
                    clickMs);
    else
        std::printf("click on a country -> 3000 leagues painted: %.2f ms; curl: %.2f ms; ratio "
                    "%.2f\n",
                    clickMs, curlMs, clickMs / curlMs);
    return EXIT_SUCCESS;
}
