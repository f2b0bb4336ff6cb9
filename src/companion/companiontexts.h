// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

// What the companion command says on standard error, each a single line after its name.
namespace CompanionTexts {
// %1 the address, %2 why
inline const QString kNoConnection = QStringLiteral("no connection to %1: %2");
// A connection taken by something that sent nothing: %1 the address, %2 seconds, %3 the port
inline const QString kSilentConnection =
    QStringLiteral("something on %1 answered but sent no selection within %2 s; check that "
                   "Kestrane Database Retriever is running and that its Info frame does not say "
                   "port %3 is taken");
// %1 the address, %2 seconds
inline const QString kNoConnectionInTime = QStringLiteral("no connection to %1 within %2 s");
// %1 seconds
inline const QString kTriedFor = QStringLiteral(" (tried for %1 s)");
// %1 the limit in bytes, %2 the address
inline const QString kNoTerminator =
    QStringLiteral("not a selection message: no NUL within the first %1 bytes from %2");
// %1 the number of bytes, %2 the address
inline const QString kNoSeparator =
    QStringLiteral("not a selection message: no \"<!>\" in the %1 bytes before the NUL from %2");
// %1 the address, %2 the number of bytes, %3 why
inline const QString kEndedEarly =
    QStringLiteral("the connection to %1 ended after %2 bytes, before the message's NUL: %3");
// %1 the address, %2 seconds, %3 the number of bytes
inline const QString kTooSlow =
    QStringLiteral("no complete message from %1 within %2 s (%3 bytes received)");
// %1 the text of the option's value, %2 the option
inline const QString kBadSeconds =
    QStringLiteral("invalid value '%1' for --%2: give a number of seconds");
inline const QString kBadPort = QStringLiteral("invalid value '%1' for --port: give 1 to 65535");
inline const QString kOneFormat = QStringLiteral("give at most one of --json and --raw");
inline const QString kNoArguments = QStringLiteral("unexpected argument '%1'");
inline const QString kSeeHelp = QStringLiteral("(see --help)");
inline const QString kCannotWrite = QStringLiteral("cannot write the selection to standard output");
} // namespace CompanionTexts
