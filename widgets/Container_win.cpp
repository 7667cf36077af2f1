// The window procedure of the form and the panels, which both hold
// controls: the controls' notifications, the dialog keys, colours, sizes,
// focus and DPI, and the class both are made of.
#include "Backend_win.h"

using namespace widgets::win;

namespace {

struct IdSearch {
    int id;
    HWND found = nullptr;
};

BOOL CALLBACK NoteControlWithId(HWND child, LPARAM data)
{
    auto* search = reinterpret_cast<IdSearch*>(data);
    if (GetDlgCtrlID(child) != search->id)
        return TRUE;
    search->found = child;
    return FALSE;
}

// The control of that ID anywhere inside `parent`.
HWND DescendantWithId(HWND parent, int id)
{
    IdSearch search{id};
    EnumChildWindows(parent, NoteControlWithId, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

bool IsDefaultButton(HWND hwnd)
{
    return hwnd != nullptr && (SendMessageW(hwnd, WM_GETDLGCODE, 0, 0) & DLGC_DEFPUSHBUTTON) != 0;
}

LRESULT CALLBACK ContainerProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_COMMAND: {
        // The dialog keys send a button's click to the form, by its ID.
        HWND from = lParam != 0 ? reinterpret_cast<HWND>(lParam) : DescendantWithId(hwnd, LOWORD(wParam));
        if (WinNative* child = NativeOf(from)) {
            child->Command(HIWORD(wParam));
            return 0;
        }
        break;
    }
    case DM_GETDEFID:
        if (HWND focus = GetFocus(); IsChild(hwnd, focus) && IsDefaultButton(focus))
            return MAKELRESULT(GetDlgCtrlID(focus), DC_HASDEFID);
        return 0;
    case WM_CTLCOLORSTATIC:
        if (WinNative* child = NativeOf(reinterpret_cast<HWND>(lParam)))
            return child->ColorStatic(reinterpret_cast<HDC>(wParam));
        break;
    case WM_SIZE:
        if (WinNative* container = NativeOf(hwnd))
            static_cast<TWinControl&>(container->Control()).Realign();
        return 0;
    case WM_ACTIVATE:
        if (WinForm* form = FormOf(hwnd); form != nullptr && form->Activated(wParam))
            return 0;
        break;
    case WM_SETFOCUS:
        if (WinForm* form = FormOf(hwnd); form != nullptr && form->RestoreFocus())
            return 0;
        break;
    case WM_DPICHANGED:
        if (WinForm* form = FormOf(hwnd)) {
            form->DpiChanged(LOWORD(wParam), *reinterpret_cast<const RECT*>(lParam));
            return 0;
        }
        break;
    case kGetDpiScaledSize:
        if (WinForm* form = FormOf(hwnd)) {
            *reinterpret_cast<SIZE*>(lParam) = form->SizeAtDpi(LOWORD(wParam));
            return TRUE;
        }
        break;
    case WM_PAINT:
        if (GetParent(hwnd) != nullptr) {
            PAINTSTRUCT paint;
            HDC dc = BeginPaint(hwnd, &paint);
            RECT r{};
            GetClientRect(hwnd, &r);
            DrawEdge(dc, &r, BDR_RAISEDINNER, BF_RECT);
            EndPaint(hwnd, &paint);
            return 0;
        }
        break;
    case WM_CLOSE:
        // During a run a close request is dropped, as other input to the
        // form is, whether it was posted or sent by another program: the
        // window stays, and the run shows its end.
        if (!widgets::BusyRunOn())
            CloseForm(hwnd);
        return 0;
    case WM_QUERYENDSESSION:
        // A logoff or shutdown waits for the run (BusyRun_win.cpp gives the
        // reason), so that it never ends the program halfway through it.
        return widgets::BusyRunOn() ? FALSE : TRUE;
    default:
        break;
    }
    return DefWindowProcW(hwnd, message, wParam, lParam);
}

}  // namespace

void widgets::win::CloseForm(HWND form)
{
    ShowWindow(form, SW_HIDE);
    PostQuitMessage(0);
}

void widgets::win::RegisterClasses()
{
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = ContainerProc;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    windowClass.hbrBackground = GetSysColorBrush(COLOR_BTNFACE);
    windowClass.lpszClassName = kPanelClass;
    RegisterClassExW(&windowClass);
    windowClass.lpszClassName = kFormClass;
    RegisterClassExW(&windowClass);
}
