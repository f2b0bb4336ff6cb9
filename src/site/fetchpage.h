// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QString>

#include <functional>

// Module1: the program's only network client.
namespace Module1 {

struct FetchOptions
{
    // The yield between reads; the window's events are handled there.
    std::function<void()> pumpEvents; // empty: the toolkit's PumpEvents
    int transferTimeoutMs = 20000; // no progress for this long ends the fetch
    int deadlineMs = 60000; // a page not all in by then ends the fetch
    // The score site's root. A URL whose scheme, host or port differ from it is not
    // fetched; empty: any http URL is.
    QString siteBase;
    qint64 maxPageBytes = qint64(16) * 1024 * 1024;
    // CA certificates (PEM) trusted besides the system's, for this fetch only (tests).
    QByteArray extraCaCertificates;
};

inline constexpr char kAgent[] = "vb wininet";
inline constexpr qint64 kReadSize = 256;

// What became of a fetch, for what the window tells the user when a list stays empty.
enum class FetchOutcome {
    Fetched, // the whole body came in (it may still list nothing)
    SiteNotReached, // no connection, or no answer
    PageUnreadable, // the site answered, but the page was cut off, too big or too slow
    CertificateRejected, // the site's TLS certificate was not accepted
};

// Downloads url and returns its body, one character per byte in the program's code page.
// Empty when the site cannot be reached or the transfer fails or runs away part-way, so
// a cut-off page is never taken for a whole one. Other events run during the fetch, and
// may delete whatever the caller owns: the arguments are taken by value. When outcome is
// given, it says why the text is empty (or Fetched).
QString FetchPage(QString url, FetchOptions options = {}, FetchOutcome *outcome = nullptr);

} // namespace Module1
