// The plain message box: its owner, its place in the middle of the form's
// screen, and the tests' observer, which answers it.
#include "Backend_win.h"

#include <algorithm>
#include <utility>

using namespace widgets::win;

namespace {

constexpr UINT_PTR kObserverTimer = 0x5A44;

widgets::testing::MessageBoxSeen& Observer()
{
    static widgets::testing::MessageBoxSeen observer;
    return observer;
}

bool IsMessageBox(HWND hwnd)
{
    wchar_t className[16] = {};
    GetClassNameW(hwnd, className, 16);
    return std::wstring(className) == L"#32770";
}

// What a static control shows of its text: without SS_NOPREFIX, a "&"
// underlines the next character and "&&" stands for one "&".
std::wstring ShownText(HWND control)
{
    const std::wstring text = WindowText(control);
    if ((GetWindowLongPtrW(control, GWL_STYLE) & SS_NOPREFIX) != 0)
        return text;
    std::wstring shown;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == L'&' && ++i == text.size())
            break;
        shown += text[i];
    }
    return shown;
}

BOOL CALLBACK ReportMessageBox(HWND hwnd, LPARAM found)
{
    if (!IsMessageBox(hwnd) || !IsWindowVisible(hwnd))
        return TRUE;
    // The text of a message box sits in its static control 0xFFFF.
    const std::wstring text = ShownText(GetDlgItem(hwnd, 0xFFFF));
    Observer()(Utf8(text), Utf8(WindowText(hwnd)));
    PostMessageW(hwnd, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
    *reinterpret_cast<bool*>(found) = true;
    return FALSE;
}

// Runs inside the message box's own loop until the box is up.
void CALLBACK WatchForMessageBox(HWND, UINT, UINT_PTR timer, DWORD)
{
    bool found = false;
    EnumThreadWindows(GetCurrentThreadId(), ReportMessageBox, reinterpret_cast<LPARAM>(&found));
    if (found)
        KillTimer(nullptr, timer);
}

// Windows centres a message box on its owner's monitor or wherever it
// likes; ours stands in the middle of the screen the form is on.
HHOOK& BoxHook()
{
    static HHOOK hook = nullptr;
    return hook;
}

// Once the box has placed itself, as its WM_INITDIALOG does.
LRESULT CALLBACK CentreMessageBox(int code, WPARAM wParam, LPARAM lParam)
{
    const auto* call = reinterpret_cast<const CWPRETSTRUCT*>(lParam);
    if (code != HC_ACTION || call->message != WM_INITDIALOG || !IsMessageBox(call->hwnd))
        return CallNextHookEx(nullptr, code, wParam, lParam);
    HWND box = call->hwnd;
    UnhookWindowsHookEx(BoxHook());
    BoxHook() = nullptr;
    MONITORINFO monitor{};
    monitor.cbSize = sizeof monitor;
    HWND owner = GetWindow(box, GW_OWNER);
    GetMonitorInfoW(MonitorFromWindow(owner != nullptr ? owner : box, MONITOR_DEFAULTTOPRIMARY), &monitor);
    RECT r{};
    GetWindowRect(box, &r);
    const RECT& screen = monitor.rcWork;
    SetWindowPos(box, nullptr, (screen.left + screen.right - (r.right - r.left)) / 2,
                 (screen.top + screen.bottom - (r.bottom - r.top)) / 2, 0, 0,
                 SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    return 0;
}

// The box belongs to the form: it stays in front of it, on its screen.
HWND MessageBoxOwner()
{
    HWND active = GetActiveWindow();
    if (std::find(Forms().begin(), Forms().end(), active) != Forms().end())
        return active;
    return Forms().empty() ? nullptr : Forms().back();
}

}  // namespace

void widgets::backend::ShowMessageBox(const std::string& text, const std::string& caption)
{
    UINT_PTR timer = 0;
    if (Observer())
        timer = SetTimer(nullptr, kObserverTimer, 20, WatchForMessageBox);
    HWND owner = MessageBoxOwner();
    WinForm* form = owner != nullptr ? FormOf(owner) : nullptr;
    if (form != nullptr)
        form->RememberFocus();
    BoxHook() = SetWindowsHookExW(WH_CALLWNDPROCRET, CentreMessageBox, nullptr, GetCurrentThreadId());
    MessageBoxW(owner, Wide(text).c_str(), Wide(caption).c_str(), MB_OK | MB_SETFOREGROUND);
    if (BoxHook() != nullptr) {
        UnhookWindowsHookEx(BoxHook());
        BoxHook() = nullptr;
    }
    // Windows activates the owner again; the keyboard goes back where it was.
    if (form != nullptr && GetActiveWindow() == owner)
        form->RestoreFocus();
    if (timer != 0)
        KillTimer(nullptr, timer);
}

void widgets::backend::SetMessageBoxObserver(widgets::testing::MessageBoxSeen seen)
{
    Observer() = std::move(seen);
}
