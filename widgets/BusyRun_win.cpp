// A busy run's input filter: while a switch runs, the window paints and
// answers the system but takes no input, and what was given meanwhile is
// dropped.
#include "Backend_win.h"

#include <algorithm>
#include <iterator>
#include <utility>

using namespace widgets::win;

namespace {

// The user's input to a window, as ranges of messages: keys, the mouse in
// the client area, and the mouse on the frame (its close box among them).
constexpr std::pair<UINT, UINT> kUserInput[] = {
    {WM_KEYFIRST, WM_KEYLAST}, {WM_MOUSEFIRST, WM_MOUSELAST}, {WM_NCMOUSEMOVE, WM_NCXBUTTONDBLCLK}};

bool IsUserInput(UINT message)
{
    return std::any_of(std::begin(kUserInput), std::end(kUserInput),
                       [message](const auto& range) { return message >= range.first && message <= range.second; });
}

bool IsFormOrInside(HWND hwnd, HWND form) { return hwnd == form || IsChild(form, hwnd) != FALSE; }

// Enough for what piles up in one frame; paint messages come again while
// anything is left unpainted, so the loop needs a bound of its own.
constexpr int kMessagesPerFrame = 500;

}  // namespace

void widgets::backend::BeginBusy(TForm& /*form*/) {}

// Sent messages, posted ones, timers and paint; the user's input stays in
// its queue until DropPendingInput. What is posted to the form as input, or
// as a close request or a system command (the taskbar's), is dropped as
// input is. Every retrieval counts as an answer to the system's check for a
// hung window.
void widgets::backend::ShowChangesWithoutInput(TForm& form)
{
    const HWND hwnd = HandleOfForm(form);
    constexpr UINT kNoInput = PM_REMOVE | PM_QS_SENDMESSAGE | PM_QS_POSTMESSAGE | PM_QS_PAINT;
    MSG message;
    for (int i = 0; i < kMessagesPerFrame && PeekMessageW(&message, nullptr, 0, 0, kNoInput); ++i) {
        if (message.message == WM_QUIT) {
            PostQuitMessage(static_cast<int>(message.wParam));  // for the event loop, after the run
            return;
        }
        const bool toForm = message.hwnd != nullptr && IsFormOrInside(message.hwnd, hwnd);
        if (toForm && (IsUserInput(message.message) || message.message == WM_CLOSE ||
                       message.message == WM_SYSCOMMAND))
            continue;
        DispatchMessageW(&message);
    }
}

// A retrieval is what Windows counts as an answer, and the messages sent to
// the window (another program's SendMessageTimeout, the system's own
// questions) are handled inside it; nothing is taken from the queue.
void widgets::backend::AnswerSystem(TForm& /*form*/)
{
    MSG message;
    PeekMessageW(&message, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
}

// The filter takes the form's children's messages too. A request to quit
// may come out of any filter (Wine's does so); it stays for the event loop.
void widgets::backend::DropPendingInput(TForm& form)
{
    const HWND hwnd = HandleOfForm(form);
    MSG message;
    for (const auto& [first, last] : kUserInput)
        while (PeekMessageW(&message, hwnd, first, last, PM_REMOVE)) {
            if (message.message == WM_QUIT) {
                PostQuitMessage(static_cast<int>(message.wParam));
                return;
            }
        }
}

void widgets::backend::EndBusy(TForm& /*form*/) {}
