// The DPI of a window and the size of its frame, on every Windows from 7
// SP1 on: what Windows 8.1 and 10 added is looked up at run time, and the
// way Windows 7 does it stands beside each.
#include "Backend_win.h"

namespace {

using widgets::win::OlderWindows;

// A function of a system DLL that older Windows lack, or nullptr there.
template <class Function>
Function SystemFunction(HMODULE module, const char* name)
{
    FARPROC found = module != nullptr ? GetProcAddress(module, name) : nullptr;
    return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(found));
}

// What Windows added after 7, looked up once; what the Windows the build
// pretends to be (a test build only) lacks stays nullptr.
struct NewerWindows {
    using GetDpiForWindowFn = UINT(WINAPI*)(HWND);
    using AdjustWindowRectExForDpiFn = BOOL(WINAPI*)(RECT*, DWORD, BOOL, DWORD, UINT);
    using GetThreadDpiAwarenessContextFn = HANDLE(WINAPI*)();
    using AreDpiAwarenessContextsEqualFn = BOOL(WINAPI*)(HANDLE, HANDLE);
    using GetAwarenessFromDpiAwarenessContextFn = int(WINAPI*)(HANDLE);
    using GetDpiForMonitorFn = HRESULT(WINAPI*)(HMONITOR, int, UINT*, UINT*);
    using GetProcessDpiAwarenessFn = HRESULT(WINAPI*)(HANDLE, int*);

    explicit NewerWindows(OlderWindows pretended)
    {
        if (pretended == OlderWindows::kWindows7)
            return;
        // Windows 8.1; only from System32, never from the program's folder.
        HMODULE shcore = LoadLibraryExW(L"shcore.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
        // Its MDT_EFFECTIVE_DPI is 0.
        GetDpiForMonitor = SystemFunction<GetDpiForMonitorFn>(shcore, "GetDpiForMonitor");
        GetProcessDpiAwareness = SystemFunction<GetProcessDpiAwarenessFn>(shcore, "GetProcessDpiAwareness");
        if (pretended == OlderWindows::kWindows81)
            return;
        // Windows 10 1607.
        HMODULE user32 = GetModuleHandleW(L"user32.dll");
        GetDpiForWindow = SystemFunction<GetDpiForWindowFn>(user32, "GetDpiForWindow");
        AdjustWindowRectExForDpi = SystemFunction<AdjustWindowRectExForDpiFn>(user32, "AdjustWindowRectExForDpi");
        GetThreadDpiAwarenessContext =
            SystemFunction<GetThreadDpiAwarenessContextFn>(user32, "GetThreadDpiAwarenessContext");
        AreDpiAwarenessContextsEqual =
            SystemFunction<AreDpiAwarenessContextsEqualFn>(user32, "AreDpiAwarenessContextsEqual");
        GetAwarenessFromDpiAwarenessContext =
            SystemFunction<GetAwarenessFromDpiAwarenessContextFn>(user32, "GetAwarenessFromDpiAwarenessContext");
    }

    GetDpiForWindowFn GetDpiForWindow = nullptr;
    AdjustWindowRectExForDpiFn AdjustWindowRectExForDpi = nullptr;
    GetThreadDpiAwarenessContextFn GetThreadDpiAwarenessContext = nullptr;
    AreDpiAwarenessContextsEqualFn AreDpiAwarenessContextsEqual = nullptr;
    GetAwarenessFromDpiAwarenessContextFn GetAwarenessFromDpiAwarenessContext = nullptr;
    GetDpiForMonitorFn GetDpiForMonitor = nullptr;
    GetProcessDpiAwarenessFn GetProcessDpiAwareness = nullptr;
};

const NewerWindows& Newer()
{
    static const NewerWindows newer(widgets::win::PretendedWindows());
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

// What the manifest made of the process (its dpiAwareness list, of which
// each Windows takes the first it knows, or its dpiAware), as each
// Windows tells it.
widgets::TDpiAwareness Awareness()
{
    const NewerWindows& newer = Newer();
    if (newer.GetThreadDpiAwarenessContext != nullptr && newer.GetAwarenessFromDpiAwarenessContext != nullptr) {
        const HANDLE context = newer.GetThreadDpiAwarenessContext();
        const auto kPerMonitorV2 = reinterpret_cast<HANDLE>(static_cast<INT_PTR>(-4));
        if (newer.AreDpiAwarenessContextsEqual != nullptr && newer.AreDpiAwarenessContextsEqual(context, kPerMonitorV2))
            return widgets::daPerMonitorV2;
        switch (newer.GetAwarenessFromDpiAwarenessContext(context)) {
        case 0: return widgets::daUnaware;
        case 1: return widgets::daSystem;
        default: return widgets::daPerMonitor;
        }
    }
    if (newer.GetProcessDpiAwareness != nullptr) {
        int awareness = 0;
        if (SUCCEEDED(newer.GetProcessDpiAwareness(nullptr, &awareness)))
            return awareness == 0 ? widgets::daUnaware : awareness == 1 ? widgets::daSystem : widgets::daPerMonitor;
    }
    return IsProcessDPIAware() ? widgets::daSystem : widgets::daUnaware;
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

// The frame is drawn at the DPI that the process's awareness gives it.
// Before Windows 10 1607 that is always the session's, which is what
// AdjustWindowRectEx measures with.
TFrameMargins widgets::win::FrameForDpi(UINT dpi)
{
    static const widgets::TDpiAwareness awareness = Awareness();
    const int frameDpi = widgets::DpiUseOf(awareness, static_cast<int>(dpi), static_cast<int>(SystemDpi())).frame;
    RECT r{};
    if (Newer().AdjustWindowRectExForDpi != nullptr)
        Newer().AdjustWindowRectExForDpi(&r, kFormStyle, FALSE, kFormExStyle, static_cast<UINT>(frameDpi));
    else
        AdjustWindowRectEx(&r, kFormStyle, FALSE, kFormExStyle);
    return {-r.left, -r.top, r.right, r.bottom};
}

widgets::TDpiAwareness widgets::win::DpiAwareness()
{
    return Awareness();
}

int widgets::win::Scale(int designed, UINT dpi)
{
    return widgets::Scale(designed, static_cast<int>(dpi));
}

int widgets::win::Unscale(int pixels, UINT dpi)
{
    return MulDiv(pixels, widgets::kDesignDpi, static_cast<int>(dpi));
}
