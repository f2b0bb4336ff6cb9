// SPDX-License-Identifier: GPL-3.0-or-later
// One idle yield of the program (the PumpEvents() a page fetch makes between reads) with
// its real window shown and idle, against one idle pass of a bare Win32 message loop
// (PeekMessage, TranslateMessage, DispatchMessage) in a plain window of the same size:
// bench_win32loop, beside this program, started as a process of its own. The two take
// turns, a batch of yields here and a run of the loop there, and the medians are compared.
//
//     bench_yield [--quick]

#include "app/mainwindow.h"
#include "benchform.h"
#include "benchsite.h"
#include "benchwindow.h"
#include "platform/system/program.h"

#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>
#include <cstdlib>

namespace {

// The loop's own median over its batches, in microseconds a pass; negative on failure.
double LoopPassUs(const QString &program, int passes)
{
    QProcess loop;
    loop.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    loop.start(program, { QString::number(passes), QStringLiteral("5") });
    if (!loop.waitForFinished(60000) || loop.exitCode() != 0)
        return -1;
    const QByteArray out = loop.readAllStandardOutput().trimmed();
    return out.startsWith("pass ") ? out.mid(5).toDouble() : -1;
}

} // namespace

int main(int argc, char **argv)
{
    const bool quick = bench::QuickRun(argc, argv);
    QApplication app(argc, argv);
    const QString anchor = QDir(QCoreApplication::applicationDirPath())
                               .filePath(QStringLiteral("bench_win32loop.exe"));
    if (!QFileInfo::exists(anchor)) {
        std::fprintf(stderr, "bench_yield: no %s\n", qPrintable(anchor));
        return EXIT_FAILURE;
    }

    QTemporaryDir dir;
    const MainWindowOptions options = bench::FormOptions(dir);
    MainWindow form(options);
    if (!form.Load())
        return EXIT_FAILURE;
    form.show();
    bench::RunFor(300);

    const int passes = quick ? 200 : 2000;
    const int rounds = quick ? 1 : 9;
    std::vector<double> yields, loop;
    for (int r = 0; r < rounds; ++r) {
        const auto start = bench::Clock::now();
        for (int i = 0; i < passes; ++i)
            platform::PumpEvents();
        yields.push_back(bench::MsSince(start) * 1000.0 / passes);
        const double us = LoopPassUs(anchor, passes);
        if (us < 0) {
            std::fprintf(stderr, "bench_yield: bench_win32loop failed\n");
            return EXIT_FAILURE;
        }
        loop.push_back(us);
        bench::RunFor(50); // what the other process's window stirred up here settles
    }
    const double y = bench::Median(yields), l = bench::Median(loop);
    std::printf("one idle yield (median of %d batches of %d; QPA %s)\n", rounds, passes,
                qPrintable(QGuiApplication::platformName()));
    std::printf("%-34s %9.2f us\n", "program's window, PumpEvents()", y);
    std::printf("%-34s %9.2f us\n", "plain Win32 window, PeekMessage", l);
    std::printf("%-34s %9.2f\n", "ratio", y / l);
    return EXIT_SUCCESS;
}
