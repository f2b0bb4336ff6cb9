#include "internetsession.h"

#include "program.h"

#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>

namespace platform {
namespace {

// Large enough that the body waits here, read ahead of the 256-byte reads (a small buffer
// has the network thread stop and wait to be told to go on every few reads, which cost
// more than the reads), small enough that a runaway body cannot pile up in memory while
// the page fetch takes it in slowly.
constexpr qint64 kReplyBufferBytes = 1024 * 1024;

// An HTTP status that Qt reports as an error still comes with the server's body, which is
// the page; only transport failures mean that the body is missing or incomplete.
bool TransferFailed(QNetworkReply *reply)
{
    const QNetworkReply::NetworkError error = reply->error();
    if (error == QNetworkReply::NoError)
        return false;
    const bool statusSeen = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid();
    const bool statusError = (error >= QNetworkReply::ContentAccessDenied
                              && error <= QNetworkReply::UnknownContentError)
        || error == QNetworkReply::ProtocolInvalidOperationError
        || (error >= QNetworkReply::InternalServerError
            && error <= QNetworkReply::UnknownServerError);
    return !(statusSeen && statusError);
}

// URLs are 8-bit text: bytes outside printable ASCII travel percent-encoded.
QUrl UrlFromText(const QString &url)
{
    QByteArray ascii;
    for (const QChar ch : url) {
        const ushort u = ch.unicode();
        if (u > 0x20 && u < 0x7F)
            ascii.append(char(u));
        else if (u <= 0xFF)
            ascii.append('%').append(QByteArray::number(u, 16).rightJustified(2, '0').toUpper());
    }
    return QUrl::fromEncoded(ascii, QUrl::TolerantMode);
}

bool HasAnswered(QNetworkReply *reply)
{
    return reply->isFinished() || reply->bytesAvailable() > 0
        || reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid();
}

bool HasBytesOrEnded(QNetworkReply *reply)
{
    return reply->isFinished() || reply->bytesAvailable() > 0;
}

// Waits, with the event loop running, until ready() holds, the reply finishes or goes
// away, or the program ends. Returns false when the wait ended without ready() holding.
bool WaitForReply(const QPointer<QNetworkReply> &reply, bool (*ready)(QNetworkReply *))
{
    while (reply && !ready(reply) && !ProgramEnding()) {
        QEventLoop loop;
        QObject::connect(reply, &QNetworkReply::readyRead, &loop, &QEventLoop::quit);
        QObject::connect(reply, &QNetworkReply::metaDataChanged, &loop, &QEventLoop::quit);
        QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        QObject::connect(reply, &QObject::destroyed, &loop, &QEventLoop::quit);
        QObject::connect(EndNotifier::instance(), &EndNotifier::ending, &loop, &QEventLoop::quit);
        if (loop.exec() != 0)
            break; // the application is quitting: nested loops no longer run
    }
    return reply && !ProgramEnding() && ready(reply);
}

} // namespace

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

std::unique_ptr<InternetRequest> InternetSession::OpenUrl(const QString &url)
{
    m_lastFailure = InternetFailure::NotReached;
    if (!m_manager)
        return nullptr;
    const QUrl target = UrlFromText(url);
    if (!target.isValid() || target.scheme() != QLatin1String("http"))
        return nullptr;

    QNetworkRequest request(target);
    request.setHeader(QNetworkRequest::UserAgentHeader, m_agent);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setMaximumRedirectsAllowed(m_options.maxRedirects);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute,
                         QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    request.setTransferTimeout(m_options.transferTimeoutMs);

    QPointer<QNetworkReply> reply = m_manager->get(request);
    reply->setReadBufferSize(kReplyBufferBytes);

    if (!WaitForReply(reply, HasAnswered)
        || (reply->isFinished() && reply->bytesAvailable() == 0 && TransferFailed(reply))) {
        if (reply) {
            // An answer whose body then broke off is a page that could not be read; no
            // answer at all is a site that could not be reached.
            if (reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid())
                m_lastFailure = InternetFailure::TransferBroken;
            reply->abort();
            reply->deleteLater();
        }
        return nullptr;
    }
    m_lastFailure = InternetFailure::None;
    return std::make_unique<InternetRequest>(reply);
}

void InternetSession::Close()
{
    // Replies are children of the manager and go with it; requests hold them by QPointer.
    m_manager.reset();
}

InternetRequest::InternetRequest(QNetworkReply *reply) : m_reply(reply) {}

InternetRequest::~InternetRequest()
{
    Close();
}

bool InternetRequest::Read(char *buffer, qint64 size, qint64 *count)
{
    *count = 0;
    if (m_failed)
        return false;
    if (!WaitForReply(m_reply, HasBytesOrEnded)) {
        m_failed = true;
        return false;
    }
    if (m_reply->bytesAvailable() > 0) {
        const qint64 n = m_reply->read(buffer, size);
        if (n > 0) {
            *count = n;
            return true;
        }
    }
    // Nothing left to read, so the reply has finished: whole, or cut short.
    if (TransferFailed(m_reply)) {
        m_failed = true;
        return false;
    }
    return true; // finished, whole body read
}

void InternetRequest::Close()
{
    if (m_reply) {
        if (!m_reply->isFinished())
            m_reply->abort();
        m_reply->deleteLater();
        m_reply.clear();
    }
}

} // namespace platform
