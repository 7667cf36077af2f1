// The window layer on plain Win32 controls: a window class of our own for
// the form and the panels, STATIC, BUTTON and LISTBOX for the rest.
//
// Designed pixels are scaled by the window's DPI over 96; each native keeps
// its designed bounds, so that a change of monitor lays everything out anew.

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include "Native.h"

#include <windows.h>
#include <commctrl.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

constexpr wchar_t kFormClass[] = L"ZandrelForm";
constexpr wchar_t kPanelClass[] = L"ZandrelPanel";
constexpr int kDesignDpi = 96;
constexpr UINT_PTR kObserverTimer = 0x5A44;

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

UINT DpiOf(HWND hwnd)
{
    const UINT dpi = hwnd != nullptr ? GetDpiForWindow(hwnd) : 0;
    return dpi != 0 ? dpi : GetDpiForSystem();
}

int Scale(int designed, UINT dpi)
{
    return MulDiv(designed, static_cast<int>(dpi), kDesignDpi);
}

int Unscale(int pixels, UINT dpi)
{
    return MulDiv(pixels, kDesignDpi, static_cast<int>(dpi));
}

// Where the system has no "MS Sans Serif" (Wine), its font mapper picks the
// nearest sans serif; labels that size themselves follow its widths.
HFONT MakeFont(const TFont& font, UINT dpi)
{
    return CreateFontW(Scale(font.Height, dpi), 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                       OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH | FF_DONTCARE,
                       Wide(font.Name).c_str());
}

class WinNative;

WinNative* NativeOf(HWND hwnd)
{
    return reinterpret_cast<WinNative*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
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
        SetWindowTextW(hwnd_, Wide(control.Caption()).c_str());
        ApplyStyle(control);
        UpdateFont();
    }

    // A top-level window has no parent: its bounds are its outer rectangle
    // on the screen.
    TRect Bounds() const override
    {
        RECT r{};
        GetWindowRect(hwnd_, &r);
        if (HWND parent = GetParent(hwnd_))
            MapWindowPoints(HWND_DESKTOP, parent, reinterpret_cast<POINT*>(&r), 2);
        const UINT dpi = DpiOf(hwnd_);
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
        const UINT dpi = DpiOf(hwnd_);
        return {0, 0, Unscale(r.right, dpi), Unscale(r.bottom, dpi)};
    }

    bool Visible() const override { return IsWindowVisible(hwnd_) != FALSE; }
    bool Enabled() const override { return IsWindowEnabled(hwnd_) != FALSE; }

    void Repaint() override
    {
        InvalidateRect(hwnd_, nullptr, TRUE);
        UpdateWindow(hwnd_);
    }

    // The designed bounds at the window's DPI now.
    virtual void Place()
    {
        const UINT dpi = DpiOf(hwnd_);
        MoveWindow(hwnd_, Scale(designed_.Left, dpi), Scale(designed_.Top, dpi), Scale(designed_.Width, dpi),
                   Scale(designed_.Height, dpi), TRUE);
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
        hwnd_ = CreateWindowExW(exStyle, className, L"", style, 0, 0, 0, 0, parent, nullptr,
                                GetModuleHandleW(nullptr), nullptr);
        SetWindowLongPtrW(hwnd_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    }

    virtual void ApplyStyle(const TControl& control)
    {
        SetStyleBit(WS_TABSTOP, control.TabStop() && control.TabOrder() >= 0);
    }

    void SetStyleBit(LONG_PTR bit, bool on)
    {
        const LONG_PTR style = GetWindowLongPtrW(hwnd_, GWL_STYLE);
        const LONG_PTR wanted = on ? (style | bit) : (style & ~bit);
        if (wanted != style)
            SetWindowLongPtrW(hwnd_, GWL_STYLE, wanted);
    }

    HFONT Font() const { return font_; }

    TRect designed_;

private:
    // Settings change one at a time while the window is built; the font is
    // made anew only when it or the DPI really changed.
    void UpdateFont()
    {
        const TFont& font = control_.Font();
        const UINT dpi = DpiOf(hwnd_);
        if (font_ != nullptr && font == fontMade_ && dpi == fontDpi_)
            return;
        fontMade_ = font;
        fontDpi_ = dpi;
        HFONT made = MakeFont(font, dpi);
        SendMessageW(hwnd_, WM_SETFONT, reinterpret_cast<WPARAM>(made), TRUE);
        if (font_ != nullptr)
            DeleteObject(font_);
        font_ = made;
        FontChanged();
    }
    virtual void FontChanged() {}

    TControl& control_;
    HWND hwnd_ = nullptr;
    HFONT font_ = nullptr;
    TFont fontMade_;
    UINT fontDpi_ = 0;
};

class WinLabel final : public WinNative {
public:
    explicit WinLabel(TLabel& label) : WinNative(label), label_(label)
    {
        Create(0, L"STATIC", WS_CHILD | WS_VISIBLE | SS_NOPREFIX);
    }

    void Place() override
    {
        if (label_.AutoSize())
            FitToText();
        WinNative::Place();
    }

protected:
    void ApplyStyle(const TControl&) override
    {
        SetStyleBit(SS_LEFTNOWORDWRAP, !label_.WordWrap());
        Place();
    }

private:
    void FontChanged() override { Place(); }

    // A label that sizes itself takes its text's width in designed pixels.
    void FitToText()
    {
        HDC dc = GetDC(Handle());
        HGDIOBJ old = SelectObject(dc, Font());
        const std::wstring text = Wide(label_.Caption());
        SIZE extent{};
        GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &extent);
        SelectObject(dc, old);
        ReleaseDC(Handle(), dc);
        // The width follows the text; the height stays the designed line.
        designed_.Width = std::max(Unscale(extent.cx, DpiOf(Handle())), text.empty() ? 3 : 0);
    }

    TLabel& label_;
};

class WinButton final : public WinNative {
public:
    explicit WinButton(TButton& button) : WinNative(button), button_(button)
    {
        Create(0, L"BUTTON", WS_CHILD | WS_VISIBLE | BS_PUSHBUTTON);
    }
    void Click() override { SendMessageW(Handle(), BM_CLICK, 0, 0); }
    void Command(WORD code) override
    {
        if (code == BN_CLICKED)
            widgets::RunHandler(button_.OnClick, &button_);
    }

private:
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
    void ApplyStyle(const TControl& control) override
    {
        WinNative::ApplyStyle(control);
        FontChanged();
    }

private:
    void FontChanged() override
    {
        SendMessageW(Handle(), LB_SETITEMHEIGHT, 0, Scale(list_.ItemHeight(), DpiOf(Handle())));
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

class WinForm final : public WinNative {
public:
    explicit WinForm(TForm& form) : WinNative(form)
    {
        Create(WS_EX_CONTROLPARENT, kFormClass, WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN);
        if (HICON icon = ApplicationIcon()) {
            SendMessageW(Handle(), WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon));
            SendMessageW(Handle(), WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(icon));
        }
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

private:
    // Dialog keys walk the children in Z order, so the Z order follows
    // each parent's tab order; controls outside it go last.
    static void OrderTabStops(HWND parent)
    {
        std::vector<std::pair<int, HWND>> children;
        for (HWND child = GetWindow(parent, GW_CHILD); child != nullptr; child = GetWindow(child, GW_HWNDNEXT))
            if (WinNative* native = NativeOf(child)) {
                const int order = native->Control().TabOrder();
                children.emplace_back(order < 0 ? INT_MAX : order, child);
                OrderTabStops(child);
            }
        std::stable_sort(children.begin(), children.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        HWND after = HWND_TOP;
        for (const auto& [order, child] : children) {
            SetWindowPos(child, after, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
            after = child;
        }
    }
};

LRESULT CALLBACK ContainerProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_COMMAND:
        if (WinNative* child = lParam != 0 ? NativeOf(reinterpret_cast<HWND>(lParam)) : nullptr) {
            child->Command(HIWORD(wParam));
            return 0;
        }
        break;
    case WM_CTLCOLORSTATIC:
        if (WinNative* child = NativeOf(reinterpret_cast<HWND>(lParam)))
            return child->ColorStatic(reinterpret_cast<HDC>(wParam));
        break;
    case WM_SIZE:
        if (WinNative* container = NativeOf(hwnd))
            static_cast<TWinControl&>(container->Control()).Realign();
        return 0;
    case WM_DPICHANGED: {
        const RECT* suggested = reinterpret_cast<const RECT*>(lParam);
        SetWindowPos(hwnd, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                     suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
        for (HWND child = GetWindow(hwnd, GW_CHILD); child != nullptr; child = GetWindow(child, GW_HWNDNEXT))
            if (WinNative* native = NativeOf(child))
                native->Rescale();
        return 0;
    }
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

BOOL CALLBACK ReportMessageBox(HWND hwnd, LPARAM found)
{
    wchar_t className[16] = {};
    GetClassNameW(hwnd, className, 16);
    if (std::wstring(className) != L"#32770" || !IsWindowVisible(hwnd))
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
    MessageBoxW(nullptr, Wide(text).c_str(), Wide(caption).c_str(), MB_OK | MB_TASKMODAL | MB_SETFOREGROUND);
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

bool IsUserInput(UINT message)
{
    return (message >= WM_KEYFIRST && message <= WM_KEYLAST) ||
           (message >= WM_MOUSEFIRST && message <= WM_MOUSELAST) ||
           (message >= WM_NCMOUSEMOVE && message <= WM_NCXBUTTONDBLCLK);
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
    const std::pair<UINT, UINT> ranges[] = {
        {WM_KEYFIRST, WM_KEYLAST}, {WM_MOUSEFIRST, WM_MOUSELAST}, {WM_NCMOUSEMOVE, WM_NCXBUTTONDBLCLK}};
    MSG message;
    for (const auto& [first, last] : ranges)
        while (PeekMessageW(&message, hwnd, first, last, PM_REMOVE)) {
            if (message.message == WM_QUIT) {
                PostQuitMessage(static_cast<int>(message.wParam));
                return;
            }
        }
}

void widgets::backend::EndBusy(TForm& /*form*/) {}
