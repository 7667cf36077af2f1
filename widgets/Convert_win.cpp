// Text between the layer's UTF-8 and Windows' UTF-16, and the layer's
// colours and rectangles as Windows has them.
#include "Backend_win.h"

// Carries text, colours and rectangles across to Win32 and text back again. Each string conversion
// calls the API twice, first without a buffer to learn the length, then to fill a string of
// exactly that size. Explicit lengths are passed, so no terminator is counted.
std::wstring widgets::win::Wide(const std::string& utf8)
{
    // The API rejects a source length of 0, so empty text is answered here.
    if (utf8.empty())
        return {};
    const int length = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), length);
    return wide;
}

std::string widgets::win::Utf8(const std::wstring& wide)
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

std::wstring widgets::win::WindowText(HWND hwnd)
{
    // GetWindowTextW also writes a terminating null, hence the extra unit; the resize to the count
    // it returns drops it again.
    std::wstring text(static_cast<std::size_t>(GetWindowTextLengthW(hwnd)) + 1, L'\0');
    text.resize(static_cast<std::size_t>(GetWindowTextW(hwnd, text.data(), static_cast<int>(text.size()))));
    return text;
}

COLORREF widgets::win::ColorOf(TColor color)
{
    switch (color) {
    case clRed: return RGB(255, 0, 0);
    case clBtnFace: return GetSysColor(COLOR_BTNFACE);
    case clWindowText: break;
    }
    return GetSysColor(COLOR_WINDOWTEXT);
}

// Right and bottom are exclusive edges: Left 10 and Width 50 give a right of 60.
RECT widgets::win::RectOf(const TRect& r) { return {r.Left, r.Top, r.Left + r.Width, r.Top + r.Height}; }
