// The fonts the controls are drawn with, and the measure of a text in one.
#include "Backend_win.h"

namespace {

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

// "MS Sans Serif" is a bitmap font: at 96 dpi it is drawn as designed. At
// any other scale, 120 dpi included, a TrueType face of its kind stands in,
// so that every scale but the designed one draws the same face, scaled:
// its twin "Microsoft Sans Serif", or Tahoma where that is missing (Wine).
std::wstring FaceForDpi(const std::string& name, UINT dpi)
{
    if (name != "MS Sans Serif" || dpi == static_cast<UINT>(widgets::kDesignDpi))
        return widgets::win::Wide(name);
    static const bool twin = FontFamilyExists(L"Microsoft Sans Serif");
    return twin ? L"Microsoft Sans Serif" : L"Tahoma";
}

}  // namespace

HFONT widgets::win::MakeFontOfHeight(const TFont& font, int height, UINT dpi)
{
    return CreateFontW(height, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                       CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH | FF_DONTCARE, FaceForDpi(font.Name, dpi).c_str());
}

HFONT widgets::win::MakeFont(const TFont& font, UINT dpi)
{
    return MakeFontOfHeight(font, Scale(font.Height, dpi), dpi);
}

SIZE widgets::win::TextExtent(HWND hwnd, HFONT font, const std::wstring& text, bool wrapped, int width)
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
