// The form: the top-level window, its place and frame at its DPI, its tab
// order, and the keyboard's place when it is active again.
#include "Backend_win.h"

#include <algorithm>
#include <climits>
#include <utility>

using namespace widgets::win;

namespace {

// Dialog keys walk the children in Z order, so the Z order follows each
// parent's tab order; a screen reader names a control by the text just
// before it, so a label stands right before the control it names.
// Everything else goes last.
void OrderTabStops(HWND parent)
{
    std::vector<std::pair<int, HWND>> children;
    std::vector<std::pair<const TControl*, HWND>> labels;
    for (HWND child = GetWindow(parent, GW_CHILD); child != nullptr; child = GetWindow(child, GW_HWNDNEXT))
        if (WinNative* native = NativeOf(child)) {
            const int order = native->Control().TabOrder();
            children.emplace_back(order < 0 ? INT_MAX : order, child);
            if (const auto* label = dynamic_cast<const TLabel*>(&native->Control()))
                if (label->FocusControl() != nullptr)
                    labels.emplace_back(label->FocusControl(), child);
            OrderTabStops(child);
        }
    std::stable_sort(children.begin(), children.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<HWND> z;
    for (const auto& [order, child] : children) {
        if (std::find(z.begin(), z.end(), child) != z.end())
            continue;
        for (const auto& [named, label] : labels)
            if (&NativeOf(child)->Control() == named)
                z.push_back(label);
        z.push_back(child);
    }
    HWND after = HWND_TOP;
    for (HWND child : z) {
        SetWindowPos(child, after, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
        after = child;
    }
}

}  // namespace

HICON& widgets::win::ApplicationIcon()
{
    static HICON icon = nullptr;
    return icon;
}

std::vector<HWND>& widgets::win::Forms()
{
    static std::vector<HWND> forms;
    return forms;
}

WinForm* widgets::win::FormOf(HWND hwnd)
{
    return GetParent(hwnd) == nullptr ? dynamic_cast<WinForm*>(NativeOf(hwnd)) : nullptr;
}

HWND widgets::win::HandleOfForm(TForm& form) { return static_cast<WinNative&>(form.Native()).Handle(); }

WinForm::WinForm(TForm& form) : WinNative(form)
{
    Create(kFormExStyle, kFormClass, kFormStyle);
    dpi_ = CurrentDpiOf(Handle());
    Forms().push_back(Handle());
    if (HICON icon = ApplicationIcon()) {
        SendMessageW(Handle(), WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon));
        SendMessageW(Handle(), WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(icon));
    }
}

WinForm::~WinForm() { Forms().erase(std::remove(Forms().begin(), Forms().end(), Handle()), Forms().end()); }

void WinForm::SetBounds(const TRect& bounds)
{
    byClient_ = false;
    WinNative::SetBounds(bounds);
}

void WinForm::SetClientBounds(const TRect& placement)
{
    byClient_ = true;
    designed_ = placement;
    Place();
}

void WinForm::Show()
{
    OrderTabStops(Handle());
    ShowWindow(Handle(), SW_SHOW);
    // As in any dialog, the keyboard starts at the first tab stop.
    if (HWND first = GetNextDlgTabItem(Handle(), nullptr, FALSE))
        SetFocus(first);
    UpdateWindow(Handle());
}

// As Windows asks it: everything inside is scaled to the new DPI first,
// the window itself staying where the user has it; then the window takes
// the rectangle Windows suggests, once, and its children are aligned in it.
// A change that comes while this one is handled (the window dragged on
// across a third monitor) is the one that places the window.
void WinForm::DpiChanged(UINT dpi, const RECT& suggested)
{
    const unsigned change = ++dpiChanges_;
    dpi_ = dpi;
    UpdateFont();
    RescaleInside();
    if (change != dpiChanges_)
        return;
    SetWindowPos(Handle(), nullptr, suggested.left, suggested.top, suggested.right - suggested.left,
                 suggested.bottom - suggested.top, SWP_NOZORDER | SWP_NOACTIVATE);
    if (change == dpiChanges_)
        static_cast<TWinControl&>(Control()).Realign();
}

SIZE WinForm::SizeAtDpi(UINT dpi) const
{
    const TRect client = ClientRect();
    const TRect outer = widgets::OuterBoundsAtDpi(client, static_cast<int>(dpi), FrameForDpi(dpi));
    return {outer.Width, outer.Height};
}

bool WinForm::Activated(WPARAM state)
{
    if (LOWORD(state) == WA_INACTIVE) {
        RememberFocus();
        return false;
    }
    return HIWORD(state) == 0 && RestoreFocus();
}

void WinForm::RememberFocus()
{
    if (HWND focus = GetFocus(); focus != nullptr && IsChild(Handle(), focus))
        lastFocus_ = focus;
}

bool WinForm::RestoreFocus()
{
    if (lastFocus_ == nullptr || !IsWindow(lastFocus_) || !IsChild(Handle(), lastFocus_))
        return false;
    if (GetFocus() != lastFocus_)
        SetFocus(lastFocus_);
    return true;
}

RECT WinForm::PlacedForDpi(UINT dpi)
{
    if (!byClient_)
        return WinNative::PlacedForDpi(dpi);
    exact_ = false;
    return RectOf(widgets::OuterBoundsAtDpi(designed_, static_cast<int>(dpi), FrameForDpi(dpi)));
}

std::unique_ptr<TNative> widgets::backend::MakeForm(TForm& form) { return std::make_unique<WinForm>(form); }
