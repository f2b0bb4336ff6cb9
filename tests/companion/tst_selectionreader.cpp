// SPDX-License-Identifier: GPL-3.0-or-later
#include "companion/selectionoutput.h"
#include "companion/selectionreader.h"
#include "fakeselectionhost.h"
#include "httpfixture.h"
#include "platform/network/socketcontrol.h"
#include "platform/system/codepage.h"
#include "server/selectionmessage.h"
#include "server/selectionserver.h"
#include "waitfor.h"

#include <QSignalSpy>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>

#include <memory>

using platform::SocketControl;
using Outcome = SelectionReader::Outcome;
using Response = HttpFixture::Response;

Q_DECLARE_METATYPE(SelectionFormat)
Q_DECLARE_METATYPE(SelectionReader::Outcome)
Q_DECLARE_METATYPE(QList<HttpFixture::Response>)

namespace {

// Runs a reader to its end; false when it did not finish in time.
bool Run(SelectionReader &reader)
{
    QSignalSpy finished(&reader, &SelectionReader::Finished);
    reader.Start();
    if (!finished.wait(30000))
        return false;
    QTest::qWait(50); // long enough for a second Finished, if one were coming
    return finished.count() == 1 && reader.IsFinished();
}

SelectionReader::Options On(quint16 port, int waitMs = 0, int timeoutMs = 10000)
{
    SelectionReader::Options options;
    options.port = port;
    options.waitMs = waitMs;
    options.timeoutMs = timeoutMs;
    return options;
}

Response Sends(const QByteArray &bytes, Response::End end = Response::End::Close,
               qsizetype endAfter = -1)
{
    Response response;
    response.body = bytes;
    response.end = end;
    response.endAfter = int(endAfter < 0 ? bytes.size() : endAfter);
    return response;
}

} // namespace

class TestSelectionReader : public QObject
{
    Q_OBJECT

private slots:
    void parse_data();
    void parse();
    void everyCodePageCharacterSurvivesTheRoundTrip();
    void format_data();
    void format();

    void init();
    void cleanup();

    void readsTheServedSelection_data();
    void readsTheServedSelection();
    void refusedPortIsTriedAgainOnlyWhileWaiting_data();
    void refusedPortIsTriedAgainOnlyWhileWaiting();
    void refusedThenFreePortIsReadWithWait();
    void busyServerIsReadOnceItsClientHasGone();
    void misbehavingServers_data();
    void misbehavingServers();

private:
    std::unique_ptr<FakeSelectionHost> m_host;
    std::unique_ptr<SocketControl> m_winsock;
    std::unique_ptr<SelectionServer> m_server;
};

void TestSelectionReader::parse_data()
{
    QTest::addColumn<QByteArray>("message");
    QTest::addColumn<bool>("wellFormed");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("setting");

    QTest::newRow("empty selection: separator and NUL only") << LiteralBytes("<!>\0") << true << ""
                                                             << "";
    QTest::newRow("ASCII name and setting") << LiteralBytes("England - Premier League<!>c=1&l=2\0")
                                            << true << "England - Premier League"
                                            << "c=1&l=2";
    QTest::newRow("Windows-1252 bytes decode as the window shows them")
        << LiteralBytes("Espa\xF1"
                        "a - Segunda Divisi\xF3n<!>c=esp&l=2\x80\0")
        << true << QString::fromUtf16(u"España - Segunda División")
        << QString::fromUtf16(u"c=esp&l=2€");
    QTest::newRow("split at the first separator: the setting keeps the rest")
        << LiteralBytes("a<!>b<!>c\0") << true << "a"
        << "b<!>c";
    QTest::newRow("separator at the very end: empty setting")
        << LiteralBytes("a<!>\0") << true << "a"
        << "";
    QTest::newRow("no separator") << LiteralBytes("abc\0") << false << ""
                                  << "";
    QTest::newRow("only the NUL") << LiteralBytes("\0") << false << ""
                                  << "";
    QTest::newRow("no NUL") << LiteralBytes("a<!>b") << false << ""
                            << "";
    QTest::newRow("nothing") << QByteArray() << false << ""
                             << "";
    QTest::newRow("a NUL before the last byte") << LiteralBytes("a<!>b\0c\0") << false << ""
                                                << "";
    QTest::newRow("separator split by the NUL") << LiteralBytes("a<!\0>") << false << ""
                                                << "";
}

void TestSelectionReader::parse()
{
    QFETCH(QByteArray, message);
    QFETCH(bool, wellFormed);
    const std::optional<SelectionTexts> texts = ParseSelectionMessage(message);
    QCOMPARE(texts.has_value(), wellFormed);
    if (wellFormed) {
        QFETCH(QString, name);
        QFETCH(QString, setting);
        QCOMPARE(texts->name, name);
        QCOMPARE(texts->setting, setting);
    }
}

void TestSelectionReader::everyCodePageCharacterSurvivesTheRoundTrip()
{
    // Every byte but the NUL, and in the name every one but '<' (so the name holds no
    // separator): what the window sends is what a companion reads.
    QByteArray nameBytes, settingBytes;
    for (int b = 1; b < 256; ++b) {
        settingBytes.append(char(b));
        if (b != '<')
            nameBytes.append(char(b));
    }
    const QString name = platform::DecodeCodePage(nameBytes);
    const QString setting = platform::DecodeCodePage(settingBytes);
    const std::optional<SelectionTexts> texts =
        ParseSelectionMessage(SelectionMessage(name, setting));
    QVERIFY(texts);
    QCOMPARE(texts->name, name);
    QCOMPARE(texts->setting, setting);
}

void TestSelectionReader::format_data()
{
    QTest::addColumn<QByteArray>("message");
    QTest::addColumn<SelectionFormat>("format");
    QTest::addColumn<QByteArray>("printed");

    const QByteArray spain = LiteralBytes("Espa\xF1"
                                          "a - Segunda Divisi\xF3n<!>c=esp&l=2\x80\0");
    QTest::newRow("text: name, tab, setting, line end, in UTF-8")
        << spain << SelectionFormat::Text
        << QString::fromUtf16(u"España - Segunda División\tc=esp&l=2€\n").toUtf8();
    QTest::newRow("text: empty selection is a tab and a line end")
        << LiteralBytes("<!>\0") << SelectionFormat::Text << QByteArray("\t\n");
    QTest::newRow("json: UTF-8, one line")
        << spain << SelectionFormat::Json
        << QString::fromUtf16(
               u"{\"name\":\"España - Segunda División\",\"setting\":\"c=esp&l=2€\"}\n")
               .toUtf8();
    QTest::newRow("json: quotes, backslashes, tabs and controls escaped")
        << LiteralBytes("say \"hi\"\\\t<!>\x01\n\0") << SelectionFormat::Json
        << QByteArray(R"({"name":"say \"hi\"\\\t","setting":"\u0001\n"})"
                      "\n");
    QTest::newRow("json: empty selection") << LiteralBytes("<!>\0") << SelectionFormat::Json
                                           << QByteArray(R"({"name":"","setting":""})"
                                                         "\n");
    QTest::newRow("raw: the bytes as received, NUL included, no line end")
        << spain << SelectionFormat::Raw << spain;

    // A hostile server's Name and Setting: a screen-clearing escape sequence, a carriage
    // return and backspaces that would overwrite what is shown, a tab and a line end that
    // would forge the output's own, a backslash, DEL and C1 controls (the code page's bytes
    // 0x81, 0x90 and 0x9D: U+0081, DCS and OSC).
    const QByteArray hostile = LiteralBytes("\x1b[2J\rEvil\b\b<!>a\tb\nc\\d\x7f\x81\x90\x9d\x07\0");
    QTest::newRow("text: control characters of a hostile Name and Setting printed visibly")
        << hostile << SelectionFormat::Text
        << QByteArray(R"(\x1b[2J\rEvil\b\b)"
                      "\t"
                      R"(a\tb\nc\\d\x7f\x81\x90\x9d\x07)"
                      "\n");
    QTest::newRow("json: every control of a hostile Name and Setting escaped, DEL and C1 too")
        << hostile
        << SelectionFormat::Json
        // DEL and C1 as \u escapes too, as the text output escapes them.
        << QByteArray(R"({"name":"\u001b[2J\rEvil\b\b",)"
                      R"("setting":"a\tb\nc\\d\u007f\u0081\u0090\u009d\u0007"})"
                      "\n");
    QTest::newRow("json: no-break space, symbols and letters beside C1 as they are")
        << LiteralBytes("\xa0\xa9\xe9<!>\x80\x9f\0") << SelectionFormat::Json
        << QString::fromUtf16(u"{\"name\":\"\u00a0©é\",\"setting\":\"€Ÿ\"}\n").toUtf8();
    QTest::newRow("raw: a hostile Name and Setting byte for byte")
        << hostile << SelectionFormat::Raw << hostile;
}

void TestSelectionReader::format()
{
    QFETCH(QByteArray, message);
    QFETCH(SelectionFormat, format);
    QFETCH(QByteArray, printed);
    QCOMPARE(FormatSelection(message, format), printed);
}

void TestSelectionReader::init()
{
    m_host = std::make_unique<FakeSelectionHost>();
    m_winsock = std::make_unique<SocketControl>();
    m_winsock->SetLocalPort(0);
    m_server = std::make_unique<SelectionServer>(*m_winsock, *m_host);
}

void TestSelectionReader::cleanup()
{
    m_server.reset();
    m_winsock.reset();
    m_host.reset();
}

void TestSelectionReader::readsTheServedSelection_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("setting");
    QTest::addColumn<QString>("readName");
    QTest::addColumn<QString>("readSetting");

    QTest::newRow("well formed") << "England - Premier League"
                                 << "c=1&l=2"
                                 << "England - Premier League"
                                 << "c=1&l=2";
    QTest::newRow("empty selection") << ""
                                     << ""
                                     << ""
                                     << "";
    const QString spain = QString::fromUtf16(u"España - Segunda División");
    QTest::newRow("code-page characters")
        << spain << QString::fromUtf16(u"€") << spain << QString::fromUtf16(u"€");
    QTest::newRow("a name holding <!> cannot be told apart") << "a<!>b"
                                                             << "c"
                                                             << "a"
                                                             << "b<!>c";
}

void TestSelectionReader::readsTheServedSelection()
{
    QFETCH(QString, name);
    QFETCH(QString, setting);
    QFETCH(QString, readName);
    QFETCH(QString, readSetting);
    m_host->name = name;
    m_host->setting = setting;
    m_server->StartListening();
    QCOMPARE(m_winsock->State(), int(SocketControl::StateListening));

    SelectionReader reader(On(m_winsock->ListeningPort()));
    QVERIFY(Run(reader));
    QCOMPARE(reader.Result(), Outcome::Read);
    QVERIFY2(reader.ErrorText().isEmpty(), qPrintable(reader.ErrorText()));
    QCOMPARE(reader.Message(), SelectionMessage(name, setting));
    const std::optional<SelectionTexts> texts = ParseSelectionMessage(reader.Message());
    QVERIFY(texts);
    QCOMPARE(texts->name, readName);
    QCOMPARE(texts->setting, readSetting);

    // The reader closed its end: the window says so and the server takes the next client.
    WAIT_COMPARE(m_host->captions, QStringList { SelectionServerTexts::kInfoSent });
    WAIT_COMPARE(m_winsock->State(), int(SocketControl::StateListening));
}

void TestSelectionReader::refusedPortIsTriedAgainOnlyWhileWaiting_data()
{
    QTest::addColumn<int>("waitMs");
    QTest::newRow("no wait: one attempt") << 0;
    QTest::newRow("a short wait, still refused at its end") << 300;
}

void TestSelectionReader::refusedPortIsTriedAgainOnlyWhileWaiting()
{
    QFETCH(int, waitMs);
    const ClosedLoopbackPort closed;
    const quint16 port = closed.Port();
    QVERIFY(port != 0);
    SelectionReader reader(On(port, waitMs));
    QVERIFY(Run(reader));
    QCOMPARE(reader.Result(), Outcome::NothingListening);
    QVERIFY(reader.Message().isEmpty());
    QVERIFY2(reader.ErrorText().contains(QStringLiteral("127.0.0.1:%1").arg(port)),
             qPrintable(reader.ErrorText()));
    QCOMPARE(reader.ErrorText().contains(QStringLiteral("tried for")), waitMs > 0);
}

void TestSelectionReader::refusedThenFreePortIsReadWithWait()
{
    ClosedLoopbackPort closed;
    const quint16 port = closed.Port();
    QVERIFY(port != 0);
    m_winsock->SetLocalPort(port);
    m_host->name = QStringLiteral("England - Premier League");
    m_host->setting = QStringLiteral("c=1&l=2");
    // The program starts listening a little after the companion first knocks.
    QTimer::singleShot(400, m_server.get(), [&closed, this] {
        closed.Release();
        m_server->StartListening();
    });

    SelectionReader reader(On(port, 20000));
    QVERIFY(Run(reader));
    QCOMPARE(reader.Result(), Outcome::Read);
    QCOMPARE(reader.Message(), LiteralBytes("England - Premier League<!>c=1&l=2\0"));
}

void TestSelectionReader::busyServerIsReadOnceItsClientHasGone()
{
    m_host->name = QStringLiteral("x");
    m_server->StartListening();
    const quint16 port = m_winsock->ListeningPort();
    m_winsock->SetLocalPort(port); // listen again on the same port after each client

    QTcpSocket first;
    QByteArray firstGot;
    connect(&first, &QTcpSocket::readyRead, &first, [&] { firstGot += first.readAll(); });
    first.connectToHost(QHostAddress(QHostAddress::LocalHost), port);
    WAIT_COMPARE(firstGot, LiteralBytes("x<!>\0"));
    QCOMPARE(m_winsock->State(), int(SocketControl::StateConnected)); // nothing listens now

    m_host->name = QStringLiteral("y");
    QTimer::singleShot(400, &first, [&] { first.disconnectFromHost(); });
    SelectionReader reader(On(port, 20000));
    QVERIFY(Run(reader));
    QCOMPARE(reader.Result(), Outcome::Read);
    QCOMPARE(reader.Message(), LiteralBytes("y<!>\0"));
}

void TestSelectionReader::misbehavingServers_data()
{
    QTest::addColumn<QList<Response>>("responses");
    QTest::addColumn<int>("waitMs");
    QTest::addColumn<int>("timeoutMs");
    QTest::addColumn<Outcome>("outcome");
    QTest::addColumn<QByteArray>("message"); // for Read
    QTest::addColumn<int>("connections");

    constexpr qsizetype kMax = SelectionReader::kMaxMessageBytes;
    const QByteArray full = LiteralBytes("Name<!>Setting\0");

    Response pieces = Sends(full);
    pieces.pieces = { 1, 5, 2, 7 };
    pieces.pauseMs = 30;
    QTest::newRow("message in pieces with pauses")
        << QList { pieces } << 0 << 10000 << Outcome::Read << full << 1;
    QTest::newRow("bytes after the NUL are not taken")
        << QList { Sends(full + LiteralBytes("more<!>\0")) } << 0 << 10000 << Outcome::Read << full
        << 1;
    const QByteArray largest = QByteArray(kMax - 5, 'a') + LiteralBytes("<!>b\0");
    QTest::newRow("64 KiB with its NUL is still a message")
        << QList { Sends(largest) } << 0 << 10000 << Outcome::Read << largest << 1;

    QTest::newRow("no NUL within 64 KiB, connection kept open")
        << QList { Sends(QByteArray(kMax + 1000, 'a'), Response::End::Stall) } << 0 << 10000
        << Outcome::Malformed << QByteArray() << 1;
    QTest::newRow("NUL one byte past 64 KiB")
        << QList { Sends(QByteArray(kMax - 4, 'a') + LiteralBytes("<!>b\0")) } << 0 << 10000
        << Outcome::Malformed << QByteArray() << 1;
    QTest::newRow("no <!> before the NUL") << QList { Sends(LiteralBytes("NameSetting\0")) } << 0
                                           << 10000 << Outcome::Malformed << QByteArray() << 1;
    QTest::newRow("only a NUL") << QList { Sends(LiteralBytes("\0")) } << 0 << 10000
                                << Outcome::Malformed << QByteArray() << 1;

    QTest::newRow("closed part-way") << QList { Sends(full, Response::End::CutShort, 9) } << 0
                                     << 10000 << Outcome::CutOff << QByteArray() << 1;
    QTest::newRow("reset part-way") << QList { Sends(full, Response::End::Reset, 9) } << 0 << 10000
                                    << Outcome::CutOff << QByteArray() << 1;
    QTest::newRow("closed part-way is not tried again, even with a wait")
        << QList { Sends(full, Response::End::CutShort, 9), Sends(full) } << 5000 << 10000
        << Outcome::CutOff << QByteArray() << 1;
    QTest::newRow("closed before any byte, no wait")
        << QList { Sends(QByteArray()) } << 0 << 10000 << Outcome::CutOff << QByteArray() << 1;
    QTest::newRow("closed before any byte is tried again while waiting")
        << QList { Sends(QByteArray()), Sends(QByteArray()), Sends(full) } << 20000 << 10000
        << Outcome::Read << full << 3;
    // Connected, and then not a byte: taken as a refusal, and tried again while the wait
    // leaves room for another try; the last try waits for the time-out.
    const Response silent = Sends(QByteArray(), Response::End::Stall);
    QTest::newRow("silent connection, no wait: as a refusal after the time-out")
        << QList { silent } << 0 << 1500 << Outcome::NothingListening << QByteArray() << 1;
    QTest::newRow("silent connection, a time-out shorter than the silent wait: as a refusal")
        << QList { silent } << 0 << 300 << Outcome::NothingListening << QByteArray() << 1;
    QTest::newRow("silent connection is dropped and tried again while waiting")
        << QList { silent, Sends(full) } << 20000 << 3000 << Outcome::Read << full << 2;
    QTest::newRow("silent at every try: as a refusal once the wait is over")
        << QList { silent } << 1800 << 1500 << Outcome::NothingListening << QByteArray() << 2;
    Response slowStart = Sends(full);
    slowStart.headerDelayMs = 300; // a pause of the server's well short of the silent wait
    QTest::newRow("first byte late, within the silent wait")
        << QList { slowStart } << 0 << 3000 << Outcome::Read << full << 1;
    // A server busy for longer than the silent wait, and no wait left for another try.
    Response busyStart = Sends(full);
    busyStart.headerDelayMs = SelectionReader::kSilentConnectionMs + 700;
    QTest::newRow("first byte after the silent wait, no wait: read")
        << QList { busyStart } << 0 << 5000 << Outcome::Read << full << 1;
    QTest::newRow("first byte after the silent wait, on the last try: read")
        << QList { silent, busyStart } << 1500 << 5000 << Outcome::Read << full << 2;
    QTest::newRow("goes quiet part-way") << QList { Sends(full, Response::End::Stall, 9) } << 0
                                         << 300 << Outcome::CutOff << QByteArray() << 1;
}

void TestSelectionReader::misbehavingServers()
{
    QFETCH(QList<Response>, responses);
    QFETCH(int, waitMs);
    QFETCH(int, timeoutMs);
    QFETCH(Outcome, outcome);
    QFETCH(QByteArray, message);
    QFETCH(int, connections);

    HttpFixture fixture;
    fixture.ServeOnConnect(responses);
    QVERIFY(fixture.Listen());
    SelectionReader reader(On(fixture.Port(), waitMs, timeoutMs));
    QVERIFY(Run(reader));
    QCOMPARE(reader.Result(), outcome);
    QCOMPARE(reader.Message(), message);
    QCOMPARE(reader.ErrorText().isEmpty(), outcome == Outcome::Read);
    // Here only silent connections end so: said as something that answered, not as no
    // connection, with what to check.
    if (outcome == Outcome::NothingListening)
        QVERIFY2(reader.ErrorText().startsWith(
                     QStringLiteral("something on 127.0.0.1:%1 answered but sent no selection "
                                    "within ")
                         .arg(fixture.Port()))
                     && reader.ErrorText().contains(
                         QStringLiteral("Info frame does not say port %1 is taken")
                             .arg(fixture.Port()))
                     && !reader.ErrorText().contains(QStringLiteral("no connection")),
                 qPrintable(reader.ErrorText()));
    QCOMPARE(fixture.ConnectionCount(), connections);
}

QTEST_GUILESS_MAIN(TestSelectionReader)
#include "tst_selectionreader.moc"
