// SPDX-License-Identifier: GPL-3.0-or-later
// The single-copy guard on Unix: flock(2) on a file in the user's private runtime folder.
#include "platform/system/instanceguard.h"

#include <QDebug>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

// Closing the file releases the lock; the file stays (see the class comment).
struct InstanceGuard::Lock
{
    explicit Lock(int descriptor) : fd(descriptor) { }
    ~Lock() { ::close(fd); }
    Lock(const Lock &) = delete;
    Lock &operator=(const Lock &) = delete;

    const int fd;
};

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

// The user's private runtime folder: XDG_RUNTIME_DIR when it names a folder of ours with
// mode 0700, else /run/user/<uid> on the same terms, else a folder of ours made with mode
// 0700 under /tmp and named after the numeric user id. Empty when none of them qualifies
// (for instance another user holds that name under /tmp).
QString PrivateRuntimeFolder()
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

// Why an entry at a lock name is not a lock file of ours, so that the next name is tried:
// a symlink (O_NOFOLLOW), a directory, a socket or a device without its driver, a file we
// may not open. Any other error (no space, no descriptors left, a read-only file system)
// would meet the next name too, or pass by the time the next copy starts: a copy that moved
// on could lock another file than the copy after it.
bool NotALockOfOurs(int error)
{
    return error == ELOOP || error == EISDIR || error == ENXIO || error == EACCES || error == EPERM
        || error == ETXTBSY;
}

// The lock file at name in dir, opened for reading and writing, or -1 with errno set.
// O_NOFOLLOW: a symlink is never followed; O_NONBLOCK: a FIFO does not hang the open.
//
// A file made here appears at its name only with its final mode. Made there directly, it
// would have, until its fchmod, the mode the umask left (0400 under 0277), and a copy that
// met it then could not open it and would go on to the next name and run beside this one.
// So it is made under a name of this process's own, given mode 0600 and linked into place;
// when another copy linked its file there first (EEXIST), that one is opened instead.
int OpenLockFile(int dir, const QByteArray &name)
{
    constexpr int kFlags = O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY;
    // Short, so that it fits wherever the lock's own name does.
    const QByteArray made = ".kestrane-" + QByteArray::number(qlonglong(::getpid())) + ".new";
    for (int attempt = 0; attempt < 3; ++attempt) {
        const int fd = ::openat(dir, name.constData(), kFlags);
        if (fd >= 0 || errno != ENOENT)
            return fd;
        // What a copy that had this process's id left there when it ended before its link.
        ::unlinkat(dir, made.constData(), 0);
        const int madeFd = ::openat(dir, made.constData(), kFlags | O_CREAT | O_EXCL, 0600);
        if (madeFd < 0)
            return -1;
        const bool linked = ::fchmod(madeFd, 0600) == 0
            && ::linkat(dir, made.constData(), dir, name.constData(), 0) == 0;
        const int error = errno;
        ::unlinkat(dir, made.constData(), 0);
        if (linked)
            return madeFd;
        ::close(madeFd);
        errno = error;
        if (error != EEXIST)
            return -1;
    }
    return -1; // the name was made and removed again each time: said as EEXIST
}

} // namespace

InstanceGuard::InstanceGuard(const QString &lockPath)
    : m_lockPath(lockPath.isEmpty() ? DefaultLockPath() : lockPath)
{
}

InstanceGuard::~InstanceGuard() = default;

bool InstanceGuard::AnotherCopyRunning()
{
    if (m_held)
        return false;

    const int slash = m_lockPath.lastIndexOf(QLatin1Char('/'));
    const QByteArray folder = slash > 0 ? m_lockPath.left(slash).toLocal8Bit() : QByteArray("/");
    const QByteArray name = m_lockPath.mid(slash + 1).toLocal8Bit();
    const int dir = m_lockPath.startsWith(QLatin1Char('/')) && !name.isEmpty()
        ? OpenPrivateFolder(folder, true)
        : -1;
    if (dir < 0) {
        if (m_lockPath.isEmpty())
            qWarning("The single-copy guard has no private folder for its lock (of "
                     "XDG_RUNTIME_DIR, /run/user/%llu and /tmp/kestrane-retriever-%llu, none is "
                     "a folder of this user's alone); starting anyway",
                     qulonglong(::geteuid()), qulonglong(::geteuid()));
        else
            qWarning("The single-copy guard has no private folder for its lock (%s); starting "
                     "anyway",
                     qPrintable(m_lockPath));
        return false;
    }

    bool running = false;
    int held = -1;
    int failure = 0; // an error that is not about the entry at a name
    QByteArray failedAt;
    for (int i = 0; i < kLockNames && held < 0 && !running && failure == 0; ++i) {
        const QByteArray candidate = i == 0 ? name : name + '.' + QByteArray::number(i);
        const int fd = OpenLockFile(dir, candidate);
        if (fd < 0) {
            if (!NotALockOfOurs(errno)) {
                failure = errno;
                failedAt = candidate;
            }
            continue;
        }
        struct stat st;
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
            ::close(fd);
            continue;
        }
        // A file that root could open but its owner could not (left by an earlier version,
        // which made the file with the bits the umask left): the next copy, unless it runs as
        // root, would go on to the next name and run beside this one.
        if ((st.st_mode & 0600) != 0600)
            ::fchmod(fd, 0600);
        int locked;
        do
            locked = ::flock(fd, LOCK_EX | LOCK_NB);
        while (locked != 0 && errno == EINTR);
        if (locked == 0) {
            held = fd;
        } else {
            const int error = errno;
            ::close(fd);
            if (error == EWOULDBLOCK) {
                running = true;
            } else {
                failure = error;
                failedAt = candidate;
            }
        }
    }
    ::close(dir);
    if (running)
        return true;
    if (held >= 0) {
        m_lock = std::make_unique<Lock>(held);
        m_held = true;
    } else if (failure != 0) {
        qWarning("The single-copy guard could not lock %s/%s (%s); starting anyway",
                 folder.constData(), failedAt.constData(), std::strerror(failure));
    } else {
        qWarning("The single-copy guard could not lock %s or its alternatives; starting anyway",
                 qPrintable(m_lockPath));
    }
    return false;
}

QString InstanceGuard::DefaultLockPath()
{
    const QString folder = PrivateRuntimeFolder();
    return folder.isEmpty() ? QString() : folder + QLatin1Char('/') + QLatin1String(kLockName);
}

} // namespace platform
