// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
#include <QStringList>

// The catalogue browser's fixed texts: page addresses, deletions and what the window shows.
namespace CatalogueTexts {
inline const QString kInfoCaption = QStringLiteral("Info:");
inline const QString kNameSeparator = QStringLiteral(" - ");

// Country page 0 is the site's root; page 1 follows at this path.
inline const QString kMoreCountriesPath = QStringLiteral("/wap.dll?p=more");
// League links are score-page addresses; what is left is the page's query, with its
// "&#38;" references turned into bare ampersands.
inline const QStringList kLeagueDeletions = { QStringLiteral("/wap.dll/scores?"),
                                              QStringLiteral("#38;") };

// What a list says while it waits for its page, and then, if it stays empty, why.
inline const QString kLoading = QStringLiteral("Loading\u2026");
inline const QString kSiteNotReached = QStringLiteral("Score site not reached.");
inline const QString kPageUnreadable = QStringLiteral("Score site page could not be read.");
inline const QString kCertificateRejected =
    QStringLiteral("Score site's certificate not accepted.");
inline const QString kNoCountries = QStringLiteral("No countries listed.");
inline const QString kNoLeagues = QStringLiteral("No leagues listed.");
} // namespace CatalogueTexts
