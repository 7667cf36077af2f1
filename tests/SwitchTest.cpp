// The switch over real directories: callbacks, messages, and what is left on disk.
#include "Encoding.h"
#include "Names.h"
#include "HookGuard.h"
#include "loco/Locos.h"
#include "Switching.h"
#include "TestDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#ifndef _WIN32
#include <sys/stat.h>  // mkfifo, for a FIFO in a variant's place
#endif

namespace {

namespace fs = std::filesystem;
namespace files = loco::files;
using testdir::Fails;
using testdir::kSwitches;
using testdir::Recorder;
using testdir::TempDir;

// Names and contents of everything in a directory, to show what a run changed.
std::map<fs::path, std::string> Contents(const TempDir& dir)
{
    std::map<fs::path, std::string> contents;
    for (const auto& name : dir.Names())
        contents[name] = fs::is_directory(dir / name) ? "<dir>" : dir.Read(name);
    return contents;
}

std::string Failed(const TempDir& dir, const std::string& entry)
{
    return testdir::FailedEvent(dir.Dir(), entry);
}

TEST(SwitchTest, EmptyListMakesNoCopyAndNoCallback)
{
    TempDir dir;
    testdir::WriteLoco(dir, "QK_110a");
    const auto before = Contents(dir);
    Recorder recorder;
    recorder.Run(loco::lvMSTS, dir.Dir(), {});
    EXPECT_TRUE(recorder.events.empty());
    EXPECT_EQ(Contents(dir), before);
}

TEST(SwitchTest, EachCallbackComesBeforeTheNextEntryIsStarted)
{
    TempDir dir;
    testdir::WriteLoco(dir, "QK_110a");
    testdir::WriteLoco(dir, "QK_110b");
    Recorder recorder;
    std::vector<std::string> secondEngineSeen;
    recorder.onEach = [&] { secondEngineSeen.push_back(dir.Read("QK_110b.ENG")); };
    recorder.Run(loco::lvBinPatch, dir.Dir(), {"QK_110a.ENG", "QK_110b.ENG"});
    EXPECT_EQ(secondEngineSeen, (std::vector<std::string>{"engine of QK_110b", "bin patch variant of QK_110b"}));
}

// The run's renames are made durable once, after the last of them and
// before the switch returns; a flush the disk fails is the switch's answer,
// never hidden, and changes nothing about which entries were switched.
struct CommitCase {
    const char* name;
    std::vector<std::string> locos;  // each written whole; those marked "-" lose their variant
    bool commitFails;
    std::vector<std::string> steps;  // the renames and the commit, in order
    bool onDisk;
};

void PrintTo(const CommitCase& c, std::ostream* os) { *os << c.name; }

class CommitTest : public ::testing::TestWithParam<CommitCase> {};

TEST_P(CommitTest, FolderIsFlushedOnceAfterTheLastRenameAndItsAnswerReturned)
{
    const CommitCase& c = GetParam();
    TempDir dir;
    loco::LocoList locos;
    for (std::string name : c.locos) {
        const bool spoiled = name.front() == '-';
        if (spoiled)
            name.erase(0, 1);
        testdir::WriteLoco(dir, name);
        if (spoiled)
            fs::remove(dir / (name + ".QKTS"));
        locos.push_back(name + ".ENG");
    }
    std::vector<std::string> steps;
    testdir::HookGuard guard([&](files::testing::Step step) {
        if (step == files::testing::Step::kRename || step == files::testing::Step::kCommit)
            steps.push_back(files::testing::StepName(step));
        return step == files::testing::Step::kCommit && c.commitFails ? EIO : 0;
    });
    Recorder recorder;
    const bool onDisk = recorder.Run(loco::lvMSTS, dir.Dir(), locos);
    EXPECT_EQ(steps, c.steps);
    EXPECT_EQ(onDisk, c.onDisk);
    const std::vector<fs::path> switched = recorder.Switched();
    for (const fs::path& entry : locos) {
        const std::string base = entry.stem().string();
        const bool replaced = std::find(switched.begin(), switched.end(), entry) != switched.end();
        EXPECT_EQ(dir.Read(entry), (replaced ? "msts variant of " : "engine of ") + base);
    }
    for (const fs::path& name : dir.Names())
        EXPECT_FALSE(files::IsTemporaryName(name.native())) << "left behind: " << name;
}

INSTANTIATE_TEST_SUITE_P(
    Runs, CommitTest,
    ::testing::Values(
        CommitCase{"OneLoco", {"QK_110a"}, false, {"Rename", "Commit"}, true},
        CommitCase{"OneLocoWhoseFlushFails", {"QK_110a"}, true, {"Rename", "Commit"}, false},
        CommitCase{"AFailedEntryAmongOthers", {"QK_110a", "-QK_110b", "QK_110c"}, false,
                   {"Rename", "Rename", "Commit"}, true},
        CommitCase{"AFailedLastEntryWithTheFlushFailing", {"QK_110a", "-QK_110b"}, true, {"Rename", "Commit"}, false},
        CommitCase{"NothingRenamedNothingToFlush", {"-QK_110a", "-QK_110b"}, true, {}, true}),
    [](const ::testing::TestParamInfo<CommitCase>& run) { return std::string(run.param.name); });

TEST(SwitchTest, BinPatchThenMstsLeavesTheMstsVariant)
{
    TempDir dir;
    testdir::WriteLoco(dir, "QK_110a");
    testdir::WriteLoco(dir, "QK_110.x");
    const loco::LocoList locos = loco::ScanLocos(dir.Dir());
    ASSERT_EQ(locos.size(), 2u);
    Recorder recorder;
    recorder.Run(loco::lvBinPatch, dir.Dir(), locos);
    EXPECT_EQ(dir.Read("QK_110a.ENG"), "bin patch variant of QK_110a");
    recorder.Run(loco::lvMSTS, dir.Dir(), locos);
    recorder.Run(loco::lvMSTS, dir.Dir(), locos);  // running it again changes nothing
    EXPECT_EQ(dir.Read("QK_110a.ENG"), "msts variant of QK_110a");
    EXPECT_EQ(dir.Read("QK_110.x.ENG"), "msts variant of QK_110.x");
    EXPECT_EQ(dir.Read("QK_110a.QKBP"), "bin patch variant of QK_110a");
    EXPECT_EQ(recorder.events.size(), 6u);
}

// Ways in which the middle locomotive cannot be switched; each leaves every
// file as it was and lets the run go on: the callbacks come in list order,
// the failure between the two that switched.
struct BadInput {
    std::string title;
    std::function<bool(const TempDir&)> spoil;  // false: not possible here
    loco::FailureReason reason;
    friend void PrintTo(const BadInput& c, std::ostream* os) { *os << c.title; }
};

class BadInputTest : public ::testing::TestWithParam<BadInput> {};

TEST_P(BadInputTest, FailsThatEntryOnlyAndLosesNothing)
{
    TempDir dir;
    testdir::WriteThreeLocos(dir);
    if (!GetParam().spoil(dir))
        GTEST_SKIP() << "cannot be set up on this platform";
    auto expected = Contents(dir);
    expected["QK_110a.ENG"] = expected["QK_110a.QKBP"];
    expected["QK_110c.ENG"] = expected["QK_110c.QKBP"];

    Recorder recorder;
    recorder.Run(loco::lvBinPatch, dir.Dir(), testdir::kThreeLocos);

    EXPECT_EQ(recorder.events, testdir::ThreeLocoEvents(dir.Dir(), false));
    EXPECT_EQ(recorder.Reasons(), std::vector{GetParam().reason});
    EXPECT_EQ(Contents(dir), expected);  // also: no temporary left
}

INSTANTIATE_TEST_SUITE_P(Cases, BadInputTest, ::testing::Values(
    BadInput{"VariantDeleted", [](const TempDir& d) { return fs::remove(d / "QK_110b.QKBP"); },
             loco::frVariantMissing},
    BadInput{"VariantIsDirectory", [](const TempDir& d) {
        fs::remove(d / "QK_110b.QKBP");
        return fs::create_directory(d / "QK_110b.QKBP");
    }, loco::frVariantNotAFile},
    BadInput{"EngineIsDirectory", [](const TempDir& d) {
        fs::remove(d / "QK_110b.ENG");
        return fs::create_directory(d / "QK_110b.ENG");
    }, loco::frEngineNotAFile},
    BadInput{"ReadOnlyEngine", [](const TempDir& d) { return testdir::SetReadOnly(d / "QK_110b.ENG"); },
             loco::frEngineReadOnly}),
    [](const auto& caseInfo) { return caseInfo.param.title; });

// A step of the middle locomotive's replace that the system fails: the
// entry's failure names the cause and carries the system's error, as the
// platform's calls give it, for a step of either platform and for those of
// POSIX alone.
struct FailingStep {
    std::string title;
    std::optional<files::testing::Step> step;  // none: the copy, after its first chunk
    int error;
    loco::FailureReason reason;
    friend void PrintTo(const FailingStep& c, std::ostream* os) { *os << c.title; }
};

class FailureReasonTest : public ::testing::TestWithParam<FailingStep> {};

TEST_P(FailureReasonTest, NamesItsCauseAndTheSystemsError)
{
    const FailingStep& c = GetParam();
    TempDir dir;
    testdir::WriteThreeLocos(dir);
    // Each step, and the first chunk of each copy, comes once a locomotive.
    const auto second = [error = c.error, seen = 0](bool failing) mutable { return failing && ++seen == 2 ? error : 0; };
    testdir::HookGuard steps([&, count = second](files::testing::Step now) mutable { return count(now == c.step); });
    testdir::HookGuard chunks([&, count = second](std::uint64_t) mutable { return count(!c.step); });
    Recorder recorder;
    recorder.Run(loco::lvMSTS, dir.Dir(), testdir::kThreeLocos);
    steps.Clear();

    EXPECT_EQ(recorder.events, testdir::ThreeLocoEvents(dir.Dir(), false));
    EXPECT_EQ(recorder.Failures(), (std::vector<loco::Failure>{{c.reason, testdir::SystemErrorFor(c.error)}}));
    EXPECT_EQ(dir.Read("QK_110b.ENG"), "engine of QK_110b");
}

std::vector<FailingStep> FailingSteps()
{
    using enum files::testing::Step;
    std::vector<FailingStep> steps{
        {"VariantUnreadable", kOpenSource, EIO, loco::frVariantUnreadable},
        {"VariantGoneWhenOpened", kOpenSource, ENOENT, loco::frVariantMissing},
        {"FolderRefusesTheTemporary", kCreate, EACCES, loco::frFolderReadOnly},
        {"DiskFullForTheTemporary", kCreate, ENOSPC, loco::frDiskRefused},
        {"CopyFails", kCopy, EIO, loco::frDiskRefused},
        {"DiskFullAfterTheFirstChunk", std::nullopt, ENOSPC, loco::frDiskRefused},
        {"FlushFails", kFlush, EIO, loco::frDiskRefused},
        {"RenameOnAFullDisk", kRename, ENOSPC, loco::frDiskRefused},
    };
#ifndef _WIN32
    steps.push_back({"EngineAttributesUnreadable", kEngineAttributes, EIO, loco::frAttributesUnreadable});
    steps.push_back({"ModeRefused", kMode, EACCES, loco::frAttributesNotKept});
#endif
    return steps;
}

INSTANTIATE_TEST_SUITE_P(Steps, FailureReasonTest, ::testing::ValuesIn(FailingSteps()),
                         [](const auto& caseInfo) { return caseInfo.param.title; });

TEST(SwitchTest, DirectoryThatRefusesWritingFailsEveryEntry)
{
    if (testdir::PermissionChecksBypassed())
        GTEST_SKIP() << "root may write into any directory, so the case cannot arise";
    TempDir dir;
    testdir::WriteLoco(dir, "QK_110a");
    const auto before = Contents(dir);
    if (!testdir::SetDirectoryReadOnly(dir.Path(), true))
        GTEST_SKIP() << "cannot make a read-only directory here";
    Recorder recorder;
    recorder.Run(loco::lvMSTS, dir.Dir(), {"QK_110a.ENG"});
    testdir::SetDirectoryReadOnly(dir.Path(), false);
    EXPECT_EQ(recorder.events, std::vector<std::string>{Failed(dir, "QK_110a.ENG")});
    EXPECT_EQ(recorder.Reasons(), std::vector{loco::frFolderReadOnly});
    EXPECT_EQ(Contents(dir), before);
}

TEST(SwitchTest, ReplacesTheFilesReallyThereWhateverTheirCase)
{
    TempDir dir;
    dir.Write("qk_110abc.qkbp", "bin patch");
    dir.Write("Qk_110ABC.qkts", "msts");
    dir.Write("qk_110abc.eng", "engine");
    const loco::LocoList locos = loco::ScanLocos(dir.Dir());
    ASSERT_EQ(locos, loco::LocoList{"qk_110abc.ENG"});
    const auto names = dir.Names();

    Recorder recorder;
    recorder.Run(loco::lvMSTS, dir.Dir(), locos);
    EXPECT_EQ(recorder.events, std::vector<std::string>{"switched qk_110abc.ENG"});
    EXPECT_EQ(dir.Read("qk_110abc.eng"), "msts");
    EXPECT_EQ(dir.Names(), names);  // no new engine file beside the real one
}

TEST(SwitchTest, FailureNamesTheEntryAsListedNotAsOnDisk)
{
    TempDir dir;
    dir.Write("qk_110abc.qkbp", "bin patch");
    dir.Write("qk_110abc.qkts", "msts");
    dir.Write("qk_110abc.eng", "engine");
    if (!testdir::SetReadOnly(dir / "qk_110abc.eng"))
        GTEST_SKIP() << "cannot make a read-only file here";
    Recorder recorder;
    recorder.Run(loco::lvMSTS, dir.Dir(), {"qk_110abc.ENG"});
    EXPECT_EQ(recorder.events, std::vector<std::string>{Failed(dir, "qk_110abc.ENG")});
    EXPECT_EQ(recorder.Reasons(), std::vector{loco::frEngineReadOnly});
    EXPECT_EQ(dir.Read("qk_110abc.eng"), "engine");
}

// A path of exactly the limit is copied; one character more is refused,
// never cut. The variant's path is the longer of the two.
struct LimitCase {
    std::string title;
    std::size_t overTheLimit;  // characters of the variant's path beyond kMaxPathChars
    friend void PrintTo(const LimitCase& c, std::ostream* os) { *os << c.title; }
};

class PathLimitTest : public ::testing::TestWithParam<LimitCase> {};

TEST_P(PathLimitTest, PathOverTheLimitFailsAndIsNotCut)
{
    const std::string variant = "QK_110a.QKBP";
    const std::size_t length = loco::kMaxPathChars + GetParam().overTheLimit;
    TempDir dir;
    // The locomotive's folder, its name one or two characters long so that
    // ".", then a separator, twice a character, make up the rest exactly.
    const std::string sub = (length - dir.Dir().native().size() - variant.size()) % 2 == 0 ? "a" : "ab";
    dir.MakeDir(sub);
    testdir::WriteLoco(dir, sub + "/QK_110a");
    fs::path longDir = dir / sub;
    longDir += fs::path::preferred_separator;
    while (longDir.native().size() + variant.size() < length) {
        longDir += ".";
        longDir += fs::path::preferred_separator;
    }
    ASSERT_EQ(longDir.native().size() + variant.size(), length);

    Recorder recorder;
    recorder.Run(loco::lvBinPatch, longDir, {"QK_110a.ENG"});
    const bool switches = GetParam().overTheLimit == 0;
    EXPECT_EQ(recorder.events, std::vector<std::string>{switches ? "switched QK_110a.ENG"
                                                                 : testdir::FailedEvent(longDir, "QK_110a.ENG")});
    EXPECT_EQ(recorder.Reasons(), testdir::ReasonsOf(switches ? kSwitches : Fails(loco::frPathTooLong)));
    EXPECT_EQ(dir.Read(sub + "/QK_110a.ENG"), (switches ? "bin patch variant of " : "engine of ") + sub + "/QK_110a");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir / sub), fs::directory_iterator()), 3);  // no temporary
}

INSTANTIATE_TEST_SUITE_P(Lengths, PathLimitTest,
                         ::testing::Values(LimitCase{"AtTheLimit", 0}, LimitCase{"OneOverTheLimit", 1}),
                         [](const auto& caseInfo) { return caseInfo.param.title; });

// A program directory that could not be determined is no folder at all:
// never the current directory, whatever lies there.
TEST(SwitchTest, NoProgramDirMeansNoFolderNotTheCurrentOne)
{
    TempDir dir;
    testdir::WriteLoco(dir, "QK_110a");
    const auto before = Contents(dir);
    const fs::path previous = fs::current_path();
    fs::current_path(dir.Path());
    const loco::LocoList listed = loco::ScanLocos("");
    Recorder recorder;
    recorder.Run(loco::lvMSTS, "", {"QK_110a.ENG"});
    fs::current_path(previous);
    EXPECT_TRUE(listed.empty());
    EXPECT_EQ(recorder.events, std::vector<std::string>{testdir::FailedEvent("", "QK_110a.ENG")});
    EXPECT_EQ(recorder.Reasons(), std::vector{loco::frNoFolder});
    EXPECT_EQ(Contents(dir), before);
}

TEST(SwitchTest, LeftoverTemporaryBreaksNothing)
{
    TempDir dir;
    testdir::WriteLoco(dir, "QK_110a");
    dir.Write(".zandrel-k1ll3d", "half a copy");
    Recorder recorder;
    recorder.Run(loco::lvMSTS, dir.Dir(), loco::ScanLocos(dir.Dir()));
    EXPECT_EQ(recorder.events, std::vector<std::string>{"switched QK_110a.ENG"});
    EXPECT_EQ(dir.Read("QK_110a.ENG"), "msts variant of QK_110a");
}

// Names that are unusual but legal: each is listed, switched and shown as
// it is, and nothing else in the directory changes.
struct OddName {
    std::string title, base;
    friend void PrintTo(const OddName& c, std::ostream* os) { *os << c.title; }
};

std::vector<OddName> OddNames()
{
    std::vector<OddName> names{{"Spaces", "QK_110 Big Boy 4014 "}, {"OnlyDots", "QK_110.."}};
#ifndef _WIN32
    // Windows refuses control characters in names, keeps names as UTF-16 (so
    // no stray bytes), takes "\" and ":" for separators, and caps a path at
    // 260 characters in its narrow calls.
    names.push_back({"Newlines", "QK_110a\nb\n"});
    names.push_back({"ControlBytes", "QK_110\t\x1B[0m\x7F"});
    names.push_back({"LoneContinuationByte", "QK_110\x80"});
    names.push_back({"InvalidUtf8", "QK_110\xC3\x28\xFF\xFE"});
    names.push_back({"Windows1252", "QK_110K\xE4se"});
    names.push_back({"BackslashAndColon", "QK_110C:\\Sim\\a"});
    names.push_back({"LongestName", "QK_110" + std::string(255 - 11, 'x')});  // ".QKBP" brings it to 255 bytes
#endif
    return names;
}

class OddNameTest : public ::testing::TestWithParam<OddName> {};

TEST_P(OddNameTest, IsListedAndSwitchedByteExactly)
{
    TempDir dir;
    const std::string& base = GetParam().base;
    testdir::WriteLoco(dir, base);
    const auto names = dir.Names();
    const fs::path engine = base + ".ENG";
    ASSERT_EQ(loco::ScanLocos(dir.Dir()), loco::LocoList{engine});

    Recorder recorder;
    recorder.Run(loco::lvBinPatch, dir.Dir(), {engine});
    EXPECT_EQ(recorder.events, std::vector<std::string>{"switched " + base + ".ENG"});
    EXPECT_EQ(dir.Read(engine), "bin patch variant of " + base);
    EXPECT_EQ(dir.Names(), names);
    EXPECT_TRUE(loco::encoding::IsValidUtf8(loco::FailureMessage{dir.Dir().string() + base + ".ENG"}.Text()));
}

INSTANTIATE_TEST_SUITE_P(Names, OddNameTest, ::testing::ValuesIn(OddNames()),
                         [](const auto& caseInfo) { return caseInfo.param.title; });

// The middle locomotive's files change after the scan listed it: before the
// switch starts, or while it runs (from the first entry's callback, after
// the switch has read the directory). Either way the run goes on, and no
// file is lost or left half-written.
enum class Moment { BeforeTheSwitch, DuringTheSwitch };

void PrintTo(Moment moment, std::ostream* os)
{
    *os << (moment == Moment::BeforeTheSwitch ? "before the switch" : "during the switch");
}

struct Change {
    std::string title;
    std::function<void(const TempDir&)> make;
    testdir::Outcome outcome;
    std::function<void(const TempDir&)> check;  // of QK_110b's files afterwards
    // Made before the switch, the change is a case tested elsewhere.
    bool onlyDuring = false;
    friend void PrintTo(const Change& c, std::ostream* os) { *os << c.title; }
};

void Replace(const TempDir& dir, const fs::path& name, std::string_view contents)
{
    fs::remove(dir / name);
    dir.Write(name, contents);
}

std::vector<Change> Changes()
{
    const auto engineIs = [](std::string contents) {
        return [contents](const TempDir& d) { EXPECT_EQ(d.Read("QK_110b.ENG"), contents); };
    };
    std::vector<Change> changes{
        {"EngineDeleted", [](const TempDir& d) { fs::remove(d / "QK_110b.ENG"); }, kSwitches,
         engineIs("msts variant of QK_110b")},
        {"EngineNowAnotherFile", [](const TempDir& d) { Replace(d, "QK_110b.ENG", "new engine"); }, kSwitches,
         engineIs("msts variant of QK_110b")},
        {"EngineNowADirectory",
         [](const TempDir& d) { fs::remove(d / "QK_110b.ENG"), fs::create_directory(d / "QK_110b.ENG"); },
         Fails(loco::frEngineNotAFile), [](const TempDir& d) { EXPECT_TRUE(fs::is_directory(d / "QK_110b.ENG")); },
         true},
        {"VariantNowAnotherFile", [](const TempDir& d) { Replace(d, "QK_110b.QKTS", "new msts"); }, kSwitches,
         engineIs("new msts")},
        {"VariantDeleted", [](const TempDir& d) { fs::remove(d / "QK_110b.QKTS"); }, Fails(loco::frVariantMissing),
         engineIs("engine of QK_110b"), true},
        {"VariantNowADirectory",
         [](const TempDir& d) { fs::remove(d / "QK_110b.QKTS"), fs::create_directory(d / "QK_110b.QKTS"); },
         Fails(loco::frVariantNotAFile), engineIs("engine of QK_110b"), true},
    };
#ifndef _WIN32
    // FIFOs and symbolic links are everyday POSIX things.
    changes.push_back({"VariantNowAFifo",
                       [](const TempDir& d) {
                           fs::remove(d / "QK_110b.QKTS");
                           ASSERT_EQ(::mkfifo((d / "QK_110b.QKTS").c_str(), 0644), 0);
                       },
                       Fails(loco::frVariantNotAFile), engineIs("engine of QK_110b")});
    // The link is replaced by a file of its own; what it pointed to, in a
    // folder of its own, stays.
    changes.push_back({"EngineNowALink",
                       [](const TempDir& d) {
                           d.MakeDir("elsewhere");
                           d.Write("elsewhere/shared.eng", "shared engine");
                           fs::remove(d / "QK_110b.ENG");
                           fs::create_symlink(d / "elsewhere/shared.eng", d / "QK_110b.ENG");
                       },
                       kSwitches, [](const TempDir& d) {
                           EXPECT_FALSE(fs::is_symlink(d / "QK_110b.ENG"));
                           EXPECT_EQ(d.Read("QK_110b.ENG"), "msts variant of QK_110b");
                           EXPECT_EQ(d.Read("elsewhere/shared.eng"), "shared engine");
                       }});
    changes.push_back({"EngineNowADanglingLink",
                       [](const TempDir& d) {
                           fs::remove(d / "QK_110b.ENG");
                           fs::create_symlink("nowhere", d / "QK_110b.ENG");
                       },
                       kSwitches, [](const TempDir& d) {
                           EXPECT_FALSE(fs::is_symlink(d / "QK_110b.ENG"));
                           EXPECT_EQ(d.Read("QK_110b.ENG"), "msts variant of QK_110b");
                           EXPECT_FALSE(fs::exists(d / "nowhere"));
                       }});
#endif
    return changes;
}

class ChangedEntryTest : public ::testing::TestWithParam<std::tuple<Change, Moment>> {};

TEST_P(ChangedEntryTest, GoesOnAndLosesNothing)
{
    const auto& [change, moment] = GetParam();
    TempDir dir;
    testdir::WriteThreeLocos(dir);
    const loco::LocoList& listed = testdir::kThreeLocos;
    auto scanned = loco::ScanLocos(dir.Dir());
    std::sort(scanned.begin(), scanned.end());
    ASSERT_EQ(scanned, listed);

    Recorder recorder;
    if (moment == Moment::BeforeTheSwitch)
        change.make(dir);
    else
        recorder.onEach = [&, done = false]() mutable {
            if (!std::exchange(done, true))
                change.make(dir);
        };
    recorder.Run(loco::lvMSTS, dir.Dir(), listed);

    EXPECT_EQ(recorder.events, testdir::ThreeLocoEvents(dir.Dir(), change.outcome.switches));
    EXPECT_EQ(recorder.Reasons(), testdir::ReasonsOf(change.outcome));
    change.check(dir);
    EXPECT_EQ(dir.Read("QK_110a.ENG"), "msts variant of QK_110a");
    EXPECT_EQ(dir.Read("QK_110c.ENG"), "msts variant of QK_110c");
    for (const auto& name : dir.Names())
        EXPECT_FALSE(name.string().starts_with(loco::files::kTemporaryPrefix)) << name;
}

std::vector<std::tuple<Change, Moment>> ChangesAndMoments()
{
    std::vector<std::tuple<Change, Moment>> cases;
    for (const Change& change : Changes()) {
        if (!change.onlyDuring)
            cases.emplace_back(change, Moment::BeforeTheSwitch);
        cases.emplace_back(change, Moment::DuringTheSwitch);
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Cases, ChangedEntryTest, ::testing::ValuesIn(ChangesAndMoments()),
    [](const auto& caseInfo) {
        return std::get<0>(caseInfo.param).title +
               (std::get<1>(caseInfo.param) == Moment::BeforeTheSwitch ? "_BeforeTheSwitch" : "_DuringTheSwitch");
    });

}  // namespace
