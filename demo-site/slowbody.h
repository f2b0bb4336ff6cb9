// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QHttpServerResponder>
#include <QIODevice>
#include <QTimer>

// A page body sent slowly, for trying how a client copes with a site that stops sending or
// sends too slowly to finish: a sequential device the HTTP server streams from as its
// bytes come due, so the response has no Content-Length and never completes.
//   Stall:   the first half at once, then nothing, the connection held open;
//   Trickle: one byte at once and one more every kTrickleIntervalMs.
// The device goes with its connection; with logging it then says, on standard output, how
// long after the request and after its last byte the connection ended.
//
// It stops once its connection is gone. The HTTP server of Qt before 6.8 deletes the device
// only later (deleteLater() on the connection's end) and meanwhile writes whatever it reads
// from it to the connection it no longer has, through a null pointer: a byte coming due in
// that moment would crash the site.
namespace demosite {

class SlowBody : public QIODevice
{
public:
    enum class Pace { Stall, Trickle };
    // Well inside a client's no-progress time-out, so that only a whole-page deadline
    // ends the transfer.
    static constexpr int kTrickleIntervalMs = 5000;

    // what names the page in the log line; connection is the one it is sent on, when
    // known (the device stops when it is destroyed).
    SlowBody(QByteArray body, Pace pace, QByteArray what, bool logging,
             const QObject *connection = nullptr, int trickleIntervalMs = kTrickleIntervalMs);
    ~SlowBody() override;

    bool isSequential() const override { return true; }
    qint64 bytesAvailable() const override;
    bool atEnd() const override;

protected:
    qint64 readData(char *data, qint64 maxSize) override;
    qint64 writeData(const char *data, qint64 size) override;

private:
    void Release(qsizetype count);
    void ConnectionGone();

    QByteArray m_body;
    QByteArray m_what;
    bool m_logging = false;
    qsizetype m_due = 0; // bytes that may be read by now
    qsizetype m_sent = 0; // bytes read, and so handed to the connection
    bool m_connectionGone = false;
    QElapsedTimer m_sinceRequest;
    qint64 m_lastSentMs = 0;
    QTimer m_trickle;
};

// Answers the request with body sent at pace, as a SlowBody that responder takes; returns
// the device, which lives until the connection ends. trickleIntervalMs is for tests.
SlowBody *SendSlowly(QHttpServerResponder &responder, QByteArray body, SlowBody::Pace pace,
                     QByteArray what, bool logging,
                     int trickleIntervalMs = SlowBody::kTrickleIntervalMs);

} // namespace demosite
