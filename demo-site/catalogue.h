// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QList>
#include <QString>

#include <array>

// The countries and leagues the demo site serves, as read from its data folder.
namespace demosite {

struct League
{
    QString setting; // query after "/wap.dll/scores?", with plain '&'
    QString name;
};

struct Country
{
    QString code; // the value of c= in the country's link
    QString name;
    QList<League> leagues;
};

struct Catalogue
{
    static constexpr int kPageCount = 2;
    std::array<QList<Country>, kPageCount> pages;

    const Country *find(const QString &code) const;
};

// Parses the text of catalogue.txt; source names it in error messages. On failure returns
// false and sets error to "source:line: reason" and leaves out untouched.
bool ParseCatalogue(const QString &text, const QString &source, Catalogue &out, QString &error);

// Reads and parses dir/catalogue.txt.
bool LoadCatalogue(const QString &dir, Catalogue &out, QString &error);

} // namespace demosite
