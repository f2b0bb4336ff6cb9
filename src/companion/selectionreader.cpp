// SPDX-License-Identifier: GPL-3.0-or-later
#include "companion/selectionreader.h"

#include "companion/companiontexts.h"
#include "server/selectionmessage.h"

#include <QHostAddress>
#include <QTcpSocket>

namespace {

QString Seconds(int ms)
{
    return QString::number(ms / 1000.0, 'g', 6);
}

} // namespace

SelectionReader::SelectionReader(Options options, QObject *parent)
    : QObject(parent), m_options(options)
{
    m_retry.setSingleShot(true);
    m_attemptTimeout.setSingleShot(true);
    m_silence.setSingleShot(true);
    connect(&m_retry, &QTimer::timeout, this, &SelectionReader::Attempt);
    connect(&m_attemptTimeout, &QTimer::timeout, this, &SelectionReader::OnAttemptTimeout);
    connect(&m_silence, &QTimer::timeout, this, &SelectionReader::OnSilent);
}

SelectionReader::~SelectionReader()
{
    if (m_socket)
        m_socket->disconnect(this);
}

void SelectionReader::Start()
{
    m_waitDeadline = QDeadlineTimer(qMax(0, m_options.waitMs));
    m_retry.start(0);
}

QString SelectionReader::Where() const
{
    return QStringLiteral("127.0.0.1:%1").arg(m_options.port);
}

void SelectionReader::Attempt()
{
    if (m_finished)
        return;
    m_connected = false;
    m_received.clear();
    auto *socket = new QTcpSocket(this);
    m_socket = socket;
    // Qt buffers no more than one message's worth between two reads of ours.
    socket->setReadBufferSize(kMaxMessageBytes);
    connect(socket, &QTcpSocket::connected, this, &SelectionReader::OnConnected);
    connect(socket, &QTcpSocket::readyRead, this, &SelectionReader::OnReadable);
    connect(socket, &QTcpSocket::errorOccurred, this, &SelectionReader::OnEnded);
    connect(socket, &QTcpSocket::disconnected, this, &SelectionReader::OnEnded);
    m_attemptTimeout.start(qMax(1, m_options.timeoutMs));
    socket->connectToHost(QHostAddress(QHostAddress::LocalHost), m_options.port);
}

void SelectionReader::OnConnected()
{
    m_connected = true;
    // Silence is given up on only where another try can follow within the wait.
    if (m_waitDeadline.remainingTime() > m_options.silentConnectionMs)
        m_silence.start(qMax(1, m_options.silentConnectionMs));
}

void SelectionReader::OnReadable()
{
    if (!m_finished && m_socket)
        TakeIncoming();
}

bool SelectionReader::TakeIncoming()
{
    while (m_socket->bytesAvailable() > 0) {
        const QByteArray chunk = m_socket->read(kMaxMessageBytes - m_received.size());
        if (chunk.isEmpty())
            break;
        m_silence.stop();
        const qsizetype from = m_received.size();
        m_received += chunk;
        const qsizetype nul = m_received.indexOf(SelectionProtocol::kTerminator, from);
        if (nul >= 0) {
            // Nothing follows a message; whatever might is not read.
            m_received.truncate(nul + 1);
            if (ParseSelectionMessage(m_received)) {
                m_message = m_received;
                Finish(Outcome::Read);
            } else {
                Finish(Outcome::Malformed,
                       CompanionTexts::kNoSeparator.arg(m_received.size() - 1).arg(Where()));
            }
            return true;
        }
        if (m_received.size() >= kMaxMessageBytes) {
            Finish(Outcome::Malformed,
                   CompanionTexts::kNoTerminator.arg(kMaxMessageBytes).arg(Where()));
            return true;
        }
    }
    return false;
}

void SelectionReader::OnEnded()
{
    if (m_finished || !m_socket)
        return;
    if (TakeIncoming())
        return; // the whole message had come before the end
    const QString why = m_socket->errorString();
    if (!m_connected) {
        RetryOrFinish(Outcome::NothingListening, CompanionTexts::kNoConnection.arg(Where(), why));
    } else if (m_received.isEmpty()) {
        // The server resets connections that were waiting while it took another client;
        // that is the server being busy, like a refusal, so it is tried again too.
        RetryOrFinish(Outcome::CutOff, CompanionTexts::kEndedEarly.arg(Where()).arg(0).arg(why));
    } else {
        Finish(Outcome::CutOff,
               CompanionTexts::kEndedEarly.arg(Where()).arg(m_received.size()).arg(why));
    }
}

void SelectionReader::OnAttemptTimeout()
{
    if (m_finished || !m_socket)
        return;
    if (TakeIncoming())
        return;
    const QString seconds = Seconds(m_options.timeoutMs);
    if (!m_connected) {
        RetryOrFinish(Outcome::NothingListening,
                      CompanionTexts::kNoConnectionInTime.arg(Where(), seconds));
    } else if (m_received.isEmpty()) {
        // The last try, or a time-out shorter than the silent wait.
        GiveUpSilent(m_options.timeoutMs);
    } else {
        Finish(Outcome::CutOff,
               CompanionTexts::kTooSlow.arg(Where(), seconds).arg(m_received.size()));
    }
}

void SelectionReader::OnSilent()
{
    if (m_finished || !m_socket || !m_received.isEmpty())
        return;
    GiveUpSilent(m_options.silentConnectionMs);
}

// Connected, yet not a byte has come in ms: as good as refused (see the class comment).
void SelectionReader::GiveUpSilent(int ms)
{
    // Exit status as for a refusal: no selection came from anyone.
    RetryOrFinish(Outcome::NothingListening,
                  CompanionTexts::kSilentConnection.arg(Where(), Seconds(qMax(1, ms)))
                      .arg(m_options.port));
}

void SelectionReader::RetryOrFinish(Outcome outcome, const QString &error)
{
    DropSocket();
    m_attemptTimeout.stop();
    m_silence.stop();
    if (!m_waitDeadline.hasExpired()) {
        m_retry.start(int(qMin<qint64>(m_options.retryIntervalMs, m_waitDeadline.remainingTime())));
        return;
    }
    Finish(outcome,
           m_options.waitMs > 0 ? error + CompanionTexts::kTriedFor.arg(Seconds(m_options.waitMs))
                                : error);
}

void SelectionReader::Finish(Outcome outcome, const QString &error)
{
    m_finished = true;
    m_outcome = outcome;
    m_error = error;
    m_retry.stop();
    m_attemptTimeout.stop();
    m_silence.stop();
    DropSocket();
    emit Finished();
}

void SelectionReader::DropSocket()
{
    if (!m_socket)
        return;
    QTcpSocket *socket = m_socket;
    m_socket = nullptr;
    socket->disconnect(this);
    // An orderly close: the server takes it as the client being done.
    socket->disconnectFromHost();
    socket->deleteLater();
}
