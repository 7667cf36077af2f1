#pragma once
// Win32-only access to the window layer, for tests of what Windows itself
// does with the window (handles, DPI messages, keyboard, screen readers).
// The program never needs it.

#include "Dpi.h"
#include "widgets/Widgets.h"

#include <optional>
#include <string>

struct HWND__;

namespace widgets::win {

// The window that draws `control`.
HWND__* HandleOf(const TControl& control);

// What the system made of the manifest's DPI awareness, as the Windows the
// window runs on (or pretends to, in a test build) tells it.
widgets::TDpiAwareness DpiAwareness();

// The accessible name last given to a window through Dynamic Annotation,
// and what the annotation service answered (an HRESULT); none where the
// window was never given one.
struct TAnnotation {
    std::wstring name;
    long result = 0;
};
std::optional<TAnnotation> AnnotationOf(HWND__* hwnd);

}  // namespace widgets::win
