// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "catalogue.h"

#include <QByteArray>

// The site's pages as Windows-1252 bytes, in the WML shape the retriever reads: one
// <p> block of <a href="LINK">NAME</a><br/> entries with nothing between them.
namespace demosite {

inline constexpr char kMimeType[] = "text/vnd.wap.wml; charset=windows-1252";

// Country page 0 or 1; its last entry is the link to the other page.
QByteArray CountryPage(const Catalogue &catalogue, int page);

QByteArray LeaguePage(const Country &country);

} // namespace demosite
