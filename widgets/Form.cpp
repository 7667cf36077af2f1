// The form: its client area, its showing and closing, and the tab order
// that every backend chains its focus by.
#include "Native.h"

#include <algorithm>
#include <utility>

namespace {

// Appends the controls below the parent depth first: a container is followed by its own
// descendants before its next sibling comes.
void CollectTabSequence(const TWinControl& parent, std::vector<TControl*>& out)
{
    std::vector<TControl*> ordered;
    // A negative TabOrder leaves out the control and, if it is a container, everything inside it.
    for (const auto& child : parent.Children())
        if (child->TabOrder() >= 0)
            ordered.push_back(child.get());
    // Stable, so siblings with equal TabOrder keep their order in Children().
    std::stable_sort(ordered.begin(), ordered.end(),
                     [](const TControl* a, const TControl* b) { return a->TabOrder() < b->TabOrder(); });
    for (TControl* control : ordered) {
        out.push_back(control);
        if (const auto* container = dynamic_cast<const TWinControl*>(control))
            CollectTabSequence(*container, out);
    }
}

}  // namespace

// The root itself is not part of the result.
std::vector<TControl*> widgets::TabSequence(const TWinControl& root)
{
    std::vector<TControl*> sequence;
    CollectTabSequence(root, sequence);
    return sequence;
}

TForm::TForm(std::string name) : TWinControl(std::move(name), nullptr)
{
    AttachNative(widgets::backend::MakeForm(*this));
}

void TForm::SetClientBounds(const TRect& placement)
{
    // The native window is placed first, so Resized() runs with the new bounds already requested.
    Native().SetClientBounds(placement);
    Resized();
}

void TForm::Show() { Native().Show(); }
void TForm::Close() { Native().Close(); }
