// SPDX-License-Identifier: GPL-3.0-or-later
// Speed of FetchPage() on loopback: a page of 100 KiB and one of 1 MiB, fetched in
// 256-byte reads with a yield before each read after the first, against the plain way of
// fetching the same URL in the same run: a QNetworkAccessManager GET whose body is taken
// with readAll() once the reply has finished. Both open a new network session per page,
// as FetchPage() does. Prints the medians and their ratio, and for scale what the yields
// alone cost: one PumpEvents() per 256 bytes, timed on its own while nothing is waiting.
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
    std::printf("%-10s %12s %12s %8s\n", "page", "FetchPage", "QNAM", "ratio");
    for (const qint64 size : { qint64(100) * 1024, qint64(1024) * 1024 }) {
        const QByteArray target = "/page" + QByteArray::number(size);
        const QByteArray body = AllBytes(size);
        site.Route(target, body);
        const QString url = site.Base() + QString::fromLatin1(target);

        // Both must bring the whole page, or the comparison means nothing.
        if (Module1::FetchPage(url).size() != size || PlainFetch(url) != body) {
            std::fprintf(stderr, "bench_fetchpage: a fetch did not bring the whole page\n");
            return EXIT_FAILURE;
        }
        std::vector<double> fetch, plain;
        for (int i = 0; i < rounds; ++i) {
            // Alternate so that both see the same state of the machine.
            auto start = bench::Clock::now();
            const QString text = Module1::FetchPage(url);
            fetch.push_back(bench::MsSince(start));
            start = bench::Clock::now();
            const QByteArray bytes = PlainFetch(url);
            plain.push_back(bench::MsSince(start));
            if (text.size() != size || bytes.size() != size)
                return EXIT_FAILURE;
        }
        const double f = bench::Median(fetch), p = bench::Median(plain);
        std::printf("%-10s %9.2f ms %9.2f ms %8.2f\n",
                    size >= qint64(1024) * 1024 ? "1 MiB" : "100 KiB", f, p, f / p);
    }
    const int yields = quick ? 1000 : 100000;
    const auto start = bench::Clock::now();
    for (int i = 0; i < yields; ++i)
        platform::PumpEvents();
    const double perYieldUs = bench::MsSince(start) * 1000.0 / yields;
    std::printf("one idle yield: %.2f us; the 4095 yields of 1 MiB alone: %.2f ms\n", perYieldUs,
                perYieldUs * 4095 / 1000.0);
    return EXIT_SUCCESS;
}
