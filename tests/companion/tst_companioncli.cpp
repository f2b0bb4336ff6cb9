// SPDX-License-Identifier: GPL-3.0-or-later
// The built kestrane-selection command, run as a user runs it: its output formats, its exit
// statuses and messages, --help and --version.
#include "fakeselectionhost.h"
#include "httpfixture.h"
#include "platform/network/socketcontrol.h"
#include "programversion.h"
#include "server/selectionserver.h"
#include "waitfor.h"

#include <QProcess>
#include <QSignalSpy>
#include <QTest>

#include <memory>

namespace {

struct Ran
{
    int status = -1;
    QByteArray out;
    QByteArray err;
};

// Runs the command while this thread's event loop keeps the test's servers going; one that
// has not ended within limitMs is killed, and the run says so.
Ran RunCommand(const QStringList &arguments, int limitMs = 60000)
{
    QProcess process;
    QSignalSpy finished(&process, &QProcess::finished);
    process.start(QStringLiteral(KESTRANE_SELECTION_EXE), arguments);
    Ran ran;
    if (!process.waitForStarted(30000) || !finished.wait(limitMs)
        || process.exitStatus() != QProcess::NormalExit) {
        process.kill();
        process.waitForFinished();
        ran.err = "did not run to its end: " + process.errorString().toUtf8();
        return ran;
    }
    ran.status = process.exitCode();
    ran.out = process.readAllStandardOutput();
    ran.err = process.readAllStandardError();
    return ran;
}

QStringList Port(quint16 port)
{
    return { QStringLiteral("--port"), QString::number(port) };
}

} // namespace

class TestCompanionCli : public QObject
{
    Q_OBJECT

private slots:
    void printsTheServedSelection_data();
    void printsTheServedSelection();
    void failuresHaveTheirStatusAndOneLine_data();
    void failuresHaveTheirStatusAndOneLine();
    void silentConnectionIsTakenAsARefusal_data();
    void silentConnectionIsTakenAsARefusal();
    void helpAndVersion();
};

void TestCompanionCli::printsTheServedSelection_data()
{
    QTest::addColumn<QStringList>("format");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("setting");
    QTest::addColumn<QByteArray>("out");

    const QString spain = QString::fromUtf16(u"España - Segunda División");
    const QString euro = QString::fromUtf16(u"c=esp&l=2€");
    QTest::newRow("default: Name<TAB>Setting in UTF-8")
        << QStringList() << spain << euro
        << QString::fromUtf16(u"España - Segunda División\tc=esp&l=2€\n").toUtf8();
    QTest::newRow("--json")
        << QStringList { QStringLiteral("--json") } << spain << euro
        << QString::fromUtf16(
               u"{\"name\":\"España - Segunda División\",\"setting\":\"c=esp&l=2€\"}\n")
               .toUtf8();
    QTest::newRow("--raw: the Windows-1252 bytes and the NUL")
        << QStringList { QStringLiteral("--raw") } << spain << euro
        << LiteralBytes("Espa\xF1"
                        "a - Segunda Divisi\xF3n<!>c=esp&l=2\x80\0");
    QTest::newRow("empty selection")
        << QStringList() << QString() << QString() << QByteArray("\t\n");
    QTest::newRow("empty selection, --raw") << QStringList { QStringLiteral("--raw") } << QString()
                                            << QString() << LiteralBytes("<!>\0");
    // What a hostile server could send to move the cursor, clear the screen or overwrite
    // the line: printed visibly, never acted on by the terminal.
    const QString hostileName = QStringLiteral("\x1b[2J\x1b]0;title\x07Spain\rEvil\b\b");
    const QString hostileSetting = QStringLiteral("c=1\nforged\tline\u0090\u009d");
    QTest::newRow("a hostile Name and Setting: ESC, CR, BS and C1 escaped")
        << QStringList() << hostileName << hostileSetting
        << QByteArray(R"(\x1b[2J\x1b]0;title\x07Spain\rEvil\b\b)"
                      "\t"
                      R"(c=1\nforged\tline\x90\x9d)"
                      "\n");
    QTest::newRow("a hostile Name and Setting, --json: C0 and C1 escaped alike")
        << QStringList { QStringLiteral("--json") } << hostileName << hostileSetting
        << QByteArray(R"({"name":"\u001b[2J\u001b]0;title\u0007Spain\rEvil\b\b",)"
                      R"("setting":"c=1\nforged\tline\u0090\u009d"})"
                      "\n");
    QTest::newRow("a hostile Name and Setting, --raw: byte for byte")
        << QStringList { QStringLiteral("--raw") } << hostileName << hostileSetting
        << (hostileName + QStringLiteral("<!>") + hostileSetting).toLatin1() + '\0';
}

void TestCompanionCli::printsTheServedSelection()
{
    QFETCH(QStringList, format);
    QFETCH(QString, name);
    QFETCH(QString, setting);
    QFETCH(QByteArray, out);

    FakeSelectionHost host;
    host.name = name;
    host.setting = setting;
    platform::SocketControl winsock;
    SelectionServer server(winsock, host);
    server.StartListening();
    QCOMPARE(winsock.State(), int(platform::SocketControl::StateListening));

    const Ran ran = RunCommand(format + Port(winsock.ListeningPort()));
    QCOMPARE(ran.err, QByteArray());
    QCOMPARE(ran.status, 0);
    QCOMPARE(ran.out, out);
    WAIT_VERIFY(server.Sent());
}

void TestCompanionCli::failuresHaveTheirStatusAndOneLine_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QByteArray>("serves"); // by a fixture server, unless empty
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("says");

    QTest::newRow("nothing listening")
        << QStringList() << QByteArray() << 1 << "no connection to 127.0.0.1:";
    QTest::newRow("nothing listening after a wait")
        << QStringList { QStringLiteral("--wait"), QStringLiteral("0.3") } << QByteArray() << 1
        << "(tried for 0.3 s)";
    QTest::newRow("not well formed: no <!>")
        << QStringList() << LiteralBytes("NameSetting\0") << 2 << "not a selection message";
    QTest::newRow("cut part-way") << QStringList() << QByteArray("Name<!>Se") << 3
                                  << "before the message's NUL";
    QTest::newRow("unknown option")
        << QStringList { QStringLiteral("--bogus") } << QByteArray() << 64 << "bogus";
    QTest::newRow("two formats") << QStringList { QStringLiteral("--json"),
                                                  QStringLiteral("--raw") }
                                 << QByteArray() << 64 << "--json and --raw";
    QTest::newRow("wait is not a number")
        << QStringList { QStringLiteral("--wait"), QStringLiteral("soon") } << QByteArray() << 64
        << "--wait";
    QTest::newRow("negative time-out")
        << QStringList { QStringLiteral("--timeout"), QStringLiteral("-1") } << QByteArray() << 64
        << "--timeout";
    // The bounds: a time-out of more than a day would overflow the milliseconds it is kept
    // in, and port 0 is no port to connect to.
    QTest::newRow("time-out above a day")
        << QStringList { QStringLiteral("--timeout"), QStringLiteral("1e7") } << QByteArray() << 64
        << "--timeout";
    QTest::newRow("wait above a day")
        << QStringList { QStringLiteral("--wait"), QStringLiteral("1e7") } << QByteArray() << 64
        << "--wait";
    QTest::newRow("time-out of a day: taken, then nothing listening")
        << QStringList { QStringLiteral("--timeout"), QStringLiteral("86400") } << QByteArray() << 1
        << "no connection to 127.0.0.1:";
    QTest::newRow("port 0") << QStringList { QStringLiteral("--port"), QStringLiteral("0") }
                            << QByteArray() << 64 << "--port";
    QTest::newRow("port out of range")
        << QStringList { QStringLiteral("--port"), QStringLiteral("65536") } << QByteArray() << 64
        << "--port";
    QTest::newRow("an argument") << QStringList { QStringLiteral("localhost") } << QByteArray()
                                 << 64 << "localhost";
    // Standard error is a pipe here: the text in UTF-8 (a console gets its characters).
    QTest::newRow("an argument with accents, in UTF-8")
        << QStringList { QString::fromUtf16(u"División") } << QByteArray() << 64
        << QString::fromUtf16(u"'División'");
}

void TestCompanionCli::failuresHaveTheirStatusAndOneLine()
{
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, serves);
    QFETCH(int, status);
    QFETCH(QString, says);

    HttpFixture fixture;
    ClosedLoopbackPort closed;
    quint16 port = 0;
    if (!serves.isEmpty()) {
        HttpFixture::Response response;
        response.body = serves;
        fixture.ServeOnConnect({ response });
        QVERIFY(fixture.Listen());
        port = fixture.Port();
    } else {
        port = closed.Port();
    }
    if (!arguments.contains(QStringLiteral("--port")))
        arguments += Port(port);

    // Each of these ends within a second or so; a command that waits instead (a bound not
    // kept, say) is cut off well before the default limit.
    const Ran ran = RunCommand(arguments, 15000);
    QVERIFY2(ran.status >= 0, ran.err.constData());
    QCOMPARE(ran.status, status);
    QCOMPARE(ran.out, QByteArray()); // nothing on standard output unless a message was read
    QVERIFY2(ran.err.startsWith("kestrane-selection: ") && ran.err.endsWith('\n')
                 && ran.err.count('\n') == 1,
             ran.err.constData());
    QVERIFY2(ran.err.contains(says.toUtf8()), ran.err.constData());
}

void TestCompanionCli::silentConnectionIsTakenAsARefusal_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("firstByteAfterMs"); // on the first connection; -1: never
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("out");
    QTest::addColumn<int>("connections");

    // The time-out is well past the silent wait, so that it is not what ends the first
    // connection while the wait lasts.
    const QStringList timeout = { QStringLiteral("--timeout"), QStringLiteral("3") };
    const QStringList wait = { QStringLiteral("--wait"), QStringLiteral("20") };
    QTest::newRow("no --wait: waited on up to the time-out, then a refusal's status")
        << timeout << -1 << 1 << QByteArray() << 1;
    // A program busy for longer than the silent wait (a big page being reduced under Wine
    // or on a loaded machine) before it sends.
    QTest::newRow("no --wait: a message that comes after the silent wait is read")
        << timeout << 1700 << 0 << QByteArray("Name\tSetting\n") << 1;
    QTest::newRow("--wait: closed, tried again and read")
        << timeout + wait << -1 << 0 << QByteArray("Name\tSetting\n") << 2;
}

// A server that accepts the first connection and sends nothing on it for a while or ever,
// as the system does with a connection it drops while the program stops listening; the
// next one is served at once.
void TestCompanionCli::silentConnectionIsTakenAsARefusal()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, firstByteAfterMs);
    QFETCH(int, status);
    QFETCH(QByteArray, out);
    QFETCH(int, connections);

    HttpFixture fixture;
    HttpFixture::Response first;
    HttpFixture::Response served;
    served.body = LiteralBytes("Name<!>Setting\0");
    if (firstByteAfterMs < 0) {
        first.end = HttpFixture::Response::End::Stall;
    } else {
        first = served;
        first.headerDelayMs = firstByteAfterMs;
    }
    fixture.ServeOnConnect({ first, served });
    QVERIFY(fixture.Listen());

    const Ran ran = RunCommand(arguments + Port(fixture.Port()));
    QCOMPARE(ran.status, status);
    QCOMPARE(ran.out, out);
    QCOMPARE(fixture.ConnectionCount(), connections);
    if (status == 0) {
        QCOMPARE(ran.err, QByteArray());
        return;
    }
    // Said in one line as something that answered and sent nothing (not as no connection),
    // naming how long it waited for a byte: the whole time-out, on the only try.
    const QByteArray port = QByteArray::number(fixture.Port());
    QCOMPARE(ran.err,
             "kestrane-selection: something on 127.0.0.1:" + port
                 + " answered but sent no selection within 3 s; check that Kestrane Database "
                   "Retriever is running and that its Info frame does not say port "
                 + port + " is taken\n");
}

void TestCompanionCli::helpAndVersion()
{
    const Ran help = RunCommand({ QStringLiteral("--help") });
    QCOMPARE(help.status, 0);
    for (const char *text : { "--json", "--raw", "--wait <seconds>", "--timeout <seconds>",
                              "--port <port>", "--version", "127.0.0.1:8484", "Exit status" })
        QVERIFY2(help.out.contains(text), text);

    Ran version = RunCommand({ QStringLiteral("--version") });
    QCOMPARE(version.status, 0);
    // Qt writes --help and --version through the C runtime's text mode: "\r\n" on Windows.
    QCOMPARE(version.out.replace("\r\n", "\n"),
             QByteArray("kestrane-selection ") + ProgramVersion + '\n');
}

QTEST_GUILESS_MAIN(TestCompanionCli)
#include "tst_companioncli.moc"
