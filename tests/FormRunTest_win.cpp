// What a switch does to the Win32 window while it runs: the window answers
// the system between the entries and inside one long copy, input posted to it is dropped rather than
// replayed after the run, and a failure box of the run takes the keyboard.
#include "FileServicesTesting.h"
#include "FormFixture.h"
#include "FormFixture_win.h"
#include "HookGuard.h"
#include "loco/Locos.h"
#include "Zandrel_Unit.h"
#include "widgets/WidgetsTesting.h"
#include "widgets/WidgetsTesting_win.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

namespace {

using namespace std::chrono_literals;
using formtest::HangProbe;
using formtest::win::ChildWithText;
using formtest::win::PostKey;

void PostClick(HWND control) { formtest::win::PostClick(control, {5, 5}); }

class FormRunTest : public ::testing::Test, protected formtest::FormFixture {
protected:
    void TearDown() override { loco::files::testing::SetChunkHook(nullptr); }

    void MakeShownForm(int locos)
    {
        WriteNumberedLocos(locos);
        MakeForm();
        ASSERT_TRUE(formtest::ShowOnScreen(*form));
        window = widgets::win::HandleOf(*form);
    }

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

TEST_F(FormRunTest, LongRunAnswersTheSystemWithinOneSecondThroughout)
{
    constexpr int kLocos = 40;
    MakeShownForm(kLocos);
    HangProbe probe(*form);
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
    dir.Write(ListedBase(0) + ".QKTS", std::string(kChunks * loco::files::testing::kChunkBytes, 'v'));
    HangProbe probe(*form);
    int chunks = 0;
    loco::files::testing::SetChunkHook([&](std::uint64_t) {
        ++chunks;
        probe.Start();
        std::this_thread::sleep_for(250ms);  // two seconds for the one file
        return 0;
    });

    form->TSButton->Click();
    probe.Stop();
    loco::files::testing::SetChunkHook(nullptr);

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
    HangProbe probe(*form);
    bool blocked = false;
    testdir::HookGuard guard(formtest::BlockTheFirstChunk(probe, blocked, 8s));

    form->TSButton->Click();
    probe.Stop();

    EXPECT_TRUE(blocked);
    EXPECT_EQ(form->ListBox2->Count(), 2);
    EXPECT_EQ(probe.timedOut, 0);
    EXPECT_GE(probe.answered, 8);  // asked throughout the eight seconds
}

// A logoff and a close, sent as another program sends them while a read
// blocks for eight seconds: the session's end is refused with the run's
// reason, the window stays shown and its loop goes on, and the run
// finishes whole with its status lines. Once it is over, the session may
// end and the window may close.
TEST_F(FormRunTest, SessionEndAndCloseSentDuringARunCutNothingShort)
{
    const auto kLogoff = static_cast<LPARAM>(ENDSESSION_LOGOFF);
    MakeShownForm(2);
    HangProbe probe(*form);
    bool blocked = false;
    DWORD_PTR endAnswer = TRUE;
    bool shownAfterBoth = false;
    auto block = formtest::BlockTheFirstChunk(probe, blocked, 8s);
    testdir::HookGuard guard([&, block](std::uint64_t chunk) {
        if (!blocked) {  // on the worker, another thread than the window's
            SendMessageTimeoutW(window, WM_QUERYENDSESSION, 0, kLogoff, SMTO_NORMAL, 5000, &endAnswer);
            SendMessageTimeoutW(window, WM_CLOSE, 0, 0, SMTO_NORMAL, 5000, nullptr);
            shownAfterBoth = IsWindowVisible(window) != FALSE;
        }
        return block(chunk);
    });
    bool shownAfterTheRun = false;
    LRESULT endAnswerAfterTheRun = FALSE;
    widgets::testing::RunSoon([&] {
        form->TSButton->Click();
        // A request to quit left by the close would end the loop before this.
        widgets::testing::RunSoon([&] {
            shownAfterTheRun = form->Visible();
            endAnswerAfterTheRun = SendMessageW(window, WM_QUERYENDSESSION, 0, kLogoff);
            SendMessageW(window, WM_CLOSE, 0, 0);
        });
    });
    ASSERT_NE(Application, nullptr);
    EXPECT_EQ(Application->Run(*form), 0);
    probe.Stop();

    EXPECT_TRUE(blocked);
    EXPECT_EQ(endAnswer, static_cast<DWORD_PTR>(FALSE));
    EXPECT_TRUE(shownAfterBoth);
    EXPECT_TRUE(shownAfterTheRun);
    EXPECT_EQ(form->ListBox2->Count(), 2);
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(dir.Read(ListedBase(i) + ".ENG"), "msts variant of " + ListedBase(i));
    EXPECT_EQ(form->Label3->Caption(), "Diese Loks sollten jetzt kompatibel zum MSTS sein:");
    EXPECT_EQ(form->Label4->Caption(), "Now these locos should be compatible to MSTS:");
    EXPECT_EQ(endAnswerAfterTheRun, TRUE);
    EXPECT_FALSE(form->Visible());
}

TEST_F(FormRunTest, FailureBoxOfARunIsAnsweredByTheKeyboard)
{
    MakeShownForm(3);
    RemoveListedFile(1, ".QKTS");
    const formtest::EnterOnEachBox keys;

    form->TSButton->Click();

    EXPECT_TRUE(keys.Keyed());
    EXPECT_FALSE(keys.Forced());
    EXPECT_EQ(form->ListBox2->Count(), 2);
    EXPECT_EQ(form->Label4->Caption(), "Now these locos should be compatible to MSTS:");
}

}  // namespace
