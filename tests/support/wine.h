// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Whether this test program, built for Windows, runs under Wine rather than on Windows
// itself: Wine's ntdll has wine_get_version, Windows' does not. Always false elsewhere.
// For the few expectations that Wine's libraries meet only loosely, so that they stay
// strict everywhere else.
bool RunningUnderWine();
