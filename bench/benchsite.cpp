// SPDX-License-Identifier: GPL-3.0-or-later
#include "benchsite.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QGuiApplication>
#include <QMutexLocker>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <cstdio>
#include <cstring>

namespace bench {

class SiteWorker : public QObject
{
public:
    explicit SiteWorker(ThreadedSite &site) : m_site(site) { }

    quint16 Start()
    {
        m_server = new QTcpServer(this);
        connect(m_server, &QTcpServer::newConnection, this, &SiteWorker::OnConnection);
        m_server->listen(QHostAddress::LocalHost, 0);
        return m_server->serverPort();
    }

private:
    void OnConnection()
    {
        while (QTcpSocket *socket = m_server->nextPendingConnection()) {
            int most = m_site.m_mostOpen;
            const int open = ++m_site.m_open;
            while (open > most && !m_site.m_mostOpen.compare_exchange_weak(most, open)) { }
            // Counted open until it is gone, whichever end closed it.
            connect(socket, &QObject::destroyed, this, [this, socket] {
                m_incoming.remove(socket);
                --m_site.m_open;
            });
            connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            connect(socket, &QTcpSocket::readyRead, this, [this, socket] { OnReadable(socket); });
        }
    }

    void OnReadable(QTcpSocket *socket)
    {
        QByteArray &in = m_incoming[socket];
        in += socket->readAll();
        const qsizetype end = in.indexOf("\r\n\r\n");
        if (end < 0)
            return;
        const QByteArray line = in.left(in.indexOf("\r\n"));
        const QByteArray target = line.split(' ').value(1);
        m_incoming.remove(socket);
        ++m_site.m_requests;
        const int delayMs = m_site.Delay(target);
        if (delayMs == ThreadedSite::kNever)
            return;
        if (delayMs > 0) {
            // Timed by the socket: a client that gives up first takes the answer with it.
            QTimer::singleShot(delayMs, socket, [this, socket, target] { Answer(socket, target); });
            return;
        }
        Answer(socket, target);
    }

    void Answer(QTcpSocket *socket, const QByteArray &target)
    {
        const QByteArray body = m_site.Body(target);
        QByteArray head =
            "HTTP/1.1 200 OK\r\nContent-Type: text/vnd.wap.wml\r\nConnection: close\r\n"
            "Content-Length: "
            + QByteArray::number(body.size()) + "\r\n\r\n";
        socket->write(head);
        socket->write(body);
        socket->disconnectFromHost();
    }

    ThreadedSite &m_site;
    QTcpServer *m_server = nullptr;
    QHash<QTcpSocket *, QByteArray> m_incoming;
};

ThreadedSite::ThreadedSite()
{
    m_worker = new SiteWorker(*this);
    m_worker->moveToThread(&m_thread);
    m_thread.start();
    QMetaObject::invokeMethod(
        m_worker, [this] { return m_worker->Start(); }, Qt::BlockingQueuedConnection, &m_port);
}

ThreadedSite::~ThreadedSite()
{
    QMetaObject::invokeMethod(
        m_worker, [this] { delete m_worker; }, Qt::BlockingQueuedConnection);
    m_thread.quit();
    m_thread.wait();
}

void ThreadedSite::Route(const QByteArray &target, const QByteArray &body, int delayMs)
{
    QMutexLocker lock(&m_mutex);
    m_routes.insert(target, { body, delayMs });
}

QByteArray ThreadedSite::Body(const QByteArray &target) const
{
    QMutexLocker lock(&m_mutex);
    return m_routes.value(target).body;
}

int ThreadedSite::Delay(const QByteArray &target) const
{
    QMutexLocker lock(&m_mutex);
    return m_routes.value(target).delayMs;
}

QString ThreadedSite::Base() const
{
    return QStringLiteral("http://127.0.0.1:%1").arg(m_port);
}

namespace {

QByteArray Card(const QByteArray &block)
{
    return "<?xml version=\"1.0\"?>\r\n<wml><card id=\"main\" title=\"Scores\">\r\n<p>" + block
        + "</p>\r\n</card></wml>\r\n";
}

} // namespace

QByteArray LeaguePage(int count, qint64 targetBytes, int *entries)
{
    static const char *const codes[] = { "eng", "sco", "ger", "esp", "ita", "fra", "ned", "por" };
    static const char *const words[] = { "Premier League", "Division One", "Cup &#38; Plate",
                                         "Reserve League", "Youth Cup",    "Women's League" };
    QByteArray block;
    block.reserve(targetBytes > 0 ? targetBytes : qint64(count) * 64);
    int n = 0;
    for (; targetBytes > 0 ? block.size() + 80 < targetBytes : n < count; ++n) {
        block += "<a href=\"/wap.dll/scores?c=";
        block += codes[n % 8];
        block += "&#38;l=" + QByteArray::number(n) + "\">";
        block += words[n % 6];
        block += ' ' + QByteArray::number(n) + "</a><br/>";
    }
    if (entries)
        *entries = n;
    return Card(block);
}

QByteArray CountryPage(const QList<QByteArray> &links)
{
    QByteArray block;
    for (int i = 0; i < links.size(); ++i)
        block += "<a href=\"" + links[i] + "\">COUNTRY " + QByteArray::number(i) + "</a><br/>";
    block += "<a href=\"/wap.dll?p=more\">More...</a><br/>";
    return Card(block);
}

X11Stall::X11Stall(unsigned long window)
{
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        return;
    const QString path = QCoreApplication::applicationDirPath() + QStringLiteral("/x11pingmeter");
    m_meter.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_meter.start(path, { QString::number(window) });
    if (!m_meter.waitForStarted(5000))
        std::fprintf(stderr, "bench: %s did not start: no stall seen from outside\n",
                     qPrintable(path));
}

X11Stall::~X11Stall()
{
    if (!Running())
        return;
    m_meter.closeWriteChannel(); // the meter ends at the end of its input
    if (!m_meter.waitForFinished(5000))
        m_meter.kill();
}

bool X11Stall::Start()
{
    if (!Running())
        return true;
    m_meter.write("start\n");
    // The window answers the meter's pings only while its event loop runs.
    QEventLoop loop;
    const auto started = [this] {
        return m_meter.canReadLine() && m_meter.readLine() == "started\n";
    };
    bool answered = started();
    QObject::connect(&m_meter, &QProcess::readyRead, &loop, [&] {
        answered = answered || started();
        if (answered)
            loop.quit();
    });
    QObject::connect(&m_meter, &QProcess::finished, &loop, &QEventLoop::quit);
    QTimer::singleShot(10000, &loop, &QEventLoop::quit);
    if (!answered)
        loop.exec();
    return answered;
}

double X11Stall::Stop()
{
    if (!Running())
        return -1;
    m_meter.write("stop\n");
    while (!m_meter.canReadLine() && m_meter.waitForReadyRead(5000)) { }
    return m_meter.readLine().split(' ').value(0).toDouble();
}

bool QuickRun(int argc, char **argv)
{
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--quick") == 0)
            return true;
    }
    return false;
}

void OffscreenWithoutDisplay()
{
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM") && !qEnvironmentVariableIsSet("DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
}

} // namespace bench
