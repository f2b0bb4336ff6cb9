// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/system/background.h"
#include "platform/system/program.h"

#include <QSemaphore>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <atomic>

namespace {

// Long enough for any loaded machine, short enough that a wait that never ends fails fast.
constexpr int kWaitMs = 5000;

} // namespace

class TestBackground : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void workRunsOnAnotherThreadWhileEventsAreHandled();
    void endingMeanwhileReturnsOnlyOnceTheWorkHasFinished();
    void endingBeforeRunsNoWork();

private:
    int m_ends = 0;
};

void TestBackground::init()
{
    platform::ResetEndingForTests();
    m_ends = 0;
    platform::SetEndHandler([this] { ++m_ends; });
}

void TestBackground::cleanup()
{
    platform::SetEndHandler({});
    platform::ResetEndingForTests();
}

void TestBackground::workRunsOnAnotherThreadWhileEventsAreHandled()
{
    // The work finishes only once this thread has handled an event posted before it began,
    // which it can do only while the work runs.
    QSemaphore handled;
    QTimer::singleShot(0, this, [&] { handled.release(); });
    QThread *ranOn = nullptr;
    bool sawTheEvent = false;
    const bool ran = platform::RunInBackground([&] {
        ranOn = QThread::currentThread();
        sawTheEvent = handled.tryAcquire(1, kWaitMs);
    });
    QVERIFY(ran);
    QVERIFY2(sawTheEvent, "the event loop did not run while the work waited for it");
    QVERIFY(ranOn);
    QVERIFY(ranOn != QThread::currentThread());

    // Work after work, and the caller's locals written by the work are there afterwards.
    int sum = 0;
    for (int i = 1; i <= 3; ++i)
        QVERIFY(platform::RunInBackground([&sum, i] { sum += i; }));
    QCOMPARE(sum, 6);
}

void TestBackground::endingMeanwhileReturnsOnlyOnceTheWorkHasFinished()
{
    QSemaphore ended;
    QTimer::singleShot(0, this, [&] {
        platform::EndProgram();
        ended.release();
    });
    std::atomic<bool> finished = false;
    bool sawTheEnd = false;
    const bool ran = platform::RunInBackground([&] {
        sawTheEnd = ended.tryAcquire(1, kWaitMs);
        QThread::msleep(50); // still working when the wait has seen the end
        finished = true;
    });
    QVERIFY(sawTheEnd);
    QVERIFY2(!ran, "the program was ending, yet the call said to go on");
    QVERIFY2(finished, "the call returned while its work was still running");
    QCOMPARE(m_ends, 1);
}

void TestBackground::endingBeforeRunsNoWork()
{
    platform::EndProgram();
    bool ran = false;
    QVERIFY(!platform::RunInBackground([&] { ran = true; }));
    QVERIFY(!ran);
}

QTEST_GUILESS_MAIN(TestBackground)
#include "tst_background.moc"
