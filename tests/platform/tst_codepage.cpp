/*
 * Checks the three code page functions against each other and against Windows-1252. Single bytes
 * 0x00 to 0xFF go through DecodeCodePage and back through EncodeCodePage, while InCodePage must
 * agree about which characters have a byte. The block 0x80-0x9F gets its own table, because there
 * byte value and code point mostly differ. The remaining tests cover characters with no byte,
 * which the encoder drops without a substitute.
 */
#include "codepage.h"

#include <QTest>

using platform::DecodeCodePage;
using platform::EncodeCodePage;
using platform::InCodePage;

namespace {

// The explicit count makes byte 0 a one-byte array rather than an empty one. Values above 0x7F
// keep their bit pattern even where char is signed.
QByteArray OneByte(int b)
{
    return QByteArray(1, char(b));
}

// The five bytes Windows-1252 leaves unassigned.
bool Unassigned(int b)
{
    return b == 0x81 || b == 0x8D || b == 0x8F || b == 0x90 || b == 0x9D;
}

} // namespace

class TestCodePage : public QObject
{
    Q_OBJECT

private slots:
    void everyByteRoundTrips();
    void bytesOutsideTheHighBlockKeepTheirCodePoint();
    void highBlockIsWindows1252_data();
    void highBlockIsWindows1252();
    void charactersWithoutAByteAreLeftOut_data();
    void charactersWithoutAByteAreLeftOut();
    void onlyTheUnassignedControlsHaveAByte();
    void mixedTextEncodesCharacterByCharacter();
};

void TestCodePage::everyByteRoundTrips()
{
    QByteArray all;
    for (int b = 0; b <= 0xFF; ++b) {
        const QString decoded = DecodeCodePage(OneByte(b));
        // A failed QCOMPARE leaves the function, so at(0) below is not reached with an empty
        // string.
        QCOMPARE(decoded.size(), 1);
        // The loop has no row names, so the message carries the failing byte in hex.
        QVERIFY2(InCodePage(decoded.at(0)), qPrintable(QString::number(b, 16)));
        QCOMPARE(EncodeCodePage(decoded), OneByte(b));
        all.append(char(b));
    }
    // All 256 at once, NUL included: one character each, and the same bytes back.
    const QString decoded = DecodeCodePage(all);
    QCOMPARE(decoded.size(), 256);
    QCOMPARE(EncodeCodePage(decoded), all);
    QCOMPARE(DecodeCodePage(QByteArray()), QString());
    QCOMPARE(EncodeCodePage(QString()), QByteArray());
}

void TestCodePage::bytesOutsideTheHighBlockKeepTheirCodePoint()
{
    for (int b = 0; b <= 0xFF; ++b) {
        // Leaves 0x00-0x7F and 0xA0-0xFF, where byte and code point are equal: 0xF4 is U+00F4.
        if (b >= 0x80 && b <= 0x9F)
            continue;
        QCOMPARE(DecodeCodePage(OneByte(b)).at(0).unicode(), char16_t(b));
        QCOMPARE(EncodeCodePage(QString(QChar(char16_t(b)))), OneByte(b));
    }
}

void TestCodePage::highBlockIsWindows1252_data()
{
    QTest::addColumn<int>("byte");
    QTest::addColumn<QString>("character");

    // fromUtf16 without a length reads up to the terminating zero, which works here because no
    // character in this block is U+0000.
    const auto row = [](const char *name, int b, const char16_t *ch) {
        QTest::newRow(name) << b << QString::fromUtf16(ch);
    };
    row("0x80 euro sign", 0x80, u"€");
    row("0x81 unassigned keeps its C1 control", 0x81, u"\u0081");
    row("0x82 single low-9 quotation mark", 0x82, u"‚");
    row("0x83 f with hook", 0x83, u"ƒ");
    row("0x84 double low-9 quotation mark", 0x84, u"„");
    row("0x85 horizontal ellipsis", 0x85, u"…");
    row("0x86 dagger", 0x86, u"†");
    row("0x87 double dagger", 0x87, u"‡");
    row("0x88 modifier circumflex", 0x88, u"ˆ");
    row("0x89 per mille sign", 0x89, u"‰");
    row("0x8A S with caron", 0x8A, u"Š");
    row("0x8B single left angle quotation mark", 0x8B, u"‹");
    row("0x8C ligature OE", 0x8C, u"Œ");
    row("0x8D unassigned keeps its C1 control", 0x8D, u"\u008D");
    row("0x8E Z with caron", 0x8E, u"Ž");
    row("0x8F unassigned keeps its C1 control", 0x8F, u"\u008F");
    row("0x90 unassigned keeps its C1 control", 0x90, u"\u0090");
    row("0x91 left single quotation mark", 0x91, u"‘");
    row("0x92 right single quotation mark", 0x92, u"’");
    row("0x93 left double quotation mark", 0x93, u"“");
    row("0x94 right double quotation mark", 0x94, u"”");
    row("0x95 bullet", 0x95, u"•");
    row("0x96 en dash", 0x96, u"–");
    row("0x97 em dash", 0x97, u"—");
    row("0x98 small tilde", 0x98, u"˜");
    row("0x99 trade mark sign", 0x99, u"™");
    row("0x9A s with caron", 0x9A, u"š");
    row("0x9B single right angle quotation mark", 0x9B, u"›");
    row("0x9C ligature oe", 0x9C, u"œ");
    row("0x9D unassigned keeps its C1 control", 0x9D, u"\u009D");
    row("0x9E z with caron", 0x9E, u"ž");
    row("0x9F Y with diaeresis", 0x9F, u"Ÿ");
}

void TestCodePage::highBlockIsWindows1252()
{
    QFETCH(int, byte);
    QFETCH(QString, character);
    QCOMPARE(character.size(), 1);

    QCOMPARE(DecodeCodePage(OneByte(byte)), character);
    QCOMPARE(EncodeCodePage(character), OneByte(byte));
    QVERIFY(InCodePage(character.at(0)));
    // Ties Unassigned to the table: 0x81 maps to U+0081, so both sides are true; 0x80 maps to
    // U+20AC, so both are false.
    QCOMPARE(Unassigned(byte), character.at(0).unicode() == byte);
}

void TestCodePage::charactersWithoutAByteAreLeftOut_data()
{
    QTest::addColumn<QString>("character");

    // Cutting U+039C, U+0100 and U+4E2D to their low byte would give 0x9C, 0x00 and 0x2D, so an
    // encoder that merely truncates fails on these rows.
    QTest::newRow("greek capital mu U+039C") << QString(QChar(0x039C));
    QTest::newRow("A with macron U+0100") << QString(QChar(0x0100));
    QTest::newRow("CJK U+4E2D") << QString(QChar(0x4E2D));
    QTest::newRow("C1 control U+0080 (0x80 is the euro sign)") << QString(QChar(0x0080));
    QTest::newRow("C1 control U+009F (0x9F is Y with diaeresis)") << QString(QChar(0x009F));
    QTest::newRow("replacement character U+FFFD") << QString(QChar(0xFFFD));
    // Two QChars in UTF-16, so the test checks each half with InCodePage and expects neither to
    // leave a byte.
    QTest::newRow("surrogate pair U+1F600") << QString::fromUcs4(U"\U0001F600");
}

void TestCodePage::charactersWithoutAByteAreLeftOut()
{
    QFETCH(QString, character);

    for (const QChar ch : character)
        QVERIFY(!InCodePage(ch));
    QCOMPARE(EncodeCodePage(character), QByteArray());
    // Left out, not replaced: the neighbours close up.
    QCOMPARE(EncodeCodePage(QLatin1Char('a') + character + QLatin1Char('b')), QByteArray("ab"));
    // A substitute '?' would show up here as extra question marks; only the real one may remain.
    QCOMPARE(EncodeCodePage(character + character + QLatin1Char('?')), QByteArray("?"));
}

void TestCodePage::onlyTheUnassignedControlsHaveAByte()
{
    // Of the C1 controls U+0080-U+009F, only the five whose byte Windows-1252 leaves
    // unassigned are in the code page; the other 27 bytes stand for other characters.
    for (int cp = 0x80; cp <= 0x9F; ++cp) {
        const QChar ch{char16_t(cp)};
        // Unassigned takes a byte, but a code point can be passed because these controls share
        // their byte's number.
        QCOMPARE(InCodePage(ch), Unassigned(cp));
        QCOMPARE(EncodeCodePage(QString(ch)), Unassigned(cp) ? OneByte(cp) : QByteArray());
    }
}

void TestCodePage::mixedTextEncodesCharacterByCharacter()
{
    // The letter before 中 only looks like a Latin M; it has no byte, so both vanish and Ÿ follows
    // the space directly.
    const QString text = QString::fromUtf16(u"Côte d’Ivoire – Ligue 1 € Μ中Ÿ");
    // A hex escape swallows every hex digit after it. The escapes here are followed by t, I, a
    // space or the end; before a letter from a to f the literal would have to be split.
    QCOMPARE(EncodeCodePage(text),
             QByteArray("C\xF4te d\x92Ivoire \x96 Ligue 1 \x80 \x9F"));
    QCOMPARE(DecodeCodePage(EncodeCodePage(text)),
             QString::fromUtf16(u"Côte d’Ivoire – Ligue 1 € Ÿ"));
}

// No application object is created, which suffices for plain string conversions. The moc include
// must stay, since the Q_OBJECT class is defined in this source file.
QTEST_APPLESS_MAIN(TestCodePage)
#include "tst_codepage.moc"
