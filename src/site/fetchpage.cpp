#include "fetchpage.h"

#include "codepage.h"
#include "internetsession.h"
#include "program.h"

namespace Module1 {

QString FetchPage(QString url, FetchOptions options)
{
    const auto pumpEvents = options.pumpEvents ? options.pumpEvents : platform::PumpEvents;
    QString result;

    // Yield first: the click that asked for this page finishes being handled.
    pumpEvents();

    platform::InternetOptions internetOptions;
    internetOptions.transferTimeoutMs = options.transferTimeoutMs;
    std::unique_ptr<platform::InternetSession> session =
        platform::InternetSession::Open(QString::fromLatin1(kAgent), internetOptions);
    std::unique_ptr<platform::InternetRequest> request;
    if (session)
        request = session->OpenUrl(url);

    if (request) {
        char buffer[kReadSize];
        qint64 count = 0;
        request->Read(buffer, kReadSize, &count);
        result = platform::DecodeCodePage(QByteArrayView(buffer, count));
        qint64 total = count;
        // Small reads with a yield before each keep the window responsive while a page
        // loads; a failed read reports a count of 0 and so ends the loop too.
        while (count != 0) {
            pumpEvents();
            request->Read(buffer, kReadSize, &count);
            result += platform::DecodeCodePage(QByteArrayView(buffer, count));
            total += count;
            if (total > options.maxPageBytes)
                break;
        }
        if (request->Failed() || total > options.maxPageBytes || platform::ProgramEnding())
            result.clear();
        request->Close();
    }
    if (session)
        session->Close();
    return result;
}

} // namespace Module1
