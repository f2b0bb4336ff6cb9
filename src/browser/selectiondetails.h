// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

// The Name shown for a league: the country with its first character upper-cased and the
// rest lower-cased, " - ", then the league as it is. A character whose case-mapped form is
// not a single character of the code page keeps its own form, so nothing is lost when the
// Name goes out to a client.
QString DisplayName(const QString &country, const QString &league);
