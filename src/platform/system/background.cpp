// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/system/background.h"

#include "platform/system/program.h"

#include <QEventLoop>
#include <QSemaphore>
#include <QThreadPool>

namespace platform {

bool RunInBackground(const std::function<void()> &work)
{
    if (ProgramEnding())
        return false;
    QEventLoop loop;
    QObject::connect(EndNotifier::instance(), &EndNotifier::ending, &loop, &QEventLoop::quit);
    QSemaphore finished;
    // The pool keeps its threads a while, so work after work starts no thread.
    QThreadPool::globalInstance()->start([&] {
        work();
        // The loop first: once the semaphore is released, the loop may be gone.
        QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
        finished.release();
    });
    // Always through the loop, even when the work is done already: what was posted before
    // the work began is handled before the caller goes on, however quick the work.
    loop.exec(); // returns at once when the application is quitting
    // Work waits for nothing, so this blocks no longer than the work itself takes.
    finished.acquire();
    return !ProgramEnding();
}

} // namespace platform
