// What a switch does to the Win32 window while it runs: the window answers
// the system between the entries and inside one long copy, input posted to it is dropped rather than
// replayed after the run, and a failure box of the run takes the keyboard.
#include "FileServicesTesting.h"
#include "Locos.h"
#include "TestDir.h"
#include "Zandrel_Unit.h"
#include "widgets/WidgetsTesting.h"
#include "widgets/WidgetsTesting_win.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

namespace {

using namespace std::chrono_literals;

struct ClassSearch {
    const wchar_t* className;
    HWND found = nullptr;
};

BOOL CALLBACK MatchClass(HWND hwnd, LPARAM data)
{
    auto& search = *reinterpret_cast<ClassSearch*>(data);
    wchar_t name[32] = {};
    GetClassNameW(hwnd, name, 32);
    if (std::wstring(name) != search.className || !IsWindowVisible(hwnd))
        return TRUE;
    search.found = hwnd;
    return FALSE;
}

HWND ThreadWindowOfClass(const wchar_t* className)
{
    ClassSearch search{className, nullptr};
    EnumThreadWindows(GetCurrentThreadId(), MatchClass, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

struct TextSearch {
    const std::wstring& text;
    HWND found = nullptr;
};

BOOL CALLBACK MatchText(HWND hwnd, LPARAM data)
{
    auto& search = *reinterpret_cast<TextSearch*>(data);
    wchar_t caption[64] = {};
    GetWindowTextW(hwnd, caption, 64);
    if (search.text != caption)
        return TRUE;
    search.found = hwnd;
    return FALSE;
}

HWND ChildWithText(HWND parent, const std::wstring& text)
{
    TextSearch search{text, nullptr};
    EnumChildWindows(parent, MatchText, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

// Input as the message queue carries it to a control.
void PostClick(HWND control)
{
    PostMessageW(control, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(5, 5));
    PostMessageW(control, WM_LBUTTONUP, 0, MAKELPARAM(5, 5));
}

void PostKey(HWND control, WPARAM key)
{
    PostMessageW(control, WM_KEYDOWN, key, 1);
    PostMessageW(control, WM_KEYUP, key, static_cast<LPARAM>(0xC0000001));
}

class FormRunTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        widgets::testing::SetBusyStepObserver(nullptr);
        loco::fs::testing::SetChunkHook(nullptr);
    }

    void MakeShownForm(int locos)
    {
        for (int i = 0; i < locos; ++i)
            testdir::WriteLoco(dir, "QK_110n" + std::to_string(100 + i));
        form = std::make_unique<TForm1>([this] { return dir.Dir(); });
        form->Show();
        window = ThreadWindowOfClass(L"ZandrelForm");
        ASSERT_NE(window, nullptr);
    }

    std::string ListedBase(int index) const
    {
        const std::string engine = form->ListBox1->ItemText(index);
        return engine.substr(0, engine.size() - std::string(".ENG").size());
    }

    testdir::TempDir dir;
    std::unique_ptr<TForm1> form;
    HWND window = nullptr;
};

TEST_F(FormRunTest, InputPostedDuringARunIsDroppedNotReplayedAfterIt)
{
    MakeShownForm(3);
    const HWND bp = ChildWithText(window, L"-> BinPatch");
    const HWND ende = ChildWithText(window, L"Ende/Exit");
    const HWND ts = ChildWithText(window, L"-> MSTS");
    ASSERT_TRUE(bp != nullptr && ende != nullptr && ts != nullptr);
    int steps = 0;
    widgets::testing::SetBusyStepObserver([&] {
        if (++steps != 1)
            return;
        PostClick(bp);
        PostClick(ende);
        PostKey(ts, VK_SPACE);
        PostMessageW(window, WM_SYSCOMMAND, SC_CLOSE, 0);  // the taskbar's "Close window"
    });
    bool shownAfterTheRun = false;
    widgets::testing::RunSoon([&] {
        form->TSButton->Click();
        // Posted messages come before timers: whatever the run left queued
        // is handled first. The click posted now is taken.
        widgets::testing::RunSoon([&] {
            shownAfterTheRun = form->Visible();
            PostClick(bp);
            widgets::testing::RunSoon([&] { form->Close(); });
        });
    });
    ASSERT_NE(Application, nullptr);
    EXPECT_EQ(Application->Run(*form), 0);

    EXPECT_TRUE(shownAfterTheRun);
    EXPECT_EQ(steps, 6);  // the run and the one after it, no other
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(dir.Read(ListedBase(i) + ".ENG"), "bin patch variant of " + ListedBase(i));
}

// Input to the form's children is the form's too. A click on the loco list
// let through during a run would select its row, and no handler runs then
// to let go of it: the left list would keep a highlighted entry.
TEST_F(FormRunTest, ClickPostedToTheLocoListDuringARunIsDropped)
{
    MakeShownForm(3);
    const HWND list = widgets::win::HandleOf(*form->ListBox1);
    int steps = 0;
    widgets::testing::SetBusyStepObserver([&] {
        if (++steps == 1)
            PostClick(list);
    });
    widgets::testing::RunSoon([&] {
        form->TSButton->Click();
        widgets::testing::RunSoon([&] { form->Close(); });
    });
    ASSERT_NE(Application, nullptr);
    EXPECT_EQ(Application->Run(*form), 0);

    EXPECT_EQ(steps, 3);
    EXPECT_EQ(SendMessageW(list, LB_GETCURSEL, 0, 0), LB_ERR);
    EXPECT_EQ(form->ListBox1->ItemIndex(), -1);
}

// Asks the window from another thread whether it is alive, as the system
// does to tell a hung window, again and again until stopped.
class HangProbe {
public:
    explicit HangProbe(HWND window) : window_(window) {}
    ~HangProbe() { Stop(); }

    void Start()
    {
        if (thread_.joinable())
            return;
        thread_ = std::thread([this] {
            while (!stop_) {
                DWORD_PTR result = 0;
                if (SendMessageTimeoutW(window_, WM_NULL, 0, 0, SMTO_NORMAL, 1000, &result) != 0)
                    ++answered;
                else
                    ++timedOut;
                std::this_thread::sleep_for(50ms);
            }
            ended_ = true;
        });
    }

    // The probe's last question still wants an answer.
    void Stop()
    {
        if (!thread_.joinable())
            return;
        stop_ = true;
        while (!ended_) {
            MSG message;
            PeekMessageW(&message, nullptr, 0, 0, PM_NOREMOVE);
            std::this_thread::sleep_for(1ms);
        }
        thread_.join();
    }

    std::atomic<int> answered{0}, timedOut{0};

private:
    HWND window_;
    std::atomic<bool> stop_{false}, ended_{false};
    std::thread thread_;
};

TEST_F(FormRunTest, LongRunAnswersTheSystemWithinOneSecondThroughout)
{
    constexpr int kLocos = 40;
    MakeShownForm(kLocos);
    HangProbe probe(window);
    widgets::testing::SetBusyStepObserver([&] {
        probe.Start();
        std::this_thread::sleep_for(50ms);  // a slow loco: the run lasts two seconds
    });

    form->TSButton->Click();
    probe.Stop();

    EXPECT_EQ(form->ListBox2->Count(), kLocos);
    EXPECT_EQ(probe.timedOut, 0);
    EXPECT_GE(probe.answered, 3);  // the probe did ask while the run was on
}

// One large engine on a slow stick or share: a single copy of seconds.
TEST_F(FormRunTest, OneLongCopyAnswersTheSystemWithinOneSecondThroughout)
{
    MakeShownForm(2);
    constexpr int kChunks = 8;
    dir.Write(ListedBase(0) + ".QKTS", std::string(kChunks * loco::fs::testing::kChunkBytes, 'v'));
    HangProbe probe(window);
    int chunks = 0;
    loco::fs::testing::SetChunkHook([&](std::uint64_t) {
        ++chunks;
        probe.Start();
        std::this_thread::sleep_for(250ms);  // two seconds for the one file
        return 0;
    });

    form->TSButton->Click();
    probe.Stop();
    loco::fs::testing::SetChunkHook(nullptr);

    EXPECT_EQ(form->ListBox2->Count(), 2);
    EXPECT_GE(chunks, kChunks);
    EXPECT_EQ(probe.timedOut, 0);
    EXPECT_GE(probe.answered, 3);
}

// A read that blocks for seconds, as on a share whose server went away or a
// disk that spins up: the worker waits, the window does not.
TEST_F(FormRunTest, ReadThatBlocksForEightSecondsLeavesTheWindowAnsweringWithinOneSecond)
{
    MakeShownForm(2);
    HangProbe probe(window);
    bool blocked = false;
    loco::fs::testing::SetChunkHook([&](std::uint64_t) {
        if (!blocked) {
            blocked = true;
            probe.Start();
            std::this_thread::sleep_for(8s);
        }
        return 0;
    });

    form->TSButton->Click();
    probe.Stop();
    loco::fs::testing::SetChunkHook(nullptr);

    EXPECT_TRUE(blocked);
    EXPECT_EQ(form->ListBox2->Count(), 2);
    EXPECT_EQ(probe.timedOut, 0);
    EXPECT_GE(probe.answered, 8);  // asked throughout the eight seconds
}

// Keys for the box in front, from a timer that fires in every message loop.
struct BoxKeys {
    static inline HWND keyed = nullptr;
    static inline int waited = 0;
    static inline bool forced = false;

    static void CALLBACK Tick(HWND, UINT, UINT_PTR, DWORD)
    {
        const HWND box = ThreadWindowOfClass(L"#32770");
        if (box == nullptr)
            return;
        if (box != keyed) {
            keyed = box;
            PostKey(GetFocus() != nullptr ? GetFocus() : box, VK_RETURN);
        } else if (++waited > 250) {  // the keys were lost: no test waits for ever
            forced = true;
            PostMessageW(box, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
        }
    }
};

TEST_F(FormRunTest, FailureBoxOfARunIsAnsweredByTheKeyboard)
{
    MakeShownForm(3);
    std::filesystem::remove(dir / (ListedBase(1) + ".QKTS"));
    const UINT_PTR timer = SetTimer(nullptr, 0, 20, BoxKeys::Tick);

    form->TSButton->Click();
    KillTimer(nullptr, timer);

    EXPECT_NE(BoxKeys::keyed, nullptr);
    EXPECT_FALSE(BoxKeys::forced);
    EXPECT_EQ(form->ListBox2->Count(), 2);
    EXPECT_EQ(form->Label4->Caption(), "Now these locos should be compatible to MSTS:");
}

}  // namespace
