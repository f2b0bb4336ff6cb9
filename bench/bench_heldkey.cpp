// SPDX-License-Identifier: GPL-3.0-or-later
// An arrow key held in the Country list while league pages load, measured in the real
// window MainWindow against a loopback score site of 200 countries whose league pages take a
// moment (500 ms) to answer, and then against one whose league pages never answer. The
// keys are Down and Up in turn, each a key press and release posted to the Country list,
// as the window system's keys come (so that they reach the list wherever the program is
// waiting), 30 a second (a keyboard's auto-repeat), or as fast as they go with --quick.
// Every key is a selection made while a league page loads. Against one plain selection
// (one Down or Up key while nothing loads), measured in the same run:
//
//   fetches     the most fetches on the stack at once (ScoreSite::MostFetchesUnderway)
//   connections the most connections open at once, as the site counts them
//   memory      the process's peak resident memory, sampled every 2 ms by a thread of the
//               bench's own (Linux: VmRSS; Windows: the working set), and how far it rose
//               above what it was when the keys began
//   painted     from the last key to its country's leagues painted (the median of the plain
//               selections'), on the site that answers
//   key->paint  from each key posted to the Country list's next paint after it was handled
//               (its new selection shown): the median and the longest
//   CPU per key the process's CPU time (user and system, every thread: the program's, Qt's
//               network threads and the bench's site) over the run, divided by the keys
//
// Also printed: the keys sent and the league pages the site was asked for.
//
//     bench_heldkey [--quick] [--seconds N]     (N seconds of keys for each site; 10)

#include "app/mainwindow.h"
#include "benchform.h"
#include "benchsite.h"
#include "benchwindow.h"
#include "browser/cataloguebrowser.h"
#include "platform/toolkit/controls.h"
#include "platform/toolkit/listbox.h"
#include "site/fetchpage.h"

#include <QApplication>
#include <QEventLoop>
#include <QKeyEvent>
#include <QTemporaryDir>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

#ifdef _WIN32
#include <windows.h>
// windows.h first
#include <psapi.h>
#else
#include <sys/resource.h>
#endif

namespace {

constexpr int kCountries = 200;
constexpr int kLeagueDelayMs = 500;

// The leagues of country i: a count of its own, so that a listed page says whose it is.
int LeaguesOf(int country)
{
    return 10 + country;
}

QByteArray CountryTarget(int country)
{
    return "/c" + QByteArray::number(country);
}

// The process's resident memory, now or at its peak since it started, in bytes; -1 where
// it is not read.
qint64 ResidentBytes(bool peak = false)
{
#ifdef _WIN32
    PROCESS_MEMORY_COUNTERS counters;
    if (!GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters))
        return -1;
    return qint64(peak ? counters.PeakWorkingSetSize : counters.WorkingSetSize);
#else
    std::FILE *status = std::fopen("/proc/self/status", "r");
    if (!status)
        return -1;
    const char *const key = peak ? "VmHWM:" : "VmRSS:";
    char line[256];
    qint64 kb = -1;
    while (std::fgets(line, sizeof line, status)) {
        if (std::strncmp(line, key, 6) == 0) {
            kb = std::strtoll(line + 6, nullptr, 10);
            break;
        }
    }
    std::fclose(status);
    return kb < 0 ? -1 : kb * 1024;
#endif
}

// The CPU time the process has used so far, user and system, in milliseconds; -1 where it is
// not read.
double ProcessCpuMs()
{
#ifdef _WIN32
    FILETIME created, exited, kernel, user;
    if (!GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user))
        return -1;
    const auto ms = [](const FILETIME &t) {
        return double((quint64(t.dwHighDateTime) << 32) | t.dwLowDateTime) / 10000.0;
    };
    return ms(kernel) + ms(user);
#else
    rusage usage {};
    if (getrusage(RUSAGE_SELF, &usage) != 0)
        return -1;
    const auto ms = [](const timeval &t) {
        return double(t.tv_sec) * 1000.0 + double(t.tv_usec) / 1000.0;
    };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
#endif
}

// Samples the resident memory every 2 ms in a thread of its own, so that a sample is taken
// whatever the window's thread is doing, and keeps the most since Reset().
class MemoryPeak
{
public:
    MemoryPeak()
    {
        m_sampler = std::thread([this] {
            while (!m_stop) {
                const qint64 now = ResidentBytes();
                qint64 most = m_peak;
                while (now > most && !m_peak.compare_exchange_weak(most, now)) { }
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        });
    }
    ~MemoryPeak()
    {
        m_stop = true;
        m_sampler.join();
    }
    // Returns the resident memory now, from which the peak starts again.
    qint64 Reset()
    {
        const qint64 now = ResidentBytes();
        m_peak = now;
        return now;
    }
    qint64 Peak() const { return m_peak; }

private:
    std::atomic<bool> m_stop { false };
    std::atomic<qint64> m_peak { -1 };
    std::thread m_sampler;
};

struct Figures
{
    int fetches = 0;
    int connections = 0;
    qint64 memoryPeak = -1;
    qint64 memoryRise = 0;
    double paintedMs = -1; // from the last key; -1 when it was not measured
    double keyToPaintMs = -1; // the median, from a key to the Country list's paint
    double keyToPaintMostMs = -1; // the longest
    double cpuMs = -1; // of the whole run
    int keys = 0;
    int pages = 0;
};

class HeldKeyBench
{
public:
    HeldKeyBench(MainWindow &form, bench::ThreadedSite &site, MemoryPeak &memory)
        : m_form(form), m_site(site), m_memory(memory)
    {
        m_countries = form.CountryList();
        // Counts the key presses as the list receives them: a figure ends only once every
        // key sent has been handled.
        m_keyCount = std::make_unique<KeyCount>(m_countries, &m_keysHandled);
        m_keyPaints = std::make_unique<KeyPaints>(m_countries->viewport(), this);
    }

    // Runs the event loop, with keys posted to the Country list every intervalMs for
    // seconds (one key and no interval when seconds is 0: a plain selection), until the
    // last key's country has its leagues painted. With beforeLastKey, the figures are those
    // of the keys once all have been handled, and then beforeLastKey() runs and one key more
    // is sent, whose leagues end the run (a fetch left waiting by the keys is ended so).
    Figures Keys(double seconds, int intervalMs, const std::function<void()> &beforeLastKey = {})
    {
        platform::ListBox *leagues = m_form.LeagueList();
        QEventLoop loop;
        bool keysDone = false, done = false;
        bench::Clock::time_point lastKey, painted;
        const auto listed = [&] {
            const int i = m_countries->ListIndex();
            return i >= 0 && m_form.Browser()->LeagueCountry() == m_countries->Text()
                && leagues->ListCount() == LeaguesOf(i);
        };
        bench::PaintWatch watch(
            leagues->viewport(),
            [&] { return !done && keysDone && m_keysHandled == m_keysSent && listed(); },
            [&] {
                if (done)
                    return;
                done = true;
                painted = bench::Clock::now();
                loop.quit();
            });

        ScoreSite::ResetMostFetchesUnderway();
        m_site.ResetMostOpenConnections();
        const qint64 before = m_memory.Reset();
        const int pagesBefore = m_site.Requests();
        const int sentBefore = m_keysSent;
        m_keyToPaintMs.clear();
        const double cpuBefore = ProcessCpuMs();
        std::optional<Figures> figures;
        const auto take = [&] {
            Figures f;
            f.cpuMs = cpuBefore < 0 ? -1 : ProcessCpuMs() - cpuBefore;
            if (!m_keyToPaintMs.empty()) {
                f.keyToPaintMostMs =
                    *std::max_element(m_keyToPaintMs.begin(), m_keyToPaintMs.end());
                f.keyToPaintMs = bench::Median(m_keyToPaintMs);
            }
            f.fetches = ScoreSite::MostFetchesUnderway();
            f.connections = m_site.MostOpenConnections();
            f.memoryPeak = m_memory.Peak();
            f.memoryRise = f.memoryPeak - before;
            f.keys = m_keysSent - sentBefore;
            f.pages = m_site.Requests() - pagesBefore;
            return f;
        };

        const auto send = [&] {
            // Down and Up in turn, from wherever the list is: never off either end.
            const bool down =
                m_down ? m_countries->ListIndex() < kCountries - 1 : m_countries->ListIndex() == 0;
            m_down = !m_down;
            const Qt::Key key = down ? Qt::Key_Down : Qt::Key_Up;
            QCoreApplication::postEvent(m_countries, new QKeyEvent(QEvent::KeyPress, key, {}));
            QCoreApplication::postEvent(m_countries, new QKeyEvent(QEvent::KeyRelease, key, {}));
            ++m_keysSent;
            lastKey = bench::Clock::now();
            m_sentAt.push_back(lastKey);
        };
        const auto lastKeySent = [&] {
            keysDone = true;
            leagues->viewport()->update(); // a paint that the watch sees, whatever came before
        };
        // Polls until every key sent has been handled (a key may wait behind a fetch).
        QTimer handled;
        handled.setInterval(1);
        QObject::connect(&handled, &QTimer::timeout, [&] {
            if (m_keysHandled != m_keysSent)
                return;
            handled.stop();
            figures = take();
            beforeLastKey();
            send();
            lastKeySent();
        });
        QTimer keys;
        keys.setTimerType(Qt::PreciseTimer);
        keys.setInterval(intervalMs);
        const auto start = bench::Clock::now();
        QObject::connect(&keys, &QTimer::timeout, [&] {
            if (seconds > 0 && bench::MsSince(start) < seconds * 1000) {
                send();
                return;
            }
            keys.stop();
            if (beforeLastKey)
                handled.start();
            else
                lastKeySent();
        });
        QTimer::singleShot(0, [&] {
            send();
            keys.start();
        });
        QTimer::singleShot(int(seconds * 1000) + 120000, &loop, &QEventLoop::quit);
        loop.exec();

        if (!figures)
            figures = take();
        figures->paintedMs =
            done ? std::chrono::duration<double, std::milli>(painted - lastKey).count() : -1;
        return *figures;
    }

private:
    class KeyCount : public QObject
    {
    public:
        KeyCount(QObject *list, int *count) : m_count(count) { list->installEventFilter(this); }
        bool eventFilter(QObject *watched, QEvent *event) override
        {
            if (event->type() == QEvent::KeyPress)
                ++*m_count;
            return QObject::eventFilter(watched, event);
        }

    private:
        int *m_count;
    };

    // A paint of the Country list shows the selection of every key handled before it: each
    // such key's time from its post to that paint.
    class KeyPaints : public QObject
    {
    public:
        KeyPaints(QWidget *viewport, HeldKeyBench *bench) : m_bench(bench)
        {
            viewport->installEventFilter(this);
        }
        bool eventFilter(QObject *watched, QEvent *event) override
        {
            const bool handled = QObject::eventFilter(watched, event);
            if (event->type() == QEvent::Paint) {
                const auto now = bench::Clock::now();
                HeldKeyBench &b = *m_bench;
                for (;
                     b.m_keysPainted < b.m_keysHandled && b.m_keysPainted < int(b.m_sentAt.size());
                     ++b.m_keysPainted) {
                    b.m_keyToPaintMs.push_back(std::chrono::duration<double, std::milli>(
                                                   now - b.m_sentAt[size_t(b.m_keysPainted)])
                                                   .count());
                }
            }
            return handled;
        }

    private:
        HeldKeyBench *m_bench;
    };

    MainWindow &m_form;
    bench::ThreadedSite &m_site;
    MemoryPeak &m_memory;
    platform::ListBox *m_countries = nullptr;
    std::unique_ptr<KeyCount> m_keyCount;
    std::unique_ptr<KeyPaints> m_keyPaints;
    std::vector<bench::Clock::time_point> m_sentAt; // of every key, in order
    std::vector<double> m_keyToPaintMs; // of this run's keys
    int m_keysSent = 0;
    int m_keysHandled = 0;
    int m_keysPainted = 0;
    bool m_down = true;
};

void RouteLeagues(bench::ThreadedSite &site, int delayMs)
{
    for (int i = 0; i < kCountries; ++i)
        site.Route(CountryTarget(i), bench::LeaguePage(LeaguesOf(i)), delayMs);
}

double Ratio(double value, double baseline)
{
    return baseline > 0 ? value / baseline : 0;
}

double Mb(qint64 bytes)
{
    return double(bytes) / (1024.0 * 1024.0);
}

void PrintRows(const Figures &plain, const Figures &held, bool painted)
{
    std::printf("  %-34s %12s %12s %8s\n", "", "plain", "held key", "ratio");
    std::printf("  %-34s %12d %12d %8.2f\n", "fetches on the stack at most", plain.fetches,
                held.fetches, Ratio(held.fetches, plain.fetches));
    std::printf("  %-34s %12d %12d %8.2f\n", "connections open at once at most", plain.connections,
                held.connections, Ratio(held.connections, plain.connections));
    if (plain.memoryPeak > 0 && held.memoryPeak > 0) {
        std::printf("  %-34s %9.1f MB %9.1f MB %8.2f\n", "peak memory (resident)",
                    Mb(plain.memoryPeak), Mb(held.memoryPeak),
                    Ratio(double(held.memoryPeak), double(plain.memoryPeak)));
        std::printf("  %-34s %9.2f MB %9.2f MB\n", "  risen above the start by",
                    Mb(plain.memoryRise), Mb(held.memoryRise));
    } else {
        std::printf("  %-34s (read on Linux and Windows only)\n", "peak memory (resident)");
    }
    if (painted)
        std::printf("  %-34s %9.2f ms %9.2f ms %8.2f\n", "last key -> its leagues painted",
                    plain.paintedMs, held.paintedMs, Ratio(held.paintedMs, plain.paintedMs));
    std::printf("  %-34s %9.2f ms %9.2f ms %8.2f\n", "key -> Country list painted, median",
                plain.keyToPaintMs, held.keyToPaintMs,
                Ratio(held.keyToPaintMs, plain.keyToPaintMs));
    std::printf("  %-34s %9.2f ms %9.2f ms %8.2f\n", "key -> Country list painted, longest",
                plain.keyToPaintMostMs, held.keyToPaintMostMs,
                Ratio(held.keyToPaintMostMs, plain.keyToPaintMostMs));
    if (plain.cpuMs >= 0 && held.cpuMs >= 0 && plain.keys > 0 && held.keys > 0) {
        const double plainPerKey = plain.cpuMs / plain.keys;
        const double heldPerKey = held.cpuMs / held.keys;
        std::printf("  %-34s %9.2f ms %9.2f ms %8.2f\n", "CPU per key (process)", plainPerKey,
                    heldPerKey, Ratio(heldPerKey, plainPerKey));
    }
}

} // namespace

int main(int argc, char **argv)
{
    const bool quick = bench::QuickRun(argc, argv);
    double seconds = quick ? 1 : 10;
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--seconds") == 0)
            seconds = std::atof(argv[i + 1]);
    }
    const int intervalMs = quick ? 0 : 33;
    bench::OffscreenWithoutDisplay();
    QApplication app(argc, argv);

    bench::ThreadedSite site;
    QList<QByteArray> links;
    for (int i = 0; i < kCountries; ++i)
        links.append(CountryTarget(i));
    site.Route("/", bench::CountryPage(links));
    site.Route("/wap.dll?p=more", bench::CountryPage({}));
    RouteLeagues(site, kLeagueDelayMs);

    QTemporaryDir dir;
    MainWindow form(bench::FormOptions(dir, site.Base()));
    if (!form.Load())
        return EXIT_FAILURE;
    form.show();
    bench::RunFor(200);
    form.RetrieveButton()->click();
    if (form.CountryList()->ListCount() != kCountries) {
        std::fprintf(stderr, "bench_heldkey: the country list did not fill\n");
        return EXIT_FAILURE;
    }
    form.CountryList()->setFocus();
    form.CountryList()->setCurrentIndex(form.CountryList()->model()->index(0, 0));

    MemoryPeak memory;
    HeldKeyBench bench(form, site, memory);
    // Plain selections first, one key each with the window idle between them: the first
    // lists a country from the one selected above, and is not counted.
    const int plainRounds = quick ? 2 : 6;
    std::vector<Figures> plains;
    for (int r = 0; r < plainRounds; ++r) {
        const Figures f = bench.Keys(0, 0);
        if (f.paintedMs < 0) {
            std::fprintf(stderr, "bench_heldkey: a plain selection's leagues were never listed\n");
            return EXIT_FAILURE;
        }
        if (r > 0)
            plains.push_back(f);
        bench::RunFor(100);
    }
    Figures plain;
    std::vector<double> paintedMs, keyToPaintMs, cpuMs;
    for (const Figures &f : plains) {
        plain.fetches = std::max(plain.fetches, f.fetches);
        plain.connections = std::max(plain.connections, f.connections);
        plain.memoryPeak = std::max(plain.memoryPeak, f.memoryPeak);
        plain.memoryRise = std::max(plain.memoryRise, f.memoryRise);
        plain.keyToPaintMostMs = std::max(plain.keyToPaintMostMs, f.keyToPaintMostMs);
        paintedMs.push_back(f.paintedMs);
        keyToPaintMs.push_back(f.keyToPaintMs);
        cpuMs.push_back(f.cpuMs);
    }
    plain.paintedMs = bench::Median(paintedMs);
    plain.keyToPaintMs = bench::Median(keyToPaintMs);
    plain.cpuMs = bench::Median(cpuMs);
    plain.keys = 1;

    const QByteArray platform = QGuiApplication::platformName().toLatin1();
    const char *rate = quick ? "as fast as they go" : "30 a second";
    std::printf("on %s; an arrow key in the Country list (%d countries), Down and Up in turn, "
                "%s for %.1f s; plain: the most of %d single keys (painted: their median)\n",
                platform.constData(), kCountries, rate, seconds, int(plains.size()));

    // The keys on the site whose league pages take a moment.
    const Figures held = bench.Keys(seconds, intervalMs);
    if (held.paintedMs < 0) {
        std::fprintf(stderr, "bench_heldkey: the last key's leagues were never listed\n");
        return EXIT_FAILURE;
    }
    std::printf("league pages answering after %d ms: %d keys, %d league pages asked for\n",
                kLeagueDelayMs, held.keys, held.pages);
    PrintRows(plain, held, true);

    // The same on a site whose league pages never answer; then one more key, on pages that
    // answer at once again, to list its leagues and end the fetch left waiting.
    RouteLeagues(site, bench::ThreadedSite::kNever);
    bench::RunFor(100);
    const Figures never = bench.Keys(seconds, intervalMs, [&] { RouteLeagues(site, 0); });
    if (never.paintedMs < 0) {
        std::fprintf(stderr,
                     "bench_heldkey: after pages that never answer, the leagues of the "
                     "next key were never listed\n");
        return EXIT_FAILURE;
    }
    std::printf("league pages that never answer: %d keys, %d league pages asked for\n", never.keys,
                never.pages);
    PrintRows(plain, never, false);
    const qint64 peak = ResidentBytes(true);
    if (peak > 0)
        std::printf("the process's peak resident memory since it started: %.1f MB\n", Mb(peak));
    return EXIT_SUCCESS;
}
