// SPDX-License-Identifier: GPL-3.0-or-later
// How soon the selection server is back after a client: back-to-back companions.
//
// A companion connects, reads its message up to the NUL, closes, and at once connects
// again. While the server is still busy with the last client nothing listens, so a
// connection attempt in that gap is refused and the companion tries again. The figure is
// the number of refused connection attempts per 1000 companions served, for:
//
//   SelectionServer  the program's server (SelectionServer over platform::SocketControl)
//                    on this thread's event loop, as the window runs it
//   Minimal          a server for the same protocol written here with blocking calls on
//                    its own thread: accept, stop listening, send, wait for the close,
//                    listen again straight away
//
// Both are measured in the same run against the same companion, on one loopback port, and
// the ratio of the two is printed. The figures depend on the machine and its load; only
// the ratio is worth comparing between runs.
//
//   bench_server [companions [rounds]]      (default 2000 companions per server and round,
//                                             9 rounds; the medians are compared)

#include "benchselectionhost.h"
#include "platform/network/socketcontrol.h"
#include "server/selectionmessage.h"
#include "server/selectionserver.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

namespace {

const QHostAddress kLoopback(QHostAddress::LocalHost);
constexpr int kWaitMs = 5000;

struct Counts
{
    int served = 0;
    int refused = 0;
    int failed = 0; // anything else: a reset, a wrong message, a time-out
    double seconds = 0;

    double RefusedPer1000() const { return served ? 1000.0 * refused / served : 0.0; }
};

// Companions one after another until `count` have been served, each closing as soon as it
// has read to the NUL and connecting again at once.
Counts RunCompanions(quint16 port, int count, const QByteArray &expected)
{
    Counts counts;
    QElapsedTimer clock;
    clock.start();
    QTcpSocket socket;
    while (counts.served < count && counts.failed < count) {
        socket.connectToHost(kLoopback, port);
        if (!socket.waitForConnected(kWaitMs)) {
            if (socket.error() == QAbstractSocket::ConnectionRefusedError)
                ++counts.refused;
            else
                ++counts.failed;
            socket.abort();
            continue;
        }
        QByteArray received;
        while (!received.contains('\0') && socket.waitForReadyRead(kWaitMs))
            received += socket.readAll();
        if (received == expected)
            ++counts.served;
        else
            ++counts.failed;
        socket.close();
    }
    counts.seconds = clock.nsecsElapsed() / 1e9;
    return counts;
}

Counts MeasureSelectionServer(quint16 port, int count)
{
    bench::SelectionHostStub host;
    platform::SocketControl winsock;
    winsock.SetLocalPort(port);
    SelectionServer server(winsock, host);
    server.StartListening();
    if (winsock.State() != platform::SocketControl::StateListening) {
        std::fprintf(stderr, "bench_server: cannot listen on %u\n", unsigned(port));
        std::exit(1);
    }
    const QByteArray expected = SelectionMessage(host.NameText(), host.SettingText());
    Counts counts;
    std::thread companion([&] {
        counts = RunCompanions(port, count, expected);
        QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection);
    });
    QCoreApplication::exec();
    companion.join();
    return counts;
}

// The baseline: the protocol with nothing around it.
Counts MeasureMinimal(quint16 port, int count)
{
    const QByteArray message =
        SelectionMessage(QStringLiteral("England - Premier League"), QStringLiteral("c=1&l=2"));
    std::atomic<bool> stop { false };
    std::atomic<bool> ready { false };
    std::thread serverThread([&] {
        QTcpServer listener;
        while (!stop) {
            if (!listener.isListening() && !listener.listen(kLoopback, port)) {
                std::fprintf(stderr, "bench_server: minimal server cannot listen on %u\n",
                             unsigned(port));
                std::exit(1);
            }
            ready = true;
            if (!listener.waitForNewConnection(50))
                continue;
            QTcpSocket *client = listener.nextPendingConnection();
            listener.close(); // one client at a time
            client->write(message);
            client->flush();
            while (client->state() == QAbstractSocket::ConnectedState
                   && client->waitForReadyRead(kWaitMs))
                client->readAll();
            delete client; // and straight back to listening
        }
    });
    while (!ready)
        std::this_thread::yield();
    const Counts counts = RunCompanions(port, count, message);
    stop = true;
    serverThread.join();
    return counts;
}

quint16 FreePort()
{
    QTcpServer probe;
    probe.listen(kLoopback, 0);
    return probe.serverPort();
}

void Print(const char *what, const Counts &c)
{
    std::printf("  %-16s served %6d  refused %6d  other failures %4d  %7.3f s  "
                "refused per 1000: %8.1f\n",
                what, c.served, c.refused, c.failed, c.seconds, c.RefusedPer1000());
}

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int count = argc > 1 ? std::max(1, std::atoi(argv[1])) : 2000;
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 9;
    const quint16 port = FreePort();
    std::printf("Back-to-back companions on 127.0.0.1:%u, %d per server and round\n",
                unsigned(port), count);

    std::vector<double> ours;
    std::vector<double> minimal;
    bool failures = false;
    for (int round = 1; round <= rounds; ++round) {
        std::printf("round %d\n", round);
        const Counts s = MeasureSelectionServer(port, count);
        Print("SelectionServer", s);
        const Counts m = MeasureMinimal(port, count);
        Print("Minimal", m);
        ours.push_back(s.RefusedPer1000());
        minimal.push_back(m.RefusedPer1000());
        failures = failures || s.failed || m.failed;
    }
    const double a = Median(ours);
    const double b = Median(minimal);
    std::printf("median refused per 1000: SelectionServer %.1f, Minimal %.1f\n", a, b);
    if (b > 0)
        std::printf("ratio SelectionServer / Minimal: %.2f\n", a / b);
    else
        std::printf("ratio SelectionServer / Minimal: n/a (the minimal server had no refusals; "
                    "SelectionServer had %.1f per 1000)\n",
                    a);
    std::fflush(stdout);
    return failures ? 1 : 0;
}
