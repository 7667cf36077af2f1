#pragma once
// What each backend supplies: one native control per TControl, made by the
// factory functions below. Only the window layer sees this.

#include "Dpi.h"
#include "widgets/Widgets.h"
#include "widgets/WidgetsTesting.h"

#include <memory>
#include <vector>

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

    // Lists only.
    virtual void AddItem(const std::string& /*text*/) {}
    virtual void ClearItems() {}
    virtual std::string ItemText(int /*index*/) const { return {}; }
    virtual int ItemIndex() const { return -1; }
    virtual void SetItemIndex(int /*index*/) {}
    // Scrolls as little as needed to show the item wholly.
    virtual void ShowItem(int /*index*/) {}
    // While held, a list keeps its changes to paint them when let go, for
    // a toolkit that would paint every added item at once.
    virtual void HoldPainting(bool /*hold*/) {}
    virtual bool ItemInView(int /*index*/) const { return false; }

    // Buttons only: click as a user would.
    virtual void Click() {}

    // Forms only.
    virtual void SetClientBounds(const TRect& /*placement*/) {}
    virtual void Show() {}
    virtual void Close() {}
};

namespace widgets {

// Runs the handler of a user's action on a control, unless a TBusyRun is on:
// then the window is deaf, and the action is dropped.
void RunHandler(const TNotifyEvent& handler, TObject* sender);

// Where a TBusyRun is on, shows what it did so far (before a box comes up).
void ShowBusyRunNow();

// The controls of `root`'s window that take part in the tab order, in that
// order: siblings by TabOrder, each container's controls where the container
// stands. A backend chains its focus order this way.
std::vector<TControl*> TabSequence(const TWinControl& root);

// A TBusyRun is on: the window may neither close nor let the session end.
bool BusyRunOn();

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

// A TBusyRun of `form`, from BeginBusy to EndBusy; `reason` is what the
// system may show for the session's end being refused meanwhile.
void BeginBusy(TForm& form, const std::string& reason);
// Paints what changed and answers the system, taking no input.
void ShowChangesWithoutInput(TForm& form);
// Drops the input given to `form` that is still on its way in.
void DropPendingInput(TForm& form);
void EndBusy(TForm& form);

// How the window's thread waits while a busy run's work is on a worker.
class TWorkerWait {
public:
    virtual ~TWorkerWait() = default;
    // From any thread: the wait going on returns, or else the next one
    // returns at once.
    virtual void Wake() = 0;
    // On the window's thread: handles what the system sends and posts,
    // dropping the form's input, until woken, or until `deadline` where
    // one is given.
    virtual void Wait(std::optional<std::chrono::steady_clock::time_point> deadline) = 0;
};
// Made and destroyed on the window's thread, during a TBusyRun of `form`.
std::unique_ptr<TWorkerWait> MakeWorkerWait(TForm& form);

}  // namespace widgets::backend
