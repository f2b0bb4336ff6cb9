// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/system/program.h"

#include <QCoreApplication>
#include <QElapsedTimer>

namespace platform {
namespace {

bool g_ending = false;

std::function<qint64()> &ReadYieldClock()
{
    static std::function<qint64()> clock;
    return clock;
}

// Milliseconds on the monotonic clock (or a test's).
qint64 NowMs()
{
    if (ReadYieldClock())
        return ReadYieldClock()();
    static QElapsedTimer sinceStart;
    if (!sinceStart.isValid())
        sinceStart.start();
    return sinceStart.elapsed();
}

// When the last pass of the event loop that a yield made began; none yet: -1.
qint64 g_lastPassMs = -1;

std::function<void()> &EndHandler()
{
    static std::function<void()> handler;
    return handler;
}

} // namespace

// One pass of the event loop that Qt chose for the platform. On Linux that is GLib's main
// loop, which GTK-based platform themes and input methods hook into. Qt's plain Unix loop
// (QT_NO_GLIB) runs a pass in fewer instructions, but a pass is mostly the poll for waiting
// events, so it would save next to nothing, and the loop stays Qt's choice.
void PumpEvents()
{
    if (g_ending)
        return;
    g_lastPassMs = NowMs();
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

void PumpEventsBetweenReads()
{
    if (g_lastPassMs >= 0 && NowMs() - g_lastPassMs < kReadYieldGapMs)
        return;
    PumpEvents();
}

void EndProgram()
{
    if (g_ending)
        return;
    g_ending = true;
    emit EndNotifier::instance()->ending();
    if (EndHandler())
        EndHandler()();
    else
        QCoreApplication::exit(0); // also stops every nested event loop that is running
}

bool ProgramEnding()
{
    return g_ending;
}

EndNotifier *EndNotifier::instance()
{
    static EndNotifier notifier;
    return &notifier;
}

void SetEndHandler(std::function<void()> handler)
{
    EndHandler() = std::move(handler);
}

void ResetEndingForTests()
{
    g_ending = false;
}

void SetReadYieldClockForTests(std::function<qint64()> nowMs)
{
    ReadYieldClock() = std::move(nowMs);
    g_lastPassMs = -1;
}

} // namespace platform
