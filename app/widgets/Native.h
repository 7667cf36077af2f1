#pragma once
// What each backend supplies: one native control per TControl, made by the
// factory functions below. Only the backends and Widgets.cpp see this.

#include "Widgets.h"

struct TNative {
    virtual ~TNative() = default;
    // Caption, font, alignment and tab settings of the control have changed.
    virtual void Apply(const TControl& control) = 0;
    virtual TRect Bounds() const = 0;
    virtual void SetBounds(const TRect& bounds) = 0;
    virtual TRect ClientRect() const
    {
        const TRect bounds = Bounds();
        return {0, 0, bounds.Width, bounds.Height};
    }
    virtual bool Visible() const = 0;
    virtual bool Enabled() const = 0;
    virtual void Repaint() = 0;

    // Lists only.
    virtual void AddItem(const std::string& /*text*/) {}
    virtual void ClearItems() {}
    virtual std::string ItemText(int /*index*/) const { return {}; }
    virtual int ItemIndex() const { return -1; }
    virtual void SetItemIndex(int /*index*/) {}

    // Buttons only: click as a user would.
    virtual void Click() {}

    // Forms only.
    virtual void SetClientBounds(const TRect& /*placement*/) {}
    virtual void Show() {}
    virtual void Close() {}
};

namespace widgets {

// The controls of `root`'s window that take part in the tab order, in that
// order: siblings by TabOrder, each container's controls where the container
// stands. A backend chains its focus order this way.
std::vector<TControl*> TabSequence(const TWinControl& root);

}  // namespace widgets

namespace widgets::backend {

std::unique_ptr<TNative> MakeForm(TForm& form);
std::unique_ptr<TNative> MakePanel(TPanel& panel);
std::unique_ptr<TNative> MakeLabel(TLabel& label);
std::unique_ptr<TNative> MakeButton(TButton& button);
std::unique_ptr<TNative> MakeListBox(TListBox& list);

// The application object's native side.
void InitApplication();
void QuitApplication();
void SetApplicationIcon(const std::string& resourceName);
int RunEventLoop(TForm& mainForm);
void ShowMessageBox(const std::string& text, const std::string& caption);
void SetMessageBoxObserver(widgets::testing::MessageBoxSeen seen);
void RunSoon(std::function<void()> task);

}  // namespace widgets::backend
