// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QDeadlineTimer>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>

#include "platform/network/cancellation.h"

class QHostAddress;
class QNetworkAccessManager;
class QNetworkReply;
class QNetworkRequest;

// The HTTP client the page fetch is built on: a session, a request opened on a URL, reads
// of a few bytes at a time, and closing. Every request is a plain GET with the session's
// agent string, made directly (never through a proxy), following redirects, writing no cache.
//
// One network policy decides every request, the URL asked for and each redirect alike
// (RequestAllowed() and RedirectStaysOut() in internetsession.cpp): http and https only, never
// a URL with a user name or password in it, the URL asked for within the allowed origin; a
// redirect may move to another host or port, never from https back to http, never from a site
// on the internet to the user's own machine or network, at most maxRedirects in a row.
//
// https URLs go over TLS with the system's trusted certificates and full verification: a
// certificate that does not verify fails the request, it is never let through. Only https needs
// TLS: a plain http request never starts Qt's TLS backend, and an https request that comes before
// TLS has started (see tlsstartup.h) waits for it, as it waits for the server.
//
// Waiting for the server never freezes the window: while a call waits for the connection
// or for the next bytes, the event loop keeps running, so any handler may run inside the
// call. The handles are therefore guarded against everything that can happen meanwhile.
//
// The requests of one session share its connections: a page asked for after another from
// the same server goes over the connection the first one left open, when the server kept
// it (for https: no second handshake; the certificate was verified on that connection).
// Connections end with the session. A session may be used by a handler run inside one of
// its own calls; it must outlive every call into it.
namespace platform {

class InternetRequest;

// What became of a page asked for: all of it came in, or why not. The page fetch reports
// this as it stands, and the window says why a list stayed empty from it.
enum class FetchOutcome {
    Fetched, // the whole body came in (it may still list nothing)
    SiteNotReached, // no connection, or no answer from the server
    PageUnreadable, // the server answered, but the page was cut off, too big or too slow
    CertificateRejected, // the server's TLS certificate was not accepted
    Cancelled, // given up by whoever asked for it (see Cancellation), its page dropped
};

struct InternetOptions
{
    // A transfer that makes no progress for this long fails.
    int transferTimeoutMs = 20000;
    // A transfer that has not finished this long after its request was sent fails, however
    // steadily the bytes trickle in. Negative: no deadline.
    int deadlineMs = 60000;
    // Redirects followed in a row; one more fails the page.
    int maxRedirects = 10;
    // The most of a body taken in ahead of the reads; the rest waits at the server, so that
    // a runaway body cannot pile up in memory. The time-out and the deadline above measure
    // the server only while the body fits: once this much waits unread, no more comes
    // until the reads have taken all of it, however fast the server sends.
    qint64 readAheadBytes = qint64(1024) * 1024;
    // CA certificates (PEM) trusted by this session's requests besides the system's (as
    // its first https request finds them): a test's own CA, which then reaches no other
    // connection.
    QByteArray extraCaCertificates;
    // When set, OpenUrl() opens only URLs with this URL's scheme, host and port; where
    // their redirects lead is the network policy's to say.
    QString allowedOrigin;
    // Which addresses are the user's own machine or network, where a redirect from a site on
    // the internet may not lead. Empty: IsLocalNetworkAddress() (localnetwork.h); a test's own,
    // to play a site on the internet on a loopback address.
    std::function<bool(const QHostAddress &)> isLocalNetwork;
    // When set, the session's requests end as soon as it is cancelled (see Cancellation).
    std::shared_ptr<const Cancellation> cancellation;
};

class InternetSession
{
public:
    ~InternetSession();

    // Never fails on this platform; the pointer is null only by contract.
    static std::unique_ptr<InternetSession> Open(const QString &agent,
                                                 const InternetOptions &options = {});

    // Sends the GET and waits until the server answers. Null when the URL cannot be opened:
    // no connection, no answer (TLS not started by the deadline counts as none), or the
    // transfer failed before any of the body came in; and
    // without a request at all when the URL holds a character the code page has no byte
    // for, or the network policy refuses it (see above).
    // The request ends as soon as the session's cancellation (InternetOptions) or the one
    // given here is cancelled, whichever comes first.
    std::unique_ptr<InternetRequest> OpenUrl(const QString &url,
                                             std::shared_ptr<const Cancellation> cancellation = {});
    // Why the last OpenUrl() gave no request; Fetched after one that gave a request.
    FetchOutcome LastOutcome() const { return m_lastOutcome; }

    void Close();

private:
    InternetSession(const QString &agent, const InternetOptions &options);
    std::unique_ptr<InternetRequest> Open(const QString &url,
                                          const std::shared_ptr<const Cancellation> &watched,
                                          FetchOutcome &outcome);

    void SetTls(QNetworkRequest &request);

    QByteArray m_agent;
    InternetOptions m_options;
    std::unique_ptr<QNetworkAccessManager> m_manager;
    struct Tls;
    std::unique_ptr<Tls> m_tls; // made at the session's first https request
    FetchOutcome m_lastOutcome = FetchOutcome::Fetched;
};

class InternetRequest
{
public:
    InternetRequest(QNetworkReply *reply, QDeadlineTimer deadline,
                    std::shared_ptr<const Cancellation> cancellation = {});
    ~InternetRequest();

    // Reads up to size next bytes of the body into buffer and sets count; count is 0 at the
    // end of the body. Returns false, with count 0, once the transfer has failed (reset,
    // time-out, deadline passed, truncated body, the session closed, the request cancelled
    // or the program ending).
    bool Read(char *buffer, qint64 size, qint64 *count);
    // The body's length as the server gave it (Content-Length), or -1: what the reads are
    // expected to bring, never a promise (the reads say what came).
    qint64 AnnouncedSize() const;
    // The most of the body the reply takes in ahead of the reads (its read buffer, as the
    // session's readAheadBytes set it); -1 once the reply is gone.
    qint64 ReadAheadBytes() const;

    bool Failed() const { return m_failed; }
    // Fetched until the transfer fails, then why it failed.
    FetchOutcome Outcome() const { return m_failed ? m_failure : FetchOutcome::Fetched; }

    void Close();

private:
    bool Fail(); // marks the transfer failed, and says why; returns false

    QPointer<QNetworkReply> m_reply;
    QDeadlineTimer m_deadline;
    std::shared_ptr<const Cancellation> m_cancellation;
    bool m_failed = false;
    FetchOutcome m_failure = FetchOutcome::PageUnreadable;
};

} // namespace platform
