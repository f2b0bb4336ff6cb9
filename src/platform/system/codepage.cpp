// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/system/codepage.h"

#include <QtCore/qalgorithms.h>

#include <array>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace platform {
namespace {

// 0x80-0x9F as Windows-1252 maps them. The five bytes the code page leaves unassigned
// (0x81, 0x8D, 0x8F, 0x90, 0x9D) map to the C1 control of the same number, as Windows
// itself does, so that they too survive a round trip.
constexpr std::array<char16_t, 32> kHighControls = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

// Returns the byte for ch, or -1 when the code page has none.
int ByteFor(char16_t ch)
{
    if (ch < 0x80 || (ch >= 0xA0 && ch <= 0xFF))
        return ch;
    for (std::size_t i = 0; i < kHighControls.size(); ++i) {
        if (kHighControls[i] == ch)
            return int(0x80 + i);
    }
    return -1;
}

// The character of every byte, for decoding without a branch per byte.
constexpr std::array<char16_t, 256> MakeDecodeTable()
{
    std::array<char16_t, 256> table {};
    for (std::size_t b = 0; b < table.size(); ++b)
        table[b] = (b >= 0x80 && b <= 0x9F) ? kHighControls[b - 0x80] : char16_t(b);
    return table;
}
constexpr std::array<char16_t, 256> kDecodeTable = MakeDecodeTable();

void DecodeInto(QChar *out, QByteArrayView bytes)
{
    const char *in = bytes.data();
    const qsizetype size = bytes.size();
    qsizetype at = 0;
#ifdef __SSE2__
    // Sixteen bytes at a time, each widened to the character of the same number; the bytes
    // 0x80-0x9F (below 0xA0 when taken as signed, as no other byte is) are then put right.
    const __m128i zero = _mm_setzero_si128();
    const __m128i firstLatin1 = _mm_set1_epi8(static_cast<char>(0xA0));
    for (; at + 16 <= size; at += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in + at));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + at), _mm_unpacklo_epi8(v, zero));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + at + 8), _mm_unpackhi_epi8(v, zero));
        auto high = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmplt_epi8(v, firstLatin1)));
        while (high != 0) {
            const unsigned k = qCountTrailingZeroBits(high);
            out[at + k] = QChar(kDecodeTable[static_cast<unsigned char>(in[at + k])]);
            high &= high - 1;
        }
    }
#endif
    for (; at < size; ++at)
        out[at] = QChar(kDecodeTable[static_cast<unsigned char>(in[at])]);
}

} // namespace

QString DecodeCodePage(QByteArrayView bytes)
{
    QString text(bytes.size(), Qt::Uninitialized);
    DecodeInto(text.data(), bytes);
    return text;
}

void AppendCodePage(QString &text, QByteArrayView bytes)
{
    if (bytes.isEmpty())
        return;
    const qsizetype at = text.size();
    text.resize(at + bytes.size()); // grows the capacity geometrically, as append does
    DecodeInto(text.data() + at, bytes);
}

QByteArray EncodeCodePage(QStringView text)
{
    QByteArray bytes;
    bytes.reserve(text.size());
    for (const QChar ch : text) {
        const int b = ByteFor(ch.unicode());
        if (b >= 0)
            bytes.append(char(b));
    }
    return bytes;
}

bool InCodePage(QChar ch)
{
    return ByteFor(ch.unicode()) >= 0;
}

} // namespace platform
