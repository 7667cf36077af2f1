#pragma once
// What the Win32 window tests share besides the fixture: the message box
// of this thread, a control found by its text, and input posted to a
// window as the message queue carries it, through the application's own
// loop (where the dialog keys are handled).
#include <windows.h>

#include <string>

namespace formtest::win {

// The visible message box (a dialog, class "#32770") of this thread, or
// nullptr.
HWND MessageBoxOfThisThread();
// The first child of `parent`, at any depth, whose window text is `text`.
HWND ChildWithText(HWND parent, const std::wstring& text);
std::wstring TextOf(HWND hwnd);

// A key pressed and released.
void PostKey(HWND hwnd, WPARAM key);
// A left click at `at` in the client area of `control`.
void PostClick(HWND control, POINT at);

}  // namespace formtest::win
