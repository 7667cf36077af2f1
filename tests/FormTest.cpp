// The main window through the window layer only, so that the same tests run
// on every backend: the designed layout, the start, the two switches with
// their boxes and status lines, and the end.
#include "Dpi.h"
#include "Form1Layout.h"
#include "FormFixture.h"
#include "HookGuard.h"
#include "loco/Locos.h"
#include "Native.h"
#include "TestDir.h"
#include "Zandrel_Unit.h"
#include "widgets/WidgetsTesting.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using namespace std::chrono_literals;
using enum TControlKind;

const std::string kCannotBeChanged = " kann nicht geändert werden/cannot be changed.";
const std::string kMstsGerman = "Diese Loks sollten jetzt kompatibel zum MSTS sein:";
const std::string kMstsEnglish = "Now these locos should be compatible to MSTS:";
const std::string kBinPatchGerman = "Diese Loks sollten jetzt kompatibel zum Bin Patch sein:";
const std::string kBinPatchEnglish = "Now these locos should be compatible to bin patch:";

// The two status lines under the switched list, German over English.
struct StatusLines {
    std::string german;
    std::string english;
    friend bool operator==(const StatusLines&, const StatusLines&) = default;
    friend void PrintTo(const StatusLines& lines, std::ostream* os)
    {
        *os << '"' << lines.german << "\" / \"" << lines.english << '"';
    }
};
const StatusLines kNoStatus = {};
const StatusLines kMstsStatus = {kMstsGerman, kMstsEnglish};
const StatusLines kBinPatchStatus = {kBinPatchGerman, kBinPatchEnglish};

StatusLines StatusOf(const TForm1& form) { return {form.Label3->Caption(), form.Label4->Caption()}; }

// A control as the design states it: the one table below holds the
// designed values, and both the stored layout and the built window are
// seen the same way and compared with it whole.
struct Designed {
    TControlKind kind;
    std::string name;
    std::string parent;
    TRect bounds = {};
    std::string caption = {};
    TAlign align = alNone;
    int tabOrder = -1;
    bool tabStop = true;
    bool sizesToText = false;  // labels
    bool wordWrap = false;
    TColor fontColor = clWindowText;
    int itemHeight = 0;  // lists
    std::string onClick = {};
    std::string focusControl = {};  // labels: the control they name
    friend bool operator==(const Designed&, const Designed&) = default;
    friend void PrintTo(const Designed& d, std::ostream* os)
    {
        *os << "{kind " << static_cast<int>(d.kind) << ", " << d.name << " in " << d.parent << " at " << d.bounds.Left
            << "," << d.bounds.Top << " " << d.bounds.Width << "x" << d.bounds.Height << ", \"" << d.caption
            << "\", align " << d.align << ", tab order " << d.tabOrder << (d.tabStop ? "" : " no tab stop")
            << (d.sizesToText ? ", sizes to its text" : "") << (d.wordWrap ? ", wraps" : "") << ", font colour "
            << d.fontColor << ", item height " << d.itemHeight << ", OnClick \"" << d.onClick << "\", names \""
            << d.focusControl << "\"}";
    }
};

const std::vector<Designed>& Design()
{
    static const std::vector<Designed> design = {
        {.kind = ckPanel, .name = "Panel1", .parent = "Form1", .bounds = {0, 0, 642, 412},
         .align = alClient, .tabOrder = 0},
        {.kind = ckPanel, .name = "Panel3", .parent = "Form1", .bounds = {0, 412, 642, 41},
         .align = alBottom, .tabOrder = 1},
        {.kind = ckLabel, .name = "Label7", .parent = "Panel1", .bounds = {28, 8, 372, 65},
         .caption = "Dieses Programm ändert die Lokomotiven so, dass sie entweder zum original MSTS oder zum "
                    "sogenannten Bin Patch kompatibel sind. Einfach auf den jeweiligen Schalter klicken. Es "
                    "werden alle angezeigten Lokomotiven angepasst.",
         .wordWrap = true},
        {.kind = ckLabel, .name = "Label8", .parent = "Panel1", .bounds = {28, 80, 369, 57},
         .caption = "This tool changes the locos in such a way, that they are compatible either to the "
                    "original MSTS or to the so-called bin patch. Simply click on the corresponding button. "
                    "All indicated locos are adjusted.",
         .wordWrap = true},
        {.kind = ckLabel, .name = "Label9", .parent = "Panel1", .bounds = {440, 8, 185, 57},
         .caption = "Nur zur Verwendung für Lokomotiven von www.example.org. Keine Haftung für Schäden "
                    "irgendwelcher Art. Bitte readme beachten!",
         .wordWrap = true, .fontColor = clRed},
        {.kind = ckLabel, .name = "Label10", .parent = "Panel1", .bounds = {440, 80, 185, 65},
         .caption = "Only for use with locos from www.example.org. No liability for damages of any kind. "
                    "Pay attention to readme please!",
         .wordWrap = true, .fontColor = clRed},
        {.kind = ckLabel, .name = "Label1", .parent = "Panel1", .bounds = {28, 152, 142, 13},
         .caption = "Loks im aktuellen Verzeichnis:", .sizesToText = true, .focusControl = "ListBox1"},
        {.kind = ckLabel, .name = "Label5", .parent = "Panel1", .bounds = {28, 168, 298, 13},
         .caption = "(Dateien xxx.QKTS, xxx.QKBP und xxx.ENG müssen existieren.)", .sizesToText = true},
        {.kind = ckLabel, .name = "Label2", .parent = "Panel1", .bounds = {28, 184, 140, 13},
         .caption = "Locos in the current directory:", .sizesToText = true},
        {.kind = ckLabel, .name = "Label6", .parent = "Panel1", .bounds = {28, 200, 245, 13},
         .caption = "(Files xxx.QKTS, xxx.QKBP und xxx.ENG must exist.)", .sizesToText = true},
        {.kind = ckLabel, .name = "Label3", .parent = "Panel1", .bounds = {372, 184, 3, 13},
         .sizesToText = true, .focusControl = "ListBox2"},
        {.kind = ckLabel, .name = "Label4", .parent = "Panel1", .bounds = {372, 200, 3, 13}, .sizesToText = true},
        {.kind = ckButton, .name = "TSButton", .parent = "Panel1", .bounds = {284, 264, 75, 25},
         .caption = "-> MSTS", .tabOrder = 0, .onClick = "TSButtonClick"},
        {.kind = ckButton, .name = "BPButton", .parent = "Panel1", .bounds = {284, 328, 75, 25},
         .caption = "-> BinPatch", .tabOrder = 1, .onClick = "TSButtonClick"},
        {.kind = ckListBox, .name = "ListBox1", .parent = "Panel1", .bounds = {28, 232, 241, 153},
         .tabOrder = 2, .tabStop = false, .itemHeight = 13, .onClick = "ListBox1Click"},
        {.kind = ckListBox, .name = "ListBox2", .parent = "Panel1", .bounds = {372, 232, 241, 153},
         .tabOrder = 3, .tabStop = false, .itemHeight = 13},
        {.kind = ckButton, .name = "EndeButton", .parent = "Panel3", .bounds = {536, 8, 75, 25},
         .caption = "Ende/Exit", .tabOrder = 0, .onClick = "EndeButtonClick"},
    };
    return design;
}

// TForm1's fields by name, as the stored layout binds them.
std::vector<std::pair<std::string, TControl*>> FieldsOf(const TForm1& form)
{
    return {
        {"Panel1", form.Panel1},     {"Panel3", form.Panel3},     {"EndeButton", form.EndeButton},
        {"TSButton", form.TSButton}, {"BPButton", form.BPButton}, {"ListBox1", form.ListBox1},
        {"ListBox2", form.ListBox2}, {"Label1", form.Label1},     {"Label2", form.Label2},
        {"Label3", form.Label3},     {"Label4", form.Label4},     {"Label5", form.Label5},
        {"Label6", form.Label6},     {"Label7", form.Label7},     {"Label8", form.Label8},
        {"Label9", form.Label9},     {"Label10", form.Label10},
    };
}

TControl* FieldNamed(const TForm1& form, const std::string& name)
{
    for (const auto& [fieldName, control] : FieldsOf(form))
        if (fieldName == name)
            return control;
    return nullptr;
}

// The stored layout's control as the design states it.
Designed AsDesigned(const TControlLayout& c)
{
    Designed seen{.kind = c.Kind, .name = std::string(c.Name), .parent = std::string(c.Parent), .bounds = c.Bounds,
                  .caption = std::string(c.Caption), .align = c.Align, .tabOrder = c.TabOrder,
                  .itemHeight = c.ItemHeight, .onClick = std::string(c.OnClick),
                  .focusControl = std::string(c.FocusControl)};
    if (c.Kind == ckLabel) {
        seen.sizesToText = c.AutoSize;
        seen.wordWrap = c.WordWrap;
        seen.fontColor = c.FontColor;
    } else {
        seen.tabStop = c.TabStop;
    }
    return seen;
}

// The built window's control as the design states it. What the window
// cannot tell is taken from `want`: the name of a handler that is set, and
// the width of a label sized to its text, which follows its font's widths
// (how well they match the design is the fit test's, per backend).
Designed AsDesigned(const TControl& c, const Designed& want)
{
    Designed seen{.kind = ckPanel, .name = c.Name(), .parent = c.Parent() != nullptr ? c.Parent()->Name() : "",
                  .bounds = c.BoundsRect(), .caption = c.Caption(), .align = c.Align(), .tabOrder = c.TabOrder(),
                  .fontColor = c.Font().Color};
    const auto handler = [&want](const TNotifyEvent& onClick) {
        return !onClick ? std::string() : want.onClick.empty() ? std::string("(a handler)") : want.onClick;
    };
    if (const auto* label = dynamic_cast<const TLabel*>(&c)) {
        seen.kind = ckLabel;
        seen.sizesToText = label->AutoSize();
        seen.wordWrap = label->WordWrap();
        seen.focusControl = label->FocusControl() != nullptr ? label->FocusControl()->Name() : "";
        if (label->AutoSize() && !label->Caption().empty())
            seen.bounds.Width = want.bounds.Width;
        return seen;
    }
    seen.tabStop = c.TabStop();
    if (const auto* button = dynamic_cast<const TButton*>(&c)) {
        seen.kind = ckButton;
        seen.onClick = handler(button->OnClick);
    } else if (const auto* list = dynamic_cast<const TListBox*>(&c)) {
        seen.kind = ckListBox;
        seen.itemHeight = list->ItemHeight();
        seen.onClick = handler(list->OnClick);
    }
    return seen;
}

std::vector<std::string> Texts(const TListBox& list)
{
    std::vector<std::string> texts;
    for (int i = 0; i < list.Count(); ++i)
        texts.push_back(list.ItemText(i));
    return texts;
}

// One message box as it came up, with what the window showed behind it.
struct SeenBox {
    std::string text;
    std::string caption;
    std::vector<std::string> switchedSoFar;
    std::string germanStatus;
    std::string otherEngine;  // the engine file the test watches, at that moment
    bool allEnabled = false;
};

class FormTest : public ::testing::Test, protected formtest::FormFixture {
protected:
    // Every test watches the boxes, so that none waits for a user.
    void SetUp() override
    {
        widgets::testing::SetMessageBoxObserver([this](const std::string& text, const std::string& caption) {
            boxes.push_back({text, caption, Texts(*form->ListBox2), form->Label3->Caption(),
                             watchedEngine.empty() ? "" : dir.Read(watchedEngine), AllEnabled()});
        });
    }
    bool AllEnabled() const
    {
        for (const auto& [name, control] : FieldsOf(*form))
            if (!control->Enabled())
                return false;
        return true;
    }

    std::string EnginePathText(const std::string& engine) const
    {
        return loco::DisplayText(dir.Dir()) + engine;
    }

    std::vector<SeenBox> boxes;
    std::string watchedEngine;
};

TEST(Form1LayoutTest, StoredLayoutIsTheDesignedOne)
{
    const TFormLayout& layout = Form1Layout();
    EXPECT_EQ(layout.Name, "Form1");
    // The client area as designed; the frame around it is the system's.
    EXPECT_EQ(layout.ClientBounds, (TRect{194, 107, 642, 453}));
    EXPECT_EQ(layout.Font, (TFont{"MS Sans Serif", -11, clWindowText}));
    EXPECT_EQ(layout.Color, clBtnFace);
    EXPECT_EQ(layout.OnCreate, "FormCreate");

    ASSERT_EQ(layout.Controls.size(), Design().size());
    for (std::size_t i = 0; i < Design().size(); ++i)
        EXPECT_EQ(AsDesigned(layout.Controls[i]), Design()[i]);
}

bool Overlap(const TRect& a, const TRect& b)
{
    return a.Left < b.Left + b.Width && b.Left < a.Left + a.Width && a.Top < b.Top + b.Height &&
           b.Top < a.Top + a.Height;
}

TEST_F(FormTest, BuiltWindowHasEveryControlWhereItWasDesigned)
{
    const TForm1& built = MakeForm();
    EXPECT_FALSE(built.Visible());
    const TRect outer = built.BoundsRect();
    EXPECT_EQ(outer.Left, 194);
    EXPECT_EQ(outer.Top, 107);
    EXPECT_EQ(built.ClientRect(), (TRect{0, 0, 642, 453}));
    EXPECT_GE(outer.Width, 642);
    EXPECT_GE(outer.Height, 453);
    EXPECT_EQ(built.Color(), clBtnFace);
    EXPECT_EQ(built.Caption().rfind("Zandrel ", 0), 0U) << built.Caption();

    for (const Designed& want : Design()) {
        const TControl* control = FieldNamed(built, want.name);
        ASSERT_NE(control, nullptr) << want.name;
        EXPECT_EQ(AsDesigned(*control, want), want);
        EXPECT_EQ(control->Font().Name, "MS Sans Serif") << want.name;
    }
    // Whatever the font, no control runs into another.
    for (const auto& a : built.Panel1->Children()) {
        for (const auto& b : built.Panel1->Children()) {
            if (a != b) {
                EXPECT_FALSE(Overlap(a->BoundsRect(), b->BoundsRect())) << a->Name() << " meets " << b->Name();
            }
        }
    }
}

TEST_F(FormTest, StartListsTheScannedLocosInScanOrderBeforeShowing)
{
    WriteLocos({"QK_110c", "QK_110a", "QK_110b"});
    dir.Write("QK_110x.QKBP", "bin patch variant without companions");

    const TForm1& built = MakeForm();
    EXPECT_FALSE(built.Visible());
    EXPECT_EQ(built.ProgramDir, dir.Dir());
    const loco::LocoList scanned = loco::ScanLocos(dir.Dir());
    ASSERT_EQ(built.ListBox1->Count(), 3);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(built.ListBox1->ItemName(i), scanned.at(static_cast<std::size_t>(i)));
        EXPECT_EQ(built.ListBox1->ItemText(i), loco::DisplayText(scanned.at(static_cast<std::size_t>(i))));
    }
    EXPECT_EQ(built.ListBox2->Count(), 0);
    EXPECT_EQ(StatusOf(built), kNoStatus);
}

struct SwitchCase {
    const char* button;
    const char* variantContents;
    StatusLines status;
};

TEST_F(FormTest, EitherButtonSwitchesEveryListedLocoAndSetsTheStatusLines)
{
    const SwitchCase cases[] = {
        {"TSButton", "msts variant of ", kMstsStatus},
        {"BPButton", "bin patch variant of ", kBinPatchStatus},
    };
    WriteLocos({"QK_110a", "QK_110b"});
    MakeForm();
    const std::vector<std::string> listed = Texts(*form->ListBox1);
    for (const SwitchCase& c : cases) {
        SCOPED_TRACE(c.button);
        static_cast<TButton*>(FieldNamed(*form, c.button))->Click();
        EXPECT_EQ(Texts(*form->ListBox2), listed);
        EXPECT_EQ(dir.Read("QK_110a.ENG"), c.variantContents + std::string("QK_110a"));
        EXPECT_EQ(dir.Read("QK_110b.ENG"), c.variantContents + std::string("QK_110b"));
        EXPECT_EQ(StatusOf(*form), c.status);
        EXPECT_EQ(form->ListBox1->Count(), 2);  // never rescanned
    }
    EXPECT_TRUE(boxes.empty());
}

TEST_F(FormTest, WithoutListedLocosEitherButtonOnlyClearsTheSwitchedList)
{
    WriteLocos({"QK_110a"});
    MakeForm();
    form->TSButton->Click();
    ASSERT_EQ(form->ListBox2->Count(), 1);

    form->ListBox1->Clear();
    for (TButton* button : {form->BPButton, form->TSButton}) {
        SCOPED_TRACE(button->Name());
        button->Click();
        EXPECT_EQ(form->ListBox2->Count(), 0);
        EXPECT_EQ(StatusOf(*form), kMstsStatus);
        EXPECT_EQ(dir.Read("QK_110a.ENG"), "msts variant of QK_110a");
    }
    EXPECT_TRUE(boxes.empty());
}

TEST_F(FormTest, EmptyDirectoryListsNothingAndSwitchesNothing)
{
    MakeForm();
    const auto before = dir.Names();
    form->TSButton->Click();
    form->BPButton->Click();
    EXPECT_EQ(form->ListBox1->Count(), 0);
    EXPECT_EQ(form->ListBox2->Count(), 0);
    EXPECT_EQ(StatusOf(*form), kNoStatus);
    EXPECT_EQ(dir.Names(), before);
    EXPECT_TRUE(boxes.empty());
}

TEST_F(FormTest, FirstLocoFailingShowsItsBoxBeforeTheSecondIsSwitched)
{
    WriteLocos({"QK_110a", "QK_110b"});
    MakeForm();
    const std::string first = ListedBase(0);
    const std::string second = ListedBase(1);
    watchedEngine = second + ".ENG";
    RemoveListedFile(0, ".QKTS");  // gone since the scan: the copy fails

    form->TSButton->Click();

    ASSERT_EQ(boxes.size(), 1U);
    EXPECT_EQ(boxes[0].text, EnginePathText(first + ".ENG") + kCannotBeChanged);
    ASSERT_NE(Application, nullptr);
    EXPECT_EQ(boxes[0].caption, Application->Title());
    EXPECT_TRUE(boxes[0].switchedSoFar.empty());
    EXPECT_EQ(boxes[0].otherEngine, "engine of " + second);
    EXPECT_EQ(boxes[0].germanStatus, "");
    EXPECT_EQ(Texts(*form->ListBox2), std::vector<std::string>{second + ".ENG"});
    EXPECT_EQ(dir.Read(first + ".ENG"), "engine of " + first);
    EXPECT_EQ(dir.Read(second + ".ENG"), "msts variant of " + second);
    EXPECT_EQ(StatusOf(*form), kMstsStatus);
}

TEST_F(FormTest, MstsAfterBinPatchEmptiesTheSwitchedListFirstThenRefillsIt)
{
    WriteLocos({"QK_110a", "QK_110b"});
    MakeForm();
    form->BPButton->Click();
    ASSERT_EQ(Texts(*form->ListBox2), Texts(*form->ListBox1));
    ASSERT_TRUE(boxes.empty());

    // The box of a failing first loco shows the list as the run found it.
    RemoveListedFile(0, ".QKTS");
    form->TSButton->Click();

    ASSERT_EQ(boxes.size(), 1U);
    EXPECT_TRUE(boxes[0].switchedSoFar.empty());
    EXPECT_EQ(boxes[0].germanStatus, kBinPatchGerman);
    EXPECT_EQ(Texts(*form->ListBox2), std::vector<std::string>{ListedBase(1) + ".ENG"});
    EXPECT_EQ(StatusOf(*form), kMstsStatus);
}

TEST_F(FormTest, EveryFailureHasItsOwnBoxInListOrderAndTheStatusLinesAreSetAnyway)
{
    WriteLocos({"QK_110a", "QK_110b"});
    MakeForm();
    std::filesystem::remove(dir / "QK_110a.QKBP");
    std::filesystem::remove(dir / "QK_110b.QKBP");

    form->BPButton->Click();

    ASSERT_EQ(boxes.size(), 2U);
    EXPECT_EQ(boxes[0].text, EnginePathText(ListedBase(0) + ".ENG") + kCannotBeChanged);
    EXPECT_EQ(boxes[1].text, EnginePathText(ListedBase(1) + ".ENG") + kCannotBeChanged);
    EXPECT_EQ(form->ListBox2->Count(), 0);
    EXPECT_EQ(StatusOf(*form), kBinPatchStatus);
}

// Where the disk fails the flush that ends a run, the status lines would
// claim what may not survive a power cut: they stay as they were, and one
// box names the folder. The engines were replaced, so the list keeps them.
TEST_F(FormTest, FlushTheDiskFailsGivesOneBoxAndLeavesTheStatusLinesAsTheyWere)
{
    WriteLocos({"QK_110a", "QK_110b"});
    MakeForm();
    form->BPButton->Click();
    ASSERT_TRUE(boxes.empty());

    testdir::HookGuard guard([](loco::files::testing::Step step) {
        return step == loco::files::testing::Step::kCommit ? EIO : 0;
    });
    form->TSButton->Click();

    ASSERT_EQ(boxes.size(), 1U);
    EXPECT_EQ(boxes[0].text, loco::DisplayText(dir.Dir()) +
                                 " konnte nicht sicher auf den Datenträger geschrieben werden; die Änderungen "
                                 "überstehen einen Stromausfall vielleicht nicht./could not be written safely to "
                                 "disk; the changes may not survive a power cut.");
    EXPECT_EQ(boxes[0].switchedSoFar, Texts(*form->ListBox1));
    EXPECT_EQ(Texts(*form->ListBox2), Texts(*form->ListBox1));
    EXPECT_EQ(StatusOf(*form), kBinPatchStatus);
    EXPECT_EQ(dir.Read(ListedBase(0) + ".ENG"), "msts variant of " + ListedBase(0));
}

// What a run did, in the order it happened, and where: the worker's steps
// and the window's callbacks.
struct RunEvent {
    std::string what;
    bool onWindowThread = false;
    friend bool operator==(const RunEvent&, const RunEvent&) = default;
    friend void PrintTo(const RunEvent& event, std::ostream* os)
    {
        *os << event.what << (event.onWindowThread ? " (window)" : " (worker)");
    }
};

// The files are worked on by a worker; each loco's line or box comes on the
// window's thread, and the next loco starts only once it has returned, a
// box once it is answered. Each callback takes its time here: a worker
// that went on meanwhile would start the next loco inside it.
TEST_F(FormTest, EachLocoHasItsLineOrBoxOnTheWindowThreadBeforeTheNextLocoStarts)
{
    WriteLocos({"QK_110a", "QK_110b", "QK_110c"});
    MakeForm();
    const std::thread::id windowThread = std::this_thread::get_id();
    std::mutex mutex;
    std::vector<RunEvent> events;
    const auto log = [&](const std::string& what) {
        const std::lock_guard lock(mutex);
        events.push_back({what, std::this_thread::get_id() == windowThread});
    };
    const auto slowly = [&](const std::string& what) {
        log(what);
        std::this_thread::sleep_for(100ms);
        log(what + " returned");
    };
    int started = 0;
    testdir::HookGuard guard([&](loco::files::testing::Step step) {
        if (step == loco::files::testing::Step::kOpenSource)
            log("start " + std::to_string(++started));
        return step == loco::files::testing::Step::kCopy && started == 2 ? EIO : 0;  // the second one fails
    });
    widgets::testing::SetBusyStepObserver([&] { slowly("line"); });
    widgets::testing::SetMessageBoxObserver([&](const std::string&, const std::string&) { slowly("box"); });

    form->TSButton->Click();

    const std::vector<RunEvent> want = {
        {"start 1", false}, {"line", true}, {"line returned", true},
        {"start 2", false}, {"box", true},  {"box returned", true},
        {"start 3", false}, {"line", true}, {"line returned", true},
    };
    EXPECT_EQ(events, want);
    EXPECT_EQ(Texts(*form->ListBox2), (std::vector<std::string>{ListedBase(0) + ".ENG", ListedBase(2) + ".ENG"}));
    EXPECT_EQ(form->Label3->Caption(), kMstsGerman);
}

TEST_F(FormTest, NothingIsEverDisabled)
{
    WriteLocos({"QK_110a"});
    MakeForm();
    EXPECT_TRUE(AllEnabled());
    std::filesystem::remove(dir / "QK_110a.QKTS");
    form->TSButton->Click();  // while its box is up
    form->BPButton->Click();
    ASSERT_EQ(boxes.size(), 1U);
    EXPECT_TRUE(boxes[0].allEnabled);
    EXPECT_TRUE(AllEnabled());

    form->ListBox1->Clear();
    form->TSButton->Click();
    EXPECT_TRUE(AllEnabled());
}

TEST_F(FormTest, Windows1252NameIsShownReadablyAndStillSwitches)
{
    const std::string base = "QK_110B\xE4r";  // "Bär" in Windows-1252, not UTF-8
    testdir::WriteLoco(dir, base);
    watchedEngine = base + ".ENG";
    MakeForm();

    ASSERT_EQ(form->ListBox1->Count(), 1);
    EXPECT_EQ(form->ListBox1->ItemText(0), "QK_110B\xC3\xA4r.ENG");
    form->TSButton->Click();
    EXPECT_TRUE(boxes.empty());
    EXPECT_EQ(Texts(*form->ListBox2), std::vector<std::string>{"QK_110B\xC3\xA4r.ENG"});
    EXPECT_EQ(dir.Read(base + ".ENG"), "msts variant of " + base);
}

// A name comes from the folder, and is text wherever it shows: in the loco
// list, and in its failure box character for character with the message,
// whatever markup or mnemonic it holds. A name that this platform's files
// cannot hold comes to the box as text all the same.
TEST_F(FormTest, NameWithMarkupOrMnemonicIsShownAsItIs)
{
    for (const formtest::MarkupName& row : formtest::MarkupNames(dir / "image")) {
        SCOPED_TRACE(row.what);
        boxes.clear();
        const std::string engine = row.base + ".ENG";
        const bool onDisk = FolderTakesName(engine);
        if (onDisk)
            testdir::WriteLoco(dir, row.base);
        MakeForm();
        if (onDisk) {
            ASSERT_EQ(Texts(*form->ListBox1), std::vector<std::string>{engine});
            RemoveListedFile(0, ".QKTS");
            form->TSButton->Click();
            EXPECT_EQ(form->ListBox2->Count(), 0);
            EXPECT_EQ(dir.Read(engine), "engine of " + row.base);
            for (const char* extension : {".ENG", ".QKBP"})
                std::filesystem::remove(dir / (row.base + extension));
        } else {
            ShowMessage(EnginePathText(engine) + kCannotBeChanged);
        }
        ASSERT_EQ(boxes.size(), 1U);
        EXPECT_EQ(boxes[0].text, EnginePathText(engine) + kCannotBeChanged);
    }
}

TEST_F(FormTest, ResizingKeepsTheBottomPanelAtTheBottomAndTheRestAnchored)
{
    const TRect outers[] = {{194, 107, 900, 700}, {10, 20, 400, 300}, {194, 107, 650, 480}, {0, 0, 300, 60}};
    MakeForm();
    for (const TRect& outer : outers) {
        SCOPED_TRACE(std::to_string(outer.Width) + "x" + std::to_string(outer.Height));
        form->SetBoundsRect(outer);
        EXPECT_EQ(form->BoundsRect(), outer);
        const TRect client = form->ClientRect();
        EXPECT_EQ(form->Panel3->BoundsRect(), (TRect{0, client.Height - 41, client.Width, 41}));
        EXPECT_EQ(form->Panel1->BoundsRect(), (TRect{0, 0, client.Width, std::max(0, client.Height - 41)}));
        EXPECT_EQ(form->TSButton->BoundsRect(), (TRect{284, 264, 75, 25}));
        EXPECT_EQ(form->ListBox2->BoundsRect(), (TRect{372, 232, 241, 153}));
        EXPECT_EQ(form->EndeButton->BoundsRect(), (TRect{536, 8, 75, 25}));
    }
    // A new client area, before the window is ever shown.
    form->SetClientBounds({30, 40, 500, 300});
    EXPECT_EQ(form->ClientRect(), (TRect{0, 0, 500, 300}));
    EXPECT_EQ(form->Panel3->BoundsRect(), (TRect{0, 259, 500, 41}));
    EXPECT_EQ(form->Panel1->BoundsRect(), (TRect{0, 0, 500, 259}));
    // An aligned control moved goes back, keeping only its new height; one
    // given an alignment goes where that puts it.
    form->Panel3->SetBoundsRect({5, 6, 70, 60});
    EXPECT_EQ(form->Panel3->BoundsRect(), (TRect{0, 240, 500, 60}));
    EXPECT_EQ(form->Panel1->BoundsRect(), (TRect{0, 0, 500, 240}));
    form->Panel3->SetAlign(alNone);
    form->Panel3->SetBoundsRect({5, 6, 70, 60});
    EXPECT_EQ(form->Panel3->BoundsRect(), (TRect{5, 6, 70, 60}));
    form->Panel3->SetAlign(alBottom);
    EXPECT_EQ(form->Panel3->BoundsRect(), (TRect{0, 240, 500, 60}));
}

TEST_F(FormTest, EndeButtonEndsTheEventLoopWithExitCodeZero)
{
    WriteLocos({"QK_110a"});
    MakeForm();
    bool shownWhileRunning = false;
    widgets::testing::RunSoon([this, &shownWhileRunning] {
        shownWhileRunning = form->Visible();
        form->EndeButton->Click();
    });
    ASSERT_NE(Application, nullptr);
    EXPECT_EQ(Application->Run(*form), 0);
    EXPECT_TRUE(shownWhileRunning);
    EXPECT_FALSE(form->Visible());
    EXPECT_EQ(dir.Read("QK_110a.ENG"), "engine of QK_110a");
}

TEST_F(FormTest, ClicksWhileARunIsOnStartNothingThenOrAfterIt)
{
    WriteLocos({"QK_110a", "QK_110b", "QK_110c"});
    MakeForm();
    const std::vector<std::string> listed = Texts(*form->ListBox1);
    std::vector<std::size_t> switchedAtStep;
    widgets::testing::SetBusyStepObserver([this, &switchedAtStep] {
        switchedAtStep.push_back(static_cast<std::size_t>(form->ListBox2->Count()));
        if (switchedAtStep.size() == 1) {  // two locos still to come
            form->BPButton->Click();
            form->TSButton->Click();
            form->EndeButton->Click();
        }
    });
    bool shownAfterTheRun = false;
    widgets::testing::RunSoon([this, &shownAfterTheRun] {
        form->TSButton->Click();
        // Whatever the run left queued comes before this.
        widgets::testing::RunSoon([this, &shownAfterTheRun] {
            shownAfterTheRun = form->Visible();
            form->Close();
        });
    });
    ASSERT_NE(Application, nullptr);
    EXPECT_EQ(Application->Run(*form), 0);

    EXPECT_TRUE(shownAfterTheRun);
    EXPECT_EQ(switchedAtStep, (std::vector<std::size_t>{1, 2, 3}));  // one run, not two
    EXPECT_EQ(Texts(*form->ListBox2), listed);
    for (const char* base : {"QK_110a", "QK_110b", "QK_110c"})
        EXPECT_EQ(dir.Read(base + std::string(".ENG")), "msts variant of " + std::string(base));
    EXPECT_EQ(form->Label3->Caption(), kMstsGerman);
    EXPECT_TRUE(boxes.empty());

    // Once the run is over, the window takes clicks again.
    form->BPButton->Click();
    EXPECT_EQ(dir.Read("QK_110a.ENG"), "bin patch variant of QK_110a");
}

// Between the start and the click, the program's folder is moved away and
// another, of the same names, made in its place: the click switches the
// folder that was scanned or none, so every entry fails and neither folder
// changes.
TEST_F(FormTest, FolderReplacedSinceTheStartFailsEveryEntry)
{
    const std::filesystem::path ours = dir / "trains", moved = dir / "moved";
    std::filesystem::create_directory(ours);
    const auto writeLoco = [this](const char* folder, const std::string& whose) {
        for (const char* ext : {".ENG", ".QKTS", ".QKBP"})
            dir.Write(std::filesystem::path(folder) / (std::string("QK_110a") + ext), ext + whose);
    };
    writeLoco("trains", " ours");
    form = std::make_unique<TForm1>([&ours] { return std::filesystem::path(ours.native() + ours.preferred_separator); });
    ASSERT_EQ(form->ListBox1->Count(), 1);
    std::filesystem::rename(ours, moved);
    std::filesystem::create_directory(ours);
    writeLoco("trains", " theirs");

    form->TSButton->Click();

    ASSERT_EQ(boxes.size(), 1U);
    EXPECT_EQ(boxes[0].text, loco::DisplayText(form->ProgramDir) + "QK_110a.ENG" + kCannotBeChanged);
    EXPECT_EQ(form->ListBox2->Count(), 0);
    EXPECT_EQ(dir.Read("trains/QK_110a.ENG"), ".ENG theirs");
    EXPECT_EQ(dir.Read("moved/QK_110a.ENG"), ".ENG ours");
}

TEST_F(FormTest, SwitchedListFollowsItsNewestEntryAndEndsWithTheLastInView)
{
    constexpr int kLocos = 30;  // the list shows 11 rows
    WriteNumberedLocos(kLocos);
    MakeForm();
    form->Show();
    // Rows beyond the eleventh need the list to scroll, which the run does
    // at its next show. A show comes a frame after the one before, or
    // kWorkPerShow times that one's cost after it, whichever is later; a
    // show costs at most the time from one step's end to the next one's
    // observer, so the latest time the next show is due follows from the
    // steps seen so far. From the eleventh row on, until the list has
    // scrolled, each loco waits twice as long as the one before, from a
    // frame on, but never past that time: the show comes after at most twice
    // the time it takes, however long a busy machine makes it.
    using Clock = std::chrono::steady_clock;
    constexpr auto kLongestWait = 30s;  // in all; well inside the test's time limit
    bool scrolledWhileRunning = false;
    Clock::time_point stepEnded = Clock::now();
    Clock::time_point showDue = stepEnded + TBusyRun::kFrame;
    Clock::duration nextWait = TBusyRun::kFrame;
    Clock::duration waited{};
    widgets::testing::SetBusyStepObserver([&] {
        const auto seen = Clock::now();
        showDue = std::max(showDue, seen + std::max<Clock::duration>(TBusyRun::kFrame,
                                                                    TBusyRun::kWorkPerShow * (seen - stepEnded)));
        const int newest = form->ListBox2->Count() - 1;
        if (newest >= 11 && form->ListBox2->ItemInView(newest))
            scrolledWhileRunning = true;
        if (!scrolledWhileRunning && newest + 1 >= 11 && waited < kLongestWait) {
            std::this_thread::sleep_until(std::min({showDue, seen + nextWait, seen + kLongestWait - waited}));
            waited += Clock::now() - seen;
            nextWait *= 2;
        }
        stepEnded = Clock::now();
    });

    form->TSButton->Click();

    EXPECT_TRUE(scrolledWhileRunning)
        << "no show scrolled the list while the run went on, after "
        << std::chrono::duration_cast<std::chrono::milliseconds>(waited).count() << " ms of waiting for one";
    ASSERT_EQ(form->ListBox2->Count(), kLocos);
    EXPECT_TRUE(form->ListBox2->ItemInView(kLocos - 1));
    EXPECT_FALSE(form->ListBox2->ItemInView(0));
    EXPECT_EQ(form->ListBox2->ItemIndex(), -1);  // scrolled, not selected
    form->Close();
}

TEST_F(FormTest, NewestSwitchedRowIsInViewWhenAFailureBoxComes)
{
    constexpr int kLocos = 13;  // the list shows 11 rows
    WriteNumberedLocos(kLocos);
    MakeForm();
    form->Show();
    RemoveListedFile(kLocos - 1, ".QKTS");  // the last one fails
    int switchedAtBox = -1;
    bool newestInView = false;
    widgets::testing::SetMessageBoxObserver([this, &switchedAtBox, &newestInView](const std::string&,
                                                                                 const std::string&) {
        switchedAtBox = form->ListBox2->Count();
        newestInView = form->ListBox2->ItemInView(switchedAtBox - 1);
    });

    form->TSButton->Click();

    EXPECT_EQ(switchedAtBox, kLocos - 1);
    EXPECT_TRUE(newestInView);
    form->Close();
}

// A screen reader names each list by its label: the left one by its
// heading, the right one by the status line once a switch has set it, and
// by a name of its own before, which the window does not show.
TEST_F(FormTest, ListsAreNamedByTheirLabels)
{
    WriteLocos({"QK_110a"});
    MakeForm();
    EXPECT_EQ(form->ListBox1->AccessibleName(), "Loks im aktuellen Verzeichnis:");
    EXPECT_EQ(form->ListBox2->AccessibleName(), "Geänderte Loks/Changed locos");
    EXPECT_EQ(form->Label3->Caption(), "");
    for (TButton* button : {form->TSButton, form->BPButton}) {
        button->Click();
        EXPECT_EQ(form->ListBox2->AccessibleName(), form->Label3->Caption());
    }
    EXPECT_EQ(form->ListBox2->AccessibleName(), kBinPatchGerman);
    EXPECT_EQ(form->ListBox1->AccessibleName(), "Loks im aktuellen Verzeichnis:");
}

std::vector<std::string> NamesOf(const std::vector<TControl*>& controls)
{
    std::vector<std::string> names;
    for (const TControl* control : controls)
        names.push_back(control->Name());
    return names;
}

// Siblings go by their tab order, not by the order they were added; a
// container's controls come right after it; a control without a tab order
// (a label) is left out. Equal orders keep the order the controls were
// added in.
TEST(TabSequenceTest, SiblingsByTabOrderEachContainerFollowedByItsControls)
{
    TForm built("Built");
    built.Add<TPanel>("Second")->SetTabOrder(1);
    built.Add<TLabel>("Caption");
    auto* first = built.Add<TPanel>("First");
    first->SetTabOrder(0);
    first->Add<TButton>("C")->SetTabOrder(2);
    first->Add<TButton>("A")->SetTabOrder(0);
    first->Add<TLabel>("Hint");
    first->Add<TButton>("B")->SetTabOrder(1);
    first->Add<TButton>("B2")->SetTabOrder(1);  // the same order: as added
    static_cast<TWinControl&>(*built.Children().front()).Add<TButton>("D")->SetTabOrder(0);
    EXPECT_EQ(NamesOf(widgets::TabSequence(built)),
              (std::vector<std::string>{"First", "A", "B", "B2", "C", "Second", "D"}));

    const TForm1 form([] { return std::filesystem::current_path(); });
    EXPECT_EQ(NamesOf(widgets::TabSequence(form)),
              (std::vector<std::string>{"Panel1", "TSButton", "BPButton", "ListBox1", "ListBox2", "Panel3",
                                        "EndeButton"}));
}

struct FrameCase {
    const char* what;
    int dpi;
    TFrameMargins frame;
    TRect outer;
};

// The window's outer rectangle follows from its frame; the designed client
// area 642 x 453 stays. Under the classic frame this is the 650 x 480 the
// design was drawn with; Windows 10 and 11 draw wider frames, at any scale,
// which Wine does not show.
TEST(FormPlacementTest, ClientAreaStaysTheDesignedOneWhateverTheFrame)
{
    const TRect designed = {194, 107, 642, 453};
    const FrameCase cases[] = {
        {"classic frame", 96, {4, 23, 4, 4}, {194, 107, 650, 480}},
        {"Windows 10 and 11", 96, {8, 31, 8, 8}, {194, 107, 658, 492}},
        {"Windows 10 and 11 at 125 %", 120, {10, 37, 10, 10}, {243, 134, 823, 613}},
        {"Windows 10 and 11 at 150 %", 144, {11, 45, 11, 11}, {291, 161, 985, 736}},
        {"Windows 10 and 11 at 200 %", 192, {15, 59, 15, 15}, {388, 214, 1314, 980}},
        {"no frame", 96, {0, 0, 0, 0}, {194, 107, 642, 453}},
    };
    for (const FrameCase& c : cases) {
        SCOPED_TRACE(c.what);
        const TRect outer = widgets::OuterBoundsAtDpi(designed, c.dpi, c.frame);
        EXPECT_EQ(outer, c.outer);
        // What stays inside the frame is the designed client area, scaled.
        EXPECT_EQ(outer.Width - c.frame.Left - c.frame.Right, widgets::Scale(642, c.dpi));
        EXPECT_EQ(outer.Height - c.frame.Top - c.frame.Bottom, widgets::Scale(453, c.dpi));
    }
    // Rounding as the layout's pixels need it.
    EXPECT_EQ(widgets::Scale(453, 144), 680);  // 679.5: halves round up
    EXPECT_EQ(widgets::Scale(-11, 144), -17);  // and away from zero below
}

struct AwarenessCase {
    const char* what;
    widgets::TDpiAwareness awareness;
    int monitorDpi;
    widgets::TDpiUse use;
};

// Where each awareness lays the window out and draws its frame, on a 150 %
// monitor of a 100 % session and the other way round.
TEST(FormPlacementTest, EachDpiAwarenessLaysOutTheClientAndTheFrameAtItsDpi)
{
    using enum widgets::TDpiAwareness;
    constexpr int kSystem = 96;
    const AwarenessCase cases[] = {
        {"unaware: everything designed, stretched", daUnaware, 144, {96, 96}},
        {"system aware: the session's", daSystem, 144, {96, 96}},
        {"per monitor, as 8.1 and 10 1607: the frame stays the session's", daPerMonitor, 144, {144, 96}},
        {"per monitor v2: both the monitor's", daPerMonitorV2, 144, {144, 144}},
        {"per monitor v2 on a 100 % monitor", daPerMonitorV2, 96, {96, 96}},
    };
    for (const AwarenessCase& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(widgets::DpiUseOf(c.awareness, c.monitorDpi, kSystem), c.use);
    }
    // On a 100 % monitor of a 150 % session, system aware and per-monitor
    // v1 keep the frame of 150 %.
    EXPECT_EQ(widgets::DpiUseOf(daSystem, 96, 144), (widgets::TDpiUse{144, 144}));
    EXPECT_EQ(widgets::DpiUseOf(daPerMonitor, 96, 144), (widgets::TDpiUse{96, 144}));
}

struct TitleCase {
    std::filesystem::path exe;
    std::string title;
};

TEST(ApplicationTitleTest, NameWithoutDirectoryAndExtensionsLowerCasedAfterItsFirstCharacter)
{
    const std::filesystem::path dir = std::filesystem::path("opt") / "tools";
    const TitleCase cases[] = {
        {dir / "ZANDREL.EXE", "Zandrel"},
        {dir / "zandrel", "zandrel"},
        {dir / "Zandrel.tar.gz", "Zandrel"},
        {dir / "QK.Tool.EXE", "Qk"},
        {dir / u8"ÄRGER.EXE", "Ärger"},
        {dir / u8"ZÜGE.EXE", "Züge"},
        // Latin-1 capitals À..Þ take their small letter; × (between Ö and
        // Ø) and ß (after Þ) have none and stay.
        {dir / u8"KÀSE.EXE", "Kàse"},
        {dir / u8"GRÖ×ØE.EXE", "Grö×øe"},
        {dir / u8"TÞINGßÝ.EXE", "Tþingßý"},
        {dir / u8"ZANDRELÄ.EXE", "Zandrelä"},  // a capital as the last character
        {dir / "QK_A.EXE", "Qk_a"},  // a capital after a character that is none
        {dir / ".EXE", ""},
        {"ZANDREL.EXE", "Zandrel"},
    };
    for (const TitleCase& c : cases)
        EXPECT_EQ(ApplicationTitleOf(ExecutableNameOf(c.exe)), c.title) << c.exe;
}

}  // namespace
