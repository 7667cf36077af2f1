#pragma once
// The window layer: the few controls the main window is made of, with what
// the window sets and reads of them. One backend draws them per platform,
// chosen by the build; nothing above this header knows which one.
//
// Geometry is in designed pixels, at 96 pixels per inch; a backend scales it
// to the screen. Texts are UTF-8.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

enum TAlign { alNone, alClient, alBottom };
enum TColor { clWindowText, clBtnFace, clRed };

struct TRect {
    int Left = 0, Top = 0, Width = 0, Height = 0;
    friend bool operator==(const TRect&, const TRect&) = default;
};

class TObject {
public:
    virtual ~TObject() = default;
};

using TNotifyEvent = std::function<void(TObject* Sender)>;

class TWinControl;

struct TFont {
    std::string Name = "MS Sans Serif";
    int Height = -11;  // negative: character height in designed pixels
    TColor Color = clWindowText;
    friend bool operator==(const TFont&, const TFont&) = default;
};

// What a backend keeps for one control (widgets/Native.h).
struct TNative;

class TControl : public TObject {
public:
    TControl(const TControl&) = delete;
    TControl& operator=(const TControl&) = delete;
    ~TControl() override;

    const std::string& Name() const { return name_; }
    TWinControl* Parent() const { return parent_; }

    // Where the control is now, relative to its parent's client area;
    // alignment and resizing move it.
    TRect BoundsRect() const;
    void SetBoundsRect(const TRect& bounds);
    // The area inside the frame that children are placed in, at 0,0.
    TRect ClientRect() const;
    TAlign Align() const { return align_; }
    void SetAlign(TAlign align);
    int TabOrder() const { return tabOrder_; }
    void SetTabOrder(int order);
    bool TabStop() const { return tabStop_; }
    void SetTabStop(bool tabStop);
    const std::string& Caption() const { return caption_; }
    void SetCaption(const std::string& caption);
    // The parent's font until one is set.
    const TFont& Font() const;
    void SetFont(const TFont& font);
    // Background colour of forms and panels.
    TColor Color() const { return color_; }
    void SetColor(TColor color);
    // On the screen now: the control and every parent are shown.
    bool Visible() const;
    // Nothing here ever disables a control; a backend reports what it shows.
    bool Enabled() const;

    TNative& Native() const { return *native_; }

    // What a screen reader calls the control: the caption of the label
    // whose FocusControl it is, or while that caption is empty the name set
    // here, which the window never shows.
    std::string AccessibleName() const;
    void SetAccessibleName(const std::string& name);

protected:
    TControl(std::string name, TWinControl* parent);
    // Called once by each derived constructor, when the kind is known.
    void AttachNative(std::unique_ptr<TNative> native);
    // Hands the changed settings to the native control.
    void Changed();
    // The control's size has changed.
    virtual void Resized() {}
    virtual void CaptionChanged() {}

private:
    friend class TLabel;

    std::string name_;
    TWinControl* parent_;
    std::unique_ptr<TNative> native_;
    TAlign align_ = alNone;
    int tabOrder_ = -1;
    bool tabStop_ = true;
    std::string caption_;
    std::optional<TFont> font_;
    TColor color_ = clBtnFace;
    const TControl* labelledBy_ = nullptr;
    std::string accessibleName_;
};

// A control that holds others: the form and the panels. It owns them.
class TWinControl : public TControl {
public:
    template <class T, class... Args>
    T* Add(Args&&... args)
    {
        auto control = std::make_unique<T>(std::forward<Args>(args)..., this);
        T* raw = control.get();
        children_.push_back(std::move(control));
        return raw;
    }
    const std::vector<std::unique_ptr<TControl>>& Children() const { return children_; }

    // Places the aligned children in the client area: alBottom ones keep
    // their height at the bottom, in the order they were added, and an
    // alClient one takes what is left. A backend calls it whenever the
    // client area changes size.
    void Realign();

protected:
    using TControl::TControl;
    // Children go before the native parent that their natives live in.
    void DestroyChildren() { children_.clear(); }
    void Resized() override { Realign(); }

private:
    std::vector<std::unique_ptr<TControl>> children_;
    bool realigning_ = false;
};

class TPanel : public TWinControl {
public:
    TPanel(std::string name, TWinControl* parent);
    ~TPanel() override { DestroyChildren(); }
};

class TLabel : public TControl {
public:
    TLabel(std::string name, TWinControl* parent);
    bool AutoSize() const { return autoSize_; }
    void SetAutoSize(bool autoSize);
    bool WordWrap() const { return wordWrap_; }
    void SetWordWrap(bool wordWrap);
    // The control this label names; a screen reader reads the label's
    // caption as that control's name.
    TControl* FocusControl() const { return focusControl_; }
    void SetFocusControl(TControl* control);

protected:
    void CaptionChanged() override;

private:
    bool autoSize_ = true;
    bool wordWrap_ = false;
    TControl* focusControl_ = nullptr;
};

class TButton : public TControl {
public:
    TButton(std::string name, TWinControl* parent);
    TNotifyEvent OnClick;
    // As a user's click does: runs OnClick with this button as Sender.
    void Click();
};

class TListBox : public TControl {
public:
    TListBox(std::string name, TWinControl* parent);

    // An item shows `text` and keeps `name`, the name it stands for, so that
    // the name never has to be read back from the text.
    void AddItem(const std::string& text, const std::filesystem::path& name);
    void Clear();
    int Count() const;
    std::string ItemText(int index) const;
    std::filesystem::path ItemName(int index) const;
    // The selected item, or -1 for none.
    int ItemIndex() const;
    void SetItemIndex(int index);
    int ItemHeight() const { return itemHeight_; }
    void SetItemHeight(int height);
    // The item lies wholly inside the rows the list shows now.
    bool ItemInView(int index) const;

    // Runs on every change of the selection, by mouse or keyboard.
    TNotifyEvent OnClick;

private:
    std::vector<std::filesystem::path> names_;
    int itemHeight_ = 13;
};

// A top-level window. Closing the main form ends the application's loop.
class TForm : public TWinControl {
public:
    // BoundsRect of a form is its outer position and size, frame included.
    explicit TForm(std::string name);
    ~TForm() override { DestroyChildren(); }
    // Puts the outer top-left corner at `placement.Left`, `placement.Top`
    // and makes the client area `placement.Width` x `placement.Height`: the
    // outer size follows from the frame the system draws.
    void SetClientBounds(const TRect& placement);
    void Show();
    void Close();
};

// A long run of work inside a handler of `form`, such as a switch over many
// locomotives, that fills `growing` as it goes. While the run lasts the
// window shows what changed and stays alive to the system, but is deaf:
// input given to it is dropped, never replayed after the run, and no handler
// of any control starts. Message boxes shown during the run take the mouse
// and the keyboard as ever.
//
// Nor can the run be cut short: a request to close the window, from the
// window system's close button or sent by another program, is dropped as
// other input is, and the session's end (logoff, shutdown) is refused, with
// `reason` as what the system shows the user for it where it shows one.
//
// The work itself runs on a worker thread (OnWorker), so that no call of it
// that blocks, however long, keeps the window from answering. The worker
// touches no control: what it has for the window it hands over through the
// calls that OnWindow makes, each of which runs on the window's thread,
// one at a time, while the worker waits for it to return.
class TBusyRun {
public:
    TBusyRun(TForm& form, TListBox& growing, std::string reason = {});
    // Shows the end of the run and drops what was given to the window.
    ~TBusyRun();
    TBusyRun(const TBusyRun&) = delete;
    TBusyRun& operator=(const TBusyRun&) = delete;

    // Runs `work` on a worker thread and returns what it returns, once it
    // has ended; what it throws is thrown here. Meanwhile this thread, the
    // window's, handles what the system sends and posts, runs the calls of
    // OnWindow and shows the run at most once a frame.
    template <class Work>
    auto OnWorker(Work work) -> decltype(work());

    // `call` wrapped for the worker: called there, it runs on the window's
    // thread, and returns to the worker once it has returned there (a
    // message box inside it has been answered, say). What it throws is
    // thrown to the worker.
    template <class Call>
    auto OnWindow(Call call);

    // On the window's thread, between two pieces of work: once a frame has
    // passed since the window last showed the run, shows it again: the
    // newest item of `growing` in view, painted. Until then the list keeps
    // its changes.
    void Step();

    // How often a run shows itself at most: about the frame rate of a screen.
    static constexpr std::chrono::milliseconds kFrame{30};
    // And at least this much time for the work per time for showing it.
    static constexpr int kWorkPerShow = 40;

private:
    // Shows the run now and drops what was given to the window so far:
    // ShowMessage does so right before its box, so that the box comes
    // over what the run has done, and no key meant for the window answers
    // the box.
    void ShowNow();
    friend struct TBusyRunAccess;  // the message box's way to ShowNow

    void Show();
    void HoldPainting(bool hold);
    void RunOnWorker(const std::function<void()>& work);
    void CallOnWindow(const std::function<void()>& call);

    struct Worker;

    TForm& form_;
    TListBox& growing_;
    std::chrono::steady_clock::time_point nextShow_;
    bool held_ = false;
    TBusyRun* outer_;  // the run this one is inside, if any
    Worker* worker_ = nullptr;  // while OnWorker runs
};

template <class Work>
auto TBusyRun::OnWorker(Work work) -> decltype(work())
{
    using Result = decltype(work());
    if constexpr (std::is_void_v<Result>) {
        RunOnWorker(work);
    } else {
        std::optional<Result> result;
        RunOnWorker([&] { result.emplace(work()); });
        return std::move(*result);
    }
}

template <class Call>
auto TBusyRun::OnWindow(Call call)
{
    return [this, call = std::move(call)](auto&&... args) {
        CallOnWindow([&] { call(std::forward<decltype(args)>(args)...); });
    };
}

// The application object: its title, its icon, its one main form and the
// event loop.
class TApplication {
public:
    // `exeName`: the running executable's file name, without its
    // directory, as text (the program entry knows where it comes from).
    explicit TApplication(const std::string& exeName);
    ~TApplication();
    TApplication(const TApplication&) = delete;
    TApplication& operator=(const TApplication&) = delete;

    // The executable's name without everything from its first ".", every
    // character after the first in lower case.
    const std::string& Title() const { return title_; }
    // Sets the icon resource of that name as the application's icon.
    void SetIcon(const std::string& resourceName);
    // Shows `mainForm` and runs the event loop until it is closed; the
    // exit code.
    int Run(TForm& mainForm);

private:
    std::string title_;
};

// The application object while one exists; the message box takes its title.
extern TApplication* Application;

// The title rule of TApplication::Title, for any executable's file name.
std::string ApplicationTitleOf(const std::string& exeName);

// The plain modal message box: the text, one "OK", no icon, the application
// title as its caption, centred on the screen. Returns when it is dismissed.
// Inside a TBusyRun, the window first shows what the run has done so far.
void ShowMessage(const std::string& text);
