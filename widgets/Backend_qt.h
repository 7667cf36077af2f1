#pragma once
// What the Qt siblings of the window layer share: the Qt widget behind each
// control, and the conversions between the layer's types and Qt's.

#include "Native.h"

#include <QColor>
#include <QRect>
#include <QString>
#include <QWidget>

#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace widgets::qt::detail {

inline QString Q(std::string_view text)
{
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}
inline std::string S(const QString& text) { return text.toUtf8().toStdString(); }

inline QRect QRectOf(const TRect& r) { return {r.Left, r.Top, r.Width, r.Height}; }
inline TRect TRectOf(const QRect& r) { return {r.x(), r.y(), r.width(), r.height()}; }

QColor ColorOf(TColor color);
// Fills the widget's background with `color`.
void SetBackground(QWidget& widget, TColor color);

// One key stroke, one action, in every window of the application: buttons
// and dialogs act on the first press of a key held down, never on its
// repeats.
void InstallOneActionPerKeyStroke();

// Each control's Qt widget, owned here; a native parent is destroyed only
// after its children, so it never deletes one of ours.
class QtNative : public TNative {
public:
    explicit QtNative(std::unique_ptr<QWidget> widget) : widget_(std::move(widget)) {}
    QWidget& Widget() const { return *widget_; }

    void Apply(const TControl& control) override;
    TRect Bounds() const override { return TRectOf(widget_->geometry()); }
    void SetBounds(const TRect& bounds) override { widget_->setGeometry(QRectOf(bounds)); }
    bool Visible() const override { return widget_->isVisible(); }
    bool Enabled() const override { return widget_->isEnabled(); }

private:
    std::unique_ptr<QWidget> widget_;
};

inline QWidget& WidgetOfNative(const TNative& native) { return static_cast<const QtNative&>(native).Widget(); }

// The widget that a control's widget lives in, or none for a form.
inline QWidget* ParentWidget(const TControl& control)
{
    return control.Parent() != nullptr ? &WidgetOfNative(control.Parent()->Native()) : nullptr;
}

// A Qt widget of a container (the form's window, a panel) that has the
// layer place the container's aligned children whenever Qt resizes it.
template <class QtWidget>
class Realigning : public QtWidget {
public:
    template <class... Args>
    explicit Realigning(TWinControl& container, Args&&... args)
        : QtWidget(std::forward<Args>(args)...), container_(container)
    {
    }

protected:
    void resizeEvent(QResizeEvent* event) override
    {
        QtWidget::resizeEvent(event);
        container_.Realign();
    }

private:
    TWinControl& container_;
};

}  // namespace widgets::qt::detail
