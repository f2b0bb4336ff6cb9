// SPDX-License-Identifier: GPL-3.0-or-later
// Retrieve List as a user sees it: from the key press on the button until the Country list
// has painted the countries of both country pages, for the first and the second press in
// one process, each process a fresh start of its own. Against, in the same run and taking
// turns with it:
//
//   plain window   the Qt floor of the same work: a plain Qt window whose button fetches
//                  the same two pages (a QNetworkAccessManager GET each, the body taken
//                  with readAll() once it has finished) and fills its list with their links
//   WinINet        the system's own web client fetching the same two pages in a fresh
//                  process (bench_wininet, beside this program; Windows only): its own
//                  time from opening its session to the last byte
//
// The press is a Space key press and release sent to the button through Qt's event queue,
// as the system's key events arrive there; the end is the first paint of the list's
// viewport after the click's work has returned, once that paint has been flushed. Also
// printed: the longest gap of a 1 ms timer in the window (how long the window went without
// handling events, and so without a repaint), for the first press from the window's first
// paint on, so that start-up work done after the window showed is counted too, and for the
// second from its press.
//
//     bench_retrievelist [--quick] [--after MS] SITE
//
// SITE is the score site's root, "http://127.0.0.1:8480" say; the first press comes MS
// milliseconds (default 1000) after the window first painted, the second 300 ms after
// the first list painted.

#include "app/mainwindow.h"
#include "benchform.h"
#include "benchsite.h"
#include "benchwindow.h"
#include "platform/toolkit/controls.h"
#include "platform/toolkit/listbox.h"

#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QKeyEvent>
#include <QListWidget>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>
#include <QVBoxLayout>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>

namespace {

const QString kMorePath = QStringLiteral("/wap.dll?p=more");

// Signals the first paint of a window.
class FirstPaint : public QObject
{
public:
    explicit FirstPaint(QWidget *window) { window->installEventFilter(this); }
    bool painted = false;
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint)
            painted = true;
        return QObject::eventFilter(watched, event);
    }
};

// The plain window: a button and a list, the pages fetched the plain Qt way.
class PlainWindow : public QWidget
{
public:
    explicit PlainWindow(const QString &site) : m_site(site)
    {
        auto *layout = new QVBoxLayout(this);
        layout->addWidget(m_list);
        layout->addWidget(m_button);
        resize(335, 366);
        m_button->setFocus();
        connect(m_button, &QPushButton::clicked, this, &PlainWindow::Retrieve);
    }
    QPushButton *Button() const { return m_button; }
    QListWidget *List() const { return m_list; }

private:
    void Retrieve()
    {
        m_list->clear();
        QNetworkAccessManager manager;
        manager.setProxy(QNetworkProxy::NoProxy);
        static const QRegularExpression link(QStringLiteral("<a href=\"[^\"]*\">([^<]*)</a>"));
        for (const QString &url : { m_site, m_site + kMorePath }) {
            QNetworkReply *reply = manager.get(QNetworkRequest(QUrl(url)));
            QEventLoop loop;
            connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
            if (!reply->isFinished())
                loop.exec();
            const QString page = QString::fromLatin1(reply->readAll());
            delete reply;
            QStringList names;
            for (auto match = link.globalMatch(page); match.hasNext();)
                names.append(match.next().captured(1));
            if (!names.isEmpty())
                names.removeLast(); // the page's navigation link
            m_list->addItems(names);
        }
    }

    QString m_site;
    QListWidget *m_list = new QListWidget(this);
    QPushButton *m_button = new QPushButton(QStringLiteral("Retrieve List"), this);
};

// Set by a handler of the click connected after the window's own, so when the click's
// work has returned.
struct Retrieved
{
    bool done = false;
    bench::Clock::time_point at;
    void Set()
    {
        done = true;
        at = bench::Clock::now();
    }
};

struct Press
{
    double returnedMs = -1; // the click's work returned (the list filled, not yet painted)
    double paintedMs = -1;
    double stallMs = 0;
    int listed = 0;
};

// Presses Space on button and runs the loop until list has painted after the click's
// work has returned.
Press PressAndWait(QWidget *button, QWidget *viewport, Retrieved &retrieved,
                   const std::function<int()> &count, bench::StallMeter &meter)
{
    Press press;
    retrieved.done = false;
    QEventLoop loop;
    bench::Clock::time_point start;
    bool done = false;
    bench::PaintWatch watch(
        viewport, [&] { return retrieved.done && !done; },
        [&] {
            if (done)
                return;
            done = true;
            press.paintedMs = bench::MsSince(start);
            loop.quit();
        });
    QTimer::singleShot(0, [&] {
        start = bench::Clock::now();
        QCoreApplication::postEvent(button,
                                    new QKeyEvent(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier,
                                                  QStringLiteral(" ")));
        QCoreApplication::postEvent(button,
                                    new QKeyEvent(QEvent::KeyRelease, Qt::Key_Space, Qt::NoModifier,
                                                  QStringLiteral(" ")));
    });
    QTimer::singleShot(120000, &loop, &QEventLoop::quit);
    loop.exec();
    press.stallMs = meter.Stop();
    if (done)
        press.returnedMs = std::chrono::duration<double, std::milli>(retrieved.at - start).count();
    press.listed = count();
    return press;
}

int RunChild(int argc, char **argv, bool program, const QString &site, int afterMs)
{
    QApplication app(argc, argv);
    QTemporaryDir dir;
    const MainWindowOptions options = bench::FormOptions(dir, site);
    std::unique_ptr<MainWindow> form;
    std::unique_ptr<PlainWindow> plain;
    QWidget *window = nullptr, *button = nullptr, *viewport = nullptr;
    std::function<int()> count;
    Retrieved retrieved;
    if (program) {
        form = std::make_unique<MainWindow>(options);
        if (!form->Load())
            return EXIT_FAILURE;
        // Connected after the window's own handler, so it runs once Retrieve List returned.
        QObject::connect(form->RetrieveButton(), &platform::Button::Click,
                         [&] { retrieved.Set(); });
        window = form.get();
        button = form->RetrieveButton();
        viewport = form->CountryList()->viewport();
        count = [&] { return form->CountryList()->ListCount(); };
    } else {
        plain = std::make_unique<PlainWindow>(site);
        QObject::connect(plain->Button(), &QPushButton::clicked, [&] { retrieved.Set(); });
        window = plain.get();
        button = plain->Button();
        viewport = plain->List()->viewport();
        count = [&] { return plain->List()->count(); };
    }
    FirstPaint shown(window);
    window->show();
    for (int waited = 0; !shown.painted && waited < 20000; waited += 5)
        bench::RunFor(5);
    if (!shown.painted)
        return EXIT_FAILURE;
    bench::StallMeter meter;
    meter.Start();
    bench::RunFor(afterMs);
    for (int i = 0; i < 2; ++i) {
        if (i > 0)
            meter.Start();
        const Press press = PressAndWait(button, viewport, retrieved, count, meter);
        if (press.paintedMs < 0)
            return EXIT_FAILURE;
        std::printf("press %.3f %.3f %d %.3f\n", press.paintedMs, press.stallMs, press.listed,
                    press.returnedMs);
        bench::RunFor(300);
    }
    std::fflush(stdout);
    return EXIT_SUCCESS;
}

struct Presses
{
    Press first, second;
};

// Runs one window process. Its figures are read as it prints them; a process that then does
// not end within 10 s is killed and counted in *hung (a fault of its own, reported).
bool RunWindow(const QString &self, const char *kind, const QString &site, int afterMs,
               Presses *presses, int *hung)
{
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(self,
                { QStringLiteral("--child"), QString::fromLatin1(kind), site,
                  QString::number(afterMs) });
    QByteArray out;
    const auto start = bench::Clock::now();
    while (out.count('\n') < 2 && bench::MsSince(start) < 300000 && child.waitForReadyRead(300000))
        out += child.readAllStandardOutput();
    if (out.count('\n') >= 2 && !child.waitForFinished(10000)) {
        ++*hung;
        child.kill();
        child.waitForFinished();
    } else if (child.state() != QProcess::NotRunning || child.exitCode() != 0) {
        std::fprintf(stderr, "bench_retrievelist: the %s's process failed: %s (exit %d)\n", kind,
                     qPrintable(child.errorString()), child.exitCode());
        child.kill();
        child.waitForFinished();
        return false;
    }
    out += child.readAllStandardOutput();
    const QList<QByteArray> lines = out.trimmed().split('\n');
    if (lines.size() != 2) {
        std::fprintf(stderr, "bench_retrievelist: the %s printed [%s]\n", kind, out.constData());
        return false;
    }
    Press *press[2] = { &presses->first, &presses->second };
    for (int i = 0; i < 2; ++i) {
        const QList<QByteArray> f = lines[i].trimmed().split(' ');
        if (f.size() != 5 || f[0] != "press")
            return false;
        press[i]->paintedMs = f[1].toDouble();
        press[i]->stallMs = f[2].toDouble();
        press[i]->listed = f[3].toInt();
        press[i]->returnedMs = f[4].toDouble();
    }
    return true;
}

// The WinINet client's time for both pages, and for the first; false when it failed.
bool RunWinInet(const QString &anchor, const QString &site, double *bothMs, double *firstMs)
{
    QProcess client;
    client.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    client.start(anchor, { site + QLatin1Char('/'), site + kMorePath });
    if (!client.waitForFinished(60000) || client.exitCode() != 0)
        return false;
    *firstMs = *bothMs = -1;
    for (const QByteArray &line : client.readAllStandardOutput().split('\n')) {
        const QList<QByteArray> f = line.trimmed().split(' ');
        if (f.value(0) == "page" && *firstMs < 0)
            *firstMs = f.value(1).toDouble();
        if (f.value(0) == "total")
            *bothMs = f.value(1).toDouble();
    }
    return *bothMs > 0;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc == 5 && std::strcmp(argv[1], "--child") == 0) {
        int childArgc = 1;
        return RunChild(childArgc, argv, std::strcmp(argv[2], "program") == 0,
                        QString::fromLocal8Bit(argv[3]), std::atoi(argv[4]));
    }
    const bool quick = bench::QuickRun(argc, argv);
    int afterMs = 1000;
    QString site;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--after") == 0 && i + 1 < argc)
            afterMs = std::atoi(argv[++i]);
        else if (std::strcmp(argv[i], "--quick") != 0)
            site = QString::fromLocal8Bit(argv[i]);
    }
    if (site.isEmpty()) {
        std::fprintf(stderr, "usage: bench_retrievelist [--quick] [--after MS] SITE\n");
        return 2;
    }
    QCoreApplication app(argc, argv);
    const QString self = QCoreApplication::applicationFilePath();
    const QString anchor =
        QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("bench_wininet.exe"));
    const bool haveAnchor = QFileInfo::exists(anchor);

    const int rounds = quick ? 1 : 11;
    std::vector<double> painted[2][2], returned[2][2], stall[2][2], winInet, winInetFirst;
    int listed[2] = { -1, -1 };
    int hung[2] = { 0, 0 };
    const char *const kinds[2] = { "program", "plain" };
    for (int r = 0; r < rounds; ++r) {
        // Taking turns, so that all of them see the same state of the machine.
        for (int k = 0; k < 2; ++k) {
            Presses p;
            if (!RunWindow(self, kinds[k], site, afterMs, &p, &hung[k])) {
                std::fprintf(stderr, "bench_retrievelist: the %s did not list the countries\n",
                             k == 0 ? "program" : "plain window");
                return EXIT_FAILURE;
            }
            if (p.first.listed <= 0 || p.first.listed != p.second.listed
                || (listed[k] >= 0 && listed[k] != p.first.listed)) {
                std::fprintf(stderr, "bench_retrievelist: the %s listed %d, then %d countries\n",
                             kinds[k], p.first.listed, p.second.listed);
                return EXIT_FAILURE;
            }
            listed[k] = p.first.listed;
            painted[k][0].push_back(p.first.paintedMs);
            painted[k][1].push_back(p.second.paintedMs);
            stall[k][0].push_back(p.first.stallMs);
            stall[k][1].push_back(p.second.stallMs);
            returned[k][0].push_back(p.first.returnedMs);
            returned[k][1].push_back(p.second.returnedMs);
        }
        if (haveAnchor) {
            double both = 0, first = 0;
            if (!RunWinInet(anchor, site, &both, &first)) {
                std::fprintf(stderr, "bench_retrievelist: the WinINet client failed\n");
                return EXIT_FAILURE;
            }
            winInet.push_back(both);
            winInetFirst.push_back(first);
        }
    }
    if (listed[0] != listed[1]) {
        std::fprintf(stderr,
                     "bench_retrievelist: the program listed %d countries, the plain "
                     "window %d\n",
                     listed[0], listed[1]);
        return EXIT_FAILURE;
    }

    std::printf("Retrieve List, key press -> Country list painted (%d countries), median of %d "
                "processes;\nsite %s, first press %d ms after the window painted\n",
                listed[0], rounds, qPrintable(site), afterMs);
    std::printf("(in brackets: when the click's work returned, the list filled but not yet "
                "painted;\n stall: the longest the window handled no event, from its first "
                "paint to the first list\n painted, and from the second press to its list "
                "painted)\n");
    std::printf("%-16s %20s %20s %13s %12s %12s\n", "", "first", "second", "first/second",
                "stall 1st", "stall 2nd");
    double m[2][2];
    for (int k = 0; k < 2; ++k) {
        for (int i = 0; i < 2; ++i)
            m[k][i] = bench::Median(painted[k][i]);
        std::printf("%-16s %9.2f ms (%6.2f) %9.2f ms (%6.2f) %13.2f %9.2f ms %9.2f ms\n",
                    k == 0 ? "program" : "plain Qt window", m[k][0], bench::Median(returned[k][0]),
                    m[k][1], bench::Median(returned[k][1]), m[k][0] / m[k][1],
                    bench::Median(stall[k][0]), bench::Median(stall[k][1]));
    }
    std::printf("program / plain Qt window: first %.2f, second %.2f\n", m[0][0] / m[1][0],
                m[0][1] / m[1][1]);
    for (int k = 0; k < 2; ++k) {
        if (hung[k] > 0)
            std::printf("the %s's process did not end within 10 s of its figures in %d of %d "
                        "runs (killed)\n",
                        k == 0 ? "program" : "plain window", hung[k], rounds);
    }
    if (haveAnchor) {
        const double w = bench::Median(winInet);
        std::printf("WinINet, both pages in a fresh process: %.2f ms (first page %.2f ms)\n", w,
                    bench::Median(winInetFirst));
        std::printf("program / WinINet: first %.2f, second %.2f; plain Qt window / WinINet: "
                    "second %.2f\n",
                    m[0][0] / w, m[0][1] / w, m[1][1] / w);
    } else {
        std::printf("(no bench_wininet beside this program: no WinINet anchor)\n");
    }
    return EXIT_SUCCESS;
}
