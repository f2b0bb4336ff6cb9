// SPDX-License-Identifier: GPL-3.0-or-later
#include "catalogue.h"

#include "platform/system/codepage.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <QStringList>

namespace demosite {
namespace {

// A name containing any of these would end its entry or block early in the page reader.
const QStringList kMarkupInNames = {
    QStringLiteral("\">"),  QStringLiteral("<br/>"),      QStringLiteral("<p>"),
    QStringLiteral("</p>"), QStringLiteral("<a href=\""), QStringLiteral("</a>"),
};

QString NameProblem(const QString &name)
{
    for (const QString &markup : kMarkupInNames) {
        if (name.contains(markup))
            return QStringLiteral("name contains \"%1\"").arg(markup);
    }
    for (const QChar ch : name) {
        // Control characters would put line breaks or invisible bytes inside the block.
        if (ch.category() == QChar::Other_Control)
            return QStringLiteral("name contains control character U+%1")
                .arg(ch.unicode(), 4, 16, QLatin1Char('0'));
        if (!platform::InCodePage(ch))
            return QStringLiteral("\"%1\" has no Windows-1252 byte").arg(ch);
    }
    return {};
}

// The setting goes out inside href="..." and must come back unchanged, so only printable
// ASCII that needs no escaping there is allowed; '&' is escaped when the page is written.
QString SettingProblem(const QString &setting)
{
    for (const QChar ch : setting) {
        if (ch.unicode() <= 0x20 || ch.unicode() >= 0x7F || ch == '"' || ch == '<' || ch == '>')
            return QStringLiteral("setting may hold only printable ASCII without '\"', '<', '>'");
    }
    return {};
}

} // namespace

const Country *Catalogue::find(const QString &code) const
{
    for (const QList<Country> &page : pages) {
        for (const Country &country : page) {
            if (country.code == code)
                return &country;
        }
    }
    return nullptr;
}

bool ParseCatalogue(const QString &text, const QString &source, Catalogue &out, QString &error)
{
    static const QRegularExpression pageHeader(QStringLiteral("^\\[page (\\d+)\\]$"));
    static const QRegularExpression codePattern(QStringLiteral("^[a-z0-9]+$"));
    // One token, whitespace, then the rest of the line as the name.
    static const QRegularExpression entry(QStringLiteral("^(\\S+)\\s+(\\S.*)$"));

    Catalogue result;
    QList<Country> *page = nullptr;
    QSet<QString> codes;
    const QStringList lines = text.split(QLatin1Char('\n'));

    for (int i = 0; i < lines.size(); ++i) {
        const auto fail = [&](const QString &reason) {
            error = QStringLiteral("%1:%2: %3").arg(source).arg(i + 1).arg(reason);
            return false;
        };
        QString line = lines[i];
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
        const QString content = line.trimmed();
        if (content.isEmpty() || content.startsWith(QLatin1Char('#')))
            continue;

        if (const auto header = pageHeader.match(content); header.hasMatch()) {
            const int number = header.captured(1).toInt();
            if (number >= Catalogue::kPageCount)
                return fail(QStringLiteral("there are only pages 0 and 1"));
            page = &result.pages[number];
            continue;
        }

        const auto parts = entry.match(content);
        if (!parts.hasMatch())
            return fail(QStringLiteral("expected a code or setting followed by a name"));
        const QString key = parts.captured(1);
        const QString name = parts.captured(2);
        if (const QString problem = NameProblem(name); !problem.isEmpty())
            return fail(problem);

        const bool indented = line.at(0).isSpace();
        if (!indented) {
            if (!page)
                return fail(QStringLiteral("country before any [page N] line"));
            if (!codePattern.match(key).hasMatch())
                return fail(QStringLiteral("country code \"%1\" must be a-z and 0-9").arg(key));
            if (codes.contains(key))
                return fail(QStringLiteral("country code \"%1\" used twice").arg(key));
            codes.insert(key);
            page->append({ key, name, {} });
        } else {
            if (!page || page->isEmpty())
                return fail(QStringLiteral("league before any country"));
            if (const QString problem = SettingProblem(key); !problem.isEmpty())
                return fail(problem);
            page->last().leagues.append({ key, name });
        }
    }

    out = result;
    return true;
}

bool LoadCatalogue(const QString &dir, Catalogue &out, QString &error)
{
    const QString path = QDir(dir).filePath(QStringLiteral("catalogue.txt"));
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        error = QStringLiteral("%1: %2").arg(path, file.errorString());
        return false;
    }
    // Bad UTF-8 becomes U+FFFD, which the code page check then reports with its line.
    return ParseCatalogue(QString::fromUtf8(file.readAll()), path, out, error);
}

} // namespace demosite
