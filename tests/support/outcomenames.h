// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "platform/network/internetsession.h"

#include <QtTest>

// A fetch's outcome by its name in a failed comparison, in place of a bare number.
namespace platform {
inline char *toString(FetchOutcome outcome)
{
    switch (outcome) {
    case FetchOutcome::Fetched:
        return qstrdup("Fetched");
    case FetchOutcome::SiteNotReached:
        return qstrdup("SiteNotReached");
    case FetchOutcome::PageUnreadable:
        return qstrdup("PageUnreadable");
    case FetchOutcome::CertificateRejected:
        return qstrdup("CertificateRejected");
    case FetchOutcome::Cancelled:
        return qstrdup("Cancelled");
    }
    return QTest::toString(int(outcome));
}
} // namespace platform
