// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "server/selectionmessage.h"

#include <QByteArray>

// How the companion command prints a selection it has read.
enum class SelectionFormat {
    // Name, a tab, the Setting and "\n", in UTF-8; in the Name and the Setting a backslash
    // is "\\", tab, line feed, carriage return and backspace are "\t", "\n", "\r" and "\b",
    // and every other control character (U+0000-U+001F, U+007F-U+009F) is "\x" and two
    // lowercase hex digits ("\x1b" for ESC)
    Text,
    Json, // {"name":"...","setting":"..."} and "\n", in UTF-8
    Raw, // the message's bytes as received, its NUL included
};

// message is a well-formed message as read from the server (see ParseSelectionMessage).
QByteArray FormatSelection(const QByteArray &message, SelectionFormat format);

// Writes FormatSelection()'s output to standard output: the text formats as text (a console
// shows their characters right), Raw as its exact bytes wherever they go. False when not
// all of it could be written.
bool PrintSelection(const QByteArray &message, SelectionFormat format);
