// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/network/tlsstartup.h"
#include "platform/network/tlsstartup_system.h"

#include "platform/network/cancellation.h"
#include "platform/network/waitloop.h"
#include "platform/system/program.h"

#include <QCoreApplication>
#include <QSemaphore>
#include <QThread>
#include <QTimer>
#include <QUrl>
#include <QtNetwork/qtnetworkglobal.h>
#if QT_CONFIG(ssl)
#include <QSslCertificate>
#include <QSslConfiguration>
#endif

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>

namespace platform {
namespace {

// Raised, from the loading thread, once TLS is ready.
class TlsNotifier : public QObject
{
    Q_OBJECT
signals:
    void ready();
};

struct Startup
{
    // The thread of the last start. It lives as long as the process: once TLS is loaded and
    // said to be, it sleeps for good, outside Qt, and is never stopped, waited for or
    // destroyed. Under Wine a process whose thread started Schannel and then ended hangs in
    // its exit, after main().
    QThread *thread = nullptr;
    TlsNotifier *notifier = nullptr;
    // Set by the loading thread as its last act of loading, before it says so.
    std::atomic<bool> ready { false };
    // Released by the loading thread once it has said so: from then on it does nothing more
    // with Qt, so the process may end its ordinary way.
    std::shared_ptr<QSemaphore> loaded;
    int starts = 0;
    std::function<void()> hook;
    std::function<void()> waitHook;
    std::function<void()> readyHook;
    QMetaObject::Connection readyHookConnection;
    std::function<void()> endWaitHook;
    bool waitAtEnd = false;
};

// Never destroyed: the loading thread reads it, and may outlive main().
Startup &State()
{
    static Startup *const state = new Startup;
    return *state;
}

// Waits until the last start has loaded TLS and is done with Qt, if it is not.
void WaitUntilLoaded()
{
    Startup &s = State();
    if (s.thread) {
        if (!s.loaded->tryAcquire()) {
            if (s.endWaitHook)
                s.endWaitHook();
            s.loaded->acquire();
        }
        s.loaded->release();
    }
}

// The ordinary end of a process that never went through FinishProcess() with TLS still
// loading (a test program): the load ends before the globals go.
void WaitAtEnd()
{
    WaitUntilLoaded();
}

// The first default configuration starts the TLS backend: the plugin is loaded, the library
// behind it initialised, and with Schannel the system's trusted certificates read. Later
// calls, on any thread, copy what it made.
void LoadTls()
{
#if QT_CONFIG(ssl)
    (void)QSslConfiguration::defaultConfiguration();
    PrepareCertificateChecks();
#endif
}

} // namespace

void StartTlsForSite(const QString &siteBase)
{
    if (QUrl(siteBase).scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0)
        StartTls();
}

void StartTls()
{
    Startup &s = State();
    if (s.thread)
        return;
    ++s.starts;
    s.ready.store(false);
    if (!s.notifier)
        s.notifier = new TlsNotifier;
    // A receiver on the loading thread itself, inside its saying so.
    QObject::disconnect(s.readyHookConnection);
    if (s.readyHook)
        s.readyHookConnection = QObject::connect(s.notifier, &TlsNotifier::ready, s.notifier,
                                                 s.readyHook, Qt::DirectConnection);
    s.loaded = std::make_shared<QSemaphore>();
    s.thread = new QThread;
    s.thread->setObjectName(QStringLiteral("TLS start"));
    s.thread->start();
    auto *loader = new QObject;
    loader->moveToThread(s.thread);
    QMetaObject::invokeMethod(
        loader,
        [hook = s.hook, loaded = s.loaded, notifier = s.notifier] {
            LoadTls();
            if (hook)
                hook();
            State().ready.store(true, std::memory_order_release);
            emit notifier->ready();
            loaded->release();
            // Never back into Qt's event loop, which would run beside the end of the process.
            for (;;)
                std::this_thread::sleep_for(std::chrono::hours(24));
        },
        Qt::QueuedConnection);
    if (!s.waitAtEnd && QCoreApplication::instance()) {
        qAddPostRoutine(WaitAtEnd);
        s.waitAtEnd = true;
    }
}

bool TlsReady()
{
    return State().ready.load(std::memory_order_acquire);
}

bool WaitForTls(const QDeadlineTimer &deadline, const Cancellation *cancellation)
{
    const auto cancelled = [cancellation] { return cancellation && cancellation->Cancelled(); };
    StartTls();
    TlsNotifier *const notifier = State().notifier;
    while (!TlsReady() && !ProgramEnding() && !deadline.hasExpired() && !cancelled()) {
        if (State().waitHook)
            State().waitHook();
        WaitLoop loop;
        // Raised by the loading thread once it is ready, so queued to this loop. Connected
        // before looking again, so that a load that ends in between still ends the wait.
        loop.QuitAt(notifier, &TlsNotifier::ready);
        loop.QuitAt(EndNotifier::instance(), &EndNotifier::ending);
        if (cancellation)
            loop.QuitAt(cancellation, &Cancellation::cancelled);
        QTimer timeUp;
        timeUp.setSingleShot(true);
        loop.QuitAt(&timeUp, &QTimer::timeout);
        if (TlsReady() || cancelled())
            break;
        if (!deadline.isForever())
            timeUp.start(std::chrono::milliseconds(deadline.remainingTime()));
        if (loop.Exec() != 0)
            break; // the application is quitting: nested loops no longer run
    }
    return TlsReady() && !ProgramEnding() && !cancelled();
}

int FinishProcess(int exitCode)
{
    const Startup &s = State();
    if (!s.thread)
        return exitCode;
    // Loaded, and in the moment of saying so: the thread is done with Qt at once.
    if (s.ready.load(std::memory_order_acquire)) {
        WaitUntilLoaded();
        return exitCode;
    }
    std::fflush(nullptr);
    EndProcessNow(exitCode);
}

int TlsStarts()
{
    return State().starts;
}

// Qt loads a TLS backend as a plugin from its plugins' "tls" folder
// (qschannelbackend.dll, libqopensslbackend.so, ...).
bool IsTlsPlugin(QString path)
{
    path.replace(QLatin1Char('\\'), QLatin1Char('/'));
    const QString name = path.section(QLatin1Char('/'), -1);
    return path.contains(QLatin1String("/tls/"), Qt::CaseInsensitive)
        && name.contains(QLatin1String("backend"), Qt::CaseInsensitive);
}

void SetTlsStartHookForTests(std::function<void()> hook)
{
    State().hook = std::move(hook);
}

void SetTlsWaitHookForTests(std::function<void()> hook)
{
    State().waitHook = std::move(hook);
}

void SetTlsReadyHookForTests(std::function<void()> hook)
{
    State().readyHook = std::move(hook);
}

void SetTlsEndWaitHookForTests(std::function<void()> hook)
{
    State().endWaitHook = std::move(hook);
}

void WaitForTlsStartForTests()
{
    WaitUntilLoaded();
}

void ResetTlsForTests()
{
    WaitUntilLoaded();
    State().thread = nullptr; // left sleeping, as every loading thread is
    State().ready.store(false);
}

} // namespace platform

#include "tlsstartup.moc"
