// SPDX-License-Identifier: GPL-3.0-or-later
#include "tlsstartup.h"

#include "program.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>
#include <QTimer>
#include <QUrl>
#include <QtNetwork/qtnetworkglobal.h>
#if QT_CONFIG(ssl)
#include <QSslConfiguration>
#endif

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <iterator>

#ifdef Q_OS_WIN
#include <windows.h>
#include <psapi.h>
#else
#include <link.h>
#endif

namespace platform {
namespace {

struct Startup
{
    // The thread of the last start. A thread still loading is never waited for at the end
    // (see FinishProcess()), nor destroyed.
    QThread *thread = nullptr;
    // Set by the loading thread as its last act of loading, before it finishes.
    std::atomic<bool> ready { false };
    int starts = 0;
    std::function<void()> hook;
    bool joinAtEnd = false;
};

// Never destroyed: the loading thread reads it, and may outlive main().
Startup &State()
{
    static Startup *const state = new Startup;
    return *state;
}

// The ordinary end of a process that never went through FinishProcess() with TLS still
// loading (a test program): the loading thread is let finish before the globals go.
void JoinLoadingThread()
{
    if (QThread *thread = State().thread)
        thread->wait();
}

// The first default configuration starts the TLS backend: the plugin is loaded, the library
// behind it initialised, and with Schannel the system's trusted certificates read. Later
// calls, on any thread, copy what it made.
void LoadTls()
{
#if QT_CONFIG(ssl)
    (void)QSslConfiguration::defaultConfiguration();
#endif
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
    s.thread = QThread::create([hook = s.hook] {
        LoadTls();
        if (hook)
            hook();
        State().ready.store(true, std::memory_order_release);
    });
    s.thread->setObjectName(QStringLiteral("TLS start"));
    if (!s.joinAtEnd && QCoreApplication::instance()) {
        qAddPostRoutine(JoinLoadingThread);
        s.joinAtEnd = true;
    }
    s.thread->start();
}

bool TlsReady()
{
    return State().ready.load(std::memory_order_acquire);
}

bool WaitForTls(const QDeadlineTimer &deadline)
{
    StartTls();
    QThread *const thread = State().thread;
    while (!TlsReady() && !ProgramEnding() && !deadline.hasExpired()) {
        QEventLoop loop;
        // Emitted by the loading thread once it is ready, so queued to this loop. Connected
        // before looking again, so that a finish in between still ends the wait.
        QObject::connect(thread, &QThread::finished, &loop, &QEventLoop::quit);
        QObject::connect(EndNotifier::instance(), &EndNotifier::ending, &loop, &QEventLoop::quit);
        QTimer timeUp;
        timeUp.setSingleShot(true);
        QObject::connect(&timeUp, &QTimer::timeout, &loop, &QEventLoop::quit);
        if (TlsReady())
            break;
        if (!deadline.isForever())
            timeUp.start(std::chrono::milliseconds(deadline.remainingTime()));
        if (loop.exec() != 0)
            break; // the application is quitting: nested loops no longer run
    }
    return TlsReady() && !ProgramEnding();
}

int FinishProcess(int exitCode)
{
    const Startup &s = State();
    if (!s.thread || s.ready.load(std::memory_order_acquire))
        return exitCode;
    std::fflush(nullptr);
#ifdef Q_OS_WIN
    // ExitProcess, which _Exit comes to, still runs every DLL's detach code, after the other
    // threads were stopped wherever they were; that code may want a lock the loading thread
    // held. Terminating runs none of it.
    TerminateProcess(GetCurrentProcess(), static_cast<UINT>(exitCode));
#endif
    std::_Exit(exitCode);
}

int TlsStarts()
{
    return State().starts;
}

bool TlsBackendLoaded()
{
#ifdef Q_OS_WIN
    HMODULE modules[1024];
    DWORD bytes = 0;
    if (!EnumProcessModules(GetCurrentProcess(), modules, sizeof modules, &bytes))
        return false;
    const DWORD count = qMin<DWORD>(bytes / sizeof(HMODULE), DWORD(std::size(modules)));
    for (DWORD i = 0; i < count; ++i) {
        wchar_t path[MAX_PATH * 2];
        const DWORD length = GetModuleFileNameW(modules[i], path, DWORD(std::size(path)));
        if (length > 0 && IsTlsPlugin(QString::fromWCharArray(path, int(length))))
            return true;
    }
    return false;
#else
    bool loaded = false;
    dl_iterate_phdr(
        [](dl_phdr_info *info, size_t, void *found) {
            if (info->dlpi_name && IsTlsPlugin(QString::fromLocal8Bit(info->dlpi_name)))
                *static_cast<bool *>(found) = true;
            return 0;
        },
        &loaded);
    return loaded;
#endif
}

void SetTlsStartHookForTests(std::function<void()> hook)
{
    State().hook = std::move(hook);
}

void ResetTlsForTests()
{
    Startup &s = State();
    if (s.thread) {
        s.thread->wait();
        delete s.thread;
        s.thread = nullptr;
    }
    s.ready.store(false);
}

} // namespace platform
