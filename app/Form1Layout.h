#pragma once
// The stored layout of the main window: every control's kind, parent, place,
// size, caption and settings, bound to TForm1's fields and handlers by name.
// Both backends build the window from this one table.
//
// Which control is which (the names are the window's own, kept as they are):
// Label7 and Label8 what the tool does, German and English; Label9 and
// Label10 whose locomotives it is for; Label1 and Label2 the list's heads,
// Label5 and Label6 the three files each needs; Label3 and Label4 the status
// lines; ListBox1 the locomotives found, ListBox2 those switched; TSButton
// "-> MSTS" and BPButton "-> BinPatch", both handled by TSButtonClick, which
// tells them apart by its Sender; EndeButton "Ende/Exit".

#include "widgets/Widgets.h"

#include <span>
#include <string_view>

enum class TControlKind { ckPanel, ckLabel, ckButton, ckListBox };

struct TControlLayout {
    TControlKind Kind;
    std::string_view Name;
    std::string_view Parent;
    TRect Bounds;
    std::string_view Caption = {};
    TAlign Align = alNone;
    int TabOrder = -1;  // -1: the control takes no part in the tab order
    bool TabStop = true;
    bool AutoSize = true;
    bool WordWrap = false;
    TColor FontColor = clWindowText;
    int ItemHeight = 0;
    std::string_view OnClick = {};  // name of a handler of TForm1, or empty
    std::string_view FocusControl = {};  // labels: the control they name
    // What a screen reader calls the control while no label's caption names it.
    std::string_view AccessibleName = {};
};

struct TFormLayout {
    std::string_view Name;
    // The outer top-left corner and the size of the client area: the frame
    // around it is the system's.
    TRect ClientBounds;
    TFont Font;
    TColor Color;
    std::string_view OnCreate;
    std::span<const TControlLayout> Controls;  // parents before their children
};

const TFormLayout& Form1Layout();
