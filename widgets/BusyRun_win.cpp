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

namespace {

// Windows Vista and later show, on the screen of a shutdown or logoff that
// waits, why a program holds it up. Looked up at run time, as what is newer
// than Windows 7 is, where the program might run on a system that lacks it.
struct ShutdownBlockReason {
    using CreateFn = BOOL(WINAPI*)(HWND, LPCWSTR);
    using DestroyFn = BOOL(WINAPI*)(HWND);

    ShutdownBlockReason()
    {
        HMODULE user32 = GetModuleHandleW(L"user32.dll");
        if (user32 == nullptr)
            return;
        Create = reinterpret_cast<CreateFn>(
            reinterpret_cast<void (*)()>(GetProcAddress(user32, "ShutdownBlockReasonCreate")));
        Destroy = reinterpret_cast<DestroyFn>(
            reinterpret_cast<void (*)()>(GetProcAddress(user32, "ShutdownBlockReasonDestroy")));
    }

    CreateFn Create = nullptr;
    DestroyFn Destroy = nullptr;
};

const ShutdownBlockReason& BlockReason()
{
    static const ShutdownBlockReason functions;
    return functions;
}

}  // namespace

// The form answers the session's end with "not now" while the run is on
// (Container_win.cpp); here the user is told why. A reason the system does
// not take changes nothing of that answer.
void widgets::backend::BeginBusy(TForm& form, const std::string& reason)
{
    if (BlockReason().Create != nullptr && !reason.empty())
        BlockReason().Create(HandleOfForm(form), Wide(reason).c_str());
}

bool widgets::win::HandleQueueOfBusyForm(HWND form, bool takeInput, int& quitCode)
{
    const UINT flags = takeInput ? PM_REMOVE : PM_REMOVE | PM_QS_SENDMESSAGE | PM_QS_POSTMESSAGE | PM_QS_PAINT;
    MSG message;
    for (int i = 0; i < kMessagesPerFrame && PeekMessageW(&message, nullptr, 0, 0, flags); ++i) {
        if (message.message == WM_QUIT) {
            quitCode = static_cast<int>(message.wParam);
            return false;
        }
        const bool toForm = message.hwnd != nullptr && IsFormOrInside(message.hwnd, form);
        if (toForm && (IsUserInput(message.message) || message.message == WM_CLOSE ||
                       message.message == WM_SYSCOMMAND))
            continue;
        if (IsUserInput(message.message))
            TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    return true;
}

// Sent messages, posted ones, timers and paint; the user's input stays in
// its queue until DropPendingInput. Every retrieval counts as an answer to
// the system's check for a hung window.
void widgets::backend::ShowChangesWithoutInput(TForm& form)
{
    int quitCode = 0;
    if (!HandleQueueOfBusyForm(HandleOfForm(form), false, quitCode))
        PostQuitMessage(quitCode);  // for the event loop, after the run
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

void widgets::backend::EndBusy(TForm& form)
{
    if (BlockReason().Destroy != nullptr)
        BlockReason().Destroy(HandleOfForm(form));
}
