// In the test build, the window can pretend to run on an older Windows,
// so that its ways for Windows 7, 8 and 8.1 run under a Wine that has
// every newer function: ZANDREL_PRETEND_WINDOWS=7, 8 or 8.1 in the
// environment makes what those lack look missing.
#include "Backend_win.h"

#include <cstdlib>
#include <string_view>

widgets::win::OlderWindows widgets::win::PretendedWindows()
{
    const char* value = std::getenv("ZANDREL_PRETEND_WINDOWS");
    const std::string_view version = value != nullptr ? value : "";
    if (version == "7" || version == "8")  // 8 adds nothing the window uses
        return OlderWindows::kWindows7;
    if (version == "8.1")
        return OlderWindows::kWindows81;
    return OlderWindows::kNone;
}
