// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

// The window's fixed captions and the start-up message.
namespace WindowTexts {
inline const QString kTitle = QStringLiteral("Kestrane Database Retriever");
inline const QString kCountryFrame = QStringLiteral("Country");
inline const QString kLeagueFrame = QStringLiteral("League");
inline const QString kNameLabel = QStringLiteral("Name:");
inline const QString kSettingLabel = QStringLiteral("Setting:");
inline const QString kRetrieveList = QStringLiteral("Retrieve List");
inline const QString kExit = QStringLiteral("Exit");
inline const QString kListenSend = QStringLiteral("Listen(Send)");
inline const QString kWorkingText = QStringLiteral("Text1");
inline const QString kAlreadyRunning = QStringLiteral("Program already running.");
// On standard error when there is no window system to show the window on (%1: where the
// program looked), and the status it then ends with: EX_UNAVAILABLE of sysexits.h, a
// service it needs is not there; not 134, the abort Qt would end it with.
inline const QString kNoDisplay =
    QStringLiteral("kestrane-retriever: no display to show the window on: %1");
inline constexpr int kNoDisplayStatus = 69;

// What a screen reader announces for the lists and fields: the caption beside each.
inline const QString kCountryAccessible = QStringLiteral("Country");
inline const QString kLeagueAccessible = QStringLiteral("League");
inline const QString kNameAccessible = QStringLiteral("Name");
inline const QString kSettingAccessible = QStringLiteral("Setting");
} // namespace WindowTexts
