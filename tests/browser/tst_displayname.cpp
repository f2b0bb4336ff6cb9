// SPDX-License-Identifier: GPL-3.0-or-later
#include "browser/selectiondetails.h"
#include "platform/system/codepage.h"

#include <QtTest>

class TestDisplayName : public QObject
{
    Q_OBJECT

private slots:
    void namesCountryAndLeague_data();
    void namesCountryAndLeague();
};

void TestDisplayName::namesCountryAndLeague_data()
{
    QTest::addColumn<QString>("country");
    QTest::addColumn<QString>("league");
    QTest::addColumn<QString>("name");

    QTest::newRow("capitals") << "ENGLAND"
                              << "Premier League"
                              << "England - Premier League";
    QTest::newRow("only the first character upper-cased") << "south africa"
                                                          << "PSL"
                                                          << "South africa - PSL";
    QTest::newRow("one character") << "X"
                                   << "Cup"
                                   << "X - Cup";
    QTest::newRow("empty country") << ""
                                   << "Cup"
                                   << " - Cup";
    QTest::newRow("league kept as it is") << "ITALIA"
                                          << "SERIE A - girone B"
                                          << "Italia - SERIE A - girone B";
    QTest::newRow("accented capitals lower-cased")
        << QString::fromUtf8("CÔTE D'IVOIRE") << "Ligue 1"
        << QString::fromUtf8("Côte d'ivoire - Ligue 1");
    QTest::newRow("accented first letter upper-cased")
        << QString::fromUtf8("éire") << "Premier" << QString::fromUtf8("Éire - Premier");
    QTest::newRow("code page capitals from 0x80-0x9F")
        << QString::fromUtf8("ŠKODA ŸSSEL") << "L" << QString::fromUtf8("Škoda ÿssel - L");
    QTest::newRow("ß has no one-character capital: kept")
        << QString::fromUtf8("ßland") << "L" << QString::fromUtf8("ßland - L");
    QTest::newRow("µ would become Greek: kept")
        << QString::fromUtf8("µ-LAND") << "L" << QString::fromUtf8("µ-land - L");
    QTest::newRow("ÿ capitalises to Ÿ, which the code page has")
        << QString::fromUtf8("ÿ") << "L" << QString::fromUtf8("Ÿ - L");
}

void TestDisplayName::namesCountryAndLeague()
{
    QFETCH(QString, country);
    QFETCH(QString, league);
    QFETCH(QString, name);
    const QString shown = DisplayName(country, league);
    QCOMPARE(shown, name);
    // Whatever is shown goes out to clients byte for byte.
    QCOMPARE(platform::DecodeCodePage(platform::EncodeCodePage(shown)), shown);
}

QTEST_GUILESS_MAIN(TestDisplayName)
#include "tst_displayname.moc"
