// The window layer on plain Win32 controls: a window class of our own for
// the form and the panels, STATIC, BUTTON and LISTBOX for the rest.
//
// Designed pixels are scaled by the window's DPI over 96; each native keeps
// its designed bounds, so that a change of monitor lays everything out anew.
//
// Built for Windows 7 SP1: what later versions add (per-window and
// per-monitor DPI) is looked up at run time, each with the way Windows 7
// does it beside it.

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include "Native.h"
#include "Widgets_win.h"

#include <windows.h>
#include <commctrl.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr wchar_t kFormClass[] = L"ZandrelForm";
constexpr wchar_t kPanelClass[] = L"ZandrelPanel";
constexpr UINT_PTR kObserverTimer = 0x5A44;
// Control IDs, one per control of a form, from here on: clear of IDOK and
// IDCANCEL, which the dialog keys send.
constexpr int kFirstControlId = 100;
// Windows 10 1703 and later ask a per-monitor window for its size at a new DPI.
constexpr UINT kGetDpiScaledSize = 0x02E4;
constexpr DWORD kFormStyle = WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN;
constexpr DWORD kFormExStyle = WS_EX_CONTROLPARENT;

std::wstring Wide(const std::string& utf8)
{
    if (utf8.empty())
        return {};
    const int length = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), length);
    return wide;
}

std::string Utf8(const std::wstring& wide)
{
    if (wide.empty())
        return {};
    const int length = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0,
                                           nullptr, nullptr);
    std::string utf8(static_cast<std::size_t>(length), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), utf8.data(), length, nullptr,
                        nullptr);
    return utf8;
}

std::wstring WindowText(HWND hwnd)
{
    std::wstring text(static_cast<std::size_t>(GetWindowTextLengthW(hwnd)) + 1, L'\0');
    text.resize(static_cast<std::size_t>(GetWindowTextW(hwnd, text.data(), static_cast<int>(text.size()))));
    return text;
}

COLORREF ColorOf(TColor color)
{
    switch (color) {
    case clRed: return RGB(255, 0, 0);
    case clBtnFace: return GetSysColor(COLOR_BTNFACE);
    case clWindowText: break;
    }
    return GetSysColor(COLOR_WINDOWTEXT);
}

// A function of a system DLL that older Windows lack, or nullptr there.
template <class Function>
Function SystemFunction(HMODULE module, const char* name)
{
    FARPROC found = module != nullptr ? GetProcAddress(module, name) : nullptr;
    return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(found));
}

// What Windows added after 7, looked up once.
struct NewerWindows {
    using GetDpiForWindowFn = UINT(WINAPI*)(HWND);
    using AdjustWindowRectExForDpiFn = BOOL(WINAPI*)(RECT*, DWORD, BOOL, DWORD, UINT);
    using GetDpiForMonitorFn = HRESULT(WINAPI*)(HMONITOR, int, UINT*, UINT*);

    HMODULE user32 = GetModuleHandleW(L"user32.dll");
    // Windows 8.1; only from System32, never from the program's folder.
    HMODULE shcore = LoadLibraryExW(L"shcore.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    // Windows 10 1607.
    GetDpiForWindowFn GetDpiForWindow = SystemFunction<GetDpiForWindowFn>(user32, "GetDpiForWindow");
    AdjustWindowRectExForDpiFn AdjustWindowRectExForDpi =
        SystemFunction<AdjustWindowRectExForDpiFn>(user32, "AdjustWindowRectExForDpi");
    // Windows 8.1; its MDT_EFFECTIVE_DPI is 0.
    GetDpiForMonitorFn GetDpiForMonitor = SystemFunction<GetDpiForMonitorFn>(shcore, "GetDpiForMonitor");
};

const NewerWindows& Newer()
{
    static const NewerWindows newer;
    return newer;
}

// The DPI of the whole session, as Windows 7 knows it.
UINT SystemDpi()
{
    HDC screen = GetDC(nullptr);
    const int dpi = GetDeviceCaps(screen, LOGPIXELSX);
    ReleaseDC(nullptr, screen);
    return dpi > 0 ? static_cast<UINT>(dpi) : widgets::kDesignDpi;
}

// The DPI a top-level window has now: its own (Windows 10), its monitor's
// (8.1), or the session's (7 and 8).
UINT CurrentDpiOf(HWND window)
{
    if (Newer().GetDpiForWindow != nullptr)
        if (const UINT dpi = Newer().GetDpiForWindow(window); dpi != 0)
            return dpi;
    if (Newer().GetDpiForMonitor != nullptr) {
        UINT x = 0, y = 0;
        if (SUCCEEDED(Newer().GetDpiForMonitor(MonitorFromWindow(window, MONITOR_DEFAULTTOPRIMARY), 0, &x, &y)) &&
            x != 0)
            return x;
    }
    return SystemDpi();
}

// The form's frame at `dpi`. Before Windows 10 every window has the
// session's DPI, which is what AdjustWindowRectEx measures with.
TFrameMargins FrameAt(UINT dpi)
{
    RECT r{};
    if (Newer().AdjustWindowRectExForDpi != nullptr)
        Newer().AdjustWindowRectExForDpi(&r, kFormStyle, FALSE, kFormExStyle, dpi);
    else
        AdjustWindowRectEx(&r, kFormStyle, FALSE, kFormExStyle);
    return {-r.left, -r.top, r.right, r.bottom};
}

int Scale(int designed, UINT dpi)
{
    return widgets::Scale(designed, static_cast<int>(dpi));
}

int Unscale(int pixels, UINT dpi)
{
    return MulDiv(pixels, widgets::kDesignDpi, static_cast<int>(dpi));
}

RECT RectOf(const TRect& r) { return {r.Left, r.Top, r.Left + r.Width, r.Top + r.Height}; }

int CALLBACK NoteFontFound(const LOGFONTW*, const TEXTMETRICW*, DWORD, LPARAM found)
{
    *reinterpret_cast<bool*>(found) = true;
    return 0;
}

bool FontFamilyExists(const std::wstring& face)
{
    LOGFONTW wanted{};
    wanted.lfCharSet = DEFAULT_CHARSET;
    face.copy(wanted.lfFaceName, LF_FACESIZE - 1);
    bool found = false;
    HDC screen = GetDC(nullptr);
    EnumFontFamiliesExW(screen, &wanted, NoteFontFound, reinterpret_cast<LPARAM>(&found), 0);
    ReleaseDC(nullptr, screen);
    return found;
}

// "MS Sans Serif" is a bitmap font, drawn for 96 dpi (and 120); at another
// scale a TrueType face of its kind stands in, which scales: its twin
// "Microsoft Sans Serif", or Tahoma where that is missing (Wine).
std::wstring FaceAt(const std::string& name, UINT dpi)
{
    if (name != "MS Sans Serif" || dpi == static_cast<UINT>(widgets::kDesignDpi))
        return Wide(name);
    static const bool twin = FontFamilyExists(L"Microsoft Sans Serif");
    return twin ? L"Microsoft Sans Serif" : L"Tahoma";
}

HFONT MakeFontOfHeight(const TFont& font, int height, UINT dpi)
{
    return CreateFontW(height, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                       CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH | FF_DONTCARE, FaceAt(font.Name, dpi).c_str());
}

HFONT MakeFont(const TFont& font, UINT dpi)
{
    return MakeFontOfHeight(font, Scale(font.Height, dpi), dpi);
}

// The size `text` takes in `font`, wrapped at `width` where it wraps.
SIZE TextExtent(HWND hwnd, HFONT font, const std::wstring& text, bool wrapped, int width)
{
    HDC dc = GetDC(hwnd);
    HGDIOBJ old = SelectObject(dc, font);
    RECT r = {0, 0, width, 0};
    DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &r,
              DT_CALCRECT | DT_NOPREFIX | (wrapped ? DT_WORDBREAK : DT_SINGLELINE));
    SelectObject(dc, old);
    ReleaseDC(hwnd, dc);
    return {r.right - r.left, r.bottom - r.top};
}


class WinNative;

WinNative* NativeOf(HWND hwnd)
{
    return hwnd != nullptr ? reinterpret_cast<WinNative*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA)) : nullptr;
}

// Where a window stands now, relative to its parent's client area (a
// top-level window: on the screen).
RECT CurrentRect(HWND hwnd)
{
    RECT r{};
    GetWindowRect(hwnd, &r);
    if (HWND parent = GetParent(hwnd))
        MapWindowPoints(HWND_DESKTOP, parent, reinterpret_cast<POINT*>(&r), 2);
    return r;
}

// One native window; the base of every control's native.
class WinNative : public TNative {
public:
    explicit WinNative(TControl& control) : control_(control) {}
    ~WinNative() override
    {
        if (font_ != nullptr)
            DeleteObject(font_);
        if (hwnd_ != nullptr) {
            SetWindowLongPtrW(hwnd_, GWLP_USERDATA, 0);
            DestroyWindow(hwnd_);
        }
    }

    HWND Handle() const { return hwnd_; }
    TControl& Control() const { return control_; }

    void Apply(const TControl& control) override
    {
        const std::wstring text = Wide(TextOf(control));
        if (WindowText(hwnd_) != text)
            SetWindowTextW(hwnd_, text.c_str());
        ApplyStyle(control);
        UpdateFont();
    }

    // A top-level window has no parent: its bounds are its outer rectangle
    // on the screen. Where the window stands as it was placed, its bounds
    // are the designed ones it was placed by, which scaling back would
    // round.
    TRect Bounds() const override
    {
        const RECT r = CurrentRect(hwnd_);
        if (exact_ && EqualRect(&r, &placed_))
            return designed_;
        const UINT dpi = Dpi();
        return {Unscale(r.left, dpi), Unscale(r.top, dpi), Unscale(r.right - r.left, dpi),
                Unscale(r.bottom - r.top, dpi)};
    }

    void SetBounds(const TRect& bounds) override
    {
        designed_ = bounds;
        Place();
    }

    TRect ClientRect() const override
    {
        RECT r{};
        GetClientRect(hwnd_, &r);
        const UINT dpi = Dpi();
        return {0, 0, Unscale(r.right, dpi), Unscale(r.bottom, dpi)};
    }

    bool Visible() const override { return IsWindowVisible(hwnd_) != FALSE; }
    bool Enabled() const override { return IsWindowEnabled(hwnd_) != FALSE; }

    void Repaint() override
    {
        InvalidateRect(hwnd_, nullptr, TRUE);
        UpdateWindow(hwnd_);
    }

    // The DPI of the window this control is in: the form keeps it.
    virtual UINT Dpi() const
    {
        const WinNative* root = NativeOf(GetAncestor(hwnd_, GA_ROOT));
        return root != nullptr && root != this ? root->Dpi() : CurrentDpiOf(hwnd_);
    }

    // The designed bounds at the window's DPI now.
    void Place()
    {
        const UINT dpi = Dpi();
        const RECT r = PlacedAt(dpi);
        placed_ = r;
        MoveWindow(hwnd_, r.left, r.top, r.right - r.left, r.bottom - r.top, TRUE);
    }

    // After a change of DPI: new font, new places, for this and all below.
    void Rescale()
    {
        UpdateFont();
        Place();
        for (HWND child = GetWindow(hwnd_, GW_CHILD); child != nullptr; child = GetWindow(child, GW_HWNDNEXT))
            if (WinNative* native = NativeOf(child))
                native->Rescale();
    }

    // Messages the parent receives on behalf of this control.
    virtual void Command(WORD /*code*/) {}
    virtual LRESULT ColorStatic(HDC dc)
    {
        SetTextColor(dc, ColorOf(control_.Font().Color));
        SetBkMode(dc, TRANSPARENT);
        return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_BTNFACE));
    }

protected:
    void Create(DWORD exStyle, const wchar_t* className, DWORD style)
    {
        HWND parent = control_.Parent() != nullptr
                          ? static_cast<WinNative&>(control_.Parent()->Native()).Handle()
                          : nullptr;
        // Each control of a form has its own ID, as the dialog keys expect.
        HMENU id = parent != nullptr ? reinterpret_cast<HMENU>(static_cast<INT_PTR>(NextControlId())) : nullptr;
        hwnd_ = CreateWindowExW(exStyle, className, L"", style, 0, 0, 0, 0, parent, id, GetModuleHandleW(nullptr),
                                nullptr);
        SetWindowLongPtrW(hwnd_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    }

    // What the native window's own text is.
    virtual std::string TextOf(const TControl& control) const { return control.Caption(); }

    virtual void ApplyStyle(const TControl& control)
    {
        SetStyleBit(WS_TABSTOP, control.TabStop() && control.TabOrder() >= 0);
    }

    // The rectangle, in pixels at `dpi`, that the designed bounds give. An
    // edge on the parent's right or bottom edge stays on it, whatever the
    // parent's size rounded to.
    virtual RECT PlacedAt(UINT dpi)
    {
        exact_ = true;
        RECT r = {Scale(designed_.Left, dpi), Scale(designed_.Top, dpi), Scale(designed_.Left + designed_.Width, dpi),
                  Scale(designed_.Top + designed_.Height, dpi)};
        if (HWND parent = GetParent(hwnd_)) {
            RECT client{};
            GetClientRect(parent, &client);
            if (designed_.Left + designed_.Width == Unscale(client.right, dpi))
                r.right = client.right;
            if (designed_.Top + designed_.Height == Unscale(client.bottom, dpi))
                r.bottom = client.bottom;
        }
        return r;
    }

    void SetStyleBit(LONG_PTR bit, bool on)
    {
        const LONG_PTR style = GetWindowLongPtrW(hwnd_, GWL_STYLE);
        const LONG_PTR wanted = on ? (style | bit) : (style & ~bit);
        if (wanted != style)
            SetWindowLongPtrW(hwnd_, GWL_STYLE, wanted);
    }

    HFONT Font() const { return font_; }
    void UpdateFont()
    {
        // Settings change one at a time while the window is built; the font
        // is made anew only when it or the DPI really changed.
        const TFont& font = control_.Font();
        const UINT dpi = Dpi();
        if (font_ != nullptr && font == fontMade_ && dpi == fontDpi_)
            return;
        fontMade_ = font;
        fontDpi_ = dpi;
        HFONT made = MakeFontAt(font, dpi);
        SendMessageW(hwnd_, WM_SETFONT, reinterpret_cast<WPARAM>(made), TRUE);
        if (font_ != nullptr)
            DeleteObject(font_);
        font_ = made;
        FontChanged();
    }

    TRect designed_;
    bool exact_ = true;  // placed_ is designed_ scaled, without a remainder

    // Forgets the font, so that the next UpdateFont makes it anew.
    void FontIsStale() { fontDpi_ = 0; }

private:
    virtual void FontChanged() {}
    virtual HFONT MakeFontAt(const TFont& font, UINT dpi) { return MakeFont(font, dpi); }

    int NextControlId()
    {
        const TControl* root = &control_;
        while (root->Parent() != nullptr)
            root = root->Parent();
        return static_cast<WinNative&>(root->Native()).nextControlId_++;
    }

    TControl& control_;
    HWND hwnd_ = nullptr;
    RECT placed_{};
    HFONT font_ = nullptr;
    TFont fontMade_;
    UINT fontDpi_ = 0;
    int nextControlId_ = kFirstControlId;  // the form's
};

class WinLabel final : public WinNative {
public:
    explicit WinLabel(TLabel& label) : WinNative(label), label_(label)
    {
        Create(0, L"STATIC", WS_CHILD | WS_VISIBLE | SS_NOPREFIX);
    }

    void SetBounds(const TRect& bounds) override
    {
        lineHeight_ = bounds.Height;
        WinNative::SetBounds(bounds);
    }

    void Apply(const TControl& control) override
    {
        if (control.Caption() != fittedTo_)
            FontIsStale();
        WinNative::Apply(control);
    }

protected:
    void ApplyStyle(const TControl&) override
    {
        SetStyleBit(SS_LEFTNOWORDWRAP, !label_.WordWrap());
        Place();
    }

    // A label that sizes itself takes its text's width, and its height
    // where the font is taller than the designed line.
    RECT PlacedAt(UINT dpi) override
    {
        if (!label_.AutoSize())
            return WinNative::PlacedAt(dpi);
        const std::wstring text = Wide(label_.Caption());
        const SIZE extent = text.empty() ? SIZE{} : TextExtent(Handle(), Font(), text, false, 0);
        const int width = text.empty() ? Scale(3, dpi) : extent.cx;
        const int height = std::max(Scale(lineHeight_, dpi), static_cast<int>(extent.cy));
        designed_.Width = text.empty() ? 3 : Unscale(width, dpi);
        designed_.Height = std::max(lineHeight_, Unscale(height, dpi));
        exact_ = true;  // what the text took is what the bounds say
        const int left = Scale(designed_.Left, dpi);
        const int top = Scale(designed_.Top, dpi);
        return {left, top, left + width, top + height};
    }

private:
    void FontChanged() override { Place(); }

    // Where the stand-in font is wider than the design's, the label's font
    // steps down a pixel at a time, to no less than four fifths, until the
    // text fits: a wrapped label's box, a label that sizes itself the room
    // to its parent's right edge.
    HFONT MakeFontAt(const TFont& font, UINT dpi) override
    {
        fittedTo_ = label_.Caption();
        const int designed = Scale(font.Height, dpi);
        const std::wstring text = Wide(fittedTo_);
        const bool wrapped = !label_.AutoSize();
        RECT parent{};
        GetClientRect(GetParent(Handle()), &parent);
        const int width = wrapped ? Scale(designed_.Left + designed_.Width, dpi) - Scale(designed_.Left, dpi)
                                  : parent.right - Scale(designed_.Left, dpi);
        const int height = Scale(designed_.Top + designed_.Height, dpi) - Scale(designed_.Top, dpi);
        const int smallest = designed * 4 / 5;
        for (int h = designed; !text.empty() && dpi != static_cast<UINT>(widgets::kDesignDpi) && h < smallest; ++h) {
            HFONT candidate = MakeFontOfHeight(font, h, dpi);
            const SIZE need = TextExtent(Handle(), candidate, text, wrapped, width);
            if (need.cx <= width && (!wrapped || need.cy <= height))
                return candidate;
            DeleteObject(candidate);
        }
        return MakeFont(font, dpi);
    }

    TLabel& label_;
    int lineHeight_ = 0;
    std::string fittedTo_;
};

class WinButton final : public WinNative {
public:
    explicit WinButton(TButton& button) : WinNative(button), button_(button)
    {
        // BS_NOTIFY: the parent hears of the focus, so that the default
        // button follows it.
        Create(0, L"BUTTON", WS_CHILD | WS_VISIBLE | BS_PUSHBUTTON | BS_NOTIFY);
    }
    void Click() override { SendMessageW(Handle(), BM_CLICK, 0, 0); }
    void Command(WORD code) override
    {
        switch (code) {
        case BN_CLICKED:
            widgets::RunHandler(button_.OnClick, &button_);
            break;
        // As in a dialog, the focused button is the default one, which
        // Enter clicks.
        case BN_SETFOCUS: MakeDefault(true); break;
        case BN_KILLFOCUS: MakeDefault(false); break;
        default: break;
        }
    }

private:
    void MakeDefault(bool on)
    {
        const auto style = static_cast<WPARAM>(GetWindowLongPtrW(Handle(), GWL_STYLE));
        const WPARAM type = on ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON;
        if ((style & BS_TYPEMASK) != type)
            SendMessageW(Handle(), BM_SETSTYLE, ((style & 0xFFFF) & ~static_cast<WPARAM>(BS_TYPEMASK)) | type, TRUE);
    }

    TButton& button_;
};

class WinListBox final : public WinNative {
public:
    explicit WinListBox(TListBox& list) : WinNative(list), list_(list)
    {
        Create(WS_EX_CLIENTEDGE, L"LISTBOX",
               WS_CHILD | WS_VISIBLE | WS_VSCROLL | LBS_NOTIFY | LBS_NOINTEGRALHEIGHT);
    }
    void AddItem(const std::string& text) override
    {
        SendMessageW(Handle(), LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(Wide(text).c_str()));
    }
    void ClearItems() override { SendMessageW(Handle(), LB_RESETCONTENT, 0, 0); }
    std::string ItemText(int index) const override
    {
        const LRESULT length = SendMessageW(Handle(), LB_GETTEXTLEN, static_cast<WPARAM>(index), 0);
        if (length == LB_ERR)
            return {};
        std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
        SendMessageW(Handle(), LB_GETTEXT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(text.data()));
        text.resize(static_cast<std::size_t>(length));
        return Utf8(text);
    }
    int ItemIndex() const override { return static_cast<int>(SendMessageW(Handle(), LB_GETCURSEL, 0, 0)); }
    void SetItemIndex(int index) override
    {
        SendMessageW(Handle(), LB_SETCURSEL, static_cast<WPARAM>(index), 0);
    }
    // Each item added paints the list and its scroll bar at once, else.
    void HoldPainting(bool hold) override
    {
        SendMessageW(Handle(), WM_SETREDRAW, hold ? FALSE : TRUE, 0);
        if (!hold)
            InvalidateRect(Handle(), nullptr, TRUE);
    }
    void ShowItem(int index) override
    {
        if (ItemInView(index))
            return;
        const int rows = std::max(1, ClientHeight() / std::max(1, ItemPixels()));
        SendMessageW(Handle(), LB_SETTOPINDEX, static_cast<WPARAM>(std::max(0, index - rows + 1)), 0);
    }
    bool ItemInView(int index) const override
    {
        RECT item{};
        if (SendMessageW(Handle(), LB_GETITEMRECT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&item)) ==
            LB_ERR)
            return false;
        return item.top >= 0 && item.bottom <= ClientHeight();
    }
    void Command(WORD code) override
    {
        if (code == LBN_SELCHANGE)
            widgets::RunHandler(list_.OnClick, &list_);
    }

protected:
    // A list shows no text of its own; its window text is the name that
    // screen readers read, besides the label before it.
    std::string TextOf(const TControl& control) const override { return control.AccessibleName(); }

    void ApplyStyle(const TControl& control) override
    {
        WinNative::ApplyStyle(control);
        FontChanged();
    }

private:
    void FontChanged() override
    {
        SendMessageW(Handle(), LB_SETITEMHEIGHT, 0, Scale(list_.ItemHeight(), Dpi()));
    }

    int ClientHeight() const
    {
        RECT client{};
        GetClientRect(Handle(), &client);
        return client.bottom;
    }
    int ItemPixels() const { return static_cast<int>(SendMessageW(Handle(), LB_GETITEMHEIGHT, 0, 0)); }

    TListBox& list_;
};

// The form and the panels share one window procedure: both hold controls
// and pass their notifications on to them.
LRESULT CALLBACK ContainerProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

class WinPanel final : public WinNative {
public:
    explicit WinPanel(TPanel& panel) : WinNative(panel)
    {
        Create(WS_EX_CONTROLPARENT, kPanelClass, WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS);
    }
};

HICON& ApplicationIcon()
{
    static HICON icon = nullptr;
    return icon;
}

// The forms alive, the latest last: the message boxes' owner.
std::vector<HWND>& Forms()
{
    static std::vector<HWND> forms;
    return forms;
}

class WinForm final : public WinNative {
public:
    explicit WinForm(TForm& form) : WinNative(form)
    {
        Create(kFormExStyle, kFormClass, kFormStyle);
        dpi_ = CurrentDpiOf(Handle());
        Forms().push_back(Handle());
        if (HICON icon = ApplicationIcon()) {
            SendMessageW(Handle(), WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon));
            SendMessageW(Handle(), WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(icon));
        }
    }
    ~WinForm() override { Forms().erase(std::remove(Forms().begin(), Forms().end(), Handle()), Forms().end()); }

    UINT Dpi() const override { return dpi_; }

    void SetBounds(const TRect& bounds) override
    {
        byClient_ = false;
        WinNative::SetBounds(bounds);
    }

    void SetClientBounds(const TRect& placement) override
    {
        byClient_ = true;
        designed_ = placement;
        Place();
    }

    void Show() override
    {
        OrderTabStops(Handle());
        ShowWindow(Handle(), SW_SHOW);
        // As in any dialog, the keyboard starts at the first tab stop.
        if (HWND first = GetNextDlgTabItem(Handle(), nullptr, FALSE))
            SetFocus(first);
        UpdateWindow(Handle());
    }

    void Close() override { SendMessageW(Handle(), WM_CLOSE, 0, 0); }

    // The window is on a monitor of another scale now: everything inside is
    // scaled to it first, then the window takes the rectangle Windows
    // suggests, once, and its children are aligned in it.
    void DpiChanged(UINT dpi, const RECT& suggested)
    {
        dpi_ = dpi;
        Rescale();
        SetWindowPos(Handle(), nullptr, suggested.left, suggested.top, suggested.right - suggested.left,
                     suggested.bottom - suggested.top, SWP_NOZORDER | SWP_NOACTIVATE);
        static_cast<TWinControl&>(Control()).Realign();
    }

    // The outer size the window should have at `dpi`: the same designed
    // client area, in the frame of that DPI.
    SIZE SizeAtDpi(UINT dpi) const
    {
        const TRect client = ClientRect();
        const TRect outer = widgets::OuterBoundsAtDpi(client, static_cast<int>(dpi), FrameAt(dpi));
        return {outer.Width, outer.Height};
    }

    // As a dialog does: the control that had the keyboard gets it back when
    // the window is active again, after a message box for instance.
    bool Activated(WPARAM state)
    {
        if (LOWORD(state) == WA_INACTIVE) {
            RememberFocus();
            return false;
        }
        return HIWORD(state) == 0 && RestoreFocus();
    }

    // Before the window is disabled under a modal box, which takes the
    // focus from it.
    void RememberFocus()
    {
        if (HWND focus = GetFocus(); focus != nullptr && IsChild(Handle(), focus))
            lastFocus_ = focus;
    }

    bool RestoreFocus()
    {
        if (lastFocus_ == nullptr || !IsWindow(lastFocus_) || !IsChild(Handle(), lastFocus_))
            return false;
        if (GetFocus() != lastFocus_)
            SetFocus(lastFocus_);
        return true;
    }

protected:
    RECT PlacedAt(UINT dpi) override
    {
        if (!byClient_)
            return WinNative::PlacedAt(dpi);
        exact_ = false;
        return RectOf(widgets::OuterBoundsAtDpi(designed_, static_cast<int>(dpi), FrameAt(dpi)));
    }

private:
    // Dialog keys walk the children in Z order, so the Z order follows
    // each parent's tab order; a screen reader names a control by the text
    // just before it, so a label stands right before the control it names.
    // Everything else goes last.
    static void OrderTabStops(HWND parent)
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

    UINT dpi_ = widgets::kDesignDpi;
    bool byClient_ = false;
    HWND lastFocus_ = nullptr;
};

WinForm* FormOf(HWND hwnd)
{
    return GetParent(hwnd) == nullptr ? dynamic_cast<WinForm*>(NativeOf(hwnd)) : nullptr;
}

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
        // The form's owner destroys the window; closing only ends the loop.
        ShowWindow(hwnd, SW_HIDE);
        PostQuitMessage(0);
        return 0;
    default:
        break;
    }
    return DefWindowProcW(hwnd, message, wParam, lParam);
}

void RegisterClasses()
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

BOOL CALLBACK ReportMessageBox(HWND hwnd, LPARAM found)
{
    if (!IsMessageBox(hwnd) || !IsWindowVisible(hwnd))
        return TRUE;
    // The text of a message box sits in its static control 0xFFFF.
    const std::wstring text = WindowText(GetDlgItem(hwnd, 0xFFFF));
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

std::vector<std::function<void()>>& SoonTasks()
{
    static std::vector<std::function<void()>> tasks;
    return tasks;
}

// A thread timer fires in every message loop, a message box's too.
void CALLBACK RunSoonTasks(HWND, UINT, UINT_PTR timer, DWORD)
{
    KillTimer(nullptr, timer);
    auto tasks = std::move(SoonTasks());
    SoonTasks().clear();
    for (auto& task : tasks)
        task();
}

}  // namespace

HWND__* widgets::win::HandleOf(const TControl& control)
{
    return static_cast<WinNative&>(control.Native()).Handle();
}

namespace widgets::backend {

std::unique_ptr<TNative> MakeForm(TForm& form) { return std::make_unique<WinForm>(form); }
std::unique_ptr<TNative> MakePanel(TPanel& panel) { return std::make_unique<WinPanel>(panel); }
std::unique_ptr<TNative> MakeLabel(TLabel& label) { return std::make_unique<WinLabel>(label); }
std::unique_ptr<TNative> MakeButton(TButton& button) { return std::make_unique<WinButton>(button); }
std::unique_ptr<TNative> MakeListBox(TListBox& list) { return std::make_unique<WinListBox>(list); }

void InitApplication()
{
    const INITCOMMONCONTROLSEX controls{sizeof(INITCOMMONCONTROLSEX), ICC_STANDARD_CLASSES};
    InitCommonControlsEx(&controls);
    RegisterClasses();
}

void QuitApplication() {}

void SetApplicationIcon(const std::string& resourceName)
{
    ApplicationIcon() = LoadIconW(GetModuleHandleW(nullptr), Wide(resourceName).c_str());
}

int RunEventLoop(TForm& mainForm)
{
    mainForm.Show();
    HWND form = static_cast<WinNative&>(mainForm.Native()).Handle();
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        if (IsDialogMessageW(form, &message))
            continue;
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    return 0;
}

void ShowMessageBox(const std::string& text, const std::string& caption)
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

void SetMessageBoxObserver(widgets::testing::MessageBoxSeen seen)
{
    Observer() = std::move(seen);
}

}  // namespace widgets::backend

void widgets::backend::RunSoon(std::function<void()> task)
{
    SoonTasks().push_back(std::move(task));
    SetTimer(nullptr, 0, 0, RunSoonTasks);
}

namespace {

// The user's input to a window, as ranges of messages: keys, the mouse in
// the client area, and the mouse on the frame (its close box among them).
constexpr std::pair<UINT, UINT> kUserInput[] = {
    {WM_KEYFIRST, WM_KEYLAST}, {WM_MOUSEFIRST, WM_MOUSELAST}, {WM_NCMOUSEMOVE, WM_NCXBUTTONDBLCLK}};

bool IsUserInput(UINT message)
{
    return std::any_of(std::begin(kUserInput), std::end(kUserInput),
                       [message](const auto& range) { return message >= range.first && message <= range.second; });
}

HWND HandleOfForm(TForm& form) { return static_cast<WinNative&>(form.Native()).Handle(); }

bool IsFormOrInside(HWND hwnd, HWND form) { return hwnd == form || IsChild(form, hwnd) != FALSE; }

// Enough for what piles up in one frame; paint messages come again while
// anything is left unpainted, so the loop needs a bound of its own.
constexpr int kMessagesPerFrame = 500;

}  // namespace

void widgets::backend::BeginBusy(TForm& /*form*/) {}

// Sent messages, posted ones, timers and paint; the user's input stays in
// its queue until DropPendingInput. What is posted to the form as input, or
// as a close request or a system command (the taskbar's), is dropped as
// input is. Every retrieval counts as an answer to the system's check for a
// hung window.
void widgets::backend::ShowChangesWithoutInput(TForm& form)
{
    const HWND hwnd = HandleOfForm(form);
    constexpr UINT kNoInput = PM_REMOVE | PM_QS_SENDMESSAGE | PM_QS_POSTMESSAGE | PM_QS_PAINT;
    MSG message;
    for (int i = 0; i < kMessagesPerFrame && PeekMessageW(&message, nullptr, 0, 0, kNoInput); ++i) {
        if (message.message == WM_QUIT) {
            PostQuitMessage(static_cast<int>(message.wParam));  // for the event loop, after the run
            return;
        }
        const bool toForm = message.hwnd != nullptr && IsFormOrInside(message.hwnd, hwnd);
        if (toForm && (IsUserInput(message.message) || message.message == WM_CLOSE ||
                       message.message == WM_SYSCOMMAND))
            continue;
        DispatchMessageW(&message);
    }
}

// The filter takes the form's children's messages too. A request to quit
// may come out of any filter (Wine's does so); it stays for the event loop.
void widgets::backend::DropPendingInput(TForm& form)
{
    const HWND hwnd = HandleOfForm(form);
    MSG message;
    for (const auto& [first, last] : kUserInput)
        while (PeekMessageW(&message, hwnd, first, last, PM_REMOVE)) {
            if (message.message == WM_QUIT) {
                PostQuitMessage(static_cast<int>(message.wParam));
                return;
            }
        }
}

void widgets::backend::EndBusy(TForm& /*form*/) {}
