// SPDX-License-Identifier: GPL-3.0-or-later
#include "server/selectionmessage.h"

#include "platform/system/codepage.h"

QByteArray SelectionMessage(const QString &name, const QString &setting)
{
    QByteArray message = platform::EncodeCodePage(name);
    message.append(SelectionProtocol::kSeparator);
    message.append(platform::EncodeCodePage(setting));
    message.append(SelectionProtocol::kTerminator);
    return message;
}

std::optional<SelectionTexts> ParseSelectionMessage(QByteArrayView message)
{
    using namespace SelectionProtocol;
    if (message.isEmpty() || message.back() != kTerminator
        || message.indexOf(kTerminator) != message.size() - 1)
        return std::nullopt;
    const QByteArrayView body = message.first(message.size() - 1);
    const qsizetype separator = body.indexOf(QByteArrayView(kSeparator));
    if (separator < 0)
        return std::nullopt;
    const qsizetype settingStart = separator + QByteArrayView(kSeparator).size();
    return SelectionTexts { platform::DecodeCodePage(body.first(separator)),
                            platform::DecodeCodePage(body.sliced(settingStart)) };
}
