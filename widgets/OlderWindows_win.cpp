// The shipped program is what it runs on: it never pretends to be an older
// Windows (OlderWindowsSwitch_win.cpp is the test build's).
#include "Backend_win.h"

widgets::win::OlderWindows widgets::win::PretendedWindows() { return OlderWindows::kNone; }
