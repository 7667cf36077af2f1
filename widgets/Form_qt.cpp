// The form's top-level window: its frame, where it stands, its background
// and caption, and the focus chain of its controls.
#include "Backend_qt.h"

#include <QMargins>

using namespace widgets::qt::detail;

namespace {

const TWinControl& RootOf(const TControl& control)
{
    const TControl* root = &control;
    while (root->Parent() != nullptr)
        root = root->Parent();
    return static_cast<const TWinControl&>(*root);
}

// Qt keeps one focus chain per window; it follows the layer's tab sequence.
void ChainTabOrder(const TControl& anyControl)
{
    QWidget* previous = nullptr;
    for (const TControl* control : widgets::TabSequence(RootOf(anyControl))) {
        QWidget* widget = &WidgetOfNative(control->Native());
        if (previous != nullptr)
            QWidget::setTabOrder(previous, widget);
        previous = widget;
    }
}

// The form's window. The window manager brings the frame: Qt places the
// frame's corner and sizes the client area, which is what the form asks
// for. The outer size is known once the window is up and framed.
class FormWidget : public Realigning<QWidget> {
public:
    explicit FormWidget(TForm& form) : Realigning(form)
    {
        setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                       Qt::WindowMinMaxButtonsHint | Qt::WindowCloseButtonHint);
    }

    QMargins FrameMargins() const
    {
        const QRect outer = frameGeometry();
        const QRect inner = geometry();
        return {inner.left() - outer.left(), inner.top() - outer.top(), outer.right() - inner.right(),
                outer.bottom() - inner.bottom()};
    }

    TRect Outer() const
    {
        const QMargins frame = FrameMargins();
        return {x(), y(), width() + frame.left() + frame.right(), height() + frame.top() + frame.bottom()};
    }

    void SetOuter(const TRect& outer)
    {
        const QMargins frame = FrameMargins();
        move(outer.Left, outer.Top);  // a window's position is its frame's
        resize(outer.Width - frame.left() - frame.right(), outer.Height - frame.top() - frame.bottom());
    }

    void SetClientBounds(const TRect& placement)
    {
        move(placement.Left, placement.Top);
        resize(placement.Width, placement.Height);
    }
};

class FormNative : public QtNative {
public:
    explicit FormNative(TForm& form) : QtNative(std::make_unique<FormWidget>(form)), form_(form) {}

    void Apply(const TControl& control) override
    {
        QtNative::Apply(control);
        Form().setWindowTitle(Q(control.Caption()));
        SetBackground(Form(), control.Color());
    }
    TRect Bounds() const override { return Form().Outer(); }
    void SetBounds(const TRect& bounds) override { Form().SetOuter(bounds); }
    void SetClientBounds(const TRect& placement) override { Form().SetClientBounds(placement); }
    TRect ClientRect() const override { return {0, 0, Form().width(), Form().height()}; }
    void Show() override
    {
        // Once, when every control is there and has its tab order.
        ChainTabOrder(form_);
        Form().show();
    }
    void Close() override { Form().close(); }

private:
    FormWidget& Form() const { return static_cast<FormWidget&>(Widget()); }

    TForm& form_;
};

}  // namespace

std::unique_ptr<TNative> widgets::backend::MakeForm(TForm& form) { return std::make_unique<FormNative>(form); }
