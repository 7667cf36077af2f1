// The DPI of a window and the size of its frame, on every Windows from 7
// SP1 on: what Windows 8.1 and 10 added is looked up at run time, and the
// way Windows 7 does it stands beside each.
#include "Backend_win.h"

namespace {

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

}  // namespace

UINT widgets::win::CurrentDpiOf(HWND window)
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

// Before Windows 10 every window has the session's DPI, which is what
// AdjustWindowRectEx measures with.
TFrameMargins widgets::win::FrameAt(UINT dpi)
{
    RECT r{};
    if (Newer().AdjustWindowRectExForDpi != nullptr)
        Newer().AdjustWindowRectExForDpi(&r, kFormStyle, FALSE, kFormExStyle, dpi);
    else
        AdjustWindowRectEx(&r, kFormStyle, FALSE, kFormExStyle);
    return {-r.left, -r.top, r.right, r.bottom};
}

int widgets::win::Scale(int designed, UINT dpi)
{
    return widgets::Scale(designed, static_cast<int>(dpi));
}

int widgets::win::Unscale(int pixels, UINT dpi)
{
    return MulDiv(pixels, widgets::kDesignDpi, static_cast<int>(dpi));
}
