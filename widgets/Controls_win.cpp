// The native controls: what every control's window has in common, and the
// label (STATIC), the button (BUTTON), the list (LISTBOX) and the panel.
#include "Backend_win.h"

#include <algorithm>
#include <optional>
#include <string>

using namespace widgets::win;

namespace {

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
    RECT PlacedForDpi(UINT dpi) override
    {
        if (!label_.AutoSize())
            return WinNative::PlacedForDpi(dpi);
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
    HFONT MakeFontForDpi(const TFont& font, UINT dpi) override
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
    ~WinListBox() override { ClearAnnotation(Handle()); }
    WinListBox(const WinListBox&) = delete;
    WinListBox& operator=(const WinListBox&) = delete;

    // Its label's caption, or its own name while that is empty: given as
    // the list's accessible name whenever it changes.
    void Apply(const TControl& control) override
    {
        WinNative::Apply(control);
        const std::wstring name = Wide(control.AccessibleName());
        if (!annotated_ || *annotated_ != name) {
            AnnotateName(Handle(), name);
            annotated_ = name;
        }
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
    // A list shows no text of its own; its window text is its name too, for
    // a screen reader that reads that rather than the accessible object.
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
    std::optional<std::wstring> annotated_;
};

class WinPanel final : public WinNative {
public:
    explicit WinPanel(TPanel& panel) : WinNative(panel)
    {
        Create(WS_EX_CONTROLPARENT, kPanelClass, WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS);
    }
};

}  // namespace

WinNative* widgets::win::NativeOf(HWND hwnd)
{
    return hwnd != nullptr ? reinterpret_cast<WinNative*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA)) : nullptr;
}

WinNative::~WinNative()
{
    if (font_ != nullptr)
        DeleteObject(font_);
    if (hwnd_ != nullptr) {
        SetWindowLongPtrW(hwnd_, GWLP_USERDATA, 0);
        DestroyWindow(hwnd_);
    }
}

void WinNative::Apply(const TControl& control)
{
    const std::wstring text = Wide(TextOf(control));
    if (WindowText(hwnd_) != text)
        SetWindowTextW(hwnd_, text.c_str());
    ApplyStyle(control);
    UpdateFont();
}

TRect WinNative::Bounds() const
{
    const RECT r = CurrentRect(hwnd_);
    if (exact_ && EqualRect(&r, &placed_))
        return designed_;
    const UINT dpi = Dpi();
    return {Unscale(r.left, dpi), Unscale(r.top, dpi), Unscale(r.right - r.left, dpi),
            Unscale(r.bottom - r.top, dpi)};
}

TRect WinNative::ClientRect() const
{
    RECT r{};
    GetClientRect(hwnd_, &r);
    const UINT dpi = Dpi();
    return {0, 0, Unscale(r.right, dpi), Unscale(r.bottom, dpi)};
}

UINT WinNative::Dpi() const
{
    const WinNative* root = NativeOf(GetAncestor(hwnd_, GA_ROOT));
    return root != nullptr && root != this ? root->Dpi() : CurrentDpiOf(hwnd_);
}

void WinNative::Place()
{
    const UINT dpi = Dpi();
    const RECT r = PlacedForDpi(dpi);
    placed_ = r;
    MoveWindow(hwnd_, r.left, r.top, r.right - r.left, r.bottom - r.top, TRUE);
}

void WinNative::Rescale()
{
    UpdateFont();
    Place();
    RescaleInside();
}

void WinNative::RescaleInside()
{
    for (HWND child = GetWindow(hwnd_, GW_CHILD); child != nullptr; child = GetWindow(child, GW_HWNDNEXT))
        if (WinNative* native = NativeOf(child))
            native->Rescale();
}

LRESULT WinNative::ColorStatic(HDC dc)
{
    SetTextColor(dc, ColorOf(control_.Font().Color));
    SetBkMode(dc, TRANSPARENT);
    return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_BTNFACE));
}

void WinNative::Create(DWORD exStyle, const wchar_t* className, DWORD style)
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

void WinNative::ApplyStyle(const TControl& control)
{
    SetStyleBit(WS_TABSTOP, control.TabStop() && control.TabOrder() >= 0);
}

RECT WinNative::PlacedForDpi(UINT dpi)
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

void WinNative::SetStyleBit(LONG_PTR bit, bool on)
{
    const LONG_PTR style = GetWindowLongPtrW(hwnd_, GWL_STYLE);
    const LONG_PTR wanted = on ? (style | bit) : (style & ~bit);
    if (wanted != style)
        SetWindowLongPtrW(hwnd_, GWL_STYLE, wanted);
}

void WinNative::UpdateFont()
{
    // Settings change one at a time while the window is built; the font
    // is made anew only when it or the DPI really changed.
    const TFont& font = control_.Font();
    const UINT dpi = Dpi();
    if (font_ != nullptr && font == fontMade_ && dpi == fontDpi_)
        return;
    fontMade_ = font;
    fontDpi_ = dpi;
    HFONT made = MakeFontForDpi(font, dpi);
    SendMessageW(hwnd_, WM_SETFONT, reinterpret_cast<WPARAM>(made), TRUE);
    if (font_ != nullptr)
        DeleteObject(font_);
    font_ = made;
    FontChanged();
}

int WinNative::NextControlId()
{
    const TControl* root = &control_;
    while (root->Parent() != nullptr)
        root = root->Parent();
    return static_cast<WinNative&>(root->Native()).nextControlId_++;
}

HWND__* widgets::win::HandleOf(const TControl& control)
{
    return static_cast<WinNative&>(control.Native()).Handle();
}

std::unique_ptr<TNative> widgets::backend::MakePanel(TPanel& panel) { return std::make_unique<WinPanel>(panel); }
std::unique_ptr<TNative> widgets::backend::MakeLabel(TLabel& label) { return std::make_unique<WinLabel>(label); }
std::unique_ptr<TNative> widgets::backend::MakeButton(TButton& button) { return std::make_unique<WinButton>(button); }
std::unique_ptr<TNative> widgets::backend::MakeListBox(TListBox& list) { return std::make_unique<WinListBox>(list); }
