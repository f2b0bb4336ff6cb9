// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QHash>
#include <QMutex>
#include <QProcess>
#include <QString>
#include <QThread>

#include <atomic>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <vector>

// Shared pieces of the end-to-end benchmarks: a loopback web site that runs in a thread of
// its own (as a real site runs in a process of its own, so the program's event loop does
// not serve it), the score site's page format, and a few figures.
namespace bench {

class SiteWorker;

// Serves fixed bodies by request target ("/", "/wap.dll?p=more", ...) with a
// Content-Length, one response per connection, on 127.0.0.1 and a free port. It counts
// the connections open at once, as a site sees its clients.
class ThreadedSite
{
public:
    ThreadedSite();
    ~ThreadedSite();

    // A route answers delayMs after its request has come; with kNever it never answers,
    // holding the connection open until the client closes it.
    static constexpr int kNever = -1;
    void Route(const QByteArray &target, const QByteArray &body, int delayMs = 0);
    QString Base() const; // "http://127.0.0.1:PORT"
    QByteArray Body(const QByteArray &target) const;
    int Delay(const QByteArray &target) const;

    int OpenConnections() const { return m_open; }
    // The most connections open at once since the last reset (or the start).
    int MostOpenConnections() const { return m_mostOpen; }
    void ResetMostOpenConnections() { m_mostOpen = m_open.load(); }
    // How many requests have come, in all.
    int Requests() const { return m_requests; }

private:
    friend class SiteWorker;
    struct Answer
    {
        QByteArray body;
        int delayMs = 0;
    };
    QThread m_thread;
    SiteWorker *m_worker = nullptr;
    quint16 m_port = 0;
    mutable QMutex m_mutex;
    QHash<QByteArray, Answer> m_routes;
    std::atomic<int> m_open { 0 };
    std::atomic<int> m_mostOpen { 0 };
    std::atomic<int> m_requests { 0 };
};

// A league page of the score site: count entries, each a league link with an "&#38;" in
// its query, and the card around them. With targetBytes > 0 entries are added until the
// page reaches about that size instead.
QByteArray LeaguePage(int count, qint64 targetBytes = 0, int *entries = nullptr);
// A country page: count countries linking to "/c0", "/c1", ..., then the "More..." link.
QByteArray CountryPage(const QList<QByteArray> &links);

using Clock = std::chrono::steady_clock;
inline double MsSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

inline double Median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// The longest time an X11 window kept the X server waiting, as x11pingmeter (beside the
// bench's executable) measures it from outside the process: it pings the window with
// _NET_WM_PING and times the answers. Start() runs the event loop until the window has
// answered a first ping, so that the window answers while the meter starts.
class X11Stall
{
public:
    // Not Running() when the platform is not X11 or the meter is not there.
    explicit X11Stall(unsigned long window);
    ~X11Stall();
    bool Running() const { return m_meter.state() == QProcess::Running; }

    // False when the window gave no answer within seconds.
    bool Start();
    double Stop(); // the longest wait for an answer since Start(), in ms; -1 without a meter

private:
    QProcess m_meter;
};

// The median of values with a distribution-free 95% confidence interval for it: the
// order statistics n/2 -+ 1.96 sqrt(n)/2 (the whole range when there are too few values).
struct Interval
{
    double median = 0, low = 0, high = 0;
};
inline Interval MedianInterval(std::vector<double> values)
{
    Interval interval;
    if (values.empty())
        return interval;
    std::sort(values.begin(), values.end());
    const double n = double(values.size());
    const double half = 1.96 * std::sqrt(n) / 2;
    const auto at = [&](double rank) { return values[std::size_t(std::clamp(rank, 0.0, n - 1))]; };
    interval.median = Median(values);
    interval.low = at(std::floor(n / 2 - half));
    interval.high = at(std::ceil(n / 2 + half) - 1);
    return interval;
}

// "--quick" on the command line: run once, briefly, to show the benchmark still runs.
bool QuickRun(int argc, char **argv);

// Before the application is made: Qt's offscreen platform, unless a platform is asked for or
// there is an X display to show the window on.
void OffscreenWithoutDisplay();

} // namespace bench
