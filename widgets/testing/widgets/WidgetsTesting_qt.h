#pragma once
// Qt-only access to the window layer, for tests of what Qt itself draws
// (fonts, pixel ratio, real mouse and key events). The program never needs it.

#include "widgets/Widgets.h"

class QFont;
class QWidget;

namespace widgets::qt {

// The Qt widget that draws `control`.
QWidget* WidgetOf(const TControl& control);

// The font a control of `font` is drawn with: the named family where this
// machine has it, else the stand-in chosen to fit the designed boxes.
QFont FontOf(const TFont& font);

}  // namespace widgets::qt
