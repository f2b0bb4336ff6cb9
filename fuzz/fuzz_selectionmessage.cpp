// SPDX-License-Identifier: GPL-3.0-or-later
// Fuzz target: the selection message. Its bytes are the name's bytes, "<!>", the setting's
// bytes and one NUL, nothing else.
//
// Input: one byte, then the rest split in two at the point that byte names (0-255 of the
// rest's length). With the byte even, both parts are code-page bytes, decoded as a page's
// text is, so the message must hold those very bytes. With it odd, both parts are UTF-16
// text (two bytes a character), as anything typed in the fields may be, and the message
// must hold each part's characters of the code page, in order, one byte each.
#include "fuzzcheck.h"
#include "platform/system/codepage.h"
#include "server/selectionmessage.h"

#include <cstddef>
#include <cstdint>

namespace {

QString InCodePageOnly(const QString &text)
{
    QString kept;
    for (const QChar ch : text) {
        if (platform::InCodePage(ch))
            kept.append(ch);
    }
    return kept;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const QByteArrayView rest(reinterpret_cast<const char *>(data) + 1, qsizetype(size - 1));
    const qsizetype split = rest.size() * data[0] / 256;
    const bool wide = data[0] & 1;
    const QByteArrayView nameBytes = rest.first(split);
    const QByteArrayView settingBytes = rest.sliced(split);

    const QString name = wide ? Utf16Text(nameBytes) : platform::DecodeCodePage(nameBytes);
    const QString setting = wide ? Utf16Text(settingBytes) : platform::DecodeCodePage(settingBytes);
    const QByteArray message = SelectionMessage(name, setting);

    FUZZ_CHECK(message.endsWith('\0'), "no NUL at the end: [%s]", Shown(message).constData());
    if (!wide) {
        const QByteArray expected =
            nameBytes.toByteArray() + "<!>" + settingBytes.toByteArray() + '\0';
        FUZZ_CHECK(message == expected, "[%s], expected [%s]", Shown(message).constData(),
                   Shown(expected).constData());
        return 0;
    }
    const QString keptName = InCodePageOnly(name);
    const QString keptSetting = InCodePageOnly(setting);
    FUZZ_CHECK(message.size() == keptName.size() + 3 + keptSetting.size() + 1,
               "%lld bytes for %lld + %lld characters of the code page", qlonglong(message.size()),
               qlonglong(keptName.size()), qlonglong(keptSetting.size()));
    FUZZ_CHECK(message.sliced(keptName.size(), 3) == "<!>", "no \"<!>\" after the name: [%s]",
               Shown(message).constData());
    FUZZ_CHECK(platform::DecodeCodePage(message.first(keptName.size())) == keptName,
               "name [%s] went out as [%s]", Shown(keptName).constData(),
               Shown(message.first(keptName.size())).constData());
    FUZZ_CHECK(platform::DecodeCodePage(message.sliced(keptName.size() + 3).chopped(1))
                   == keptSetting,
               "setting [%s] went out as [%s]", Shown(keptSetting).constData(),
               Shown(message.sliced(keptName.size() + 3).chopped(1)).constData());
    return 0;
}
