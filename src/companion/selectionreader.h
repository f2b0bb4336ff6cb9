// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "server/selectionprotocol.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

class QTcpSocket;

// Reads one selection message from the program's selection server on 127.0.0.1: connects,
// reads up to and including the message's NUL, closes its end in order (so the program
// shows "Info: (Sent.)" and takes the next client) and reports what came.
//
// It never waits without bound: a refused connection is tried again only while the wait
// lasts, each connection gets at most the time-out to deliver its message, and no more
// than kMaxMessageBytes are held.
//
// While the wait leaves room for another try, a connection that brings no byte within
// kSilentConnectionMs of connecting counts as a refusal and is tried again. The server
// sends at once, and only a pause of its event loop delays that; but when it stops
// listening while a connection is still being made, the system may accept that connection
// and then drop it without a word to the client (no byte, no reset, no close). The last
// try waits for the message up to the time-out instead: a server that is only slow is
// still read, and does not send a message that nobody reads.
class SelectionReader : public QObject
{
    Q_OBJECT
public:
    // Exit status of the command for each outcome.
    enum class Outcome {
        Read = 0, // a well-formed message
        NothingListening = 1, // no connection could be made, or none brought a byte, after the wait
        Malformed = 2, // no NUL within kMaxMessageBytes, or no "<!>" before it
        CutOff = 3, // the connection ended, or went quiet, before the NUL
    };

    // The largest message taken, its NUL included.
    static constexpr qsizetype kMaxMessageBytes = qsizetype(64) * 1024;
    static constexpr int kDefaultTimeoutMs = 10000;
    static constexpr int kRetryIntervalMs = 100;
    // Well above the program's usual pause before it sends (its event loop busy reducing a
    // big page); a silent connection costs a try this long. A slower server is still read
    // on the last try.
    static constexpr int kSilentConnectionMs = 1000;

    struct Options
    {
        quint16 port = SelectionProtocol::kListenPort;
        int waitMs = 0; // how long a refused connection is tried again
        int timeoutMs = kDefaultTimeoutMs; // per connection: to connect and read the message
        int retryIntervalMs = kRetryIntervalMs;
        int silentConnectionMs = kSilentConnectionMs;
    };

    explicit SelectionReader(Options options, QObject *parent = nullptr);
    ~SelectionReader() override;

    // Starts reading; Finished() follows once, never from inside Start().
    void Start();

    bool IsFinished() const { return m_finished; }
    Outcome Result() const { return m_outcome; }
    // The message exactly as received, its NUL included; set only for Read.
    QByteArray Message() const { return m_message; }
    // One line saying what went wrong (empty for Read).
    QString ErrorText() const { return m_error; }

signals:
    void Finished();

private:
    void Attempt();
    void OnConnected();
    void OnReadable();
    void OnEnded();
    void OnAttemptTimeout();
    void OnSilent();
    void GiveUpSilent(int ms);
    // Reads what has arrived, at most up to the size limit; true once the outcome is known.
    bool TakeIncoming();
    void RetryOrFinish(Outcome outcome, const QString &error);
    void Finish(Outcome outcome, const QString &error = QString());
    void DropSocket();
    QString Where() const;

    Options m_options;
    QDeadlineTimer m_waitDeadline;
    QTimer m_retry;
    QTimer m_attemptTimeout;
    QTimer m_silence;
    QPointer<QTcpSocket> m_socket;
    bool m_connected = false;
    bool m_finished = false;
    QByteArray m_received;
    QByteArray m_message;
    Outcome m_outcome = Outcome::NothingListening;
    QString m_error;
};
