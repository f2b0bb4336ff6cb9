// SPDX-License-Identifier: GPL-3.0-or-later
// The start of TLS on Windows: Schannel's certificate checks prepared ahead, the loaded
// modules the process's list, and an end that runs no DLL's detach code.
#include "platform/network/tlsstartup.h"
#include "platform/network/tlsstartup_system.h"

#include <QtNetwork/qtnetworkglobal.h>
#if QT_CONFIG(ssl)
#include <QSslCertificate>
#include <QSslConfiguration>
#endif

#include <cstdlib>
#include <iterator>

#include <windows.h>
// after windows.h, which they need
#include <psapi.h>
#include <wincrypt.h>

namespace platform {

#if QT_CONFIG(ssl)
namespace {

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

} // namespace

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
#else
void PrepareCertificateChecks()
{
}
#endif

void EndProcessNow(int exitCode)
{
    // ExitProcess, which _Exit comes to, still runs every DLL's detach code, after the other
    // threads were stopped wherever they were; that code may want a lock the loading thread
    // held. Terminating runs none of it.
    TerminateProcess(GetCurrentProcess(), static_cast<UINT>(exitCode));
    std::_Exit(exitCode);
}

bool TlsBackendLoaded()
{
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
}

} // namespace platform
