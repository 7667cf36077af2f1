// What Windows itself does with the main window, seen through its handles:
// the client area under any frame, a change of DPI as Windows sends it,
// every text against its box at the DPI the run has, the keyboard as in a
// dialog, the message box's owner and place, and the names a screen
// reader reads for the lists. Runs once at the session's DPI and, with LogPixels set, at 96,
// 120, 144 and 192 (tests/at-dpi.sh).
#include "FormFixture.h"
#include "FormFixture_win.h"
#include "loco/Locos.h"
#include "TestDir.h"
#include "Zandrel_Unit.h"
#include "widgets/WidgetsTesting.h"
#include "widgets/WidgetsTesting_win.h"

#include <windows.h>

#include <oleacc.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

using formtest::win::MessageBoxOfThisThread;
using formtest::win::PostKey;
using formtest::win::TextOf;
using testdir::WriteLoco;
using widgets::win::HandleOf;

int Scaled(int designed, UINT dpi) { return widgets::Scale(designed, static_cast<int>(dpi)); }

UINT DpiOf(HWND hwnd)
{
    using GetDpiForWindowFn = UINT(WINAPI*)(HWND);
    const auto getDpi = reinterpret_cast<GetDpiForWindowFn>(
        reinterpret_cast<void (*)()>(GetProcAddress(GetModuleHandleW(L"user32.dll"), "GetDpiForWindow")));
    if (getDpi != nullptr)
        return getDpi(hwnd);
    HDC screen = GetDC(nullptr);
    const int dpi = GetDeviceCaps(screen, LOGPIXELSX);
    ReleaseDC(nullptr, screen);
    return static_cast<UINT>(dpi);
}

// Relative to the parent's client area; a top-level window's on the screen.
RECT RectIn(HWND hwnd)
{
    RECT r{};
    GetWindowRect(hwnd, &r);
    if (HWND parent = GetAncestor(hwnd, GA_PARENT); parent != GetDesktopWindow())
        MapWindowPoints(HWND_DESKTOP, parent, reinterpret_cast<POINT*>(&r), 2);
    return r;
}

RECT ClientOf(HWND hwnd)
{
    RECT r{};
    GetClientRect(hwnd, &r);
    return r;
}

std::wstring Wide(const std::string& utf8)
{
    std::wstring wide(utf8.size(), L'\0');
    wide.resize(static_cast<std::size_t>(
        MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(),
                            static_cast<int>(wide.size()))));
    return wide;
}

bool IsDefaultButton(HWND button)
{
    return (GetWindowLongPtrW(button, GWL_STYLE) & BS_TYPEMASK) == BS_DEFPUSHBUTTON;
}

// A message box as the tests' observer found it.
struct SeenBox {
    HWND owner = nullptr;
    RECT rect{};
    std::vector<std::wstring> buttons;
    bool icon = false;
};

SeenBox Inspect(HWND box)
{
    SeenBox seen{GetWindow(box, GW_OWNER), {}, {}, false};
    GetWindowRect(box, &seen.rect);
    for (HWND child = GetWindow(box, GW_CHILD); child != nullptr; child = GetWindow(child, GW_HWNDNEXT)) {
        wchar_t name[16] = {};
        GetClassNameW(child, name, 16);
        const LONG_PTR style = GetWindowLongPtrW(child, GWL_STYLE);
        if (_wcsicmp(name, L"Button") == 0 && IsWindowVisible(child))
            seen.buttons.push_back(TextOf(child));
        if (_wcsicmp(name, L"Static") == 0 && (style & SS_TYPEMASK) == SS_ICON && IsWindowVisible(child) &&
            SendMessageW(child, STM_GETICON, 0, 0) != 0)
            seen.icon = true;
    }
    return seen;
}

class WinFormTest : public ::testing::Test, protected formtest::FormFixture {
protected:
    void SetUp() override
    {
        widgets::testing::SetMessageBoxObserver([this](const std::string& text, const std::string&) {
            boxTexts.push_back(text);
            if (HWND box = MessageBoxOfThisThread())
                boxes.push_back(Inspect(box));
        });
    }

    // Runs `steps` one after the other from inside the event loop, each once
    // the messages the one before posted are handled, then closes the form.
    void RunInLoop(std::vector<std::function<void()>> steps)
    {
        auto remaining = std::make_shared<std::vector<std::function<void()>>>(std::move(steps));
        auto next = std::make_shared<std::function<void()>>();
        auto running = std::make_shared<bool>(true);
        // Holds `next` weakly, so that a step left over once the loop has
        // ended runs nowhere.
        *next = [this, remaining, weak = std::weak_ptr(next), running] {
            auto self = weak.lock();
            if (!*running || !self)
                return;
            // The loop is the box's or the run's: wait till it is over.
            if (MessageBoxOfThisThread() != nullptr || widgets::testing::BusyRunOn()) {
                widgets::testing::RunSoon(*self);
                return;
            }
            if (remaining->empty()) {
                form->Close();
                return;
            }
            auto step = std::move(remaining->front());
            remaining->erase(remaining->begin());
            step();
            widgets::testing::RunSoon(*self);
        };
        widgets::testing::RunSoon(*next);
        ASSERT_NE(Application, nullptr);
        EXPECT_EQ(Application->Run(*form), 0);
        *running = false;
    }

    HWND Handle(const TControl* control) const { return HandleOf(*control); }

    std::vector<std::string> boxTexts;
    std::vector<SeenBox> boxes;
};

// The keyboard follows the active window, which another program's window
// can take: these run while no other test runs (tests/CMakeLists.txt).
using WinKeyboardTest = WinFormTest;

// The frame is the system's: classic, Windows 10's wider one, or any
// other. Wine draws the classic one; the metrics make the others.
TEST_F(WinFormTest, ClientAreaIsTheDesignedOneAndTheFrameComesAround)
{
    NONCLIENTMETRICSW original{};
    original.cbSize = sizeof original;
    ASSERT_TRUE(SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof original, &original, 0));
    struct Frame {
        const char* what;
        int border;
        int padded;
        int caption;
    };
    const Frame frames[] = {
        {"as the system has it", original.iBorderWidth, original.iPaddedBorderWidth, original.iCaptionHeight},
        {"wide, as Windows 10 draws it", 4, 4, 30},
        {"thin", 0, 0, 18},
    };
    for (const Frame& frame : frames) {
        SCOPED_TRACE(frame.what);
        NONCLIENTMETRICSW metrics = original;
        metrics.iBorderWidth = frame.border;
        metrics.iPaddedBorderWidth = frame.padded;
        metrics.iCaptionHeight = frame.caption;
        ASSERT_TRUE(SystemParametersInfoW(SPI_SETNONCLIENTMETRICS, sizeof metrics, &metrics, 0));
        MakeForm();
        SystemParametersInfoW(SPI_SETNONCLIENTMETRICS, sizeof original, &original, 0);

        HWND hwnd = Handle(form.get());
        const UINT dpi = DpiOf(hwnd);
        const RECT client = ClientOf(hwnd);
        EXPECT_EQ(client.right, Scaled(642, dpi));
        EXPECT_EQ(client.bottom, Scaled(453, dpi));
        EXPECT_EQ(form->ClientRect(), (TRect{0, 0, 642, 453}));
        const RECT outer = RectIn(hwnd);
        EXPECT_EQ(outer.left, Scaled(194, dpi));
        EXPECT_EQ(outer.top, Scaled(107, dpi));
        POINT origin{0, 0};
        ClientToScreen(hwnd, &origin);
        EXPECT_GT(origin.y - outer.top, origin.x - outer.left) << "the caption is above";
        EXPECT_EQ(form->BoundsRect().Left, 194);
        EXPECT_EQ(form->BoundsRect().Top, 107);
        // The bottom panel fills the client area's last 41 designed pixels.
        EXPECT_EQ(RectIn(Handle(form->Panel3)).bottom, client.bottom);
        EXPECT_EQ(form->Panel3->BoundsRect(), (TRect{0, 412, 642, 41}));
    }
}

struct DpiStep {
    UINT dpi;
    bool exact;  // Windows 10 1703 on: the size the window asked for
};

TFrameMargins FrameOf(HWND hwnd)
{
    const RECT outer = RectIn(hwnd);
    POINT origin{0, 0};
    ClientToScreen(hwnd, &origin);
    const RECT client = ClientOf(hwnd);
    return {origin.x - outer.left, origin.y - outer.top, outer.right - origin.x - client.right,
            outer.bottom - origin.y - client.bottom};
}

// WM_DPICHANGED as Windows sends it when the window moves to a monitor of
// another scale: Wine never sends it, so the test does, with the rectangle
// Windows would suggest. Wine's frame keeps its size, so the suggestion
// keeps it too.
TEST_F(WinFormTest, DpiChangeScalesEverythingOnceTheBottomPanelIncluded)
{
    MakeForm();
    HWND hwnd = Handle(form.get());
    const UINT start = DpiOf(hwnd);
    std::vector<std::pair<const TControl*, RECT>> before;
    for (const TControl* control : std::initializer_list<const TControl*>{
             form->Panel1, form->Panel3, form->EndeButton, form->TSButton, form->ListBox2, form->Label7})
        before.emplace_back(control, RectIn(Handle(control)));

    const DpiStep steps[] = {{144, true}, {192, false}, {120, true}, {start, true}};
    UINT current = start;
    for (const DpiStep& step : steps) {
        SCOPED_TRACE(step.dpi);
        // The size the window asks for at the new DPI: its designed client
        // area in the frame of that DPI.
        SIZE asked{};
        ASSERT_TRUE(SendMessageW(hwnd, 0x02E4 /* WM_GETDPISCALEDSIZE */, step.dpi, reinterpret_cast<LPARAM>(&asked)));
        const RECT outer = RectIn(hwnd);
        const TFrameMargins frame = FrameOf(hwnd);
        RECT suggested = outer;
        if (step.exact) {
            suggested.right = outer.left + frame.Left + Scaled(642, step.dpi) + frame.Right;
            suggested.bottom = outer.top + frame.Top + Scaled(453, step.dpi) + frame.Bottom;
        } else {
            // Windows 8.1 and 10 before 1703 scale the outer rectangle.
            suggested.right = outer.left + MulDiv(outer.right - outer.left, static_cast<int>(step.dpi),
                                                  static_cast<int>(current));
            suggested.bottom = outer.top + MulDiv(outer.bottom - outer.top, static_cast<int>(step.dpi),
                                                  static_cast<int>(current));
        }
        SendMessageW(hwnd, WM_DPICHANGED, MAKEWPARAM(step.dpi, step.dpi), reinterpret_cast<LPARAM>(&suggested));
        current = step.dpi;

        const RECT now = RectIn(hwnd);
        EXPECT_TRUE(EqualRect(&now, &suggested)) << "the suggested rectangle is taken as it is";
        EXPECT_GE(asked.cx, Scaled(642, step.dpi));
        EXPECT_GE(asked.cy, Scaled(453, step.dpi));
        const RECT client = ClientOf(hwnd);
        const RECT panel1 = RectIn(Handle(form->Panel1));
        const RECT panel3 = RectIn(Handle(form->Panel3));
        EXPECT_EQ(panel3.bottom, client.bottom);
        EXPECT_EQ(panel3.right, client.right);
        EXPECT_EQ(panel1.bottom, panel3.top);
        const int due = Scaled(453, step.dpi) - Scaled(412, step.dpi);
        if (step.exact) {
            EXPECT_EQ(client.right, Scaled(642, step.dpi));
            EXPECT_EQ(client.bottom, Scaled(453, step.dpi));
            EXPECT_EQ(panel3.bottom - panel3.top, due);
        } else {
            EXPECT_LE(std::abs(panel3.bottom - panel3.top - due), 1);
        }
        EXPECT_EQ(form->Panel3->BoundsRect().Height, 41);
        const RECT ende = RectIn(Handle(form->EndeButton));
        EXPECT_EQ(ende.left, Scaled(536, step.dpi));
        EXPECT_EQ(ende.right - ende.left, Scaled(611, step.dpi) - Scaled(536, step.dpi));
        EXPECT_EQ(ende.bottom - ende.top, Scaled(33, step.dpi) - Scaled(8, step.dpi));
        EXPECT_LE(ende.bottom, panel3.bottom - panel3.top);
        EXPECT_EQ(form->EndeButton->BoundsRect(), (TRect{536, 8, 75, 25}));
        LOGFONTW font{};
        GetObjectW(reinterpret_cast<HFONT>(SendMessageW(Handle(form->EndeButton), WM_GETFONT, 0, 0)), sizeof font,
                   &font);
        EXPECT_EQ(font.lfHeight, Scaled(-11, step.dpi));
    }
    // Back at the start, everything stands where it stood.
    for (const auto& [control, rect] : before) {
        const RECT now = RectIn(Handle(control));
        EXPECT_TRUE(EqualRect(&now, &rect)) << control->Name();
    }
}

// Every position the form takes, as a hook on the thread sees it after the
// window procedure; where asked, a second change of DPI arrives from inside
// the first, at the first move of a child.
struct PositionRecord {
    static inline HWND form = nullptr;
    static inline std::vector<WINDOWPOS> positions;
    static inline std::function<void()> onFirstChildMove;

    static LRESULT CALLBACK Note(int code, WPARAM wParam, LPARAM lParam)
    {
        const auto* call = reinterpret_cast<const CWPRETSTRUCT*>(lParam);
        if (code == HC_ACTION && call->message == WM_WINDOWPOSCHANGED) {
            if (call->hwnd == form)
                positions.push_back(*reinterpret_cast<const WINDOWPOS*>(call->lParam));
            else if (onFirstChildMove && IsChild(form, call->hwnd))
                std::exchange(onFirstChildMove, nullptr)();
        }
        return CallNextHookEx(nullptr, code, wParam, lParam);
    }
};

RECT RectOfPosition(const WINDOWPOS& p) { return {p.x, p.y, p.x + p.cx, p.y + p.cy}; }

// Windows' rule for WM_DPICHANGED: the window takes the suggested rectangle
// and nothing else, wherever the user had moved it; a drag across monitors
// does not pull it back towards its designed place on the way.
TEST_F(WinFormTest, DpiChangeTakesOnlyTheSuggestedRectangleWhereverTheWindowStood)
{
    struct Case {
        const char* what;
        bool secondInside;
    };
    const Case cases[] = {{"one change", false}, {"a second change while the first is handled", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MakeForm();
        HWND hwnd = Handle(form.get());
        const UINT start = DpiOf(hwnd);
        // Moved away from its designed place first, as by the user.
        ASSERT_TRUE(SetWindowPos(hwnd, nullptr, 700, 500, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE));
        const RECT outer = RectIn(hwnd);
        const UINT first = start == 144 ? 120 : 144;
        const UINT second = start == 192 ? 120 : 192;
        auto suggestion = [&](UINT dpi, int shift) {
            return RECT{outer.left + shift, outer.top + shift,
                        outer.left + shift + MulDiv(outer.right - outer.left, static_cast<int>(dpi), static_cast<int>(start)),
                        outer.top + shift + MulDiv(outer.bottom - outer.top, static_cast<int>(dpi), static_cast<int>(start))};
        };
        const RECT firstSuggested = suggestion(first, 40);
        const RECT secondSuggested = suggestion(second, 90);

        PositionRecord::form = hwnd;
        PositionRecord::positions.clear();
        if (c.secondInside)
            PositionRecord::onFirstChildMove = [&] {
                SendMessageW(hwnd, WM_DPICHANGED, MAKEWPARAM(second, second),
                             reinterpret_cast<LPARAM>(&secondSuggested));
            };
        HHOOK hook = SetWindowsHookExW(WH_CALLWNDPROCRET, PositionRecord::Note, nullptr, GetCurrentThreadId());
        ASSERT_NE(hook, nullptr);
        SendMessageW(hwnd, WM_DPICHANGED, MAKEWPARAM(first, first), reinterpret_cast<LPARAM>(&firstSuggested));
        UnhookWindowsHookEx(hook);
        PositionRecord::onFirstChildMove = nullptr;

        const RECT& wanted = c.secondInside ? secondSuggested : firstSuggested;
        ASSERT_EQ(PositionRecord::positions.size(), 1U);
        const RECT taken = RectOfPosition(PositionRecord::positions[0]);
        EXPECT_TRUE(EqualRect(&taken, &wanted));
        const RECT now = RectIn(hwnd);
        EXPECT_TRUE(EqualRect(&now, &wanted));
        // The inside follows the DPI that came last.
        const UINT last = c.secondInside ? second : first;
        const RECT ende = RectIn(Handle(form->EndeButton));
        EXPECT_EQ(ende.left, Scaled(536, last));
        EXPECT_EQ(RectIn(Handle(form->Panel3)).bottom, ClientOf(hwnd).bottom);
        form.reset();
    }
}

// The manifest's DPI awareness as each Windows reads it: Windows 10 1703
// and later PerMonitorV2; Wine per monitor, as it tells no second version
// apart (and draws the frame at one size, as per monitor v1 has it); the
// older Windows a test build pretends to be, per monitor (8.1) or the
// session's DPI (7 and 8).
TEST_F(WinFormTest, DpiAwarenessIsWhatTheManifestGivesThisWindows)
{
    const char* pretended = std::getenv("ZANDREL_PRETEND_WINDOWS");
    const std::string version = pretended != nullptr ? pretended : "";
    const bool wine = GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
    const widgets::TDpiAwareness wanted = version == "8.1"                  ? widgets::daPerMonitor
                                          : version == "7" || version == "8" ? widgets::daSystem
                                          : wine                             ? widgets::daPerMonitor
                                                                             : widgets::daPerMonitorV2;
    EXPECT_EQ(widgets::win::DpiAwareness(), wanted) << "as Windows " << (version.empty() ? "10" : version);
}

// Each text measured in the font it is drawn with, against its box as the
// window has it at this run's DPI.
TEST_F(WinFormTest, NoTextIsCutAtThisDpi)
{
    WriteLoco(dir, "QK_110a");
    MakeForm();
    HWND hwnd = Handle(form.get());
    const UINT dpi = DpiOf(hwnd);
    if (const char* expected = std::getenv("ZANDREL_EXPECT_DPI")) {
        ASSERT_EQ(dpi, static_cast<UINT>(std::atoi(expected))) << "LogPixels did not reach the window";
    }
    RecordProperty("dpi", static_cast<int>(dpi));
    // The longest status lines are there too.
    form->BPButton->Click();
    ASSERT_FALSE(form->Label3->Caption().empty());

    std::vector<const TControl*> controls;
    for (const TWinControl* panel : {static_cast<const TWinControl*>(form->Panel1), static_cast<const TWinControl*>(form->Panel3)})
        for (const auto& child : panel->Children())
            controls.push_back(child.get());
    for (const TControl* control : controls) {
        const auto* label = dynamic_cast<const TLabel*>(control);
        const auto* button = dynamic_cast<const TButton*>(control);
        if ((label == nullptr && button == nullptr) || control->Caption().empty())
            continue;
        SCOPED_TRACE(control->Name());
        HWND h = Handle(control);
        RECT box = ClientOf(h);
        if (button != nullptr)
            InflateRect(&box, -2 * GetSystemMetrics(SM_CXEDGE), -2 * GetSystemMetrics(SM_CYEDGE));
        const std::wstring text = Wide(control->Caption());
        HDC dc = GetDC(h);
        HGDIOBJ old = SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(h, WM_GETFONT, 0, 0)));
        RECT needed = {0, 0, box.right - box.left, 0};
        const bool wrapped = label != nullptr && label->WordWrap();
        DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &needed,
                  DT_CALCRECT | DT_NOPREFIX | (wrapped ? DT_WORDBREAK : DT_SINGLELINE));
        SelectObject(dc, old);
        ReleaseDC(h, dc);
        EXPECT_LE(needed.right - needed.left, box.right - box.left) << "at " << dpi << " dpi";
        EXPECT_LE(needed.bottom - needed.top, box.bottom - box.top) << "at " << dpi << " dpi";
        // And the control stays inside its panel.
        const RECT at = RectIn(h);
        const RECT parent = ClientOf(GetParent(h));
        EXPECT_LE(at.right, parent.right);
        EXPECT_LE(at.bottom, parent.bottom);
    }
}

// As in any dialog: the first tab stop ("-> MSTS"), not the last.
TEST_F(WinKeyboardTest, RightAfterShowingTheKeyboardIsOnTheFirstTabStop)
{
    MakeForm();
    HWND focused = nullptr;
    RunInLoop({[&] { focused = GetFocus(); }});
    EXPECT_EQ(focused, Handle(form->TSButton));
}

TEST_F(WinKeyboardTest, EveryControlHasItsOwnIdAndTheFocusedButtonIsTheDefault)
{
    MakeForm();
    std::vector<int> ids;
    for (HWND panel : {Handle(form->Panel1), Handle(form->Panel3)}) {
        ids.push_back(GetDlgCtrlID(panel));
        for (HWND child = GetWindow(panel, GW_CHILD); child != nullptr; child = GetWindow(child, GW_HWNDNEXT))
            ids.push_back(GetDlgCtrlID(child));
    }
    ASSERT_EQ(ids.size(), 17U);
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(std::adjacent_find(ids.begin(), ids.end()), ids.end()) << "two controls share an ID";
    EXPECT_GT(ids.front(), IDCANCEL);

    std::vector<std::vector<bool>> defaults;
    RunInLoop({
        [&] { SetFocus(Handle(form->BPButton)); },
        [&] {
            defaults.push_back({IsDefaultButton(Handle(form->TSButton)), IsDefaultButton(Handle(form->BPButton)),
                                IsDefaultButton(Handle(form->EndeButton))});
            SetFocus(Handle(form->EndeButton));
        },
        [&] {
            defaults.push_back({IsDefaultButton(Handle(form->TSButton)), IsDefaultButton(Handle(form->BPButton)),
                                IsDefaultButton(Handle(form->EndeButton))});
        },
    });
    EXPECT_EQ(defaults, (std::vector<std::vector<bool>>{{false, true, false}, {false, false, true}}));
}

struct KeyCase {
    const char* button;
    const char* contents;
};

TEST_F(WinKeyboardTest, EnterClicksTheFocusedButton)
{
    WriteLoco(dir, "QK_110a");
    MakeForm();
    const KeyCase cases[] = {{"BPButton", "bin patch variant of QK_110a"}, {"TSButton", "msts variant of QK_110a"}};
    std::vector<std::string> seen;
    bool endedByEnter = false;
    std::vector<std::function<void()>> steps;
    for (const KeyCase& c : cases) {
        TButton* button = c.button == std::string("BPButton") ? form->BPButton : form->TSButton;
        steps.push_back([this, button] {
            SetFocus(Handle(button));
            PostKey(Handle(button), VK_RETURN);
        });
        steps.push_back([this, &seen] { seen.push_back(dir.Read("QK_110a.ENG")); });
    }
    steps.push_back([this] {
        SetFocus(Handle(form->EndeButton));
        PostKey(Handle(form->EndeButton), VK_RETURN);
    });
    steps.push_back([&endedByEnter] { endedByEnter = false; });
    // The last step closes the form itself; Enter on "Ende/Exit" must have
    // ended the loop before, so that step never runs.
    endedByEnter = true;
    RunInLoop(steps);
    EXPECT_EQ(seen, (std::vector<std::string>{cases[0].contents, cases[1].contents}));
    EXPECT_TRUE(endedByEnter);
    EXPECT_TRUE(boxTexts.empty());
}

TEST_F(WinKeyboardTest, AfterAFailureBoxTheButtonHasTheKeyboardAgainAndSpaceSwitches)
{
    WriteLocos({"QK_110a", "QK_110b"});
    MakeForm();
    std::filesystem::remove(dir / "QK_110b.QKTS");  // gone since the scan: one box per run
    std::vector<HWND> focusAfterBox;
    std::vector<std::string> switched;
    RunInLoop({
        [&] {
            SetFocus(Handle(form->TSButton));
            PostKey(Handle(form->TSButton), VK_SPACE);
        },
        [&] {
            focusAfterBox.push_back(GetFocus());
            switched.push_back(dir.Read("QK_110a.ENG"));
            dir.Write("QK_110a.ENG", "engine of QK_110a");
            PostKey(GetFocus(), VK_SPACE);  // whatever has the keyboard now
        },
        [&] {
            focusAfterBox.push_back(GetFocus());
            switched.push_back(dir.Read("QK_110a.ENG"));
        },
    });
    EXPECT_EQ(boxTexts.size(), 2U);
    EXPECT_EQ(switched, (std::vector<std::string>{"msts variant of QK_110a", "msts variant of QK_110a"}));
    EXPECT_EQ(focusAfterBox, (std::vector<HWND>{Handle(form->TSButton), Handle(form->TSButton)}));

    ASSERT_EQ(boxes.size(), 2U);
    for (const SeenBox& box : boxes) {
        EXPECT_EQ(box.owner, Handle(form.get()));
        EXPECT_EQ(box.buttons, std::vector<std::wstring>{L"OK"});
        EXPECT_FALSE(box.icon);
        MONITORINFO monitor{};
        monitor.cbSize = sizeof monitor;
        GetMonitorInfoW(MonitorFromWindow(Handle(form.get()), MONITOR_DEFAULTTOPRIMARY), &monitor);
        const RECT& work = monitor.rcWork;
        EXPECT_LE(std::abs((box.rect.left + box.rect.right) - (work.left + work.right)), 1);
        EXPECT_LE(std::abs((box.rect.top + box.rect.bottom) - (work.top + work.bottom)), 1);
    }
}

// A click in the middle of a list's item.
void PostClickOnItem(HWND list, int index)
{
    RECT item{};
    SendMessageW(list, LB_GETITEMRECT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&item));
    formtest::win::PostClick(list, {(item.left + item.right) / 2, (item.top + item.bottom) / 2});
}

int SelectedRow(HWND list) { return static_cast<int>(SendMessageW(list, LB_GETCURSEL, 0, 0)); }

// The left list's selection change reaches ListBox1Click, by the mouse and
// by the keyboard, and leaves no entry selected; the right list has no
// handler and keeps what is clicked.
TEST_F(WinFormTest, LeftListKeepsNoSelectionByMouseOrKeyboardTheRightOneDoes)
{
    WriteLocos({"QK_110a", "QK_110b", "QK_110c"});
    MakeForm();
    HWND left = Handle(form->ListBox1);
    HWND right = Handle(form->ListBox2);
    std::vector<int> leftAfter;
    int rightAfter = -2;
    RunInLoop({
        [&] { form->TSButton->Click(); },
        [&] { PostClickOnItem(left, 1); },
        [&] {
            leftAfter.push_back(SelectedRow(left));
            PostKey(left, VK_DOWN);
        },
        [&] {
            leftAfter.push_back(SelectedRow(left));
            PostClickOnItem(right, 1);
        },
        [&] { rightAfter = SelectedRow(right); },
    });
    EXPECT_EQ(leftAfter, (std::vector<int>{-1, -1}));
    EXPECT_EQ(form->ListBox1->ItemIndex(), -1);
    EXPECT_EQ(rightAfter, 1);
    EXPECT_EQ(form->ListBox2->ItemIndex(), 1);
}

// What `hwnd` has drawn of `rect` of its client area, a 0x00RRGGBB value a
// pixel, row after row; black where it has drawn nothing. Read from the
// window itself, so that another test's window in front changes nothing.
std::vector<std::uint32_t> DrawnPixels(HWND hwnd, RECT rect)
{
    const int width = rect.right - rect.left, height = rect.bottom - rect.top;
    BITMAPINFO info{};
    info.bmiHeader = {sizeof(BITMAPINFOHEADER), width, -height, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
    void* bits = nullptr;
    HDC window = GetDC(hwnd);
    HDC memory = CreateCompatibleDC(window);
    HBITMAP bitmap = CreateDIBSection(memory, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    HGDIOBJ old = SelectObject(memory, bitmap);
    BitBlt(memory, 0, 0, width, height, window, rect.left, rect.top, SRCCOPY);
    GdiFlush();
    const auto* first = static_cast<const std::uint32_t*>(bits);
    std::vector<std::uint32_t> pixels(first, first + static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
    SelectObject(memory, old);
    DeleteObject(bitmap);
    DeleteDC(memory);
    ReleaseDC(hwnd, window);
    for (std::uint32_t& pixel : pixels)
        pixel &= 0xFFFFFF;
    return pixels;
}

// After a run the switched list shows its last rows, each painted: text on
// the list's background. A list whose painting the run left held shows what
// was there before, the empty list.
TEST_F(WinFormTest, AfterARunTheSwitchedListShowsItsLastRows)
{
    constexpr int kLocos = 20;  // the list shows 11 rows
    WriteNumberedLocos(kLocos);
    MakeForm();
    HWND list = Handle(form->ListBox2);
    int top = -1;
    std::vector<std::string> rows;
    RunInLoop({
        [&] { form->TSButton->Click(); },
        [&] {
            UpdateWindow(Handle(form.get()));
            GdiFlush();
            top = static_cast<int>(SendMessageW(list, LB_GETTOPINDEX, 0, 0));
            // COLORREF is 0x00BBGGRR, a DIB's pixel 0x00RRGGBB.
            const COLORREF window = GetSysColor(COLOR_WINDOW);
            const std::uint32_t background = (std::uint32_t{GetRValue(window)} << 16) |
                                             (std::uint32_t{GetGValue(window)} << 8) | GetBValue(window);
            for (int index = top; index < kLocos; ++index) {
                RECT item{};
                SendMessageW(list, LB_GETITEMRECT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&item));
                const std::vector<std::uint32_t> pixels = DrawnPixels(list, item);
                const auto ink = std::count_if(pixels.begin(), pixels.end(),
                                               [&](std::uint32_t p) { return p != background; });
                const bool painted = ink > 0 && ink < static_cast<long>(pixels.size()) / 2;
                rows.push_back(std::to_string(index) + (painted ? " painted" : " blank"));
            }
        },
    });
    ASSERT_GT(top, 0) << "the list has scrolled";
    EXPECT_TRUE(form->ListBox2->ItemInView(kLocos - 1));
    std::vector<std::string> wanted;
    for (int index = top; index < kLocos; ++index)
        wanted.push_back(std::to_string(index) + " painted");
    EXPECT_EQ(rows, wanted);
}

// What a screen reader is told a window's name is: its accessible object's.
// oleacc.dll is loaded here: its import library and uuid's both define
// IID_IAccessible.
std::wstring AccessibleNameOf(HWND hwnd)
{
    using AccessibleObjectFromWindowFn = HRESULT(WINAPI*)(HWND, DWORD, REFIID, void**);
    static const auto fromWindow = reinterpret_cast<AccessibleObjectFromWindowFn>(
        reinterpret_cast<void (*)()>(GetProcAddress(LoadLibraryW(L"oleacc.dll"), "AccessibleObjectFromWindow")));
    IAccessible* accessible = nullptr;
    if (fromWindow == nullptr ||
        FAILED(fromWindow(hwnd, static_cast<DWORD>(OBJID_CLIENT), IID_IAccessible, reinterpret_cast<void**>(&accessible))))
        return L"(no accessible object)";
    VARIANT self;
    VariantInit(&self);
    self.vt = VT_I4;
    self.lVal = CHILDID_SELF;
    BSTR name = nullptr;
    const HRESULT result = accessible->get_accName(self, &name);
    accessible->Release();
    const std::wstring text = result == S_OK && name != nullptr ? std::wstring(name, SysStringLen(name)) : L"(no name)";
    SysFreeString(name);
    return text;
}

struct NamedLists {
    const char* when;
    TButton* TForm1::*button;  // clicked to get there, if any
    std::wstring left, right;
};

// Windows names a list box after the static text before it in the Z order,
// and the one before the switched list, the status line, is empty until a
// switch: each list is given its name through Dynamic Annotation instead,
// anew whenever it changes. Wine's accessible object reads the window text
// and knows no annotations, so the annotation itself is checked as the
// window layer gave it and as the service answered.
TEST_F(WinFormTest, ListsAreNamedForScreenReadersThroughDynamicAnnotation)
{
    const std::wstring heading = L"Loks im aktuellen Verzeichnis:";
    const NamedLists states[] = {
        {"before a switch", nullptr, heading, L"Ge\u00e4nderte Loks/Changed locos"},
        {"after -> MSTS", &TForm1::TSButton, heading, L"Diese Loks sollten jetzt kompatibel zum MSTS sein:"},
        {"after -> BinPatch", &TForm1::BPButton, heading, L"Diese Loks sollten jetzt kompatibel zum Bin Patch sein:"},
    };
    const bool wine = GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
    WriteLoco(dir, "QK_110a");
    MakeForm();
    for (const NamedLists& state : states) {
        SCOPED_TRACE(state.when);
        if (state.button != nullptr)
            ((*form).*state.button)->Click();
        for (const auto& [list, name] : {std::pair{form->ListBox1, state.left}, std::pair{form->ListBox2, state.right}}) {
            SCOPED_TRACE(list->Name());
            const std::optional<widgets::win::TAnnotation> annotation = widgets::win::AnnotationOf(Handle(list));
            ASSERT_TRUE(annotation.has_value());
            EXPECT_EQ(annotation->name, name);
            // Wine's service takes no annotation (E_NOTIMPL); Windows' takes it.
            EXPECT_EQ(annotation->result, wine ? E_NOTIMPL : S_OK);
            EXPECT_EQ(AccessibleNameOf(Handle(list)), name);
        }
    }
}

TEST_F(WinFormTest, ListsAreNamedByTheirLabelsAndTheTabOrderStays)
{
    WriteLoco(dir, "QK_110a");
    MakeForm();
    std::vector<HWND> tabs;
    RunInLoop({[&] {
        HWND window = Handle(form.get());
        for (HWND at = GetNextDlgTabItem(window, nullptr, FALSE); tabs.size() < 4;
             at = GetNextDlgTabItem(window, at, FALSE))
            tabs.push_back(at);
    }});
    EXPECT_EQ(tabs, (std::vector<HWND>{Handle(form->TSButton), Handle(form->BPButton), Handle(form->EndeButton),
                                      Handle(form->TSButton)}));

    // Windows' screen reader support names a list by the static text right
    // before it in Z order; the list's own window text says the same.
    EXPECT_EQ(GetWindow(Handle(form->ListBox1), GW_HWNDPREV), Handle(form->Label1));
    EXPECT_EQ(GetWindow(Handle(form->ListBox2), GW_HWNDPREV), Handle(form->Label3));
    EXPECT_EQ(TextOf(Handle(form->ListBox1)), L"Loks im aktuellen Verzeichnis:");
    EXPECT_EQ(TextOf(Handle(form->ListBox2)), L"Ge\u00e4nderte Loks/Changed locos");
    form->TSButton->Click();
    EXPECT_EQ(TextOf(Handle(form->ListBox2)), L"Diese Loks sollten jetzt kompatibel zum MSTS sein:");
}

}  // namespace
