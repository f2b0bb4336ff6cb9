#include "selectionmessage.h"

#include "codepage.h"

QByteArray SelectionMessage(const QString &name, const QString &setting)
{
    QByteArray message = platform::EncodeCodePage(name);
    message.append(SelectionMessageFormat::kSeparator);
    message.append(platform::EncodeCodePage(setting));
    message.append(SelectionMessageFormat::kTerminator);
    return message;
}
