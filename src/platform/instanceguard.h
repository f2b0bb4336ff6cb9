#pragma once

#include <QLocalServer>
#include <QLockFile>
#include <QString>

#include <memory>

namespace platform {

// The previous-instance query, keyed by a per-user lock path.
//
// On Linux the guard is a local socket in the abstract namespace named after that path:
// binding it is atomic, the kernel frees it with the process however that ends, and
// taking it touches no disk (a lock file is written and synced, which can take many
// milliseconds on a busy disk, all before the window can show). Elsewhere a lock file
// records the holder's process, so a copy that crashed or was killed leaves a lock that
// the next start recognises as stale.
class InstanceGuard
{
public:
    // An empty path means the per-user default in the temporary folder.
    explicit InstanceGuard(const QString &lockPath = QString());
    ~InstanceGuard();

    // True when another copy holds the lock. The first call that finds none takes the lock
    // and keeps it for as long as this guard lives.
    bool AnotherCopyRunning();

    static QString DefaultLockPath();

private:
    QString m_path;
    std::unique_ptr<QLocalServer> m_socket;
    std::unique_ptr<QLockFile> m_lock;
    bool m_held = false;
};

} // namespace platform
