// SPDX-License-Identifier: GPL-3.0-or-later
// Speed of FetchPage() on loopback: pages of 10 KiB, 100 KiB and 1 MiB, fetched in 256-byte
// reads with a yield before each read after the first (a pass of the event loop at most
// every kReadYieldGapMs), against two figures of the same run:
//
//   readAll  the plain way of fetching the same URL: a QNetworkAccessManager GET whose body
//            is taken with readAll() once the reply has finished
//   floor    readAll plus the yields that FetchPage() makes for that page (counted on an
//            untimed fetch), made as the fetch makes them and timed on their own while
//            nothing is waiting: what the fetch cannot go below while it yields as it does
//
// Both fetches open a new network session per page, as FetchPage() does. The three are
// timed in turn, round after round, the order reversed every other round; a page takes
// about the same time in all (many rounds of a small page, fewer of a large one). Prints
// the medians and the ratios of FetchPage to each, and the cost of one idle pass. Against
// readAll it also prints the median of the rounds' own ratios with its 95% confidence
// interval (from the order statistics, assuming nothing of the distribution): a ratio whose
// interval holds 1 is no difference this run can tell.
//
//     bench_fetchpage [--quick]

#include "benchsite.h"
#include "platform/system/program.h"
#include "site/fetchpage.h"

#include <QApplication>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>

#include <cstdio>
#include <cstdlib>

namespace {

QByteArray PlainFetch(const QString &url)
{
    QNetworkAccessManager manager;
    manager.setProxy(QNetworkProxy::NoProxy);
    QNetworkRequest request { QUrl(url) };
    QNetworkReply *reply = manager.get(request);
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    if (!reply->isFinished())
        loop.exec();
    QByteArray body = reply->readAll();
    delete reply;
    return body;
}

QByteArray AllBytes(qint64 size)
{
    QByteArray body(size, Qt::Uninitialized);
    for (qint64 i = 0; i < size; ++i)
        body[i] = char((i * 7 + i / 256) & 0xFF);
    return body;
}

} // namespace

int main(int argc, char **argv)
{
    const bool quick = bench::QuickRun(argc, argv);
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv); // FetchPage yields to a widget application's events

    bench::ThreadedSite site;
    std::printf("%-9s %6s %12s %12s %7s %17s %15s %12s %7s\n", "page", "rounds", "FetchPage",
                "readAll", "ratio", "(per round, 95%)", "yields", "floor", "ratio");
    struct Size
    {
        qint64 bytes;
        int rounds;
    };
    for (const Size &page : { Size { qint64(10) * 1024, 601 }, Size { qint64(100) * 1024, 301 },
                              Size { qint64(1024) * 1024, 61 } }) {
        const qint64 size = page.bytes;
        const int rounds = quick ? 3 : page.rounds;
        const QByteArray target = "/page" + QByteArray::number(size);
        const QByteArray body = AllBytes(size);
        site.Route(target, body);
        const QString url = site.Base() + QString::fromLatin1(target);

        // Both must bring the whole page, or the comparison means nothing.
        if (ScoreSite::FetchPage(url).size() != size || PlainFetch(url) != body) {
            std::fprintf(stderr, "bench_fetchpage: a fetch did not bring the whole page\n");
            return EXIT_FAILURE;
        }
        // How many yields the fetch of this page makes.
        int yields = 0;
        ScoreSite::FetchOptions counting;
        counting.pumpEvents = [&yields] {
            ++yields;
            platform::PumpEvents();
        };
        if (ScoreSite::FetchPage(url, counting).size() != size)
            return EXIT_FAILURE;

        std::vector<double> fetch, plain, pumped, ratios;
        for (int i = 0; i < rounds; ++i) {
            // In turn, so that all three see the same state of the machine, and each first
            // as often as last.
            double f = 0, p = 0, y = 0;
            qsizetype textSize = 0, bytesSize = 0;
            const auto timeFetch = [&] {
                const auto start = bench::Clock::now();
                textSize = ScoreSite::FetchPage(url).size();
                f = bench::MsSince(start);
            };
            const auto timePlain = [&] {
                const auto start = bench::Clock::now();
                bytesSize = PlainFetch(url).size();
                p = bench::MsSince(start);
            };
            // As the fetch makes them: a pass first, then the yields between reads.
            const auto timeYields = [&] {
                const auto start = bench::Clock::now();
                platform::PumpEvents();
                for (int k = 1; k < yields; ++k)
                    platform::PumpEventsBetweenReads();
                y = bench::MsSince(start);
            };
            if (i % 2 == 0) {
                timeFetch();
                timePlain();
                timeYields();
            } else {
                timeYields();
                timePlain();
                timeFetch();
            }
            if (textSize != size || bytesSize != size)
                return EXIT_FAILURE;
            fetch.push_back(f);
            plain.push_back(p);
            pumped.push_back(y);
            ratios.push_back(f / p);
        }
        const double f = bench::Median(fetch), p = bench::Median(plain);
        const bench::Interval perRound = bench::MedianInterval(ratios);
        const double y = bench::Median(pumped), floor = p + y;
        const QByteArray label = size >= qint64(1024) * 1024
            ? QByteArray::number(size / (qint64(1024) * 1024)) + " MiB"
            : QByteArray::number(size / 1024) + " KiB";
        std::printf("%-9s %6d %9.3f ms %9.3f ms %7.2f %5.2f (%4.2f-%4.2f) %5d %6.2f ms %9.2f ms "
                    "%7.2f\n",
                    label.constData(), rounds, f, p, f / p, perRound.median, perRound.low,
                    perRound.high, yields, y, floor, f / floor);
    }
    constexpr int kPasses = 2000;
    const auto start = bench::Clock::now();
    for (int k = 0; k < kPasses; ++k)
        platform::PumpEvents();
    std::printf("one idle pass: %.3f us\n", bench::MsSince(start) * 1000.0 / kPasses);
    return EXIT_SUCCESS;
}
