// SPDX-License-Identifier: GPL-3.0-or-later
// The single-copy guard on Windows: a named mutex in the login session's namespace.
#include "platform/system/instanceguard.h"

#include <QCryptographicHash>
#include <QDebug>

#include <windows.h>

#include <sddl.h> // after windows.h, whose types it uses

#include <iterator>

namespace platform {

// The system closes the mutex with the last handle to it.
struct InstanceGuard::Lock
{
    explicit Lock(HANDLE handle) : mutex(handle) { }
    ~Lock() { CloseHandle(mutex); }
    Lock(const Lock &) = delete;
    Lock &operator=(const Lock &) = delete;

    const HANDLE mutex;
};

namespace {

// The user's SID as text ("S-1-5-21-..."), read from the process token; the user name as
// the system gives it when the token cannot be read. Never from the environment.
QString UserIdentity()
{
    QString identity;
    HANDLE token = nullptr;
    if (OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
        DWORD size = 0;
        GetTokenInformation(token, TokenUser, nullptr, 0, &size);
        QByteArray buffer(int(size), Qt::Uninitialized);
        if (size > 0 && GetTokenInformation(token, TokenUser, buffer.data(), size, &size)) {
            const auto *user = reinterpret_cast<const TOKEN_USER *>(buffer.constData());
            LPWSTR text = nullptr;
            if (ConvertSidToStringSidW(user->User.Sid, &text)) {
                identity = QString::fromWCharArray(text);
                LocalFree(text);
            }
        }
        CloseHandle(token);
    }
    if (identity.isEmpty()) {
        wchar_t name[257];
        DWORD length = DWORD(std::size(name));
        if (GetUserNameW(name, &length) && length > 1)
            identity = QString::fromWCharArray(name, int(length - 1));
    }
    // A mutex name may hold any character but a backslash.
    return identity.replace(QLatin1Char('\\'), QLatin1Char('_'));
}

} // namespace

InstanceGuard::InstanceGuard(const QString &lockPath)
{
    // A test's own path becomes a mutex of its own, beside the program's.
    m_lockPath = lockPath.isEmpty()
        ? DefaultLockPath()
        : DefaultLockPath() + QLatin1Char('-')
            + QString::fromLatin1(
                QCryptographicHash::hash(lockPath.toUtf8(), QCryptographicHash::Sha1).toHex());
}

InstanceGuard::~InstanceGuard() = default;

bool InstanceGuard::AnotherCopyRunning()
{
    if (m_held)
        return false;
    SetLastError(ERROR_SUCCESS);
    HANDLE mutex = CreateMutexW(nullptr, FALSE, reinterpret_cast<LPCWSTR>(m_lockPath.utf16()));
    const DWORD error = GetLastError();
    if (!mutex) {
        // Access denied: an object of that name that is not ours, so not a copy of ours.
        qWarning("The single-copy guard could not create its mutex (error %lu); starting anyway",
                 static_cast<unsigned long>(error));
        return false;
    }
    if (error == ERROR_ALREADY_EXISTS) {
        CloseHandle(mutex);
        return true;
    }
    m_lock = std::make_unique<Lock>(mutex);
    m_held = true;
    return false;
}

QString InstanceGuard::DefaultLockPath()
{
    return QStringLiteral("Local\\kestrane-retriever-") + UserIdentity();
}

} // namespace platform
