// SPDX-License-Identifier: GPL-3.0-or-later
// How often a connection is dropped without a word as the selection server stops listening.
//
// The server takes one client at a time: when a client connects it closes its listener,
// sends the message and listens again once the client has gone. A connection the system is
// still completing as the listener closes is now and then completed all the same and then
// dropped: the client holds an established connection and hears nothing, no byte, no reset,
// no close, while the server has no socket for it (on Linux the system counts it among its
// listen drops). On Unix the program shuts its listener down before closing it
// (SocketControl::CloseListener), which makes such drops rarer; this measures how much
// rarer, against:
//
//   SelectionServer  the program's server (SelectionServer over platform::SocketControl) on
//                    this thread's event loop, as the window runs it
//   close() alone    a QTcpServer on the same event loop doing the same cycle: it takes a
//                    connection, closes its listener with close() alone, writes the message
//                    and listens again once the client has gone
//
// Clients: threads of plain sockets, each connecting again as soon as its last connection
// is done, and waiting at most 2 s for the connection and then for its first byte. Silent:
// connected, and nothing at all within that wait. The two servers take turns, a round of
// each in every round, so that the machine's load falls on both. The rate of silent
// connections is per connection served (each one close of the listener, where a drop can
// happen) and per connection made (whatever came on it), summed over the rounds; the ratio
// compares the first. Where the system counts them, its own listen drops over the same
// time are printed beside it: on Linux each silent connection is one of them (so is a
// connection attempt dropped while the backlog is full, which the client makes again).
//
// It listens on the program's own port (SelectionServer::ListenPort), so run it in a network
// namespace of its own, as scripts/ci/bench.sh does. A port the system chooses would not do:
// the system may give that same port to a client's connection while nothing listens on it,
// and a connection to itself is a silent connection that no server dropped.
//
//   bench_listenerclose [--quick] [--rounds R] [--seconds S] [--clients N] [--port P]
//       (default 4 rounds of 6 s per server, 3 clients; --quick: 1 round of 1 s)

#include "benchselectionhost.h"
#include "platform/network/socketcontrol.h"
#include "server/selectionmessage.h"
#include "server/selectionserver.h"

#include <QCoreApplication>
#include <QFile>
#include <QHostAddress>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kWaitMs = 2000;

struct Options
{
    int rounds = 4;
    int seconds = 6;
    // Few clients find the listener closing in the middle of a connection most often: with
    // many, the rest are already waiting in the backlog by the time the server closes its
    // listener (they are reset), and the drops are rarer still for both servers.
    int clients = 3;
    quint16 port = SelectionServer::ListenPort;
};

enum class Outcome { Served, Reset, Closed, Refused, Silent, Other };

struct Counts
{
    long long attempts = 0;
    long long served = 0; // a byte came
    long long reset = 0; // reset, before or after the connection was made
    long long closed = 0; // closed in order without a byte
    long long refused = 0;
    long long silent = 0;
    long long other = 0; // a connection not made within the wait, any other error
    long long listenDrops = -1; // the system's count over the round; -1 where it has none

    long long Made() const { return served + reset + closed + silent; }
    // Each connection served is one close of the listener, where a drop can happen.
    double SilentPer10000Served() const
    {
        return served ? 10000.0 * double(silent) / double(served) : 0;
    }
    double SilentPer10000Made() const
    {
        return Made() ? 10000.0 * double(silent) / double(Made()) : 0;
    }

    void Add(Outcome outcome)
    {
        ++attempts;
        switch (outcome) {
        case Outcome::Served:
            ++served;
            break;
        case Outcome::Reset:
            ++reset;
            break;
        case Outcome::Closed:
            ++closed;
            break;
        case Outcome::Refused:
            ++refused;
            break;
        case Outcome::Silent:
            ++silent;
            break;
        case Outcome::Other:
            ++other;
            break;
        }
    }

    void Add(const Counts &c)
    {
        attempts += c.attempts;
        served += c.served;
        reset += c.reset;
        closed += c.closed;
        refused += c.refused;
        silent += c.silent;
        other += c.other;
        if (c.listenDrops >= 0)
            listenDrops = (listenDrops < 0 ? 0 : listenDrops) + c.listenDrops;
    }
};

// Waits up to timeoutMs for events on fd, through interruptions: 0 when none came.
int PollFor(int fd, short events, int timeoutMs)
{
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        pollfd entry { fd, events, 0 };
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        const int ready = ::poll(&entry, 1, int(std::max<long long>(0, left.count())));
        if (ready >= 0 || errno != EINTR)
            return ready;
    }
}

// What became of the connection when it was not made; nothing when it was.
std::optional<Outcome> Connect(int fd, quint16 port)
{
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): the sockets API's own type
    if (::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0)
        return std::nullopt;
    int error = errno;
    if (error == EINPROGRESS) {
        if (PollFor(fd, POLLOUT, kWaitMs) <= 0)
            return Outcome::Other;
        socklen_t size = sizeof error;
        if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0)
            return Outcome::Other;
        if (error == 0)
            return std::nullopt;
    }
    if (error == ECONNREFUSED)
        return Outcome::Refused;
    return error == ECONNRESET ? Outcome::Reset : Outcome::Other;
}

// One client's connection, from connect to close.
Outcome OneConnection(quint16 port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return Outcome::Other;
    const std::optional<Outcome> notMade = Connect(fd, port);
    Outcome outcome = Outcome::Other;
    if (notMade) {
        outcome = *notMade;
    } else {
        if (PollFor(fd, POLLIN, kWaitMs) == 0) {
            outcome = Outcome::Silent;
        } else {
            // The message comes in one write, well under this.
            char buffer[512];
            const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
            if (got > 0)
                outcome = Outcome::Served;
            else if (got == 0)
                outcome = Outcome::Closed;
            else
                outcome = errno == ECONNRESET ? Outcome::Reset : Outcome::Other;
        }
    }
    ::close(fd);
    return outcome;
}

// The clients, for `seconds` (a connection begun before the end is seen through).
Counts RunClients(const Options &options)
{
    std::vector<Counts> each(std::size_t(options.clients));
    std::vector<std::thread> threads;
    threads.reserve(each.size());
    const Clock::time_point end = Clock::now() + std::chrono::seconds(options.seconds);
    for (Counts &counts : each)
        threads.emplace_back([&counts, &options, end] {
            while (Clock::now() < end)
                counts.Add(OneConnection(options.port));
        });
    Counts total;
    for (std::size_t i = 0; i < threads.size(); ++i) {
        threads[i].join();
        total.Add(each[i]);
    }
    return total;
}

// TcpExt ListenDrops from /proc/net/netstat (of this network namespace), or -1.
long long ListenDrops()
{
    QFile file(QStringLiteral("/proc/net/netstat"));
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    const QList<QByteArray> lines = file.readAll().split('\n');
    for (qsizetype i = 0; i + 1 < lines.size(); ++i) {
        if (!lines[i].startsWith("TcpExt:") || !lines[i + 1].startsWith("TcpExt:"))
            continue;
        const QList<QByteArray> names = lines[i].simplified().split(' ');
        const QList<QByteArray> values = lines[i + 1].simplified().split(' ');
        const qsizetype at = names.indexOf("ListenDrops");
        if (at > 0 && at < values.size())
            return values[at].toLongLong();
    }
    return -1;
}

// Runs the clients against the server already listening on this thread, whose event loop
// runs meanwhile.
Counts RunBeside(const Options &options)
{
    const long long dropsBefore = ListenDrops();
    Counts counts;
    std::thread clients([&] {
        counts = RunClients(options);
        QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection);
    });
    QCoreApplication::exec();
    clients.join();
    const long long dropsAfter = ListenDrops();
    if (dropsBefore >= 0 && dropsAfter >= 0)
        counts.listenDrops = dropsAfter - dropsBefore;
    return counts;
}

[[noreturn]] void CannotListen(quint16 port, const QString &why)
{
    std::fprintf(stderr,
                 "bench_listenerclose: cannot listen on 127.0.0.1:%u (%s); run it in a network "
                 "namespace of its own, or choose another port with --port\n",
                 unsigned(port), qPrintable(why));
    std::exit(1);
}

Counts MeasureSelectionServer(const Options &options)
{
    bench::SelectionHostStub host;
    platform::SocketControl winsock;
    winsock.SetLocalPort(options.port);
    SelectionServer server(winsock, host);
    server.StartListening();
    if (winsock.State() != platform::SocketControl::StateListening)
        CannotListen(options.port, winsock.ErrorString());
    return RunBeside(options);
}

// The baseline: the server's cycle on a QTcpServer whose listener is closed with close()
// alone.
class CloseAloneServer : public QObject
{
public:
    CloseAloneServer(quint16 port, QByteArray message) : m_port(port), m_message(std::move(message))
    {
        m_listener.setMaxPendingConnections(1); // as SocketControl takes them
        connect(&m_listener, &QTcpServer::newConnection, this, &CloseAloneServer::Take);
        Listen();
    }

private:
    void Listen()
    {
        if (!m_listener.listen(QHostAddress(QHostAddress::LocalHost), m_port))
            CannotListen(m_port, m_listener.errorString());
    }

    void Take()
    {
        QTcpSocket *client = m_listener.nextPendingConnection();
        if (!client)
            return;
        m_listener.close(); // one client at a time
        connect(client, &QTcpSocket::readyRead, client, [client] { client->readAll(); });
        connect(client, &QTcpSocket::disconnected, this, [this, client] {
            client->deleteLater();
            Listen();
        });
        client->write(m_message);
        client->flush();
    }

    QTcpServer m_listener;
    quint16 m_port;
    QByteArray m_message;
};

Counts MeasureCloseAlone(const Options &options)
{
    const bench::SelectionHostStub host;
    CloseAloneServer server(options.port, SelectionMessage(host.NameText(), host.SettingText()));
    return RunBeside(options);
}

void Print(const char *what, const Counts &c)
{
    std::printf("  %-15s attempts %8lld  made %7lld  served %7lld  reset %6lld  closed %4lld  "
                "refused %8lld  silent %4lld  other %4lld  listen drops %5lld  "
                "silent per 10,000 served %6.2f, made %6.2f\n",
                what, c.attempts, c.Made(), c.served, c.reset, c.closed, c.refused, c.silent,
                c.other, c.listenDrops, c.SilentPer10000Served(), c.SilentPer10000Made());
}

int ArgumentAfter(int &i, int argc, char **argv)
{
    if (i + 1 >= argc) {
        std::fprintf(stderr, "bench_listenerclose: %s needs a number\n", argv[i]);
        std::exit(2);
    }
    return std::max(1, std::atoi(argv[++i]));
}

Options ParseOptions(int argc, char **argv)
{
    Options options;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--quick") == 0) {
            options.rounds = 1;
            options.seconds = 1;
        } else if (std::strcmp(argv[i], "--rounds") == 0) {
            options.rounds = ArgumentAfter(i, argc, argv);
        } else if (std::strcmp(argv[i], "--seconds") == 0) {
            options.seconds = ArgumentAfter(i, argc, argv);
        } else if (std::strcmp(argv[i], "--clients") == 0) {
            options.clients = ArgumentAfter(i, argc, argv);
        } else if (std::strcmp(argv[i], "--port") == 0) {
            options.port = quint16(ArgumentAfter(i, argc, argv));
        } else {
            std::fprintf(stderr,
                         "usage: bench_listenerclose [--quick] [--rounds R] [--seconds S] "
                         "[--clients N] [--port P]\n");
            std::exit(2);
        }
    }
    return options;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const Options options = ParseOptions(argc, argv);
    std::printf("%d clients on 127.0.0.1:%u, %d rounds of %d s per server; silent: connected "
                "and nothing within %d ms\n",
                options.clients, unsigned(options.port), options.rounds, options.seconds, kWaitMs);

    Counts ours;
    Counts baseline;
    for (int round = 1; round <= options.rounds; ++round) {
        std::printf("round %d\n", round);
        // Which goes first alternates too.
        const bool oursFirst = round % 2 == 1;
        const Counts first =
            oursFirst ? MeasureSelectionServer(options) : MeasureCloseAlone(options);
        const Counts second =
            oursFirst ? MeasureCloseAlone(options) : MeasureSelectionServer(options);
        const Counts &s = oursFirst ? first : second;
        const Counts &b = oursFirst ? second : first;
        Print("SelectionServer", s);
        Print("close() alone", b);
        std::fflush(stdout);
        ours.Add(s);
        baseline.Add(b);
    }
    std::printf("all rounds\n");
    Print("SelectionServer", ours);
    Print("close() alone", baseline);
    if (ours.served == 0 || baseline.served == 0 || baseline.silent == 0) {
        std::printf("ratio of silent rates (per served) SelectionServer / close() alone: n/a "
                    "(silent: %lld "
                    "and %lld)\n",
                    ours.silent, baseline.silent);
    } else {
        const double ratio = ours.SilentPer10000Served() / baseline.SilentPer10000Served();
        std::printf("ratio of silent rates (per served) SelectionServer / close() alone: %.2f",
                    ratio);
        // The counts are rare events: the ratio is known only to within about this much.
        if (ours.silent > 0) {
            const double spread =
                1.96 * std::sqrt(1.0 / double(ours.silent) + 1.0 / double(baseline.silent));
            std::printf(" (95%% range about %.2f to %.2f)", ratio * std::exp(-spread),
                        ratio * std::exp(spread));
        }
        std::printf("\n");
    }
    std::fflush(stdout);
    return 0;
}
