// SPDX-License-Identifier: GPL-3.0-or-later
// kestrane-selection: prints the selection that Kestrane Database Retriever serves on its
// selection port on 127.0.0.1, as a companion program reads it.
#include "companion/companiontexts.h"
#include "companion/selectionoutput.h"
#include "companion/selectionreader.h"
#include "platform/system/standardstreams.h"
#include "programversion.h"
#include "server/selectionprotocol.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#include <cmath>
#include <optional>

namespace {

// Exit status for a command line that cannot be run (64, as sysexits.h names it): 1 to 3
// belong to what the server did.
constexpr int kUsageError = 64;
constexpr double kMaxSeconds = 86400;

const QString kDescription =
    QStringLiteral(
        "Prints the selection that Kestrane Database Retriever serves on 127.0.0.1:%1:\n"
        "connects, reads one message up to its NUL, closes, and prints the Name and the\n"
        "Setting in UTF-8 as Name<TAB>Setting and a line end; in them a backslash is\n"
        "printed as \\\\, tab, line feed, carriage return and backspace as \\t, \\n, \\r and\n"
        "\\b, and any other control character as \\x and two hex digits (ESC as \\x1b).\n"
        "\n"
        "While --wait leaves room for another try, a connection that brings no byte within\n"
        "%2 s is taken as a refusal and tried again; the last try waits for the message\n"
        "up to --timeout.\n"
        "\n"
        "Exit status: 0 a message was read and printed; 1 nothing is listening, or nothing\n"
        "came (after --wait); 2 what came is not a selection message (no NUL within 64 KiB,\n"
        "or no \"<!>\"); 3 the connection ended before the message's NUL, or went quiet for\n"
        "--timeout part-way through it; 64 the command line is wrong. Nothing is printed\n"
        "unless the status is 0.")
        .arg(SelectionProtocol::kListenPort)
        .arg(SelectionReader::kSilentConnectionMs / 1000.0);

void Complain(const QString &text)
{
    platform::WriteStandardText(platform::StandardStream::Error,
                                (QCoreApplication::applicationName() + QStringLiteral(": ") + text
                                 + u'\n')
                                    .toUtf8());
}

// Milliseconds for a number of seconds given on the command line.
std::optional<int> Milliseconds(const QString &value, bool zeroAllowed)
{
    bool ok = false;
    const double seconds = value.toDouble(&ok);
    if (!ok || !std::isfinite(seconds) || seconds < 0 || seconds > kMaxSeconds
        || (!zeroAllowed && seconds <= 0))
        return std::nullopt;
    return int(std::ceil(seconds * 1000));
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("kestrane-selection"));
    QCoreApplication::setApplicationVersion(QString::fromLatin1(ProgramVersion));

    QCommandLineParser parser;
    parser.setApplicationDescription(kDescription);
    const QCommandLineOption helpOption = parser.addHelpOption();
    const QCommandLineOption versionOption = parser.addVersionOption();
    const QCommandLineOption
        jsonOption(QStringLiteral("json"),
                   QStringLiteral("Print {\"name\": ..., \"setting\": ...} as one line of JSON."));
    const QCommandLineOption
        rawOption(QStringLiteral("raw"),
                  QStringLiteral(
                      "Print the message's bytes exactly as received, up to and including its "
                      "NUL (Windows-1252, not UTF-8)."));
    const QCommandLineOption
        waitOption(QStringLiteral("wait"),
                   QStringLiteral(
                       "While the connection is refused (the program is starting, or serving "
                       "another client) or brings nothing, try again until <seconds> have "
                       "passed. Default 0."),
                   QStringLiteral("seconds"), QStringLiteral("0"));
    const QCommandLineOption
        timeoutOption(QStringLiteral("timeout"),
                      QStringLiteral(
                          "Give up on a connection that has not delivered its message within "
                          "<seconds>. Default %1.")
                          .arg(SelectionReader::kDefaultTimeoutMs / 1000),
                      QStringLiteral("seconds"),
                      QString::number(SelectionReader::kDefaultTimeoutMs / 1000));
    const QString listenPort = QString::number(SelectionProtocol::kListenPort);
    const QCommandLineOption portOption(QStringLiteral("port"),
                                        QStringLiteral("Connect to <port> in place of %1.")
                                            .arg(listenPort),
                                        QStringLiteral("port"), listenPort);
    parser.addOptions({ jsonOption, rawOption, waitOption, timeoutOption, portOption });

    // Not process(): it would end with status 1 on a bad option, which here means that
    // nothing is listening.
    if (!parser.parse(QCoreApplication::arguments())) {
        Complain(parser.errorText() + u' ' + CompanionTexts::kSeeHelp);
        return kUsageError;
    }
    if (parser.isSet(helpOption))
        parser.showHelp(0);
    if (parser.isSet(versionOption))
        parser.showVersion();

    auto usage = [](const QString &text) {
        Complain(text + u' ' + CompanionTexts::kSeeHelp);
        return kUsageError;
    };
    if (!parser.positionalArguments().isEmpty())
        return usage(CompanionTexts::kNoArguments.arg(parser.positionalArguments().constFirst()));
    if (parser.isSet(jsonOption) && parser.isSet(rawOption))
        return usage(CompanionTexts::kOneFormat);

    SelectionReader::Options options;
    bool portOk = false;
    const uint port = parser.value(portOption).toUInt(&portOk);
    if (!portOk || port == 0 || port > 65535)
        return usage(CompanionTexts::kBadPort.arg(parser.value(portOption)));
    options.port = quint16(port);
    const auto badSeconds = [&](const QCommandLineOption &option) {
        return usage(
            CompanionTexts::kBadSeconds.arg(parser.value(option), option.names().constFirst()));
    };
    const std::optional<int> wait = Milliseconds(parser.value(waitOption), true);
    if (!wait)
        return badSeconds(waitOption);
    options.waitMs = *wait;
    const std::optional<int> timeout = Milliseconds(parser.value(timeoutOption), false);
    if (!timeout)
        return badSeconds(timeoutOption);
    options.timeoutMs = *timeout;
    const SelectionFormat format = parser.isSet(rawOption) ? SelectionFormat::Raw
        : parser.isSet(jsonOption)                         ? SelectionFormat::Json
                                                           : SelectionFormat::Text;

    SelectionReader reader(options);
    QObject::connect(
        &reader, &SelectionReader::Finished, &app,
        [&] {
            if (reader.Result() != SelectionReader::Outcome::Read) {
                Complain(reader.ErrorText());
                app.exit(int(reader.Result()));
            } else if (!PrintSelection(reader.Message(), format)) {
                Complain(CompanionTexts::kCannotWrite);
                app.exit(int(SelectionReader::Outcome::CutOff));
            } else {
                app.exit(0);
            }
        },
        Qt::QueuedConnection);
    reader.Start();
    return app.exec();
}
