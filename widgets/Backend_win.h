#pragma once
// What the files of the Win32 backend share: the window classes of our
// own, the conversions, the DPI and font helpers, and the natives of a
// control and of a form. Only the backend's *_win.cpp files see this.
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
#include "widgets/WidgetsTesting_win.h"

#include <windows.h>

#include <string>
#include <vector>

namespace widgets::win {

constexpr wchar_t kFormClass[] = L"ZandrelForm";
constexpr wchar_t kPanelClass[] = L"ZandrelPanel";
// Control IDs, one per control of a form, from here on: clear of IDOK and
// IDCANCEL, which the dialog keys send.
constexpr int kFirstControlId = 100;
// Windows 10 1703 and later ask a per-monitor window for its size at a new DPI.
constexpr UINT kGetDpiScaledSize = 0x02E4;
constexpr DWORD kFormStyle = WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN;
constexpr DWORD kFormExStyle = WS_EX_CONTROLPARENT;

// Conversions.
std::wstring Wide(const std::string& utf8);
std::string Utf8(const std::wstring& wide);
std::wstring WindowText(HWND hwnd);
COLORREF ColorOf(TColor color);
RECT RectOf(const TRect& r);

// DPI.
// The older Windows a test build may pretend to be; the program never does.
enum class OlderWindows { kNone, kWindows7, kWindows81 };
OlderWindows PretendedWindows();
// The DPI a top-level window has now: its own (Windows 10), its monitor's
// (8.1), or the session's (7 and 8).
UINT CurrentDpiOf(HWND window);
// The form's frame at `dpi`.
TFrameMargins FrameForDpi(UINT dpi);
int Scale(int designed, UINT dpi);
int Unscale(int pixels, UINT dpi);

// Fonts.
HFONT MakeFont(const TFont& font, UINT dpi);
HFONT MakeFontOfHeight(const TFont& font, int height, UINT dpi);
// The size `text` takes in `font`, wrapped at `width` where it wraps.
SIZE TextExtent(HWND hwnd, HFONT font, const std::wstring& text, bool wrapped, int width);

// One native window; the base of every control's native.
class WinNative : public TNative {
public:
    explicit WinNative(TControl& control) : control_(control) {}
    ~WinNative() override;

    HWND Handle() const { return hwnd_; }
    TControl& Control() const { return control_; }

    void Apply(const TControl& control) override;
    // A top-level window has no parent: its bounds are its outer rectangle
    // on the screen. Where the window stands as it was placed, its bounds
    // are the designed ones it was placed by, which scaling back would
    // round.
    TRect Bounds() const override;
    void SetBounds(const TRect& bounds) override
    {
        designed_ = bounds;
        Place();
    }
    TRect ClientRect() const override;
    bool Visible() const override { return IsWindowVisible(hwnd_) != FALSE; }
    bool Enabled() const override { return IsWindowEnabled(hwnd_) != FALSE; }

    // The DPI of the window this control is in: the form keeps it.
    virtual UINT Dpi() const;
    // The designed bounds at the window's DPI now.
    void Place();
    // After a change of DPI: new font, new places, for this and all below.
    void Rescale();
    // The same for everything inside, this window staying where it is.
    void RescaleInside();

    // Messages the parent receives on behalf of this control.
    virtual void Command(WORD /*code*/) {}
    virtual LRESULT ColorStatic(HDC dc);

protected:
    void Create(DWORD exStyle, const wchar_t* className, DWORD style);
    // What the native window's own text is.
    virtual std::string TextOf(const TControl& control) const { return control.Caption(); }
    virtual void ApplyStyle(const TControl& control);
    // The rectangle, in pixels at `dpi`, that the designed bounds give. An
    // edge on the parent's right or bottom edge stays on it, whatever the
    // parent's size rounded to.
    virtual RECT PlacedForDpi(UINT dpi);
    void SetStyleBit(LONG_PTR bit, bool on);

    HFONT Font() const { return font_; }
    void UpdateFont();
    // Forgets the font, so that the next UpdateFont makes it anew.
    void FontIsStale() { fontDpi_ = 0; }

    TRect designed_;
    bool exact_ = true;  // placed_ is designed_ scaled, without a remainder

private:
    virtual void FontChanged() {}
    virtual HFONT MakeFontForDpi(const TFont& font, UINT dpi) { return MakeFont(font, dpi); }
    int NextControlId();

    TControl& control_;
    HWND hwnd_ = nullptr;
    RECT placed_{};
    HFONT font_ = nullptr;
    TFont fontMade_;
    UINT fontDpi_ = 0;
    int nextControlId_ = kFirstControlId;  // the form's
};

// The native of the window that `hwnd` is, if it is one of ours.
WinNative* NativeOf(HWND hwnd);

// Hides the form and ends the event loop; the form's owner destroys the
// window.
void CloseForm(HWND form);

// A form: the top-level window of our own class.
class WinForm final : public WinNative {
public:
    explicit WinForm(TForm& form);
    ~WinForm() override;

    UINT Dpi() const override { return dpi_; }
    void SetBounds(const TRect& bounds) override;
    void SetClientBounds(const TRect& placement) override;
    void Show() override;
    // The program's own close, which no run drops (a request from outside
    // comes as WM_CLOSE).
    void Close() override { CloseForm(Handle()); }

    // The window is on a monitor of another scale now.
    void DpiChanged(UINT dpi, const RECT& suggested);
    // The outer size the window should have at `dpi`: the same designed
    // client area, in the frame of that DPI.
    SIZE SizeAtDpi(UINT dpi) const;

    // As a dialog does: the control that had the keyboard gets it back when
    // the window is active again, after a message box for instance.
    bool Activated(WPARAM state);
    // Before the window is disabled under a modal box, which takes the
    // focus from it.
    void RememberFocus();
    bool RestoreFocus();

protected:
    RECT PlacedForDpi(UINT dpi) override;

private:
    UINT dpi_ = widgets::kDesignDpi;
    unsigned dpiChanges_ = 0;  // WM_DPICHANGED seen, so that a nested one wins
    bool byClient_ = false;
    HWND lastFocus_ = nullptr;
};

// The form that `hwnd` is, or nullptr for any other window.
WinForm* FormOf(HWND hwnd);
HWND HandleOfForm(TForm& form);
// The forms alive, the latest last: the message boxes' owner.
std::vector<HWND>& Forms();
// The application's icon, once it is set; every form shows it.
HICON& ApplicationIcon();

// Handles what waits in this thread's queue during a busy run of `form`:
// sent and posted messages, timers and paint, and where `takeInput` the
// user's input too, which is dropped where it is the form's, as a close
// request or a system command (the taskbar's) posted to the form is. False
// where a request to quit came, with its code.
bool HandleQueueOfBusyForm(HWND form, bool takeInput, int& quitCode);

// Screen readers' names. COM for this thread, from the application's start
// to its end.
void StartAccessibility();
void StopAccessibility();
// Gives the window's own accessible object `name`, which a screen reader
// reads before anything Windows would take for it; cleared before the
// window goes.
void AnnotateName(HWND hwnd, const std::wstring& name);
void ClearAnnotation(HWND hwnd);

// The form's and the panels' window classes.
void RegisterClasses();

}  // namespace widgets::win
