// SPDX-License-Identifier: GPL-3.0-or-later
#include "browser/selectiondetails.h"

#include "browser/cataloguetexts.h"
#include "platform/system/codepage.h"

namespace {

QChar MapCase(QChar ch, bool upper)
{
    const QString mapped = upper ? QString(ch).toUpper() : QString(ch).toLower();
    return (mapped.size() == 1 && platform::InCodePage(mapped.front())) ? mapped.front() : ch;
}

} // namespace

QString DisplayName(const QString &country, const QString &league)
{
    QString name;
    name.reserve(country.size() + CatalogueTexts::kNameSeparator.size() + league.size());
    for (qsizetype i = 0; i < country.size(); ++i)
        name.append(MapCase(country.at(i), i == 0));
    name.append(CatalogueTexts::kNameSeparator);
    name.append(league);
    return name;
}
