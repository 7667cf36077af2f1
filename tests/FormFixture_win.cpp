// The fixture's part that Win32 does its own way: the window shown, the
// system's question to a window whether it hangs, and the keys for a box.
#include "FormFixture.h"
#include "FormFixture_win.h"

#include "widgets/WidgetsTesting_win.h"

#include <map>

namespace formtest {

bool ShowOnScreen(TForm& form)
{
    form.Show();
    return IsWindowVisible(widgets::win::HandleOf(form)) != FALSE;
}

// As the system asks a window before it calls it hung.
bool AnsweredWithinASecond(const TForm& form)
{
    DWORD_PTR result = 0;
    return SendMessageTimeoutW(widgets::win::HandleOf(form), WM_NULL, 0, 0, SMTO_NORMAL, 1000, &result) != 0;
}

// A sent message is answered by any look at the queue.
void AnswerPendingQuestions()
{
    MSG message;
    PeekMessageW(&message, nullptr, 0, 0, PM_NOREMOVE);
    Sleep(1);
}

void* MessageBoxUp() { return win::MessageBoxOfThisThread(); }

// To the button the box gave the keyboard, or to the box.
void PressEnterOn(void* box) { win::PostKey(GetFocus() != nullptr ? GetFocus() : static_cast<HWND>(box), VK_RETURN); }

void CloseBox(void* box) { PostMessageW(static_cast<HWND>(box), WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0); }

// A thread timer has no window to carry its state: the timer's id finds it.
struct LoopTimer::State {
    UINT_PTR id = 0;
    std::function<void()> tick;
};

namespace {

std::map<UINT_PTR, const std::function<void()>*>& Ticks()
{
    static std::map<UINT_PTR, const std::function<void()>*> ticks;
    return ticks;
}

void CALLBACK Tick(HWND, UINT, UINT_PTR id, DWORD)
{
    if (const auto found = Ticks().find(id); found != Ticks().end())
        (*found->second)();
}

}  // namespace

LoopTimer::LoopTimer(std::chrono::milliseconds interval, std::function<void()> tick)
    : state_(std::make_unique<State>(State{0, std::move(tick)}))
{
    state_->id = SetTimer(nullptr, 0, static_cast<UINT>(interval.count()), formtest::Tick);
    Ticks()[state_->id] = &state_->tick;
}

LoopTimer::~LoopTimer()
{
    KillTimer(nullptr, state_->id);
    Ticks().erase(state_->id);
}

}  // namespace formtest

namespace formtest::win {

namespace {

BOOL CALLBACK NoteMessageBox(HWND hwnd, LPARAM out)
{
    wchar_t name[16] = {};
    GetClassNameW(hwnd, name, 16);
    if (std::wstring(name) != L"#32770" || !IsWindowVisible(hwnd))
        return TRUE;
    *reinterpret_cast<HWND*>(out) = hwnd;
    return FALSE;
}

struct TextSearch {
    const std::wstring& text;
    HWND found = nullptr;
};

BOOL CALLBACK MatchText(HWND hwnd, LPARAM data)
{
    auto& search = *reinterpret_cast<TextSearch*>(data);
    if (TextOf(hwnd) != search.text)
        return TRUE;
    search.found = hwnd;
    return FALSE;
}

}  // namespace

HWND MessageBoxOfThisThread()
{
    HWND found = nullptr;
    EnumThreadWindows(GetCurrentThreadId(), NoteMessageBox, reinterpret_cast<LPARAM>(&found));
    return found;
}

HWND ChildWithText(HWND parent, const std::wstring& text)
{
    TextSearch search{text, nullptr};
    EnumChildWindows(parent, MatchText, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

std::wstring TextOf(HWND hwnd)
{
    std::wstring text(static_cast<std::size_t>(GetWindowTextLengthW(hwnd)) + 1, L'\0');
    text.resize(static_cast<std::size_t>(GetWindowTextW(hwnd, text.data(), static_cast<int>(text.size()))));
    return text;
}

void PostKey(HWND hwnd, WPARAM key)
{
    PostMessageW(hwnd, WM_KEYDOWN, key, 1);
    PostMessageW(hwnd, WM_KEYUP, key, static_cast<LPARAM>(0xC0000001));
}

void PostClick(HWND control, POINT at)
{
    const LPARAM position = MAKELPARAM(at.x, at.y);
    PostMessageW(control, WM_LBUTTONDOWN, MK_LBUTTON, position);
    PostMessageW(control, WM_LBUTTONUP, 0, position);
}

}  // namespace formtest::win
