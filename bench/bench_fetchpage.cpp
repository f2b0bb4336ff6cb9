// SPDX-License-Identifier: GPL-3.0-or-later
// Speed of FetchPage() on loopback: pages of 10 KiB, 100 KiB and 1 MiB, fetched in 256-byte
// reads with a yield before each read after the first, against two figures of the same run:
//
//   readAll  the plain way of fetching the same URL: a QNetworkAccessManager GET whose body
//            is taken with readAll() once the reply has finished
//   floor    readAll plus the yields that FetchPage() makes for that page (counted on an
//            untimed fetch), timed on their own while nothing is waiting: what the fetch
//            cannot go below while it yields as often as it does
//
// Both fetches open a new network session per page, as FetchPage() does. Prints the
// medians and the ratios of FetchPage to each, and the cost of one idle yield.
//
//     bench_fetchpage [--quick]

#include "benchsite.h"
#include "fetchpage.h"
#include "program.h"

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
    const int rounds = quick ? 1 : 31;
    std::printf("%-9s %12s %12s %7s %15s %12s %7s\n", "page", "FetchPage", "readAll", "ratio",
                "yields", "floor", "ratio");
    double perYieldUs = 0;
    for (const qint64 size : { qint64(10) * 1024, qint64(100) * 1024, qint64(1024) * 1024 }) {
        const QByteArray target = "/page" + QByteArray::number(size);
        const QByteArray body = AllBytes(size);
        site.Route(target, body);
        const QString url = site.Base() + QString::fromLatin1(target);

        // Both must bring the whole page, or the comparison means nothing.
        if (Module1::FetchPage(url).size() != size || PlainFetch(url) != body) {
            std::fprintf(stderr, "bench_fetchpage: a fetch did not bring the whole page\n");
            return EXIT_FAILURE;
        }
        // How many yields the fetch of this page makes.
        int yields = 0;
        Module1::FetchOptions counting;
        counting.pumpEvents = [&yields] {
            ++yields;
            platform::PumpEvents();
        };
        if (Module1::FetchPage(url, counting).size() != size)
            return EXIT_FAILURE;

        std::vector<double> fetch, plain, pumped;
        for (int i = 0; i < rounds; ++i) {
            // Alternate so that all three see the same state of the machine.
            auto start = bench::Clock::now();
            const QString text = Module1::FetchPage(url);
            fetch.push_back(bench::MsSince(start));
            start = bench::Clock::now();
            const QByteArray bytes = PlainFetch(url);
            plain.push_back(bench::MsSince(start));
            start = bench::Clock::now();
            for (int y = 0; y < yields; ++y)
                platform::PumpEvents();
            pumped.push_back(bench::MsSince(start));
            if (text.size() != size || bytes.size() != size)
                return EXIT_FAILURE;
        }
        const double f = bench::Median(fetch), p = bench::Median(plain);
        const double y = bench::Median(pumped), floor = p + y;
        perYieldUs = y * 1000.0 / yields;
        const QByteArray label = size >= qint64(1024) * 1024
            ? QByteArray::number(size / (qint64(1024) * 1024)) + " MiB"
            : QByteArray::number(size / 1024) + " KiB";
        std::printf("%-9s %9.2f ms %9.2f ms %7.2f %5d %6.2f ms %9.2f ms %7.2f\n", label.constData(),
                    f, p, f / p, yields, y, floor, f / floor);
    }
    std::printf("one idle yield: %.3f us\n", perYieldUs);
    return EXIT_SUCCESS;
}
