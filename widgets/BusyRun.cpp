// A run that keeps the window painted and deaf to input, and the handlers
// that a run drops.
#include "Native.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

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

TBusyRun::TBusyRun(TForm& form, TListBox& growing, std::string reason)
    : form_(form),
      growing_(growing),
      nextShow_(std::chrono::steady_clock::now() + kFrame),
      outer_(innermostRun)
{
    innermostRun = this;
    if (busyRuns++ == 0)
        widgets::backend::BeginBusy(form_, reason);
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

void widgets::testing::SetBusyStepObserver(std::function<void()> seen) { busyStepSeen = std::move(seen); }

bool widgets::BusyRunOn() { return busyRuns > 0; }

bool widgets::testing::BusyRunOn() { return widgets::BusyRunOn(); }

struct TBusyRunAccess {
    static void ShowNow(TBusyRun& run) { run.ShowNow(); }
};

void widgets::ShowBusyRunNow()
{
    if (innermostRun != nullptr)
        TBusyRunAccess::ShowNow(*innermostRun);
}
