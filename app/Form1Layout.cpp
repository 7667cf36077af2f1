#include "Form1Layout.h"

#include "Form1Texts.h"

#include <array>

namespace {

using enum TControlKind;

// Designed at 96 pixels per inch, font height 13.
// Fields not named keep their defaults (Form1Layout.h).
constexpr std::array<TControlLayout, 17> kControls = {{
    {.Kind = ckPanel, .Name = "Panel1", .Parent = "Form1", .Bounds = {0, 0, 642, 412},
     .Caption = "", .Align = alClient, .TabOrder = 0},
    {.Kind = ckPanel, .Name = "Panel3", .Parent = "Form1", .Bounds = {0, 412, 642, 41},
     .Caption = "", .Align = alBottom, .TabOrder = 1},
    {.Kind = ckLabel, .Name = "Label7", .Parent = "Panel1", .Bounds = {28, 8, 372, 65},
     .Caption = texts::kLabel7, .AutoSize = false, .WordWrap = true},
    {.Kind = ckLabel, .Name = "Label8", .Parent = "Panel1", .Bounds = {28, 80, 369, 57},
     .Caption = texts::kLabel8, .AutoSize = false, .WordWrap = true},
    {.Kind = ckLabel, .Name = "Label9", .Parent = "Panel1", .Bounds = {440, 8, 185, 57},
     .Caption = texts::kLabel9, .AutoSize = false, .WordWrap = true, .FontColor = clRed},
    {.Kind = ckLabel, .Name = "Label10", .Parent = "Panel1", .Bounds = {440, 80, 185, 65},
     .Caption = texts::kLabel10, .AutoSize = false, .WordWrap = true, .FontColor = clRed},
    {.Kind = ckLabel, .Name = "Label1", .Parent = "Panel1", .Bounds = {28, 152, 142, 13}, .Caption = texts::kLabel1,
     .FocusControl = "ListBox1"},
    {.Kind = ckLabel, .Name = "Label5", .Parent = "Panel1", .Bounds = {28, 168, 298, 13}, .Caption = texts::kLabel5},
    {.Kind = ckLabel, .Name = "Label2", .Parent = "Panel1", .Bounds = {28, 184, 140, 13}, .Caption = texts::kLabel2},
    {.Kind = ckLabel, .Name = "Label6", .Parent = "Panel1", .Bounds = {28, 200, 245, 13}, .Caption = texts::kLabel6},
    {.Kind = ckLabel, .Name = "Label3", .Parent = "Panel1", .Bounds = {372, 184, 3, 13}, .Caption = "",
     .FocusControl = "ListBox2"},
    {.Kind = ckLabel, .Name = "Label4", .Parent = "Panel1", .Bounds = {372, 200, 3, 13}, .Caption = ""},
    {.Kind = ckButton, .Name = "TSButton", .Parent = "Panel1", .Bounds = {284, 264, 75, 25},
     .Caption = texts::kTSButton, .TabOrder = 0, .OnClick = "TSButtonClick"},
    {.Kind = ckButton, .Name = "BPButton", .Parent = "Panel1", .Bounds = {284, 328, 75, 25},
     .Caption = texts::kBPButton, .TabOrder = 1, .OnClick = "TSButtonClick"},
    {.Kind = ckListBox, .Name = "ListBox1", .Parent = "Panel1", .Bounds = {28, 232, 241, 153},
     .Caption = "", .TabOrder = 2, .TabStop = false, .ItemHeight = 13, .OnClick = "ListBox1Click"},
    {.Kind = ckListBox, .Name = "ListBox2", .Parent = "Panel1", .Bounds = {372, 232, 241, 153},
     .Caption = "", .TabOrder = 3, .TabStop = false, .ItemHeight = 13, .AccessibleName = texts::kListBox2Name},
    {.Kind = ckButton, .Name = "EndeButton", .Parent = "Panel3", .Bounds = {536, 8, 75, 25},
     .Caption = texts::kEndeButton, .TabOrder = 0, .OnClick = "EndeButtonClick"},
}};

const TFormLayout kForm1 = {
    "Form1",
    {194, 107, 642, 453},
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
