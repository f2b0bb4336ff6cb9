// SPDX-License-Identifier: GPL-3.0-or-later
#include "pages.h"

#include "platform/system/codepage.h"

namespace demosite {
namespace {

QString Entry(const QString &link, const QString &name)
{
    return QStringLiteral("<a href=\"%1\">%2</a><br/>").arg(link, name);
}

// The head and tail sit outside the block, so they may hold line breaks.
QByteArray Card(const QString &block)
{
    const QString page = QStringLiteral("<?xml version=\"1.0\" encoding=\"windows-1252\"?>\r\n"
                                        "<!DOCTYPE wml PUBLIC \"-//WAPFORUM//DTD WML 1.1//EN\" "
                                        "\"http://www.wapforum.org/DTD/wml_1.1.xml\">\r\n"
                                        "<wml><card id=\"main\" title=\"Scores\">\r\n"
                                        "<p>%1</p>\r\n"
                                        "</card></wml>\r\n")
                             .arg(block);
    return platform::EncodeCodePage(page);
}

} // namespace

QByteArray CountryPage(const Catalogue &catalogue, int page)
{
    QString block;
    for (const Country &country : catalogue.pages[page])
        block += Entry(QStringLiteral("/wap.dll?c=") + country.code, country.name);
    // The retriever drops each country page's last entry, taking it for this link.
    block += page == 0 ? Entry(QStringLiteral("/wap.dll?p=more"), QStringLiteral("More..."))
                       : Entry(QStringLiteral("/"), QStringLiteral("Back"));
    return Card(block);
}

QByteArray LeaguePage(const Country &country)
{
    QString block;
    for (const League &league : country.leagues) {
        QString setting = league.setting;
        setting.replace(QLatin1Char('&'), QStringLiteral("&#38;"));
        block += Entry(QStringLiteral("/wap.dll/scores?") + setting, league.name);
    }
    return Card(block);
}

} // namespace demosite
