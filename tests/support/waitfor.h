// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QDeadlineTimer>
#include <QTest>

// A test's wait for a state it needs, with events handled meanwhile: the condition is
// tried until it holds, for at most kWaitForMs, and then checked as QVERIFY, QVERIFY2 or
// QCOMPARE check it, so that a failure says what was expected and what came.
//
// Qt's QTRY_* do the same, but from Qt 6.8 on they narrow their std::chrono timeout to int
// in code that expands in the test, which -Wconversion (the tests are built with it)
// reports at every use. QTest::qWaitFor is no stand-in: from Qt 6.8 on it handles the
// events pending once and then sleeps 10 ms, so that a stream between two sockets of the
// test (megabytes to a server that reads and drops them) trickles; QTest::qWait, as the
// QTRY_* use it, keeps handling events while they come.
namespace TestWait {
inline constexpr int kWaitForMs = 5000;
inline constexpr int kStepMs = 10;

template <typename Condition>
void Until(Condition condition, int ms = kWaitForMs)
{
    const QDeadlineTimer deadline(ms, Qt::PreciseTimer);
    while (!condition() && !deadline.hasExpired())
        QTest::qWait(kStepMs);
}
} // namespace TestWait

#define WAIT_VERIFY(condition)                                                                     \
    do {                                                                                           \
        TestWait::Until([&] { return bool(condition); });                                          \
        QVERIFY(condition);                                                                        \
    } while (false)

#define WAIT_VERIFY2(condition, message)                                                           \
    do {                                                                                           \
        TestWait::Until([&] { return bool(condition); });                                          \
        QVERIFY2(condition, message);                                                              \
    } while (false)

// The same for a wait that may take longer than kWaitForMs by design.
#define WAIT_VERIFY_WITHIN(condition, ms)                                                          \
    do {                                                                                           \
        TestWait::Until([&] { return bool(condition); }, ms);                                      \
        QVERIFY(condition);                                                                        \
    } while (false)

#define WAIT_COMPARE(actual, expected)                                                             \
    do {                                                                                           \
        TestWait::Until([&] { return (actual) == (expected); });                                   \
        QCOMPARE(actual, expected);                                                                \
    } while (false)
