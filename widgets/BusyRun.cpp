// A run that keeps the window painted and deaf to input, and the handlers
// that a run drops.
#include "Native.h"

#include <algorithm>
#include <chrono>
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

TBusyRun::TBusyRun(TForm& form, TListBox& growing)
    : form_(form),
      growing_(growing),
      nextShow_(std::chrono::steady_clock::now() + kFrame),
      nextAnswer_(std::chrono::steady_clock::now() + kAnswer),
      outer_(innermostRun)
{
    innermostRun = this;
    if (busyRuns++ == 0)
        widgets::backend::BeginBusy(form_);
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
    const auto now = std::chrono::steady_clock::now();
    if (now >= nextShow_)
        Show();
    else if (now >= nextAnswer_)
        Answer();
    HoldPainting(true);  // until the next show
    if (busyStepSeen)
        busyStepSeen();
}

void TBusyRun::Progress()
{
    if (std::chrono::steady_clock::now() >= nextAnswer_)
        Answer();
}

void TBusyRun::Answer()
{
    widgets::backend::AnswerSystem(form_);
    nextAnswer_ = std::chrono::steady_clock::now() + kAnswer;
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
    nextAnswer_ = shown + kAnswer;
}

void widgets::testing::SetBusyStepObserver(std::function<void()> seen) { busyStepSeen = std::move(seen); }

bool widgets::testing::BusyRunOn() { return busyRuns > 0; }

struct TBusyRunAccess {
    static void ShowNow(TBusyRun& run) { run.ShowNow(); }
};

void widgets::ShowBusyRunNow()
{
    if (innermostRun != nullptr)
        TBusyRunAccess::ShowNow(*innermostRun);
}
