// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

#include <memory>

namespace platform {

// The previous-instance query: is a copy of the program already running for this user in
// this login session?
//
// The lock is one the system itself releases when its holder ends, however it ends, so
// nothing a crashed or killed copy leaves behind can block a start, and what the lock's file
// holds never matters (no process ids are compared, so a new copy that gets a dead copy's
// id is not fooled).
// - Unix: flock(2) on a file in the user's private runtime folder (a folder of the user's
//   own that no one else can enter, found without TMPDIR, USER or the working folder). Only the
//   user (or root) can put anything there, so nothing another user creates or holds can block a
//   start. An entry there that cannot be locked as a plain file of ours (a directory, a symlink, a
//   file we cannot open) is left alone and the next name of a fixed series is used; every copy
//   walks the same series and so meets at the same file. Any other error ends the walk there,
//   so that a passing one cannot lead two copies to two names. A file made there appears at its
//   name only with its final mode, 0600 (made under a name of the process's own and linked into
//   place), so no copy can meet it with the bits a umask left and pass it by. The file is never
//   removed: removing a lock file lets two copies lock two different files.
// - Windows: a named mutex in the session namespace ("Local\"), named after the user's
//   SID; the system closes it with the last process that holds a handle to it.
class InstanceGuard
{
public:
    // An empty lockPath means the per-user default. Tests give a path of their own: on
    // Unix the lock file (in a folder of ours that only we can enter), on Windows a name
    // from which a mutex of its own is derived.
    explicit InstanceGuard(const QString &lockPath = QString());
    ~InstanceGuard();

    InstanceGuard(const InstanceGuard &) = delete;
    InstanceGuard &operator=(const InstanceGuard &) = delete;

    // True when another copy holds the lock. The first call that finds none takes the lock
    // and keeps it for as long as this guard lives. When no lock can be had at all (a
    // system without a private folder for the user, say, or an error from the system that
    // is not another copy's hold) the program is not refused: the reason goes to the log
    // and the start goes on, and a later call tries again.
    bool AnotherCopyRunning();

    // Unix: the default lock file's path; Windows: the default mutex's name.
    static QString DefaultLockPath();

private:
    // What holds the lock while this guard has it: the lock file on Unix, the mutex on
    // Windows (instanceguard_unix.cpp, instanceguard_win.cpp). Released with it.
    struct Lock;

    QString m_lockPath;
    bool m_held = false;
    std::unique_ptr<Lock> m_lock;
};

} // namespace platform
