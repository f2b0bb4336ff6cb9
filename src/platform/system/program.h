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

} // namespace platform
