// SPDX-License-Identifier: GPL-3.0-or-later
#include "instanceguard.h"

#include <QCryptographicHash>
#include <QDebug>

#ifdef Q_OS_WIN
#include <windows.h>

#include <sddl.h> // after windows.h, whose types it uses

#include <iterator>
#else
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace platform {

#ifdef Q_OS_WIN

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

InstanceGuard::~InstanceGuard()
{
    if (m_mutex)
        CloseHandle(static_cast<HANDLE>(m_mutex));
}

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
        m_held = true;
        return false;
    }
    if (error == ERROR_ALREADY_EXISTS) {
        CloseHandle(mutex);
        return true;
    }
    m_mutex = mutex;
    m_held = true;
    return false;
}

QString InstanceGuard::DefaultLockPath()
{
    return QStringLiteral("Local\\kestrane-retriever-") + UserIdentity();
}

#else // Unix

namespace {

constexpr char kLockName[] = "kestrane-retriever.lock";
// The lock file's name and the alternatives after it: "<name>", "<name>.1", ...
constexpr int kLockNames = 8;

// A descriptor on the folder at path when it is a directory owned by us that no one else
// may enter (no group or other permission bits), else -1. The checks are made on the
// opened folder itself, so nothing can be swapped in between.
int OpenPrivateFolder(const QByteArray &path, bool followLink)
{
    const int fd = ::open(path.constData(),
                          O_RDONLY | O_DIRECTORY | O_CLOEXEC | (followLink ? 0 : O_NOFOLLOW));
    if (fd < 0)
        return -1;
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()
        || (st.st_mode & 077) != 0 || (st.st_mode & 0700) != 0700) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool IsPrivateFolder(const QByteArray &path, bool followLink)
{
    const int fd = OpenPrivateFolder(path, followLink);
    if (fd < 0)
        return false;
    ::close(fd);
    return true;
}

} // namespace

QString InstanceGuard::PrivateRuntimeFolder()
{
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    if (runtime.startsWith('/') && IsPrivateFolder(runtime, true))
        return QString::fromLocal8Bit(runtime);

    const QByteArray uid = QByteArray::number(qulonglong(::geteuid()));
    const QByteArray session = "/run/user/" + uid;
    if (IsPrivateFolder(session, false))
        return QString::fromLatin1(session);

    // A fixed system folder, not TMPDIR. /tmp is sticky, so no one else can remove or
    // rename our folder there once it is made; someone who made that name first keeps it
    // and gets no lock of ours.
    const QByteArray own = "/tmp/kestrane-retriever-" + uid;
    if (::mkdir(own.constData(), 0700) == 0) {
        // The umask may have taken bits the owner needs.
        const int fd = ::open(own.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
        if (fd >= 0) {
            struct stat st;
            if (::fstat(fd, &st) == 0 && st.st_uid == ::geteuid())
                ::fchmod(fd, 0700);
            ::close(fd);
        }
    }
    if (IsPrivateFolder(own, false))
        return QString::fromLatin1(own);
    return QString();
}

InstanceGuard::InstanceGuard(const QString &lockPath)
    : m_lockPath(lockPath.isEmpty() ? DefaultLockPath() : lockPath)
{
}

InstanceGuard::~InstanceGuard()
{
    // Closing the file releases the lock; the file stays (see the class comment).
    if (m_fd >= 0)
        ::close(m_fd);
}

bool InstanceGuard::AnotherCopyRunning()
{
    if (m_held)
        return false;
    m_held = true; // from here on this copy runs, with a lock or without one

    const int slash = m_lockPath.lastIndexOf(QLatin1Char('/'));
    const QByteArray folder = slash > 0 ? m_lockPath.left(slash).toLocal8Bit() : QByteArray("/");
    const QByteArray name = m_lockPath.mid(slash + 1).toLocal8Bit();
    const int dir = m_lockPath.startsWith(QLatin1Char('/')) && !name.isEmpty()
        ? OpenPrivateFolder(folder, true)
        : -1;
    if (dir < 0) {
        qWarning("The single-copy guard has no private folder for its lock (%s); starting anyway",
                 qPrintable(m_lockPath));
        return false;
    }

    bool running = false;
    for (int i = 0; i < kLockNames && m_fd < 0 && !running; ++i) {
        const QByteArray candidate = i == 0 ? name : name + '.' + QByteArray::number(i);
        // O_NOFOLLOW: a symlink is never followed; O_NONBLOCK: a FIFO does not hang the open.
        const int fd =
            ::openat(dir, candidate.constData(),
                     O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, 0600);
        if (fd < 0)
            continue;
        struct stat st;
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
            ::close(fd);
            continue;
        }
        int locked;
        do
            locked = ::flock(fd, LOCK_EX | LOCK_NB);
        while (locked != 0 && errno == EINTR);
        if (locked == 0) {
            m_fd = fd;
        } else {
            running = errno == EWOULDBLOCK;
            ::close(fd);
        }
    }
    ::close(dir);
    if (running)
        return true;
    if (m_fd < 0)
        qWarning("The single-copy guard could not lock %s or its alternatives; starting anyway",
                 qPrintable(m_lockPath));
    return false;
}

QString InstanceGuard::DefaultLockPath()
{
    const QString folder = PrivateRuntimeFolder();
    return folder.isEmpty() ? QString() : folder + QLatin1Char('/') + QLatin1String(kLockName);
}

#endif

} // namespace platform
