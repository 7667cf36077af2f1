// The arithmetic of a window designed at 96 pixels per inch, for every
// backend.
#include "Native.h"

#include <cmath>

// Scales designed lengths with integer arithmetic, builds outer window bounds from them, and picks
// the DPI pair for client area and frame.
int widgets::Scale(int designed, int dpi)
{
    const long long scaled = static_cast<long long>(designed) * dpi;
    const long long half = kDesignDpi / 2;
    // Division truncates towards zero, so the half takes the sign of the product: at 120 dpi, 2
    // gives (240 + 48) / 96 = 3 and -2 gives -3.
    return static_cast<int>(scaled >= 0 ? (scaled + half) / kDesignDpi : (scaled - half) / kDesignDpi);
}

TRect widgets::OuterBoundsAtDpi(const TRect& placement, int dpi, const TFrameMargins& frame)
{
    return {Scale(placement.Left, dpi), Scale(placement.Top, dpi),
            frame.Left + Scale(placement.Width, dpi) + frame.Right,
            frame.Top + Scale(placement.Height, dpi) + frame.Bottom};
}

widgets::TDpiUse widgets::DpiUseOf(TDpiAwareness awareness, int monitorDpi, int systemDpi)
{
    switch (awareness) {
    case daUnaware: return {kDesignDpi, kDesignDpi};
    case daSystem: return {systemDpi, systemDpi};
    case daPerMonitor: return {monitorDpi, systemDpi};
    case daPerMonitorV2: break;
    }
    return {monitorDpi, monitorDpi};
}
