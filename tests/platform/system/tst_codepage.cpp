// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/system/codepage.h"

#include <QStringDecoder>
#include <QTest>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

using platform::DecodeCodePage;
using platform::EncodeCodePage;
using platform::InCodePage;

namespace {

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
        QCOMPARE(decoded.size(), 1);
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
        if (b >= 0x80 && b <= 0x9F)
            continue;
        QCOMPARE(DecodeCodePage(OneByte(b)).at(0).unicode(), char16_t(b));
        QCOMPARE(EncodeCodePage(QString(QChar(char16_t(b)))), OneByte(b));
    }
}

void TestCodePage::highBlockIsWindows1252_data()
{
    QTest::addColumn<int>("byte");
    for (int b = 0x80; b <= 0x9F; ++b)
        QTest::addRow("0x%02X%s", b, Unassigned(b) ? " unassigned" : "") << b;
}

void TestCodePage::highBlockIsWindows1252()
{
    QFETCH(int, byte);
    QString character;
    if (Unassigned(byte)) {
        // Windows-1252 gives these five bytes no character; they keep their C1 control,
        // as Windows' own conversion does.
        character = QString(QChar(char16_t(byte)));
    } else {
        // The other 27 are what Qt's own Windows-1252 decoder (from ICU) makes of them, or
        // on Windows, what the system's own conversion of code page 1252 does.
        QStringDecoder windows1252("windows-1252");
        if (windows1252.isValid()) {
            character = windows1252.decode(OneByte(byte));
            QVERIFY(!windows1252.hasError());
        } else {
#ifdef Q_OS_WIN
            const char in = char(byte);
            wchar_t out[2] = {};
            QCOMPARE(::MultiByteToWideChar(1252, MB_ERR_INVALID_CHARS, &in, 1, out, 2), 1);
            character = QString(QChar(char16_t(out[0])));
#else
            QSKIP("this Qt has no windows-1252 decoder (built without ICU)");
#endif
        }
        QCOMPARE(character.size(), 1);
        QVERIFY(character.at(0).unicode() > 0xFF); // none of them is its own code point
    }

    QCOMPARE(DecodeCodePage(OneByte(byte)), character);
    QCOMPARE(EncodeCodePage(character), OneByte(byte));
    QVERIFY(InCodePage(character.at(0)));
}

void TestCodePage::charactersWithoutAByteAreLeftOut_data()
{
    QTest::addColumn<QString>("character");

    QTest::newRow("greek capital mu U+039C") << QString(QChar(0x039C));
    QTest::newRow("A with macron U+0100") << QString(QChar(0x0100));
    QTest::newRow("CJK U+4E2D") << QString(QChar(0x4E2D));
    QTest::newRow("C1 control U+0080 (0x80 is the euro sign)") << QString(QChar(0x0080));
    QTest::newRow("C1 control U+009F (0x9F is Y with diaeresis)") << QString(QChar(0x009F));
    QTest::newRow("replacement character U+FFFD") << QString(QChar(0xFFFD));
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
    QCOMPARE(EncodeCodePage(character + character + QLatin1Char('?')), QByteArray("?"));
}

void TestCodePage::onlyTheUnassignedControlsHaveAByte()
{
    // Of the C1 controls U+0080-U+009F, only the five whose byte Windows-1252 leaves
    // unassigned are in the code page; the other 27 bytes stand for other characters.
    for (int cp = 0x80; cp <= 0x9F; ++cp) {
        const QChar ch { char16_t(cp) };
        QCOMPARE(InCodePage(ch), Unassigned(cp));
        QCOMPARE(EncodeCodePage(QString(ch)), Unassigned(cp) ? OneByte(cp) : QByteArray());
    }
}

void TestCodePage::mixedTextEncodesCharacterByCharacter()
{
    const QString text = QString::fromUtf16(u"Côte d’Ivoire – Ligue 1 € Μ中Ÿ");
    QCOMPARE(EncodeCodePage(text), QByteArray("C\xF4te d\x92Ivoire \x96 Ligue 1 \x80 \x9F"));
    QCOMPARE(DecodeCodePage(EncodeCodePage(text)),
             QString::fromUtf16(u"Côte d’Ivoire – Ligue 1 € Ÿ"));
}

QTEST_APPLESS_MAIN(TestCodePage)
#include "tst_codepage.moc"
