// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>

// The program's 8-bit code page: Windows-1252 as Windows maps it. Page bodies come in
// and selection messages go out through it. Every byte is exactly one character and back,
// so nothing read from a page is lost or changed on its way to a client.
namespace platform {

QString DecodeCodePage(QByteArrayView bytes);
// Decodes bytes onto the end of text, in place: a text built chunk by chunk needs no
// temporary text per chunk.
void AppendCodePage(QString &text, QByteArrayView bytes);

// Characters outside the code page have no byte and are left out; the program only ever
// encodes text that came in through DecodeCodePage (see the case mapping of the Name).
QByteArray EncodeCodePage(QStringView text);

bool InCodePage(QChar ch);

} // namespace platform
