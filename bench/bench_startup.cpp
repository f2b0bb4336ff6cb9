// SPDX-License-Identifier: GPL-3.0-or-later
// Start-up of the program against the same window built plainly with stock Qt widgets that
// listens, each started as a process of its own, in the same run:
//
//   accepting   from starting the process until its port accepts a connection
//   shown       from starting the process until the window has painted for the first time
//   memory      the resident set (RSS) of the idle window a moment after it showed
//
// The program's side runs the start-up that main() runs, the real MainWindow with its Load()
// and show(), but on a free port and with a lock file of its own, so that the bench never
// takes port 8484 or the user's lock. The plain side is the window's layout in stock Qt
// widgets (three group boxes, two list widgets, two read-only line edits, two labels and two
// buttons, at the same pixel geometry), shown after a QTcpServer listens on loopback: what
// the window costs when nothing of the program's own is added to it. Both are this same
// executable, so both load the same libraries. Memory is read from Linux's /proc; elsewhere
// its row says so.
//
//     bench_startup [--quick]

#include "app/mainwindow.h"
#include "app/windowtexts.h"
#include "benchsite.h"
#include "browser/cataloguetexts.h"

#include <QApplication>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProcess>
#include <QPushButton>
#include <QSysInfo>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Reports the moment of the first paint of a window on stdout, as steady-clock
// nanoseconds, which the parent process reads on the same clock.
class FirstPaint : public QObject
{
public:
    explicit FirstPaint(QWidget *window) { window->installEventFilter(this); }
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint && !m_done) {
            m_done = true;
            const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                bench::Clock::now().time_since_epoch())
                                .count();
            std::printf("shown %lld\n", static_cast<long long>(ns));
            std::fflush(stdout);
        }
        return QObject::eventFilter(watched, event);
    }

private:
    bool m_done = false;
};

// What main() does, on another port and lock.
int RunProgram(int argc, char **argv, quint16 port, const QString &lockPath)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("kestrane-retriever"));
    QGuiApplication::setDesktopFileName(QStringLiteral("kestrane-retriever"));

    MainWindowOptions options;
    options.listenPort = port;
    options.lockPath = lockPath;
    MainWindow form(options);
    FirstPaint paint(&form);
    if (!form.Load())
        return 0;
    form.show();
    return app.exec();
}

// The window's controls, placed at the window's twips, in stock Qt widgets.
template <typename Widget, typename... Args>
Widget *Plain(QWidget *parent, int left, int top, int width, int height, Args... args)
{
    auto *widget = new Widget(args..., parent);
    widget->setGeometry(MainWindow::TwipsToPixels(left), MainWindow::TwipsToPixels(top),
                        MainWindow::TwipsToPixels(width), MainWindow::TwipsToPixels(height));
    return widget;
}

int RunPlain(int argc, char **argv, quint16 port)
{
    using namespace WindowTexts;
    QApplication app(argc, argv);
    QWidget window;
    window.setWindowTitle(kTitle);
    window.resize(MainWindow::TwipsToPixels(5025), MainWindow::TwipsToPixels(5490));
    auto *countries = Plain<QGroupBox>(&window, 120, 120, 1935, 3015, kCountryFrame);
    Plain<QListWidget>(countries, 120, 240, 1695, 2595);
    auto *leagues = Plain<QGroupBox>(&window, 2160, 120, 2775, 3015, kLeagueFrame);
    Plain<QListWidget>(leagues, 120, 240, 2535, 2595);
    auto *info = Plain<QGroupBox>(&window, 120, 3120, 4815, 1575, CatalogueTexts::kInfoCaption);
    Plain<QLabel>(info, 120, 240, 465, 195, kNameLabel)->adjustSize();
    Plain<QLineEdit>(info, 120, 480, 4575, 285)->setReadOnly(true);
    Plain<QLabel>(info, 120, 840, 540, 195, kSettingLabel)->adjustSize();
    Plain<QLineEdit>(info, 120, 1080, 4575, 285)->setReadOnly(true);
    Plain<QPushButton>(&window, 600, 4800, 1575, 495, kRetrieveList)->setFocus();
    Plain<QPushButton>(&window, 2880, 4800, 1575, 495, kExit);
    FirstPaint paint(&window);
    QTcpServer server;
    if (!server.listen(QHostAddress::LocalHost, port))
        return 1;
    QObject::connect(&server, &QTcpServer::newConnection, [&server] {
        while (QTcpSocket *socket = server.nextPendingConnection())
            socket->deleteLater();
    });
    window.show();
    return app.exec();
}

quint16 FreePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

bool Accepts(quint16 port)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    return socket.waitForConnected(1000);
}

double RssMb(qint64 pid)
{
    if (QSysInfo::kernelType() != QLatin1String("linux"))
        return -1;
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024.0;
    }
    return -1;
}

struct Start
{
    double acceptingMs = -1;
    double shownMs = -1;
    double rssMb = -1;
};

Start Measure(const QString &self, const QString &kind, const QString &lockPath, int idleMs)
{
    const quint16 port = FreePort();
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    Start start;
    const auto t0 = bench::Clock::now();
    child.start(self, { QStringLiteral("--child"), kind, QString::number(port), lockPath });
    while (bench::MsSince(t0) < 20000) {
        if (Accepts(port)) {
            start.acceptingMs = bench::MsSince(t0);
            break;
        }
        QThread::usleep(50);
    }
    QByteArray out;
    while (!out.contains('\n') && child.waitForReadyRead(20000))
        out += child.readAllStandardOutput();
    if (out.startsWith("shown ")) {
        const std::chrono::nanoseconds ns(out.mid(6).trimmed().toLongLong());
        start.shownMs =
            std::chrono::duration<double, std::milli>(bench::Clock::time_point(ns) - t0).count();
    }
    QThread::msleep(idleMs);
    start.rssMb = RssMb(child.processId());
    child.kill();
    child.waitForFinished();
    return start;
}

} // namespace

int main(int argc, char **argv)
{
    bench::OffscreenWithoutDisplay();
    if (argc == 5 && std::strcmp(argv[1], "--child") == 0) {
        int childArgc = 1;
        const quint16 port = quint16(std::atoi(argv[3]));
        if (std::strcmp(argv[2], "program") == 0)
            return RunProgram(childArgc, argv, port, QString::fromLocal8Bit(argv[4]));
        return RunPlain(childArgc, argv, port);
    }

    const bool quick = bench::QuickRun(argc, argv);
    const QString self = QString::fromLocal8Bit(argv[0]);
    QTemporaryDir dir;
    const int rounds = quick ? 1 : 15;
    const int idleMs = quick ? 100 : 1000;
    std::vector<double> accepting[2], shown[2], rss[2];
    for (int r = 0; r < rounds; ++r) {
        // Alternate so that both see the same state of the machine.
        for (int k = 0; k < 2; ++k) {
            const Start s =
                Measure(self, k == 0 ? QStringLiteral("program") : QStringLiteral("plain"),
                        dir.filePath(QStringLiteral("lock%1").arg(r)), idleMs);
            if (s.acceptingMs < 0 || s.shownMs < 0) {
                std::fprintf(stderr, "bench_startup: the %s did not start\n",
                             k == 0 ? "program" : "plain window");
                return EXIT_FAILURE;
            }
            accepting[k].push_back(s.acceptingMs);
            shown[k].push_back(s.shownMs);
            rss[k].push_back(s.rssMb);
        }
    }
    const auto row = [](const char *what, const char *unit, const std::vector<double> *v) {
        const double a = bench::Median(v[0]), b = bench::Median(v[1]);
        std::printf("%-28s %9.2f %s %9.2f %s %8.2f\n", what, a, unit, b, unit, a / b);
    };
    std::printf("median of %d starts (QPA %s)\n", rounds, qgetenv("QT_QPA_PLATFORM").constData());
    std::printf("%-28s %12s %12s %8s\n", "", "program", "plain window", "ratio");
    row("start -> port accepting", "ms", accepting);
    row("start -> window shown", "ms", shown);
    if (bench::Median(rss[0]) > 0)
        row("idle memory (RSS)", "MB", rss);
    else
        std::printf("%-28s (read on Linux only)\n", "idle memory (RSS)");
    return EXIT_SUCCESS;
}
