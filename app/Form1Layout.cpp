#include "Form1Layout.h"

#include "Form1Texts.h"

#include <array>

namespace {

using enum TControlKind;

// Designed at 96 pixels per inch, font height 13.
constexpr std::array<TControlLayout, 17> kControls = {{
    // Kind     Name          Parent    Left Top  Width Height  Caption
    {ckPanel,   "Panel1",     "Form1",  {0, 0, 642, 412},       "", alClient, 0},
    {ckPanel,   "Panel3",     "Form1",  {0, 412, 642, 41},      "", alBottom, 1},
    {ckLabel,   "Label7",     "Panel1", {28, 8, 372, 65},       texts::kLabel7, alNone, -1, true, false, true},
    {ckLabel,   "Label8",     "Panel1", {28, 80, 369, 57},      texts::kLabel8, alNone, -1, true, false, true},
    {ckLabel,   "Label9",     "Panel1", {440, 8, 185, 57},      texts::kLabel9, alNone, -1, true, false, true, clRed},
    {ckLabel,   "Label10",    "Panel1", {440, 80, 185, 65},     texts::kLabel10, alNone, -1, true, false, true, clRed},
    {ckLabel,   "Label1",     "Panel1", {28, 152, 142, 13},     texts::kLabel1},
    {ckLabel,   "Label5",     "Panel1", {28, 168, 298, 13},     texts::kLabel5},
    {ckLabel,   "Label2",     "Panel1", {28, 184, 140, 13},     texts::kLabel2},
    {ckLabel,   "Label6",     "Panel1", {28, 200, 245, 13},     texts::kLabel6},
    {ckLabel,   "Label3",     "Panel1", {372, 184, 3, 13},      ""},
    {ckLabel,   "Label4",     "Panel1", {372, 200, 3, 13},      ""},
    {ckButton,  "TSButton",   "Panel1", {284, 264, 75, 25},     texts::kTSButton, alNone, 0,
     true, true, false, clWindowText, 0, "TSButtonClick"},
    {ckButton,  "BPButton",   "Panel1", {284, 328, 75, 25},     texts::kBPButton, alNone, 1,
     true, true, false, clWindowText, 0, "TSButtonClick"},
    {ckListBox, "ListBox1",   "Panel1", {28, 232, 241, 153},    "", alNone, 2,
     false, true, false, clWindowText, 13, "ListBox1Click"},
    {ckListBox, "ListBox2",   "Panel1", {372, 232, 241, 153},   "", alNone, 3,
     false, true, false, clWindowText, 13, ""},
    {ckButton,  "EndeButton", "Panel3", {536, 8, 75, 25},       texts::kEndeButton, alNone, 0,
     true, true, false, clWindowText, 0, "EndeButtonClick"},
}};

const TFormLayout kForm1 = {
    "Form1",
    {194, 107, 650, 480},
    TFont{"MS Sans Serif", -11, clWindowText},
    clBtnFace,
    "FormCreate",
    kControls,
};

}  // namespace

const TFormLayout& Form1Layout()
{
    return kForm1;
}
