// SPDX-License-Identifier: GPL-3.0-or-later
#include "tlsstartup.h"

#include "system/program.h"

#include <QCoreApplication>
#include <QEventLoop>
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
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <memory>

#ifdef Q_OS_WIN
#include <windows.h>
// after windows.h, which they need
#include <psapi.h>
#include <wincrypt.h>
#else
#include <link.h>
#endif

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
    // The thread of the last start. It lives as long as the process: once TLS is loaded it
    // waits in its event loop, and is never stopped, waited for or destroyed. Under Wine a
    // process whose thread started Schannel and then ended hangs in its exit, after main().
    QThread *thread = nullptr;
    TlsNotifier *notifier = nullptr;
    // Set by the loading thread as its last act of loading; `loaded` is released with it.
    std::atomic<bool> ready { false };
    std::shared_ptr<QSemaphore> loaded;
    int starts = 0;
    std::function<void()> hook;
    bool waitAtEnd = false;
};

// Never destroyed: the loading thread reads it, and may outlive main().
Startup &State()
{
    static Startup *const state = new Startup;
    return *state;
}

// Waits until the last start has loaded TLS, if it has not.
void WaitUntilLoaded()
{
    Startup &s = State();
    if (s.thread && !s.ready.load(std::memory_order_acquire)) {
        s.loaded->acquire();
        s.loaded->release();
    }
}

// The ordinary end of a process that never went through FinishProcess() with TLS still
// loading (a test program): the load ends before the globals go.
void WaitAtEnd()
{
    WaitUntilLoaded();
}

#if defined(Q_OS_WIN) && QT_CONFIG(ssl)
// Looked up in crypt32, which Qt's Schannel backend has loaded by now, rather than linked:
// the program imports no more than Qt does.
template <typename Function>
Function Crypt32Function(const char *name)
{
    static const HMODULE crypt32 = LoadLibraryW(L"crypt32.dll");
    if (!crypt32)
        return nullptr;
    // Through the generic function pointer type, as GetProcAddress means its result.
    return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(GetProcAddress(crypt32, name)));
}

// Qt's Schannel backend checks a server's certificate with the system's default chain
// engine, which the first check of a process creates, reading the system's certificate
// stores once more: under Wine about 80 ms of the first https page, on top of what every
// page's handshake costs. Building the chain of one of the system's trusted certificates
// here creates it ahead. Nothing goes to the network for it: only what is cached may be
// used to build the chain, no issuer is fetched, the root list is not updated, and
// revocation is not checked.
void PrepareCertificateChecks()
{
    using CreateContext = PCCERT_CONTEXT(WINAPI *)(DWORD, const BYTE *, DWORD);
    using GetChain = BOOL(WINAPI *)(HCERTCHAINENGINE, PCCERT_CONTEXT, LPFILETIME, HCERTSTORE,
                                    PCERT_CHAIN_PARA, DWORD, LPVOID, PCCERT_CHAIN_CONTEXT *);
    using FreeChain = void(WINAPI *)(PCCERT_CHAIN_CONTEXT);
    using FreeContext = BOOL(WINAPI *)(PCCERT_CONTEXT);
    const auto createContext = Crypt32Function<CreateContext>("CertCreateCertificateContext");
    const auto getChain = Crypt32Function<GetChain>("CertGetCertificateChain");
    const auto freeChain = Crypt32Function<FreeChain>("CertFreeCertificateChain");
    const auto freeContext = Crypt32Function<FreeContext>("CertFreeCertificateContext");
    // The list Qt has read (asking for the system's certificates would read them again).
    const QList<QSslCertificate> trusted =
        QSslConfiguration::defaultConfiguration().caCertificates();
    if (!createContext || !getChain || !freeChain || !freeContext || trusted.isEmpty())
        return;
    const QByteArray der = trusted.first().toDer();
    const PCCERT_CONTEXT certificate =
        createContext(X509_ASN_ENCODING, reinterpret_cast<const BYTE *>(der.constData()),
                      DWORD(der.size()));
    if (!certificate)
        return;
    CERT_CHAIN_PARA parameters {};
    parameters.cbSize = sizeof parameters;
    PCCERT_CHAIN_CONTEXT chain = nullptr;
    if (getChain(nullptr, certificate, nullptr, nullptr, &parameters,
                 CERT_CHAIN_CACHE_ONLY_URL_RETRIEVAL | CERT_CHAIN_DISABLE_AIA
                     | CERT_CHAIN_DISABLE_AUTH_ROOT_AUTO_UPDATE,
                 nullptr, &chain)
        && chain) {
        freeChain(chain);
    }
    freeContext(certificate);
}
#endif

// The first default configuration starts the TLS backend: the plugin is loaded, the library
// behind it initialised, and with Schannel the system's trusted certificates read. Later
// calls, on any thread, copy what it made.
void LoadTls()
{
#if QT_CONFIG(ssl)
    (void)QSslConfiguration::defaultConfiguration();
#ifdef Q_OS_WIN
    PrepareCertificateChecks();
#endif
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
    if (!s.notifier)
        s.notifier = new TlsNotifier;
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
            loaded->release();
            emit notifier->ready();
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

bool WaitForTls(const QDeadlineTimer &deadline)
{
    StartTls();
    TlsNotifier *const notifier = State().notifier;
    while (!TlsReady() && !ProgramEnding() && !deadline.hasExpired()) {
        QEventLoop loop;
        // Raised by the loading thread once it is ready, so queued to this loop. Connected
        // before looking again, so that a load that ends in between still ends the wait.
        QObject::connect(notifier, &TlsNotifier::ready, &loop, &QEventLoop::quit);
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
    WaitUntilLoaded();
    State().thread = nullptr; // left waiting in its event loop, as every loading thread is
    State().ready.store(false);
}

} // namespace platform

#include "tlsstartup.moc"
