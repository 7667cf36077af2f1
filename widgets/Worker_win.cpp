// The window's thread while a busy run's work is on a worker: it waits for
// messages and for the worker at once, so that the system is answered at
// the moment it asks, and drops the form's input as it comes.
#include "Backend_win.h"

#include <algorithm>

using namespace widgets::win;

namespace {

class WinWorkerWait final : public widgets::backend::TWorkerWait {
public:
    explicit WinWorkerWait(TForm& form)
        : form_(HandleOfForm(form)), woken_(CreateEventW(nullptr, FALSE, FALSE, nullptr))
    {
    }
    // A request to quit that came during the run is the event loop's.
    ~WinWorkerWait() override
    {
        CloseHandle(woken_);
        if (quit_)
            PostQuitMessage(quitCode_);
    }
    WinWorkerWait(const WinWorkerWait&) = delete;
    WinWorkerWait& operator=(const WinWorkerWait&) = delete;

    void Wake() override { SetEvent(woken_); }

    void Wait(std::optional<std::chrono::steady_clock::time_point> deadline) override
    {
        for (;;) {
            // A request to quit is taken from the queue with the rest, and
            // kept here till the run is over.
            if (!HandleQueueOfBusyForm(form_, true, quitCode_))
                quit_ = true;
            const DWORD result =
                MsgWaitForMultipleObjectsEx(1, &woken_, TimeoutTo(deadline), QS_ALLINPUT, MWMO_INPUTAVAILABLE);
            if (result != WAIT_OBJECT_0 + 1)
                return;  // woken, the deadline, or a failed wait: the caller looks again
        }
    }

private:
    static DWORD TimeoutTo(std::optional<std::chrono::steady_clock::time_point> deadline)
    {
        if (!deadline)
            return INFINITE;
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now());
        return static_cast<DWORD>(std::clamp<long long>(left.count(), 0, 60'000));
    }

    HWND form_;
    HANDLE woken_;
    bool quit_ = false;
    int quitCode_ = 0;
};

}  // namespace

std::unique_ptr<widgets::backend::TWorkerWait> widgets::backend::MakeWorkerWait(TForm& form)
{
    return std::make_unique<WinWorkerWait>(form);
}
