// SPDX-License-Identifier: GPL-3.0-or-later
#include "site/fetchpage.h"

#include "platform/network/cancellation.h"
#include "platform/network/internetsession.h"
#include "platform/system/codepage.h"
#include "platform/system/program.h"

#include <algorithm>

namespace ScoreSite {
namespace {

int g_underway = 0;
int g_mostUnderway = 0;
int g_sessionsOpened = 0;
PageMemory g_lastPageMemory;

// Counts a fetch for as long as it is on the stack.
class Underway
{
public:
    Underway() { g_mostUnderway = std::max(g_mostUnderway, ++g_underway); }
    ~Underway() { --g_underway; }
    Underway(const Underway &) = delete;
    Underway &operator=(const Underway &) = delete;
};

bool Cancelled(const FetchOptions &options)
{
    return options.cancellation && options.cancellation->Cancelled();
}

} // namespace

int FetchesUnderway()
{
    return g_underway;
}

int MostFetchesUnderway()
{
    return g_mostUnderway;
}

void ResetMostFetchesUnderway()
{
    g_mostUnderway = g_underway;
}

int SessionsOpened()
{
    return g_sessionsOpened;
}

PageMemory LastPageMemory()
{
    return g_lastPageMemory;
}

std::shared_ptr<platform::InternetSession> OpenFetchSession(const FetchOptions &options)
{
    // The whole of the largest page a fetch takes (and the read that finds it too large)
    // may come in ahead of the reads: the transfer then goes at the site's pace, and the
    // no-progress time-out and the deadline are the site's, however long the 256-byte reads
    // with a yield before each take on a busy machine. No more than that waits in memory.
    ++g_sessionsOpened;
    platform::InternetOptions session = static_cast<const platform::InternetOptions &>(options);
    session.readAheadBytes = std::max<qint64>(options.maxPageBytes, 0) + kReadSize;
    return platform::InternetSession::Open(QString::fromLatin1(kAgent), session);
}

// NOLINTNEXTLINE(performance-unnecessary-value-param): handlers run mid-fetch may delete the args
QString FetchPage(QString url, FetchOptions options, FetchOutcome *outcome)
{
    const Underway counted;
    g_lastPageMemory = {};
    FetchOutcome ignored;
    FetchOutcome &how = outcome ? *outcome : ignored;
    how = FetchOutcome::SiteNotReached;
    const auto pumpEvents = options.pumpEvents ? options.pumpEvents : platform::PumpEvents;
    const auto pumpBetweenReads =
        options.pumpEvents ? options.pumpEvents : platform::PumpEventsBetweenReads;
    QString result;

    // Yield first: what is waiting (the press that asked for this page painted, other input)
    // is handled before the page is asked for; the click's own handler goes on under the fetch.
    pumpEvents();
    if (Cancelled(options)) {
        how = FetchOutcome::Cancelled;
        return result; // given up before a connection was made
    }

    const bool ownSession = !options.session;
    const std::shared_ptr<platform::InternetSession> session =
        ownSession ? OpenFetchSession(options) : options.session;
    // A session of the fetch's own is closed at the cancel, wherever the fetch waits: its
    // connections with it, one that has carried the whole page too. (The request, in a
    // session of its own or a shared one, ends at the cancel all the same.)
    QObject closesAtCancel;
    if (session && ownSession && options.cancellation) {
        QObject::connect(options.cancellation.get(), &platform::Cancellation::cancelled,
                         &closesAtCancel,
                         [weak = std::weak_ptr<platform::InternetSession>(session)] {
                             if (const auto open = weak.lock())
                                 open->Close();
                         });
    }
    std::unique_ptr<platform::InternetRequest> request;
    if (session) {
        request = session->OpenUrl(url, options.cancellation);
        how = session->LastOutcome();
    }

    // A page whose length, as the server gives it, is more than a page may hold is given up
    // before any of its body is read: Qt ends a body at that length, so the reads could only
    // find it too long, or cut short, after as many reads and yields as the limit allows.
    if (request && request->AnnouncedSize() > options.maxPageBytes) {
        how = FetchOutcome::PageUnreadable;
        request->Close();
        request.reset();
    }
    if (request) {
        // An ordinary page in one allocation where the server says how long it is: a text
        // grown as it comes is copied each time it doubles. No more than a page may hold,
        // and no more than kFirstReserveBytes before the bytes have come.
        const qint64 announced = request->AnnouncedSize();
        if (announced > 0)
            result.reserve(
                qsizetype(std::min({ announced, options.maxPageBytes, kFirstReserveBytes })));
        g_lastPageMemory = { request->ReadAheadBytes(), qint64(result.capacity()) };
        char buffer[kReadSize];
        qint64 count = 0;
        request->Read(buffer, kReadSize, &count);
        platform::AppendCodePage(result, QByteArrayView(buffer, count));
        qint64 total = count;
        // Small reads with a yield before each keep the window responsive while a page
        // loads; a failed read reports a count of 0 and so ends the loop too.
        while (count != 0) {
            pumpBetweenReads();
            request->Read(buffer, kReadSize, &count);
            platform::AppendCodePage(result, QByteArrayView(buffer, count));
            total += count;
            if (total > options.maxPageBytes)
                break;
        }
        if (request->Failed())
            how = request->Outcome();
        else if (total > options.maxPageBytes)
            how = FetchOutcome::PageUnreadable;
        if (how != FetchOutcome::Fetched || platform::ProgramEnding())
            result.clear();
        request->Close();
    }
    if (session && ownSession)
        session->Close();
    return result;
}

} // namespace ScoreSite
