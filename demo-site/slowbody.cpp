// SPDX-License-Identifier: GPL-3.0-or-later
#include "slowbody.h"

#include "pages.h"

#include <QTcpSocket>

#include <algorithm>
#include <cstdio>

namespace demosite {

SlowBody::SlowBody(QByteArray body, Pace pace, QByteArray what, bool logging,
                   const QObject *connection, int trickleIntervalMs)
    : m_body(std::move(body)), m_what(std::move(what)), m_logging(logging)
{
    m_sinceRequest.start();
    if (connection)
        connect(connection, &QObject::destroyed, this, &SlowBody::ConnectionGone);
    // Unbuffered: every read comes here, so m_sent is what the connection was given.
    open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    if (pace == Pace::Stall) {
        Release(m_body.size() / 2);
        return;
    }
    Release(1);
    m_trickle.setTimerType(Qt::PreciseTimer);
    m_trickle.setInterval(trickleIntervalMs);
    connect(&m_trickle, &QTimer::timeout, this, [this] { Release(1); });
    m_trickle.start();
}

SlowBody::~SlowBody()
{
    if (!m_logging)
        return;
    const double total = m_sinceRequest.elapsed() / 1000.0;
    const double sinceLast = total - m_lastSentMs / 1000.0;
    std::printf("kestrane-demo-site: %s ended %.2f s after its request, %.2f s after its last "
                "byte (%lld of %lld bytes sent)\n",
                m_what.constData(), total, sinceLast, static_cast<long long>(m_sent),
                static_cast<long long>(m_body.size()));
    std::fflush(stdout);
}

void SlowBody::ConnectionGone()
{
    m_connectionGone = true;
    m_trickle.stop();
}

void SlowBody::Release(qsizetype count)
{
    const qsizetype due = std::min(m_due + count, m_body.size());
    if (due == m_due)
        return;
    m_due = due;
    emit readyRead();
}

qint64 SlowBody::bytesAvailable() const
{
    if (m_connectionGone)
        return 0;
    return (m_due - m_sent) + QIODevice::bytesAvailable();
}

// The body is over only once all of it was sent; until then more is to come.
bool SlowBody::atEnd() const
{
    return m_sent == m_body.size();
}

qint64 SlowBody::readData(char *data, qint64 maxSize)
{
    const qint64 n = std::min<qint64>(maxSize, m_due - m_sent);
    if (n <= 0 || m_connectionGone)
        return 0;
    std::copy_n(m_body.constData() + m_sent, n, data);
    m_sent += n;
    m_lastSentMs = m_sinceRequest.elapsed();
    return n;
}

qint64 SlowBody::writeData(const char *, qint64)
{
    return -1;
}

SlowBody *SendSlowly(QHttpServerResponder &responder, QByteArray body, SlowBody::Pace pace,
                     QByteArray what, bool logging, int trickleIntervalMs)
{
    // Qt 6.8 no longer shows the connection, but its server checks for it before each write.
#if QT_VERSION < QT_VERSION_CHECK(6, 8, 0)
    const QObject *connection = responder.socket();
#else
    const QObject *connection = nullptr;
#endif
    auto *device = new SlowBody(std::move(body), pace, std::move(what), logging, connection,
                                trickleIntervalMs);
    // The responder takes the device and streams from it as its bytes come due.
    responder.write(device, kMimeType);
    return device;
}

} // namespace demosite
