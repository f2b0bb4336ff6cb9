// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/network/internetsession.h"

#include "platform/network/localnetwork.h"
#include "platform/network/tlsstartup.h"
#include "platform/network/waitloop.h"
#include "platform/system/codepage.h"
#include "platform/system/program.h"

#include <QHostAddress>
#include <QHostInfo>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>
#include <QUrl>
#if QT_CONFIG(ssl)
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslSocket>
#endif

#include <algorithm>
#include <optional>

namespace platform {
namespace {

// An HTTP status that Qt reports as an error still comes with the server's body, which is
// the page; only transport failures mean that the body is missing or incomplete. A body
// that Qt could not decompress is one of those, though it comes with a status of 200.
bool TransferFailed(QNetworkReply *reply)
{
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // Qt 6.4 reads only "100 Continue" as an interim answer: it takes any other 1xx (such
    // as "102 Processing") for the final one and ends the reply there, without an error
    // and without the page that the server sends after it.
    if (status.isValid() && status.toInt() < 200)
        return true;
    const QNetworkReply::NetworkError error = reply->error();
    if (error == QNetworkReply::NoError)
        return false;
    const bool statusError = status.isValid() && status.toInt() >= 400
        && ((error >= QNetworkReply::ContentAccessDenied
             && error <= QNetworkReply::UnknownContentError)
            || error == QNetworkReply::ProtocolInvalidOperationError
            || (error >= QNetworkReply::InternalServerError
                && error <= QNetworkReply::UnknownServerError));
    return !statusError;
}

// URLs are 8-bit text: every character travels as its code-page byte, percent-encoded
// where it is not printable ASCII. A character that has no byte makes the URL unusable
// (an invalid QUrl) rather than a different URL.
QUrl UrlFromText(const QString &url)
{
    const QByteArray bytes = EncodeCodePage(url);
    if (bytes.size() != url.size())
        return QUrl(); // the code page left a character out
    QByteArray ascii;
    ascii.reserve(bytes.size());
    for (const char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        if (b > 0x20 && b < 0x7F)
            ascii.append(c);
        else
            ascii.append('%').append(QByteArray::number(b, 16).rightJustified(2, '0').toUpper());
    }
    return QUrl::fromEncoded(ascii, QUrl::TolerantMode);
}

bool IsWebUrl(const QUrl &url)
{
    return url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https");
}

bool IsTls(const QUrl &url)
{
    return url.scheme() == QLatin1String("https");
}

// TLS as the system has it: its trusted certificates, the peer always verified, secure
// protocol versions only, and the session's extra CA certificates besides. A plain http
// request carries no TLS configuration at all: with one, Qt would start its TLS backend for
// it.
#if QT_CONFIG(ssl)
QSslConfiguration TlsConfiguration(const QByteArray &extraCaCertificates)
{
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setPeerVerifyMode(QSslSocket::VerifyPeer);
    tls.setProtocol(QSsl::SecureProtocols);
    if (!extraCaCertificates.isEmpty()) {
        // Adding certificates replaces the system's lookup, so the system's come first.
        tls.setCaCertificates(QSslConfiguration::systemCaCertificates()
                              + QSslCertificate::fromData(extraCaCertificates, QSsl::Pem));
    }
    return tls;
}
#endif

// The statuses that Qt follows as redirects. Every redirect, of http and https requests
// alike, is followed here rather than by Qt (see NewRequest()), each hop a request of its
// own that RequestAllowed() has let through: Qt would follow one from http to https with a
// copy of the http request, which carries no TLS configuration, and so with Qt's defaults.
bool IsRedirect(QNetworkReply *reply)
{
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    return status == 301 || status == 302 || status == 303 || status == 305 || status == 307
        || status == 308;
}

QUrl RedirectTarget(QNetworkReply *reply)
{
    const QByteArray location = reply->rawHeader("Location");
    if (location.isEmpty())
        return QUrl();
    return reply->url().resolved(QUrl::fromEncoded(location, QUrl::StrictMode));
}

// A certificate that does not verify ends the connection (its errors are never ignored)
// before the server is sent anything. The reply remembers that it happened, on the first
// request or on a redirected one, so that the failure it causes can be told apart.
constexpr char kCertificateRejected[] = "kestraneCertificateRejected";

void WatchCertificate(QNetworkReply *reply)
{
#if QT_CONFIG(ssl)
    QObject::connect(reply, &QNetworkReply::sslErrors, reply,
                     [reply] { reply->setProperty(kCertificateRejected, true); });
#else
    Q_UNUSED(reply);
#endif
}

bool CertificateRejected(QNetworkReply *reply)
{
    return reply->property(kCertificateRejected).toBool();
}

int DefaultPort(const QUrl &url)
{
    return url.scheme() == QLatin1String("https") ? 443 : 80;
}

// Compares the URL as parsed, so that nothing written into the text (an "@", a ":port",
// a backslash, a percent-encoded dot) can move a request to another host than the one
// the origin names.
bool InOrigin(const QUrl &target, const QString &origin)
{
    if (origin.isEmpty())
        return true;
    const QUrl base = UrlFromText(origin);
    return base.isValid() && !base.host().isEmpty() && base.userInfo().isEmpty()
        && target.scheme() == base.scheme() && target.host() == base.host()
        && target.port(DefaultPort(target)) == base.port(DefaultPort(base));
}

// The network policy, the one rule for every request a fetch makes: the URL asked for
// (from is empty) and each redirect's target (from is the URL that answered with it).
// - Only http and https URLs, and none that carries a user name or a
//   password, whatever the status of the redirect that gave it.
// - The URL asked for lies in the allowed origin (the score site: its scheme, host and
//   port), when the session has one.
// - A redirect may lead to another host or port: a site that moves to www., or to https on
//   a host of its own, keeps working. It never leads from https back to http.
// - A redirect never leads from a site on the internet to the user's own machine or network
//   (RedirectStaysOut(), which looks the target's host up first).
// - At most InternetOptions::maxRedirects redirects in a row (counted by the caller).
// A redirect that breaks the rule, or that names no Location or one that does not parse,
// ends the fetch: the site answered, with no page.
bool RequestAllowed(const QUrl &from, const QUrl &to, const QString &origin)
{
    if (!to.isValid() || !IsWebUrl(to) || !to.userInfo().isEmpty())
        return false;
    if (from.isEmpty())
        return InOrigin(to, origin);
    return !(IsTls(from) && !IsTls(to));
}

// A transport failure seen before the reply has finished. Qt does not always finish a
// reply with its error: a body it cannot decompress sets the error, and the reply then
// waits for the server to end, or for the no-progress time-out, whose abort() would set
// a second error (Qt 6.4 warns "this method must only be called once"). Such a reply is
// given up at once. An error status only comes at the end of its body, which is read.
bool Broken(QNetworkReply *reply)
{
    return reply->error() != QNetworkReply::NoError && TransferFailed(reply);
}

bool HasAnswered(QNetworkReply *reply)
{
    return reply->isFinished() || reply->bytesAvailable() > 0 || Broken(reply)
        || reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid();
}

bool HasBytesOrEnded(QNetworkReply *reply)
{
    return reply->isFinished() || reply->bytesAvailable() > 0 || Broken(reply);
}

bool IsCancelled(const Cancellation *cancellation)
{
    return cancellation && cancellation->Cancelled();
}

// What a request watches: the session's cancellation and the one it was opened with, as one
// that is cancelled as soon as either is.
std::shared_ptr<const Cancellation> EitherOf(std::shared_ptr<const Cancellation> first,
                                             std::shared_ptr<const Cancellation> second)
{
    if (!first || first == second)
        return second;
    if (!second)
        return first;
    auto either = std::make_shared<Cancellation>();
    for (const Cancellation *one : { first.get(), second.get() }) {
        if (one->Cancelled())
            either->Cancel();
        else
            QObject::connect(one, &Cancellation::cancelled, either.get(), &Cancellation::Cancel);
    }
    return either;
}

// A reply given up ends at the cancel itself, wherever its request waits: the wait may be
// below other handlers (a fetch run inside it), and returns only once they have, but its
// transfer, and so its connection, end now. The reply is deleted (see DiscardReply()); the
// waits and reads hold it by QPointer and see it gone.
void EndAtCancel(QNetworkReply *reply, const Cancellation *cancellation)
{
    if (!cancellation)
        return;
    QObject::connect(cancellation, &Cancellation::cancelled, reply, [reply] { delete reply; });
}

// Waits, with the event loop running, until ready() holds, the reply finishes or goes
// away, the deadline passes, the request is cancelled or the program ends. Returns false
// when the wait ended without ready() holding, and always once cancelled: a handler run
// inside the wait may cancel it.
bool WaitForReply(const QPointer<QNetworkReply> &reply, bool (*ready)(QNetworkReply *),
                  const QDeadlineTimer &deadline, const Cancellation *cancellation)
{
    while (reply && !ready(reply) && !ProgramEnding() && !IsCancelled(cancellation)
           && !deadline.hasExpired()) {
        WaitLoop loop;
        if (cancellation)
            loop.QuitAt(cancellation, &Cancellation::cancelled);
        loop.QuitAt(reply.data(), &QNetworkReply::readyRead);
        loop.QuitAt(reply.data(), &QNetworkReply::metaDataChanged);
        loop.QuitAt(reply.data(), &QNetworkReply::finished);
        loop.QuitAt(reply.data(), &QNetworkReply::errorOccurred);
        loop.QuitAt(reply.data(), &QObject::destroyed);
        loop.QuitAt(EndNotifier::instance(), &EndNotifier::ending);
        QTimer timeUp;
        timeUp.setSingleShot(true);
        loop.QuitAt(&timeUp, &QTimer::timeout);
        if (!deadline.isForever())
            timeUp.start(std::chrono::milliseconds(deadline.remainingTime()));
        if (loop.Exec() != 0)
            break; // the application is quitting: nested loops no longer run
    }
    return reply && !ProgramEnding() && !IsCancelled(cancellation) && ready(reply);
}

// The addresses a connection to host tries: an address written as one is that address, as
// for Qt; a name is looked up as Qt's connection looks it up, through the one cache of names
// that Qt's lookups share (a name is kept there for a minute), so that the connection made
// next is given the addresses judged here. The event loop runs meanwhile. Empty when the
// lookup fails, or when the wait ends first: the deadline, the request cancelled, the program
// ending.
QList<QHostAddress> AddressesOf(const QString &host, const QDeadlineTimer &deadline,
                                const Cancellation *cancellation)
{
    QHostAddress literal;
    if (literal.setAddress(host))
        return { literal };
    QList<QHostAddress> addresses;
    bool done = false;
    WaitLoop loop;
    QObject receiver;
    // The result comes to the receiver: once it is gone, nothing is called.
    const int lookup = QHostInfo::lookupHost(host, &receiver, [&](const QHostInfo &info) {
        done = true;
        if (info.error() == QHostInfo::NoError)
            addresses = info.addresses();
        loop.Quit();
    });
    if (cancellation)
        loop.QuitAt(cancellation, &Cancellation::cancelled);
    loop.QuitAt(EndNotifier::instance(), &EndNotifier::ending);
    QTimer timeUp;
    timeUp.setSingleShot(true);
    loop.QuitAt(&timeUp, &QTimer::timeout);
    while (!done && !ProgramEnding() && !IsCancelled(cancellation) && !deadline.hasExpired()) {
        if (!deadline.isForever())
            timeUp.start(std::chrono::milliseconds(deadline.remainingTime()));
        if (loop.Exec() != 0)
            break; // the application is quitting: nested loops no longer run
    }
    if (!done) {
        QHostInfo::abortHostLookup(lookup);
        return {};
    }
    return IsCancelled(cancellation) || ProgramEnding() ? QList<QHostAddress>() : addresses;
}

// Where a redirect may lead on the user's own machine or network (isLocal says which addresses
// are there). From a site that is there itself (the demo site on 127.0.0.1, a site on the
// local network), wherever the rest of the policy lets it. From a site on the internet, never
// to a host that is there: "localhost" or a name under it, an address there, or a name that
// looks up to one (any of its addresses); nor to a name that cannot be looked up, whose hop
// could not be made anyway. The site is there when every address of its host is; it is
// judged once an open, at its first redirect. So a site on the internet cannot send the
// program to a printer's or a router's page or to a service on loopback, as browsers refuse
// a public page the same.
bool RedirectStaysOut(const QUrl &site, std::optional<bool> &siteIsLocal, const QUrl &to,
                      const std::function<bool(const QHostAddress &)> &isLocal,
                      const QDeadlineTimer &deadline, const Cancellation *cancellation)
{
    if (!siteIsLocal) {
        const QList<QHostAddress> addresses = AddressesOf(site.host(), deadline, cancellation);
        siteIsLocal = IsLocalHostName(site.host())
            || (!addresses.isEmpty() && std::all_of(addresses.begin(), addresses.end(), isLocal));
    }
    if (*siteIsLocal)
        return true;
    if (IsLocalHostName(to.host()))
        return false;
    const QList<QHostAddress> addresses = AddressesOf(to.host(), deadline, cancellation);
    return !addresses.isEmpty() && std::none_of(addresses.begin(), addresses.end(), isLocal);
}

// Ends a reply, cancelling its transfer if it is still going. Deleting it does that
// without raising an error of its own, where abort() would set OperationCanceled: Qt 6.4
// warns "this method must only be called once" when that meets a reply whose own error
// is already set and whose finish is still to come (see Broken()), and a deleted reply
// is sent nothing more by the HTTP thread. Nothing of ours is inside one of the reply's
// signals at the call.
void DiscardReply(QPointer<QNetworkReply> &reply)
{
    delete reply.data();
    reply.clear();
}

QNetworkRequest NewRequest(const QUrl &target, const QByteArray &agent,
                           const InternetOptions &options)
{
    QNetworkRequest request(target);
    request.setHeader(QNetworkRequest::UserAgentHeader, agent);
    // Redirects are followed by InternetSession::Open(), under RequestAllowed().
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::ManualRedirectPolicy);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute,
                         QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    request.setTransferTimeout(options.transferTimeoutMs);
    return request;
}

} // namespace

struct InternetSession::Tls
{
#if QT_CONFIG(ssl)
    QSslConfiguration configuration;
#endif
};

// The configuration is made once, for every https request of the session and each of their
// redirects: systemCaCertificates() reads the system's store again at every call, which
// with Schannel is every certificate in it: 0.4 s to 2 s under Wine (the more, the busier
// the machine), where a redirect hop otherwise takes 40 ms. By the session's first https
// request TLS has started (see tlsstartup.h), so nothing else waits here.
void InternetSession::SetTls(QNetworkRequest &request)
{
#if QT_CONFIG(ssl)
    if (!m_tls)
        m_tls = std::make_unique<Tls>(Tls { TlsConfiguration(m_options.extraCaCertificates) });
    request.setSslConfiguration(m_tls->configuration);
#else
    Q_UNUSED(request);
#endif
}

InternetSession::InternetSession(const QString &agent, const InternetOptions &options)
    : m_agent(agent.toLatin1()), m_options(options),
      m_manager(std::make_unique<QNetworkAccessManager>())
{
    // Direct connections only, whatever the environment's proxy variables say.
    m_manager->setProxy(QNetworkProxy::NoProxy);
}

InternetSession::~InternetSession()
{
    Close();
}

std::unique_ptr<InternetSession> InternetSession::Open(const QString &agent,
                                                       const InternetOptions &options)
{
    return std::unique_ptr<InternetSession>(new InternetSession(agent, options));
}

std::unique_ptr<InternetRequest> InternetSession::OpenUrl(
    const QString &url, std::shared_ptr<const Cancellation> cancellation)
{
    // Set once the open has returned: the handlers that run while it waits may open URLs of
    // this session too, each with an outcome of its own.
    FetchOutcome outcome = FetchOutcome::SiteNotReached;
    std::unique_ptr<InternetRequest> request =
        Open(url, EitherOf(m_options.cancellation, std::move(cancellation)), outcome);
    m_lastOutcome = outcome;
    return request;
}

std::unique_ptr<InternetRequest> InternetSession::Open(
    const QString &url, const std::shared_ptr<const Cancellation> &watched, FetchOutcome &outcome)
{
    if (!m_manager)
        return nullptr;
    const QUrl target = UrlFromText(url);
    if (!RequestAllowed(QUrl(), target, m_options.allowedOrigin))
        return nullptr;

    const Cancellation *const cancellation = watched.get();
    if (IsCancelled(cancellation)) {
        outcome = FetchOutcome::Cancelled;
        return nullptr;
    }
    // The deadline covers the whole open: a wait for TLS to start, each request.
    const QDeadlineTimer deadline(m_options.deadlineMs);
    QUrl next = target;
    // The score site, for where its redirects may lead: the allowed origin, else the URL.
    const QUrl site =
        m_options.allowedOrigin.isEmpty() ? target : UrlFromText(m_options.allowedOrigin);
    std::optional<bool> siteIsLocal;
    const std::function<bool(const QHostAddress &)> isLocal =
        m_options.isLocalNetwork ? m_options.isLocalNetwork : IsLocalNetworkAddress;
    int redirectsLeft = m_options.maxRedirects;
    bool redirected = false;
    QPointer<QNetworkReply> reply;
    bool answered = false;
    for (;;) {
        // An https request goes out once TLS has started; until then the event loop runs.
        if (!m_manager || IsCancelled(cancellation)
            || (IsTls(next)
                && (!WaitForTls(deadline, cancellation) || !m_manager
                    || IsCancelled(cancellation)))) {
            if (IsCancelled(cancellation))
                outcome = FetchOutcome::Cancelled;
            else if (redirected)
                outcome = FetchOutcome::PageUnreadable;
            return nullptr;
        }
        QNetworkRequest request = NewRequest(next, m_agent, m_options);
        if (IsTls(next))
            SetTls(request);
        reply = m_manager->get(request);
        reply->setReadBufferSize(std::max<qint64>(m_options.readAheadBytes, 1));
        WatchCertificate(reply);
        EndAtCancel(reply, cancellation);
        answered = WaitForReply(reply, HasAnswered, deadline, cancellation);
        if (!answered || !IsRedirect(reply))
            break;
        const QUrl from = next;
        next = RedirectTarget(reply);
        DiscardReply(reply);
        // As Qt fails a redirect it does not follow: the site answered, with no page. The
        // look-up of a host runs the event loop, as the waits do.
        if (!RequestAllowed(from, next, m_options.allowedOrigin) || redirectsLeft == 0
            || !RedirectStaysOut(site, siteIsLocal, next, isLocal, deadline, cancellation)
            || !m_manager) {
            outcome =
                IsCancelled(cancellation) ? FetchOutcome::Cancelled : FetchOutcome::PageUnreadable;
            return nullptr;
        }
        --redirectsLeft;
        redirected = true;
    }

    if (!answered || Broken(reply)
        || (reply->isFinished() && (!reply->isOpen() || reply->bytesAvailable() == 0)
            && TransferFailed(reply))) {
        if (reply) {
            // An answer whose body then broke off is a page that could not be read; no
            // answer at all is a site that could not be reached. Only a site that keeps
            // sending (the no-progress time-out is the shorter one) runs into the deadline.
            if (IsCancelled(cancellation))
                outcome = FetchOutcome::Cancelled;
            else if (CertificateRejected(reply))
                outcome = FetchOutcome::CertificateRejected;
            else if (redirected || deadline.hasExpired()
                     || reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid())
                outcome = FetchOutcome::PageUnreadable;
            DiscardReply(reply);
        }
        if (IsCancelled(cancellation))
            outcome = FetchOutcome::Cancelled;
        return nullptr;
    }
    outcome = FetchOutcome::Fetched;
    return std::make_unique<InternetRequest>(reply, deadline, watched);
}

void InternetSession::Close()
{
    // Replies are children of the manager and go with it; requests hold them by QPointer.
    m_manager.reset();
}

InternetRequest::InternetRequest(QNetworkReply *reply, QDeadlineTimer deadline,
                                 std::shared_ptr<const Cancellation> cancellation)
    : m_reply(reply), m_deadline(deadline), m_cancellation(std::move(cancellation))
{
}

InternetRequest::~InternetRequest()
{
    Close();
}

bool InternetRequest::Read(char *buffer, qint64 size, qint64 *count)
{
    *count = 0;
    if (m_failed)
        return false;
    // A request given up takes nothing more, not even bytes already in hand.
    if (IsCancelled(m_cancellation.get()))
        return Fail();
    // Most reads find bytes waiting in a transfer that is going well: those are taken at
    // once, as the checks below would take them.
    if (m_reply && m_reply->bytesAvailable() > 0 && m_reply->error() == QNetworkReply::NoError
        && !ProgramEnding() && m_reply->isOpen()
        && (m_reply->isFinished() || !m_deadline.hasExpired())) {
        const qint64 n = m_reply->read(buffer, size);
        if (n > 0) {
            *count = n;
            return true;
        }
    }
    // Bytes already in hand do not save a transfer that is still going at its deadline;
    // a reply that finished in time is read to its end, however long the reads take.
    if (!WaitForReply(m_reply, HasBytesOrEnded, m_deadline, m_cancellation.get()) || Broken(m_reply)
        || (!m_reply->isFinished() && m_deadline.hasExpired())) {
        return Fail();
    }
    // When the no-progress time-out fires, Qt aborts the reply and closes it, yet still
    // counts the bytes it had not handed over as available; they are no page.
    if (m_reply->isOpen() && m_reply->bytesAvailable() > 0) {
        const qint64 n = m_reply->read(buffer, size);
        if (n > 0) {
            *count = n;
            return true;
        }
    }
    // Nothing left to read, so the reply has finished: whole, or cut short.
    if (TransferFailed(m_reply))
        return Fail();
    return true; // finished, whole body read
}

qint64 InternetRequest::AnnouncedSize() const
{
    if (!m_reply)
        return -1;
    bool ok = false;
    const qint64 size = m_reply->header(QNetworkRequest::ContentLengthHeader).toLongLong(&ok);
    return ok && size >= 0 ? size : -1;
}

qint64 InternetRequest::ReadAheadBytes() const
{
    return m_reply ? m_reply->readBufferSize() : -1;
}

bool InternetRequest::Fail()
{
    m_failed = true;
    if (IsCancelled(m_cancellation.get()))
        m_failure = FetchOutcome::Cancelled;
    else if (m_reply && CertificateRejected(m_reply))
        m_failure = FetchOutcome::CertificateRejected; // a redirect led to a bad certificate
    return false;
}

void InternetRequest::Close()
{
    DiscardReply(m_reply);
}

} // namespace platform
