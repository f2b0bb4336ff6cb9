// SPDX-License-Identifier: GPL-3.0-or-later
// The start of TLS and the end of the program: copies of this test program started with
// "--end-child" start TLS as the window does, end the program as Exit does, and leave main()
// the program's way (FinishProcess). One ends while its loading thread is still reading the
// system's trusted certificates, again and again until the process is gone; without an end
// at once, the end would wait for that thread forever, or destroy Qt's and the TLS library's
// globals under it. Another ends while its loading thread, TLS ready, is still inside Qt
// saying so: the ordinary end must wait until the thread is done with Qt, or the application
// and Qt's globals would be destroyed under it.
#include "platform/network/tlsstartup.h"
#include "platform/system/program.h"

#include <QCoreApplication>
#include <QProcess>
#include <QSemaphore>
#include <QSslConfiguration>
#include <QTimer>
#include <QtTest>

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace {

const char kChildFlag[] = "--end-child";
const char kWhileLoading[] = "while-loading";
const char kOnceReady[] = "once-ready";
const char kSayingReady[] = "saying-ready";

// The child that ends while its loading thread says TLS is ready: the thread is held there
// until the end waits for it.
std::atomic<bool> loaderInsideQt { false };
QSemaphore endWaitsForLoader;

void EndSoon()
{
    QMetaObject::invokeMethod(
        qApp,
        [] {
            std::printf("ending\n");
            platform::EndProgram();
        },
        Qt::QueuedConnection);
}

// The child. Prints "loading" once its loading thread is inside the certificate store (while
// loading), "saying ready" once the thread is inside its saying TLS is ready, or "ready" once
// TLS is ready, then "ending" without flushing: only an end that flushes standard output
// lets the parent read it.
int EndChild(int argc, char **argv, const char *when)
{
    QCoreApplication app(argc, argv);
    if (qstrcmp(when, kWhileLoading) == 0) {
        platform::SetTlsStartHookForTests([] {
            std::printf("loading\n");
            std::fflush(stdout);
            EndSoon();
            for (;;)
                (void)QSslConfiguration::systemCaCertificates();
        });
        platform::StartTls();
    } else if (qstrcmp(when, kSayingReady) == 0) {
        platform::SetTlsReadyHookForTests([] {
            loaderInsideQt.store(true);
            std::printf("saying ready\n");
            std::fflush(stdout);
            EndSoon();
            endWaitsForLoader.acquire();
            loaderInsideQt.store(false);
        });
        platform::SetTlsEndWaitHookForTests([] { endWaitsForLoader.release(); });
        platform::StartTls();
    } else {
        if (!platform::WaitForTls(QDeadlineTimer(60000)))
            return 2;
        std::printf("ready\n");
        EndSoon();
    }
    const int exitCode = platform::FinishProcess(app.exec());
    // Next would come the application's destruction, and then Qt's globals'.
    if (loaderInsideQt.load()) {
        std::printf("the end went on while the loading thread was still inside Qt, saying TLS "
                    "is ready\n");
        std::fflush(stdout);
        std::_Exit(3);
    }
    return exitCode;
}

} // namespace

class TestTlsStartup : public QObject
{
    Q_OBJECT

private slots:
    void theProgramEndsAtOnceWhateverTheStart_data();
    void theProgramEndsAtOnceWhateverTheStart();
    void startsOnceAndOnlyForAnHttpsSite();
    void aStartThatEndsAsTheWaitBeginsEndsTheWait();
};

void TestTlsStartup::theProgramEndsAtOnceWhateverTheStart_data()
{
    QTest::addColumn<QString>("when");
    QTest::addColumn<QString>("firstLine");
    QTest::newRow("while the certificates load")
        << QString::fromLatin1(kWhileLoading) << QStringLiteral("loading");
    QTest::newRow("while the loading thread says TLS is ready")
        << QString::fromLatin1(kSayingReady) << QStringLiteral("saying ready");
    QTest::newRow("once TLS is ready")
        << QString::fromLatin1(kOnceReady) << QStringLiteral("ready");
}

void TestTlsStartup::theProgramEndsAtOnceWhateverTheStart()
{
    QFETCH(QString, when);
    QFETCH(QString, firstLine);

    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_FORCE_STDERR_LOGGING"), QStringLiteral("1"));
    child.setProcessEnvironment(env);
    child.start(QCoreApplication::applicationFilePath(), { QString::fromLatin1(kChildFlag), when });
    QVERIFY2(child.waitForStarted(20000), qPrintable(child.errorString()));
    // A child that waits for its loading thread never ends: the bound says so in seconds.
    const bool ended = child.waitForFinished(15000);
    const QString output = QString::fromLocal8Bit(child.readAllStandardOutput());
    const QString errors = QString::fromLocal8Bit(child.readAllStandardError());
    if (!ended)
        child.kill();
    QVERIFY2(ended,
             qPrintable(QStringLiteral("still running 15 s on; it printed [%1]").arg(output)));
    QVERIFY2(child.exitStatus() == QProcess::NormalExit,
             qPrintable(
                 QStringLiteral("crashed; it printed [%1], errors [%2]").arg(output, errors)));
    // Windows writes its line ends as CR LF.
    const QStringList lines =
        output.split(QRegularExpression(QStringLiteral("\r?\n")), Qt::SkipEmptyParts);
    const QStringList expected { firstLine, QStringLiteral("ending") };
    QVERIFY2(lines == expected,
             qPrintable(
                 QStringLiteral("it printed [%1], expected [%2]")
                     .arg(lines.join(QLatin1String(" | ")), expected.join(QLatin1String(" | ")))));
    QCOMPARE(child.exitCode(), 0);
}

// As the window calls it for its site: only https starts TLS, and only the first time.
void TestTlsStartup::startsOnceAndOnlyForAnHttpsSite()
{
    const int before = platform::TlsStarts();
    platform::StartTlsForSite(QStringLiteral("http://127.0.0.1:8480"));
    QCOMPARE(platform::TlsStarts(), before);
    QVERIFY(!platform::TlsBackendLoaded());

    platform::StartTlsForSite(QStringLiteral("https://127.0.0.1:8480"));
    platform::StartTlsForSite(QStringLiteral("https://127.0.0.1:8480"));
    QCOMPARE(platform::TlsStarts(), before + 1);
    QVERIFY(platform::WaitForTls(QDeadlineTimer(60000)));
    QVERIFY(platform::TlsBackendLoaded());
    platform::StartTls();
    QCOMPARE(platform::TlsStarts(), before + 1);
}

// The start ends between the wait's look at whether TLS is ready and its listening for the
// signal that says so: the signal comes before anything listens, so only a second look
// once the wait listens sees it. The wait must end then, not at its deadline.
void TestTlsStartup::aStartThatEndsAsTheWaitBeginsEndsTheWait()
{
    platform::ResetTlsForTests();
    QSemaphore gate;
    int waits = 0;
    platform::SetTlsStartHookForTests([&gate] { gate.acquire(); });
    platform::SetTlsWaitHookForTests([&] {
        if (++waits == 1) {
            gate.release();
            platform::WaitForTlsStartForTests();
        }
    });
    // No deadline of the wait's own: a wait that missed the signal would never end. The
    // watchdog ends it after 5 s, as the end of the program does, and says it had to.
    bool watchdogFired = false;
    QTimer watchdog;
    watchdog.setSingleShot(true);
    connect(&watchdog, &QTimer::timeout, this, [&watchdogFired] {
        watchdogFired = true;
        emit platform::EndNotifier::instance()->ending();
    });
    watchdog.start(5000);
    const bool ready = platform::WaitForTls(QDeadlineTimer(QDeadlineTimer::Forever));
    watchdog.stop();
    platform::SetTlsWaitHookForTests({});
    platform::SetTlsStartHookForTests({});
    QVERIFY(ready);
    QCOMPARE(waits, 1); // the start did end between the look and the listening
    QVERIFY2(!watchdogFired,
             "TLS became ready just before the wait listened for it, and the wait went on "
             "waiting until the watchdog ended it 5 s later");
}

int main(int argc, char **argv)
{
    if (argc >= 3 && qstrcmp(argv[1], kChildFlag) == 0)
        return EndChild(argc, argv, argv[2]);
    QCoreApplication app(argc, argv);
    TestTlsStartup test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_tlsstartup.moc"
