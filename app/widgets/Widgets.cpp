// The backend-neutral half of the window layer: what the controls keep, and
// the rules that hold for every backend.
#include "Native.h"

#include <algorithm>
#include <atomic>
#include <cassert>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>
#include <utility>

TApplication* Application = nullptr;

int widgets::Scale(int designed, int dpi)
{
    const long long scaled = static_cast<long long>(designed) * dpi;
    const long long half = kDesignDpi / 2;
    return static_cast<int>(scaled >= 0 ? (scaled + half) / kDesignDpi : (scaled - half) / kDesignDpi);
}

TRect widgets::OuterBoundsAtDpi(const TRect& placement, int dpi, const TFrameMargins& frame)
{
    return {Scale(placement.Left, dpi), Scale(placement.Top, dpi),
            frame.Left + Scale(placement.Width, dpi) + frame.Right,
            frame.Top + Scale(placement.Height, dpi) + frame.Bottom};
}

widgets::TDpiUse widgets::DpiUseOf(TDpiAwareness awareness, int monitorDpi, int systemDpi)
{
    switch (awareness) {
    case daUnaware: return {kDesignDpi, kDesignDpi};
    case daSystem: return {systemDpi, systemDpi};
    case daPerMonitor: return {monitorDpi, systemDpi};
    case daPerMonitorV2: break;
    }
    return {monitorDpi, monitorDpi};
}

TControl::TControl(std::string name, TWinControl* parent)
    : name_(std::move(name)), parent_(parent)
{
}

TControl::~TControl() = default;

void TControl::AttachNative(std::unique_ptr<TNative> native)
{
    assert(!native_);
    native_ = std::move(native);
    Changed();
}

void TControl::Changed()
{
    if (native_)
        native_->Apply(*this);
}

TRect TControl::BoundsRect() const { return native_->Bounds(); }
TRect TControl::ClientRect() const { return native_->ClientRect(); }
bool TControl::Visible() const { return native_->Visible(); }
bool TControl::Enabled() const { return native_->Enabled(); }

void TControl::SetBoundsRect(const TRect& bounds)
{
    native_->SetBounds(bounds);
    // An aligned control goes back where its alignment puts it.
    if (align_ != alNone && parent_ != nullptr)
        parent_->Realign();
    Resized();
}

void TControl::SetAlign(TAlign align)
{
    align_ = align;
    Changed();
    if (parent_ != nullptr)
        parent_->Realign();
}
void TControl::SetTabOrder(int order) { tabOrder_ = order; Changed(); }
void TControl::SetTabStop(bool tabStop) { tabStop_ = tabStop; Changed(); }
void TControl::SetCaption(const std::string& caption)
{
    caption_ = caption;
    Changed();
    CaptionChanged();
}
void TControl::SetFont(const TFont& font) { font_ = font; Changed(); }
void TControl::SetColor(TColor color) { color_ = color; Changed(); }

const TFont& TControl::Font() const
{
    static const TFont kDefault;
    if (font_)
        return *font_;
    return parent_ != nullptr ? parent_->Font() : kDefault;
}

void TWinControl::Realign()
{
    if (realigning_)
        return;  // placing a child calls back here
    realigning_ = true;
    TRect free = ClientRect();
    for (const auto& child : children_) {
        if (child->Align() != alBottom)
            continue;
        const int height = child->BoundsRect().Height;
        child->SetBoundsRect({free.Left, free.Top + free.Height - height, free.Width, height});
        free.Height = std::max(0, free.Height - height);
    }
    for (const auto& child : children_)
        if (child->Align() == alClient)
            child->SetBoundsRect(free);
    realigning_ = false;
}

namespace {

void CollectTabSequence(const TWinControl& parent, std::vector<TControl*>& out)
{
    std::vector<TControl*> ordered;
    for (const auto& child : parent.Children())
        if (child->TabOrder() >= 0)
            ordered.push_back(child.get());
    std::stable_sort(ordered.begin(), ordered.end(),
                     [](const TControl* a, const TControl* b) { return a->TabOrder() < b->TabOrder(); });
    for (TControl* control : ordered) {
        out.push_back(control);
        if (const auto* container = dynamic_cast<const TWinControl*>(control))
            CollectTabSequence(*container, out);
    }
}

}  // namespace

std::vector<TControl*> widgets::TabSequence(const TWinControl& root)
{
    std::vector<TControl*> sequence;
    CollectTabSequence(root, sequence);
    return sequence;
}

TPanel::TPanel(std::string name, TWinControl* parent) : TWinControl(std::move(name), parent)
{
    AttachNative(widgets::backend::MakePanel(*this));
}

TLabel::TLabel(std::string name, TWinControl* parent) : TControl(std::move(name), parent)
{
    AttachNative(widgets::backend::MakeLabel(*this));
}

void TLabel::SetAutoSize(bool autoSize) { autoSize_ = autoSize; Changed(); }
void TLabel::SetWordWrap(bool wordWrap) { wordWrap_ = wordWrap; Changed(); }

void TLabel::SetFocusControl(TControl* control)
{
    if (focusControl_ != nullptr) {
        focusControl_->labelledBy_ = nullptr;
        focusControl_->Changed();
    }
    focusControl_ = control;
    if (focusControl_ != nullptr) {
        focusControl_->labelledBy_ = this;
        focusControl_->Changed();
    }
    Changed();  // a backend may order the label beside its control
}

void TLabel::CaptionChanged()
{
    if (focusControl_ != nullptr)
        focusControl_->Changed();
}

std::string TControl::AccessibleName() const
{
    if (labelledBy_ != nullptr && !labelledBy_->Caption().empty())
        return labelledBy_->Caption();
    return accessibleName_;
}

void TControl::SetAccessibleName(const std::string& name)
{
    accessibleName_ = name;
    Changed();
}

TButton::TButton(std::string name, TWinControl* parent) : TControl(std::move(name), parent)
{
    AttachNative(widgets::backend::MakeButton(*this));
}

void TButton::Click() { Native().Click(); }

TListBox::TListBox(std::string name, TWinControl* parent) : TControl(std::move(name), parent)
{
    AttachNative(widgets::backend::MakeListBox(*this));
}

void TListBox::AddItem(const std::string& text, const std::filesystem::path& name)
{
    names_.push_back(name);
    Native().AddItem(text);
}

void TListBox::Clear()
{
    names_.clear();
    Native().ClearItems();
}

int TListBox::Count() const { return static_cast<int>(names_.size()); }
std::string TListBox::ItemText(int index) const { return Native().ItemText(index); }
std::filesystem::path TListBox::ItemName(int index) const { return names_.at(static_cast<std::size_t>(index)); }
int TListBox::ItemIndex() const { return Native().ItemIndex(); }
void TListBox::SetItemIndex(int index) { Native().SetItemIndex(index); }
void TListBox::SetItemHeight(int height) { itemHeight_ = height; Changed(); }
bool TListBox::ItemInView(int index) const { return Native().ItemInView(index); }

TForm::TForm(std::string name) : TWinControl(std::move(name), nullptr)
{
    AttachNative(widgets::backend::MakeForm(*this));
}

void TForm::SetClientBounds(const TRect& placement)
{
    Native().SetClientBounds(placement);
    Resized();
}

void TForm::Show() { Native().Show(); }
void TForm::Close() { Native().Close(); }

namespace {

int busyRuns = 0;
TBusyRun* innermostRun = nullptr;
std::function<void()> busyStepSeen;

}  // namespace

void widgets::RunHandler(const TNotifyEvent& handler, TObject* sender)
{
    if (handler && busyRuns == 0)
        handler(sender);
}

TBusyRun::TBusyRun(TForm& form, TListBox& growing)
    : form_(form),
      growing_(growing),
      nextShow_(std::chrono::steady_clock::now() + kFrame),
      outer_(innermostRun)
{
    innermostRun = this;
    if (busyRuns++ == 0)
        widgets::backend::BeginBusy(form_);
    HoldPainting(true);  // what the handler changed before comes with the first show
}

void TBusyRun::HoldPainting(bool hold)
{
    if (held_ != hold)
        growing_.Native().HoldPainting(hold);
    held_ = hold;
}

TBusyRun::~TBusyRun()
{
    ShowNow();
    innermostRun = outer_;
    if (--busyRuns == 0)
        widgets::backend::EndBusy(form_);
}

void TBusyRun::Step()
{
    if (std::chrono::steady_clock::now() >= nextShow_)
        Show();
    HoldPainting(true);  // until the next show
    if (busyStepSeen)
        busyStepSeen();
}

// What the two threads share: the one call the worker waits on, and its end.
// What the two threads share: the one call the worker waits on, and its end.
struct TBusyRun::Worker {
    std::unique_ptr<widgets::backend::TWorkerWait> wait;
    std::mutex mutex;
    std::condition_variable came, returned;
    const std::function<void()>* call = nullptr;  // until it has returned
    std::exception_ptr callThrew;
    bool ended = false;
    bool inEventLoop = false;  // the window's thread waits there, to be woken
    std::thread::id windowThread = std::this_thread::get_id();
    // The same as `call` and `ended` say, for a look without the mutex.
    std::atomic<bool> callWaits{false}, callReturned{false};

    // On the worker, with the mutex held: the window's thread learns of a
    // call or of the end.
    void Tell()
    {
        came.notify_one();
        if (inEventLoop)
            wait->Wake();
    }
};

namespace {

// A turn of the event loop costs far more than a hand-over between threads
// (under Wine a millisecond or two): while the worker's calls follow each
// other within a frame, the window's thread waits for the next one alone.
// It still answers the system at least every kAnswer, however far apart
// costly shows are; a worker away for longer has it wait in the event loop.
constexpr std::chrono::milliseconds kQuickCall = TBusyRun::kFrame;
constexpr std::chrono::milliseconds kAnswer{250};

// Waking a thread that sleeps costs up to a hundred microseconds on a
// loaded machine (a virtual one above all), more than a call on the window
// (a row added) or the work of a small file takes: a side that expects the
// other's answer that soon looks for it this long before it sleeps. The
// worker always does; the window's thread while the calls have come that
// quickly, not while each file takes milliseconds of the disk.
constexpr std::chrono::microseconds kSpin{200};

// True once `ready`, or false after kSpin.
template <class Ready>
bool SpinFor(const Ready& ready)
{
    const auto until = std::chrono::steady_clock::now() + kSpin;
    while (!ready()) {
        if (std::chrono::steady_clock::now() >= until)
            return false;
        std::this_thread::yield();
    }
    return true;
}

}  // namespace

void TBusyRun::RunOnWorker(const std::function<void()>& work)
{
    using Clock = std::chrono::steady_clock;
    Worker worker;
    worker.wait = widgets::backend::MakeWorkerWait(form_);
    Worker* const outerWorker = std::exchange(worker_, &worker);
    std::exception_ptr workThrew;
    std::thread thread([&worker, &work, &workThrew] {
        try {
            work();
        } catch (...) {
            workThrew = std::current_exception();
        }
        const std::lock_guard lock(worker.mutex);
        worker.ended = true;
        worker.Tell();
    });
    auto lastReturn = Clock::now();
    auto lastTurn = lastReturn;
    bool quickCalls = true;
    for (;;) {
        const std::function<void()>* call = nullptr;
        bool ended = false;
        if (quickCalls)
            SpinFor([&worker] { return worker.callWaits.load(std::memory_order_acquire); });
        {
            std::unique_lock lock(worker.mutex);
            worker.came.wait_until(lock, std::min(lastReturn + kQuickCall, lastTurn + kAnswer),
                                   [&worker] { return worker.call != nullptr || worker.ended; });
            call = worker.call;
            ended = worker.ended;
            worker.inEventLoop = call == nullptr && !ended;
        }
        if (call != nullptr) {
            quickCalls = Clock::now() - lastReturn <= kSpin;
            std::exception_ptr threw;
            try {
                (*call)();
            } catch (...) {
                threw = std::current_exception();
            }
            {
                const std::lock_guard lock(worker.mutex);
                worker.call = nullptr;
                worker.callThrew = threw;
                worker.callWaits.store(false, std::memory_order_relaxed);
                worker.callReturned.store(true, std::memory_order_release);
            }
            worker.returned.notify_one();
            lastReturn = Clock::now();
            if (lastReturn >= lastTurn + kAnswer) {
                worker.wait->Wait(lastReturn);  // one turn, without waiting
                lastTurn = Clock::now();
            }
            continue;
        }
        if (ended)
            break;
        // While the calls come, their steps show the run. Once the worker
        // has been away for a frame, what they changed is shown here, however
        // long it takes for the next one.
        const auto showAt = std::max(nextShow_, lastReturn + kFrame);
        if (held_ && Clock::now() >= showAt)
            Show();
        worker.wait->Wait(held_ ? std::optional(showAt) : std::nullopt);
        lastTurn = Clock::now();
        const std::lock_guard lock(worker.mutex);
        worker.inEventLoop = false;
    }
    thread.join();
    worker_ = outerWorker;
    if (workThrew)
        std::rethrow_exception(workThrew);
}

void TBusyRun::CallOnWindow(const std::function<void()>& call)
{
    Worker& worker = *worker_;
    if (std::this_thread::get_id() == worker.windowThread) {
        call();  // nothing to hand over
        return;
    }
    std::unique_lock lock(worker.mutex);
    worker.call = &call;
    worker.callReturned.store(false, std::memory_order_relaxed);
    worker.callWaits.store(true, std::memory_order_release);
    worker.Tell();
    lock.unlock();
    SpinFor([&worker] { return worker.callReturned.load(std::memory_order_acquire); });
    lock.lock();
    worker.returned.wait(lock, [&worker] { return worker.call == nullptr; });
    if (std::exception_ptr threw = std::exchange(worker.callThrew, nullptr))
        std::rethrow_exception(threw);
}

void TBusyRun::ShowNow()
{
    Show();
    widgets::backend::DropPendingInput(form_);
}

// A show costs more the longer the list is (a toolkit may lay out every
// row anew), so the next waits for a frame or for the work to have had
// kWorkPerShow times as long as the show took, whichever is later: the
// window's share of a run stays small, whatever its length.
void TBusyRun::Show()
{
    const auto start = std::chrono::steady_clock::now();
    if (growing_.Count() > 0)
        growing_.Native().ShowItem(growing_.Count() - 1);  // still held: one paint, not a scroll and a paint
    HoldPainting(false);
    widgets::backend::ShowChangesWithoutInput(form_);
    const auto shown = std::chrono::steady_clock::now();
    nextShow_ = shown + std::max<std::chrono::steady_clock::duration>(kFrame, kWorkPerShow * (shown - start));
}

TApplication::TApplication(const std::string& exeName) : title_(ApplicationTitleOf(exeName))
{
    assert(Application == nullptr);
    widgets::backend::InitApplication();
    Application = this;
}

TApplication::~TApplication()
{
    Application = nullptr;
    widgets::backend::QuitApplication();
}

void TApplication::SetIcon(const std::string& resourceName) { widgets::backend::SetApplicationIcon(resourceName); }
int TApplication::Run(TForm& mainForm) { return widgets::backend::RunEventLoop(mainForm); }

namespace {

// `text` in lower case: ASCII, and the Latin-1 capitals (UTF-8 "À" to "Þ"
// but "×") that names of this code page use; everything else as it is.
std::string Lowered(const std::string& text)
{
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 'A' && c <= 'Z') {
            out += static_cast<char>(c - 'A' + 'a');
        } else if (c == 0xC3 && i + 1 < text.size()) {
            const auto next = static_cast<unsigned char>(text[++i]);
            const bool capital = next >= 0x80 && next <= 0x9E && next != 0x97;  // À..Þ but ×
            out += static_cast<char>(c);
            out += static_cast<char>(capital ? next + 0x20 : next);
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

std::size_t FirstCharacterLength(const std::string& text)
{
    std::size_t length = text.empty() ? 0 : 1;
    while (length < text.size() && (static_cast<unsigned char>(text[length]) & 0xC0) == 0x80)
        ++length;
    return length;
}

}  // namespace

std::string ApplicationTitleOf(const std::string& exeName)
{
    const std::string name = exeName.substr(0, exeName.find('.'));
    const std::size_t first = FirstCharacterLength(name);
    return name.substr(0, first) + Lowered(name.substr(first));
}

void ShowMessage(const std::string& text)
{
    if (innermostRun != nullptr)
        innermostRun->ShowNow();
    widgets::backend::ShowMessageBox(text, Application != nullptr ? Application->Title() : std::string());
}

void widgets::testing::SetMessageBoxObserver(MessageBoxSeen seen)
{
    widgets::backend::SetMessageBoxObserver(std::move(seen));
}

void widgets::testing::RunSoon(std::function<void()> task)
{
    widgets::backend::RunSoon(std::move(task));
}

void widgets::testing::SetBusyStepObserver(std::function<void()> seen) { busyStepSeen = std::move(seen); }

bool widgets::testing::BusyRunOn() { return busyRuns > 0; }
