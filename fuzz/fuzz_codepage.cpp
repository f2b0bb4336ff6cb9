// SPDX-License-Identifier: GPL-3.0-or-later
// Fuzz target: the code page. Every byte is exactly one character and back; a character
// goes out as its one byte, or not at all when the code page has none.
//
// Input: the bytes, decoded and encoded again; and the same bytes read as UTF-16 text
// (two bytes a character, low byte first), encoded and decoded again.
#include "fuzzcheck.h"
#include "platform/system/codepage.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArrayView bytes(reinterpret_cast<const char *>(data), qsizetype(size));

    // Bytes to text and back.
    const QString text = platform::DecodeCodePage(bytes);
    FUZZ_CHECK(text.size() == bytes.size(), "%lld bytes decode to %lld characters",
               qlonglong(bytes.size()), qlonglong(text.size()));
    for (qsizetype i = 0; i < text.size(); ++i) {
        FUZZ_CHECK(platform::InCodePage(text.at(i)),
                   "byte %02x decodes to U+%04x, outside the code page", unsigned(data[i]),
                   unsigned(text.at(i).unicode()));
        const auto b = static_cast<unsigned char>(data[i]);
        if (b < 0x80 || b >= 0xA0)
            FUZZ_CHECK(text.at(i).unicode() == b, "byte %02x decodes to U+%04x", unsigned(b),
                       unsigned(text.at(i).unicode()));
    }
    const QByteArray again = platform::EncodeCodePage(text);
    FUZZ_CHECK(again == bytes, "[%s] comes back as [%s]", Shown(bytes.toByteArray()).constData(),
               Shown(again).constData());

    // Text to bytes and back: what is in the code page survives, the rest is left out.
    const QString wide = Utf16Text(bytes);
    QString kept;
    for (const QChar ch : wide) {
        const QByteArray one = platform::EncodeCodePage(QStringView(&ch, 1));
        FUZZ_CHECK(one.size() == (platform::InCodePage(ch) ? 1 : 0), "U+%04x encodes to %lld bytes",
                   unsigned(ch.unicode()), qlonglong(one.size()));
        if (platform::InCodePage(ch)) {
            kept.append(ch);
            FUZZ_CHECK(platform::DecodeCodePage(one) == QString(ch), "U+%04x comes back as [%s]",
                       unsigned(ch.unicode()), Shown(platform::DecodeCodePage(one)).constData());
        }
    }
    const QByteArray encoded = platform::EncodeCodePage(wide);
    FUZZ_CHECK(encoded.size() == kept.size(),
               "%lld characters of the code page encode to %lld bytes", qlonglong(kept.size()),
               qlonglong(encoded.size()));
    FUZZ_CHECK(platform::DecodeCodePage(encoded) == kept, "[%s] comes back as [%s]",
               Shown(kept).constData(), Shown(platform::DecodeCodePage(encoded)).constData());
    return 0;
}
