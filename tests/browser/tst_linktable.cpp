// SPDX-License-Identifier: GPL-3.0-or-later
#include "browser/linktable.h"

#include <QtTest>

class TestLinkTable : public QObject
{
    Q_OBJECT

private slots:
    void textGoesWithTheLastSlotThatCanBeRead();
};

// A slot keeps the text its link is a view into. Once a shorter list has taken the place of
// a long one, the slots beyond it go, and with them the long page's text: nothing else holds
// it than the caller's own copy.
void TestLinkTable::textGoesWithTheLastSlotThatCanBeRead()
{
    QString large;
    for (int i = 0; i < 8; ++i)
        large += QStringLiteral("/large?%1 ").arg(i);
    const QList<QStringView> largeLinks = QStringView(large).trimmed().split(u' ');
    QCOMPARE(largeLinks.size(), 8);
    QString small = QStringLiteral("/a /b /c");
    small.detach(); // a string of its own, not the literal's shared data
    const QList<QStringView> smallLinks = QStringView(small).split(u' ');

    LinkTable table(8);
    for (int k = 0; k < 8; ++k)
        table.Store(k, large, largeLinks[k]);
    QVERIFY2(!large.isDetached(), "the table does not hold the text of its links");
    QCOMPARE(table.KeptCharacters(), large.size());

    for (int k = 0; k < 3; ++k)
        table.Store(k, small, smallLinks[k]);
    QVERIFY(!large.isDetached()); // slots 3 to 7 still hold it
    table.Truncate(3);
    QVERIFY2(large.isDetached(), "slots beyond the list's items still hold the long page's text");
    QCOMPARE(table.KeptCharacters(), small.size());
    QCOMPARE(table.Size(), 3);
    QCOMPARE(table.Slot(0), QStringLiteral("/a"));
    QCOMPARE(table.Slot(2), QStringLiteral("/c"));
    QCOMPARE(table.Slot(3), QString());

    // A slot beyond what the list can hold is not stored, and a count beyond the slots there
    // are adds none.
    table.Store(8, small, smallLinks[0]);
    table.Truncate(5);
    QCOMPARE(table.Size(), 3);
    table.Truncate(0);
    QVERIFY(small.isDetached());
    QCOMPARE(table.KeptCharacters(), 0);
}

QTEST_MAIN(TestLinkTable)
#include "tst_linktable.moc"
