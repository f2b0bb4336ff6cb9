#pragma once

#include <QLockFile>
#include <QString>

#include <memory>

namespace platform {

// The previous-instance query. A per-user lock file records the holder's process, so a copy
// that crashed or was killed leaves a lock that the next start recognises as stale.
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
    std::unique_ptr<QLockFile> m_lock;
    bool m_held = false;
};

} // namespace platform
