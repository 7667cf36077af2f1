#pragma once
// What the window tests and benchmarks use of the window layer besides what
// the program uses: message boxes answered by a test, tasks run from inside
// the event loop, and a look at a busy run's steps. The window layer makes
// these (its Native.h includes this); the program's own code never calls them.

#include "widgets/Widgets.h"

#include <functional>
#include <string>

namespace widgets::testing {

// Instead of waiting for a user, each message box, once it is up and modal,
// is reported to `seen` with its text and caption and then dismissed with its
// "OK". Pass nullptr to go back to real boxes.
using MessageBoxSeen = std::function<void(const std::string& text, const std::string& caption)>;
void SetMessageBoxObserver(MessageBoxSeen seen);

// Runs `task` once the event loop is running, from inside it: the way a test
// clicks or closes something while TApplication::Run waits.
void RunSoon(std::function<void()> task);

// Called at every TBusyRun::Step, after the window had its turn: where a
// test gives input to the window while a run is on, or makes the run slow.
// Pass nullptr to stop.
void SetBusyStepObserver(std::function<void()> seen);

// A TBusyRun is on. Timers fire during a run, since only input waits; a
// test's step that gives input as a user would waits till the run is over.
bool BusyRunOn();

}  // namespace widgets::testing
