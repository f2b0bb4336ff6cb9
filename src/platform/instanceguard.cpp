#include "instanceguard.h"

#include <QCryptographicHash>
#include <QDir>

namespace platform {

InstanceGuard::InstanceGuard(const QString &lockPath)
    : m_path(lockPath.isEmpty() ? DefaultLockPath() : lockPath)
{
}

InstanceGuard::~InstanceGuard() = default;

bool InstanceGuard::AnotherCopyRunning()
{
    if (m_held)
        return false;
#ifdef Q_OS_LINUX
    if (!m_socket) {
        m_socket = std::make_unique<QLocalServer>();
        m_socket->setSocketOptions(QLocalServer::AbstractNamespaceOption);
        m_socket->setMaxPendingConnections(1);
    }
    const QByteArray name = "kestrane-retriever-"
        + QCryptographicHash::hash(m_path.toUtf8(), QCryptographicHash::Sha1).toHex();
    m_held = m_socket->listen(QString::fromLatin1(name));
    if (m_held || m_socket->serverError() == QAbstractSocket::AddressInUseError)
        return !m_held;
    m_socket.reset(); // no local sockets here after all: the lock file serves
#endif
    if (!m_lock) {
        m_lock = std::make_unique<QLockFile>(m_path);
        // Never stale by age: only a holder that no longer runs frees the lock.
        m_lock->setStaleLockTime(0);
    }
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
