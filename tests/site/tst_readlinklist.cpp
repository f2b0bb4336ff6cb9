// SPDX-License-Identifier: GPL-3.0-or-later
#include "naivelinklist.h"
#include "platform/text/textstore.h"
#include "platform/toolkit/textfield.h"
#include "site/readlinklist.h"

#include <QtTest>

namespace {

const QStringList kNoDeletions;
const QStringList kLeagueDeletions = { QStringLiteral("/wap.dll/scores?"), QStringLiteral("#38;") };

// Entries of ReadLinkList or of the step-by-step reduction, as "link | name".
template <class Entries>
QStringList Flatten(const Entries &entries, qsizetype max = -1)
{
    QStringList flat;
    for (const auto &entry : entries) {
        if (flat.size() == max)
            break;
        flat.append(QStringView(entry.link).toString() + QStringLiteral(" | ")
                    + QStringView(entry.name).toString());
    }
    return flat;
}

} // namespace

class TestReadLinkList : public QObject
{
    Q_OBJECT

private slots:
    void reducesPage_data();
    void reducesPage();
    void agreesWithStepByStep_data();
    void agreesWithStepByStep();
    void searchesReachTheEndOfTheBlock_data();
    void searchesReachTheEndOfTheBlock();
    void randomPagesAgreeWithStepByStep();
    void maxEntriesKeepsTheWholeWorkingText();
    void workingFieldKeepsLineBreaks();
    void largePageInHiddenField();
};

void TestReadLinkList::reducesPage_data()
{
    QTest::addColumn<QString>("page");
    QTest::addColumn<QStringList>("deletions");
    QTest::addColumn<QStringList>("entries");
    QTest::addColumn<QString>("workingText"); // what the field holds afterwards

    QTest::newRow("two entries, trailing word dropped")
        << "<wml><p><a href=\"/x\">A</a><br/><a href=\"/y\">B</a><br/>more</p></wml>"
        << kNoDeletions << QStringList { "/x | A", "/y | B" } << "/x\">A\r\n/y\">B\r\nmore";
    QTest::newRow("league page: prefix and #38; deleted, ampersand bare")
        << "<p><a href=\"/wap.dll/scores?c=1&#38;l=2\">Premier League</a><br/></p>"
        << kLeagueDeletions << QStringList { "c=1&l=2 | Premier League" }
        << "c=1&l=2\">Premier League\r\n";
    QTest::newRow("league page: #38; goes from names too")
        << "<p><a href=\"/wap.dll/scores?c=9\">Cup &#38; Plate</a><br/></p>" << kLeagueDeletions
        << QStringList { "c=9 | Cup & Plate" } << "c=9\">Cup & Plate\r\n";
    QTest::newRow("country page: &#38; stays")
        << "<p><a href=\"/l?c=1&#38;x=2\">Bosnia &#38; Herz.</a><br/></p>" << kNoDeletions
        << QStringList { "/l?c=1&#38;x=2 | Bosnia &#38; Herz." }
        << "/l?c=1&#38;x=2\">Bosnia &#38; Herz.\r\n";
    QTest::newRow("block without a line break gives nothing")
        << "<p><a href=\"/x\">A</a></p>" << kNoDeletions << QStringList() << "/x\">A";
    QTest::newRow("empty block gives nothing")
        << "head<p></p>tail" << kNoDeletions << QStringList() << "";
    QTest::newRow("<BR/> and <br> do not separate entries")
        << "<p><a href=\"/x\">A</a><BR/><a href=\"/y\">B</a><br><a href=\"/z\">C</a><br/></p>"
        << kNoDeletions << QStringList { "/x | A<BR/>/y\">B<br>/z\">C" }
        << "/x\">A<BR/>/y\">B<br>/z\">C\r\n";
    QTest::newRow("<P> does not open the block: read from the third character")
        << "<P><a href=\"/x\">A</a><br/></p>" << kNoDeletions << QStringList { ">/x | A" }
        << ">/x\">A\r\n";
    QTest::newRow("no <p>: first two characters lost")
        << "xy/x\">A<br/>/y\">B<br/></p>" << kNoDeletions << QStringList { "/x | A", "/y | B" }
        << "/x\">A\r\n/y\">B\r\n";
    QTest::newRow("no <p> and shorter than two characters")
        << "x" << kNoDeletions << QStringList() << "";
    QTest::newRow("name containing quote-bracket splits at the first")
        << "<p><a href=\"/x\">A\">B</a><br/></p>" << kNoDeletions << QStringList { "/x | A\">B" }
        << "/x\">A\">B\r\n";
    QTest::newRow("no closing paragraph: no entries")
        << "<p><a href=\"/x\">A</a><br/><a href=\"/y\">B</a><br/>" << kNoDeletions << QStringList()
        << "";
    QTest::newRow("closing paragraph only before the head: no entries")
        << "</p><p><a href=\"/x\">A</a><br/>" << kNoDeletions << QStringList() << "";
    QTest::newRow("empty page (failed fetch)") << "" << kNoDeletions << QStringList() << "";
    QTest::newRow("pieces without quote-bracket are skipped, neighbours kept")
        << "<p><a href=\"/x\">A</a><br/>junk<br/><br/><a href=\"/y\">B</a><br/></p>" << kNoDeletions
        << QStringList { "/x | A", "/y | B" } << "/x\">A\r\njunk\r\n\r\n/y\">B\r\n";
    QTest::newRow("empty link and empty name")
        << "<p><a href=\"\"></a><br/></p>" << kNoDeletions << QStringList { " | " } << "\">\r\n";
    QTest::newRow("searches are case-sensitive: <A HREF= stays")
        << "<p><A HREF=\"/x\">A</A><br/></p>" << kNoDeletions
        << QStringList { "<A HREF=\"/x | A</A>" } << "<A HREF=\"/x\">A</A>\r\n";
    QTest::newRow("deletions run in order, each on the result of the one before")
        << "<p><a href=\"/wap.dll/scores?a=1&#3#38;8;b=2\">N</a><br/></p>" << kLeagueDeletions
        << QStringList { "a=1&#38;b=2 | N" } << "a=1&#38;b=2\">N\r\n";
    QTest::newRow("only the first block is read")
        << "<p><a href=\"/x\">A</a><br/></p><p><a href=\"/y\">B</a><br/></p>" << kNoDeletions
        << QStringList { "/x | A" } << "/x\">A\r\n";
    QTest::newRow("accented names pass through")
        << QString::fromUtf8("<p><a href=\"/c?n=ci\">CÔTE D'IVOIRE</a><br/></p>") << kNoDeletions
        << QStringList { QString::fromUtf8("/c?n=ci | CÔTE D'IVOIRE") }
        << QString::fromUtf8("/c?n=ci\">CÔTE D'IVOIRE\r\n");
}

void TestReadLinkList::reducesPage()
{
    QFETCH(QString, page);
    QFETCH(QStringList, deletions);
    QFETCH(QStringList, entries);
    QFETCH(QString, workingText);

    platform::PlainTextStore field;
    field.SetText(QStringLiteral("left from before"));
    QCOMPARE(Flatten(ReadLinkList(page, deletions, field)), entries);
    QCOMPARE(field.Text(), workingText);

    // The literal step-by-step reduction agrees, so the table also checks the oracle that
    // the fuzz targets rely on.
    const NaiveLinkList::Result naive = NaiveLinkList::Reduce(page, deletions);
    QCOMPARE(Flatten(naive.entries), entries);
    QCOMPARE(naive.workingText, workingText);
}

// Pages where a reduction that takes shortcuts (one pass, fewer searches) could go wrong:
// the literal step-by-step reduction is the judge of entries and final text alike.
void TestReadLinkList::agreesWithStepByStep_data()
{
    QTest::addColumn<QString>("page");
    QTest::addColumn<QStringList>("deletions");

    QTest::newRow("a deletion joins the halves of another deletion")
        << "<p><a hr#38;ef=\"/x\">A</a><br/></p>" << kLeagueDeletions;
    QTest::newRow("a deletion joins the halves of a line break")
        << "<p><a href=\"/x\">A</a><b#38;r/><a href=\"/y\">B</a><br/></p>" << kLeagueDeletions;
    QTest::newRow("an anchor end split by an anchor start")
        << "<p><a href=\"/x\">A</<a href=\"a><br/></p>" << kNoDeletions;
    QTest::newRow("a line break split by an anchor end")
        << "<p><a href=\"/x\">A<br</a>/><a href=\"/y\">B</a><br/></p>" << kNoDeletions;
    QTest::newRow("a deletion nested in itself")
        << "<p>/wap.dll//wap.dll/scores?scores?c=1\">N<br/></p>" << kLeagueDeletions;
    QTest::newRow("overlapping occurrences: the leftmost wins")
        << "<p>#38;38;#38;#38#38;;\">N<br/></p>" << kLeagueDeletions;
    QTest::newRow("overlapping line breaks") << "<p>a\">b<br/br/><br/<br/></p>" << kNoDeletions;
    QTest::newRow("names holding quote-bracket")
        << "<p><a href=\"/x\">\">\"></a><br/><a href=\"\">\"></a><br/></p>" << kNoDeletions;
    QTest::newRow("carriage return and line feed already in the page")
        << "<p><a href=\"/x\">A\r\n</a>\r<br/>\n<br/>\r\n</p>" << kNoDeletions;
    QTest::newRow("a deletion completed at the very end")
        << "<p>x\">y<br/>/wap.dll/scores</p>" << kLeagueDeletions;
    QTest::newRow("block ends inside a deletion") << "<p>a\">b<br/><a hr</p>ef=\"" << kNoDeletions;
    QTest::newRow("empty deletion is no deletion")
        << "<p><a href=\"/x\">A</a><br/></p>" << QStringList { QString(), "#38;" };
    QTest::newRow("one- and two-character deletions")
        << "<p><a href=\"/xy\">AxyB</a><br/><a href=\"/x\">x</a><br/>x</p>"
        << QStringList { "x", "y", "<a", "/>" };
    QTest::newRow("no <p>, a tail right after the head") << "ab</p>x\">y<br/>" << kNoDeletions;
    QTest::newRow("exactly two characters") << "ab" << kNoDeletions;
}

void TestReadLinkList::agreesWithStepByStep()
{
    QFETCH(QString, page);
    QFETCH(QStringList, deletions);

    platform::PlainTextStore field;
    const LinkList entries = ReadLinkList(page, deletions, field);
    const NaiveLinkList::Result naive = NaiveLinkList::Reduce(page, deletions);
    QCOMPARE(Flatten(entries), Flatten(naive.entries));
    QCOMPARE(field.Text(), naive.workingText);
}

// The searches take eight candidate positions at a time and the last few one by one, so
// where each stops depends on the length of the text it searches, modulo 8. Every text the
// reduction looks for ends a block of each such length: it is found when it lies wholly
// inside the block, and not when the block holds all but its last character, which is the
// "<" of the "</p>" after it (a deletion may end in anything).
void TestReadLinkList::searchesReachTheEndOfTheBlock_data()
{
    QTest::addColumn<QString>("page");
    QTest::addColumn<QStringList>("deletions");
    QTest::addColumn<QStringList>("entries");
    QTest::addColumn<QString>("workingText");

    struct Ending
    {
        const char *label;
        QString text; // the block's last characters
        QStringList deletions;
        QString becomes; // what text turns into
        bool entry; // the piece before the block's end is an entry, "<filler> | "
    };
    const Ending endings[] = {
        { "a league prefix", QStringLiteral("/wap.dll/scores?"), kLeagueDeletions, {}, false },
        { "#38;", QStringLiteral("#38;"), kLeagueDeletions, {}, false },
        { "an anchor start", QStringLiteral("<a href=\""), kNoDeletions, {}, false },
        { "an anchor end", QStringLiteral("</a>"), kNoDeletions, {}, false },
        { "a line break", QStringLiteral("<br/>"), kNoDeletions, QStringLiteral("\r\n"), false },
        // The split's searches: the piece ends in quote-bracket, the text in the separator.
        { "an empty name", QStringLiteral("\"><br/>"), kNoDeletions, QStringLiteral("\">\r\n"),
          true },
        { "\"N<\" but its <",
          QStringLiteral("N"),
          { QStringLiteral("N<") },
          QStringLiteral("N"),
          false },
        { "\"League N<\" but its <",
          QStringLiteral("League N"),
          { QStringLiteral("League N<") },
          QStringLiteral("League N"),
          false },
    };
    // Fillers of 8 to 15 characters: the blocks take every length modulo 8, and each search
    // has eight candidates at least.
    for (const Ending &ending : endings) {
        for (int fill = 8; fill < 16; ++fill) {
            const QString filler(fill, QLatin1Char('x'));
            const QString block = filler + ending.text;
            QTest::addRow("%s ends a block of %d", ending.label, int(block.size()))
                << QStringLiteral("<p>") + block + QStringLiteral("</p>") << ending.deletions
                << (ending.entry ? QStringList { filler + QStringLiteral(" | ") } : QStringList())
                << filler + ending.becomes;
        }
    }
}

void TestReadLinkList::searchesReachTheEndOfTheBlock()
{
    QFETCH(QString, page);
    QFETCH(QStringList, deletions);
    QFETCH(QStringList, entries);
    QFETCH(QString, workingText);

    platform::PlainTextStore field;
    QCOMPARE(Flatten(ReadLinkList(page, deletions, field)), entries);
    QCOMPARE(field.Text(), workingText);
    const NaiveLinkList::Result naive = NaiveLinkList::Reduce(page, deletions);
    QCOMPARE(naive.workingText, workingText);
}

// Pages made of the format's own fragments in random order, so that every kind of join
// and overlap turns up; the seed is fixed, so a failure repeats.
void TestReadLinkList::randomPagesAgreeWithStepByStep()
{
    const QStringList fragments = {
        "<p>",  "</p>",  "<a href=\"", "</a>", "<br/>", "\">",     "\r\n",  "/wap.dll/scores?",
        "#38;", "&#38;", "<",          ">",    "\"",    "/",       "a",     "b",
        "br",   "#3",    "8;",         "/wap", ".dll/", "scores?", "<a hr", "ef=\"",
        "</",   "a>",    "<br",        "/>",   "\r",    "\n",      "p>",    QString::fromUtf8("é"),
    };
    QRandomGenerator random(20261222);
    for (int round = 0; round < 3000; ++round) {
        QString page;
        const int length = int(random.bounded(60));
        for (int i = 0; i < length; ++i)
            page += fragments.at(int(random.bounded(fragments.size())));
        const QStringList &deletions = random.bounded(2) ? kLeagueDeletions : kNoDeletions;

        platform::PlainTextStore field;
        const LinkList entries = ReadLinkList(page, deletions, field);
        const NaiveLinkList::Result naive = NaiveLinkList::Reduce(page, deletions);
        if (Flatten(entries) != Flatten(naive.entries) || field.Text() != naive.workingText) {
            qWarning() << "page" << page << "deletions" << deletions;
            QCOMPARE(Flatten(entries), Flatten(naive.entries));
            QCOMPARE(field.Text(), naive.workingText);
        }
    }

    // Blocks of tens of thousands of characters, which the reduction does not take in at one
    // go, made of the texts it looks for and their pieces only: so a text is cut, wherever
    // the reduction pauses, as often as not.
    const QStringList dense = {
        "<a href=\"", "</a>",  "<br/>", "\">",   "#38;", "/wap.dll/scores?",
        "<a hr",      "ef=\"", "</",    "a>",    "<br",  "/>",
        "#3",         "8;",    "/wap",  ".dll/", "x",
    };
    for (int round = 0; round < 40; ++round) {
        QString page = QStringLiteral("<p>");
        const int length = int(random.bounded(4000, 16000));
        for (int i = 0; i < length; ++i)
            page += dense.at(int(random.bounded(dense.size())));
        page += QStringLiteral("</p>");
        const QStringList &deletions = random.bounded(2) ? kLeagueDeletions : kNoDeletions;

        platform::PlainTextStore field;
        const LinkList entries = ReadLinkList(page, deletions, field);
        const NaiveLinkList::Result naive = NaiveLinkList::Reduce(page, deletions);
        QCOMPARE(Flatten(entries), Flatten(naive.entries));
        QCOMPARE(field.Text(), naive.workingText);
    }
}

// A caller that can list only so many asks for no more; the field still holds the whole
// split text, and the entries given are the first ones.
void TestReadLinkList::maxEntriesKeepsTheWholeWorkingText()
{
    const QString page = QStringLiteral("<p>/a\">A<br/>junk<br/>/b\">B<br/>/c\">C<br/></p>");
    const NaiveLinkList::Result naive = NaiveLinkList::Reduce(page, kNoDeletions);
    for (const qsizetype max : { 0, 1, 2, 3, 10 }) {
        platform::PlainTextStore field;
        const LinkList entries = ReadLinkList(page, kNoDeletions, field, max);
        QCOMPARE(Flatten(entries), Flatten(naive.entries, max));
        QCOMPARE(field.Text(), naive.workingText);
    }
}

// The window's hidden field must give back "\r\n" exactly, or the split would break.
void TestReadLinkList::workingFieldKeepsLineBreaks()
{
    platform::MemoField workingField;
    workingField.SetText(QStringLiteral("Text1"));
    const QString page =
        QStringLiteral("<p><a href=\"/x\">A</a><br/><a href=\"/y\">B</a><br/></p>");
    QCOMPARE(Flatten(ReadLinkList(page, {}, workingField)), (QStringList { "/x | A", "/y | B" }));
    QCOMPARE(workingField.Text(), QStringLiteral("/x\">A\r\n/y\">B\r\n"));

    workingField.show();
    QCOMPARE(workingField.Text(), QStringLiteral("/x\">A\r\n/y\">B\r\n"));
    QCOMPARE(Flatten(ReadLinkList(page, {}, workingField)), (QStringList { "/x | A", "/y | B" }));
}

void TestReadLinkList::largePageInHiddenField()
{
    QString page = QStringLiteral("<wml><p>");
    const int count = 20000;
    for (int i = 0; i < count; ++i)
        page +=
            QStringLiteral("<a href=\"/wap.dll/scores?c=%1&#38;l=2\">League %1</a><br/>").arg(i);
    page += QStringLiteral("</p></wml>");

    const QString lastLink = QStringLiteral("c=%1&l=2").arg(count - 1);
    const QString lastName = QStringLiteral("League %1").arg(count - 1);
    platform::MemoField workingField;
    LinkList kept;
    {
        const LinkList entries = ReadLinkList(page, kLeagueDeletions, workingField);
        QCOMPARE(entries.size(), count);
        QCOMPARE(entries.first(), (LinkEntry { u"c=0&l=2", u"League 0" }));
        QCOMPARE(entries.last(), (LinkEntry { lastLink, lastName }));
        QVERIFY(workingField.Text().endsWith(QStringLiteral("\r\n")));
        kept = entries;
    }

    // The entries are views into the text their list keeps: a copy reads the same after
    // the list it came from is gone and the field has moved on to another page.
    page.clear();
    const LinkList other =
        ReadLinkList(QStringLiteral("<p>/other\">Other<br/></p>"), {}, workingField);
    QCOMPARE(other.size(), 1);
    QCOMPARE(kept.size(), count);
    QCOMPARE(kept.first(), (LinkEntry { u"c=0&l=2", u"League 0" }));
    QCOMPARE(kept.last(), (LinkEntry { lastLink, lastName }));
}

QTEST_MAIN(TestReadLinkList)
#include "tst_readlinklist.moc"
