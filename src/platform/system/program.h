// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QObject>

#include <functional>

// Program-wide operations of the toolkit: the yield used while pages load, and ending
// the program.
namespace platform {

// Handles every window and socket event that is waiting, then returns. Once the program
// is ending it returns at once, so no further handler runs.
void PumpEvents();

// The yield between two reads of a page: as PumpEvents(), when the last pass of the event
// loop was kReadYieldGapMs ago or more; otherwise it returns at once. A page comes in reads
// of a few hundred bytes, most of them taken from bytes already received, and a pass costs
// far more than such a read where waiting on the window system's queue is dear (under
// Wine, a round trip to the wineserver); passing once per gap keeps input and painting
// within a fraction of a frame while a long page is read at the speed of its reads.
void PumpEventsBetweenReads();
inline constexpr int kReadYieldGapMs = 2;

// Ends the program at once: waits in progress return, the event loop stops, and actions
// that were interrupted by a wait see ProgramEnding() and go no further. Safe to call twice.
void EndProgram();
bool ProgramEnding();

// Raises ending() once, when EndProgram() is first called; waits in progress quit on it.
class EndNotifier : public QObject
{
    Q_OBJECT
public:
    static EndNotifier *instance();
signals:
    void ending();
};

// Test seam: what EndProgram() does after flagging the end (the program quits its event
// loop). Passing an empty function restores that default. ResetEndingForTests() clears
// the flag so that one test process can end several windows.
void SetEndHandler(std::function<void()> handler);
void ResetEndingForTests();

// Test seam: the clock, in milliseconds, on which the yield between reads measures its gap
// since the last pass. Passing an empty function restores the system's monotonic clock.
void SetReadYieldClockForTests(std::function<qint64()> nowMs);

} // namespace platform
