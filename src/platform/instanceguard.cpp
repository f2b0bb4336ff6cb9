#include "instanceguard.h"

#include <QCryptographicHash>
#include <QDir>

namespace platform {

InstanceGuard::InstanceGuard(const QString &lockPath)
    : m_lock(std::make_unique<QLockFile>(lockPath.isEmpty() ? DefaultLockPath() : lockPath))
{
    // Never stale by age: only a holder that no longer runs frees the lock.
    m_lock->setStaleLockTime(0);
}

InstanceGuard::~InstanceGuard() = default;

bool InstanceGuard::AnotherCopyRunning()
{
    if (m_held)
        return false;
    m_held = m_lock->tryLock(0);
    return !m_held;
}

QString InstanceGuard::DefaultLockPath()
{
    // The temporary folder is per user on Windows but shared on Unix, so the user's name
    // goes into the file name (hashed, so any name makes a valid file name).
    QString user = qEnvironmentVariable("USER");
    if (user.isEmpty())
        user = qEnvironmentVariable("USERNAME");
    const QByteArray tag =
        QCryptographicHash::hash(user.toUtf8(), QCryptographicHash::Sha1).toHex().left(12);
    return QDir(QDir::tempPath()).filePath(QStringLiteral("kestrane-retriever-%1.lock")
                                               .arg(QString::fromLatin1(tag)));
}

} // namespace platform
