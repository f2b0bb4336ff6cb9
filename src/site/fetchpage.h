// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "platform/network/internetsession.h"

#include <QString>

#include <functional>
#include <memory>

// Fetching the score site's pages: the program's only network client.
namespace ScoreSite {

// The HTTP client's options (time-outs, the allowed origin, a test's extra CA), and what
// the fetch adds to them.
struct FetchOptions : platform::InternetOptions
{
    // The yield before the page is asked for and between its reads; the window's events
    // are handled there. Empty: the toolkit's PumpEvents() first and PumpEventsBetweenReads()
    // between the reads.
    std::function<void()> pumpEvents;
    qint64 maxPageBytes = qint64(16) * 1024 * 1024;
    // The session the page is asked for in, from OpenFetchSession(): the pages of one
    // action that share it share its connections. Empty: a session of the fetch's own,
    // closed with it, or at its cancel. A fetch holds the session while it runs, so a
    // caller that goes meanwhile leaves it working.
    std::shared_ptr<platform::InternetSession> session;
};

inline constexpr char kAgent[] = "vb wininet";
inline constexpr qint64 kReadSize = 256;

// What became of a fetch, for what the window tells the user when a list stays empty.
using platform::FetchOutcome;

// A session for several fetches with these options (their time-outs, allowed origin and
// extra CA certificates: a fetch in it goes by the session's options, not its own).
std::shared_ptr<platform::InternetSession> OpenFetchSession(const FetchOptions &options);

// Downloads url and returns its body, one character per byte in the program's code page.
// Empty when the site cannot be reached or the transfer fails or runs away part-way, so
// a cut-off page is never taken for a whole one. Other events run during the fetch, and
// may delete whatever the caller owns: the arguments are taken by value. When outcome is
// given, it says why the text is empty (or Fetched).
//
// options.cancellation, and for a fetch in a shared session the session's too, ends the
// fetch as soon as either is cancelled, by a handler run inside it, wherever the fetch waits
// (before it connects, for TLS to start, for the answer, for the next bytes) or with bytes in
// hand: empty, Cancelled, nothing more read. Its transfer ends at the cancel itself, even
// while the fetch is below other handlers and returns only once they have: in a session of
// its own, the session is closed then, its connection with it; in a shared one, a connection
// still carrying the page closes, and one that has carried all of it stays the session's.
QString FetchPage(QString url, FetchOptions options = {}, FetchOutcome *outcome = nullptr);

// How many fetches are under way now: a fetch runs other handlers while it waits, so one
// may be running inside another. The most there have been at once since the last reset
// tells how deep such nesting went.
int FetchesUnderway();
int MostFetchesUnderway();
void ResetMostFetchesUnderway();
// How many sessions OpenFetchSession() has opened in this process, a fetch's own among them.
int SessionsOpened();

// The first allocation for a page, whatever the site says its length is: a page longer
// than this grows as it comes, so that a length announced is never memory taken ahead.
inline constexpr qint64 kFirstReserveBytes = qint64(1024) * 1024;

// What the last fetch set aside for its page before the first read, for tests: how much of
// the body its reply may take in ahead of the reads (the page limit and one read), and how
// many characters of the page's text it first reserved (the announced length, but no more
// than the page limit or kFirstReserveBytes; none for a page of unknown length). -1 for
// each where it had no answer to read.
struct PageMemory
{
    qint64 readAheadBytes = -1;
    qint64 reservedChars = -1;
};
PageMemory LastPageMemory();

} // namespace ScoreSite
