#pragma once
// The arithmetic of scaling a window designed at 96 pixels per inch: the
// same rules for every backend, which only the backends use.

#include "widgets/Widgets.h"

// What a window's frame adds on each side of its client area.
struct TFrameMargins {
    int Left = 0, Top = 0, Right = 0, Bottom = 0;
};

namespace widgets {

constexpr int kDesignDpi = 96;

// Designed pixels at `dpi`, rounded to the nearest pixel, halves away from
// zero.
int Scale(int designed, int dpi);

// Where a top-level window stands, in pixels at `dpi`: its outer top-left
// corner at the designed `placement.Left`, `placement.Top`, its client area
// the designed `placement.Width` x `placement.Height`, both scaled, and the
// frame, already at `dpi`, around it. Whatever the frame (classic, Windows
// 10's, a window manager's), the client area stays the designed one.
TRect OuterBoundsAtDpi(const TRect& placement, int dpi, const TFrameMargins& frame);

// How a process tells the system that it scales its windows itself.
enum TDpiAwareness {
    daUnaware,        // the system stretches the window designed at 96
    daSystem,         // at the session's DPI, stretched on other monitors
    daPerMonitor,     // at each monitor's DPI; the system leaves the frame
                      // at the session's (Windows 8.1 to 10 1607)
    daPerMonitorV2,   // the frame at the monitor's DPI too (10 1703 on)
};

// The DPI a top-level window's client area is laid out at and the DPI its
// frame is drawn at, for a window on a monitor of `monitorDpi` in a session
// of `systemDpi`.
struct TDpiUse {
    int client = kDesignDpi;
    int frame = kDesignDpi;
    friend bool operator==(const TDpiUse&, const TDpiUse&) = default;
};
TDpiUse DpiUseOf(TDpiAwareness awareness, int monitorDpi, int systemDpi);

}  // namespace widgets
