#pragma once

#include <QString>

#include <functional>

// Module1: the program's only network client.
namespace Module1 {

struct FetchOptions
{
    // The yield between reads; the window's events are handled there.
    std::function<void()> pumpEvents;   // empty: the toolkit's PumpEvents
    int transferTimeoutMs = 20000;      // no progress for this long ends the fetch
    qint64 maxPageBytes = 16 * 1024 * 1024;
};

inline constexpr char kAgent[] = "vb wininet";
inline constexpr qint64 kReadSize = 256;

// Downloads url and returns its body, one character per byte in the program's code page.
// Empty when the site cannot be reached or the transfer fails or runs away part-way, so
// a cut-off page is never taken for a whole one. Other events run during the fetch, and
// may delete whatever the caller owns: the arguments are taken by value.
QString FetchPage(QString url, FetchOptions options = {});

} // namespace Module1
