// Which locomotives the scan lists, on real directories.
#include "loco/Locos.h"
#include "TestDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#ifndef _WIN32
#include <sys/stat.h>  // mkfifo
#endif

namespace {

namespace fs = std::filesystem;
using testdir::TempDir;

// Builds small directories from described entries, runs the scan on them and compares the
// locomotives it returns with those expected. The table-driven cases go through one path: each
// entry is created on disk, the directory is scanned, and both lists are sorted before they are
// compared, so such a case says nothing about order. The separate tests below the table set up
// what a list of entries cannot express, such as missing folders, links, FIFOs, odd bytes and the
// order of the result. Where a file system cannot hold a DOS attribute, the test concerned is
// skipped rather than failed.
enum class Kind { File, Dir, Hidden, System };

// The kind defaults to a plain file, so a table row can give just a name, as in {"readme.txt"}.
struct Entry {
    std::string name;
    Kind kind = Kind::File;
};

struct ScanCase {
    std::string title;
    std::vector<Entry> entries;
    std::vector<std::string> expected;  // in any order; one entry per case mostly
    friend void PrintTo(const ScanCase& c, std::ostream* os) { *os << c.title; }
};

// The file must exist before its attribute can be set, so it is written first. GTEST_SKIP returns
// from this function alone, and the caller has to ask whether the test was skipped.
void Create(const TempDir& dir, const Entry& entry)
{
    if (entry.kind == Kind::Dir) {
        dir.MakeDir(entry.name);
        return;
    }
    dir.Write(entry.name, entry.name);
    if (entry.kind == Kind::Hidden && !testdir::SetHidden(dir / entry.name))
        GTEST_SKIP() << "this file system keeps no DOS attributes";
    if (entry.kind == Kind::System && !testdir::SetSystem(dir / entry.name))
        GTEST_SKIP() << "this file system keeps no DOS attributes";
}

// Takes the order of the directory out of the comparison, since that order differs between file
// systems.
std::vector<std::string> Sorted(const loco::LocoList& locos)
{
    std::vector<std::string> names;
    for (const auto& loco : locos)
        names.push_back(loco.string());
    std::sort(names.begin(), names.end());
    return names;
}

class ScanCaseTest : public ::testing::TestWithParam<ScanCase> {};

TEST_P(ScanCaseTest, ListsExactlyTheSwitchableLocos)
{
    TempDir dir;
    for (const Entry& entry : GetParam().entries) {
        Create(dir, entry);
        // Without this return the test would go on to scan a file that lacks its attribute, and
        // fail instead of being skipped.
        if (IsSkipped())
            return;
    }
    auto expected = GetParam().expected;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(Sorted(loco::ScanLocos(dir.Dir())), expected);
}

const Entry kTs{"QK_110abc.QKTS"}, kBp{"QK_110abc.QKBP"}, kEng{"QK_110abc.ENG"};

// Results carry the candidate's own spelling of the stem with ".ENG" in capitals, whatever the
// engine file is called: qk_110abc.qkbp beside qk_110abc.eng gives "qk_110abc.ENG". Hidden or
// system attributes rule out a loco on the .QKBP file, but not on its two companions.
INSTANTIATE_TEST_SUITE_P(Directories, ScanCaseTest, ::testing::Values(
    ScanCase{"Empty", {}, {}},
    ScanCase{"NoMatch", {{"readme.txt"}, {"QK_110abc.ENG"}}, {}},
    ScanCase{"Complete", {kBp, kTs, kEng}, {"QK_110abc.ENG"}},
    ScanCase{"NoMstsVariant", {kBp, kEng}, {}},
    ScanCase{"NoEngine", {kBp, kTs}, {}},
    ScanCase{"NothingAfterPrefix", {{"QK_110.QKBP"}, {"QK_110.QKTS"}, {"QK_110.ENG"}}, {"QK_110.ENG"}},
    ScanCase{"SeveralDots", {{"QK_110.x.QKBP"}, {"QK_110.x.QKTS"}, {"QK_110.x.ENG"}, {"QK_110.QKTS"}, {"QK_110.ENG"}},
             {"QK_110.x.ENG"}},
    ScanCase{"CandidateIsDirectory", {{"QK_110abc.QKBP", Kind::Dir}, kTs, kEng}, {}},
    ScanCase{"EngineIsDirectory", {kBp, kTs, {"QK_110abc.ENG", Kind::Dir}}, {}},
    ScanCase{"MstsVariantIsDirectory", {kBp, {"QK_110abc.QKTS", Kind::Dir}, kEng}, {}},
    ScanCase{"HiddenCandidate", {{"QK_110abc.QKBP", Kind::Hidden}, kTs, kEng}, {}},
    ScanCase{"SystemCandidate", {{"QK_110abc.QKBP", Kind::System}, kTs, kEng}, {}},
    ScanCase{"HiddenCompanionsCount", {kBp, {"QK_110abc.QKTS", Kind::Hidden}, {"QK_110abc.ENG", Kind::System}},
             {"QK_110abc.ENG"}},
    ScanCase{"LowerCaseFiles", {{"qk_110abc.qkbp"}, {"qk_110abc.qkts"}, {"qk_110abc.eng"}}, {"qk_110abc.ENG"}},
    ScanCase{"MixedCaseCompanions", {kBp, {"qk_110ABC.qkts"}, {"Qk_110AbC.eNg"}}, {"QK_110abc.ENG"}},
    ScanCase{"OtherFamilies", {{"QK_111abc.QKBP"}, {"QK_111abc.QKTS"}, {"QK_111abc.ENG"},
                               {"abc.QKBP"}, {"abc.QKTS"}, {"abc.ENG"}}, {}},
    ScanCase{"LeftoverTemporaryIgnored", {kBp, kTs, kEng, {".zandrel-a1B2c3"}}, {"QK_110abc.ENG"}},
    ScanCase{"Several", {kBp, kTs, kEng, {"QK_110x.QKBP"}, {"QK_110x.QKTS"}, {"QK_110x.ENG"},
                         {"QK_110y.QKBP"}, {"QK_110y.ENG"}}, {"QK_110abc.ENG", "QK_110x.ENG"}}),
    [](const auto& caseInfo) { return caseInfo.param.title; });

TEST(ScanTest, MissingDirectoryGivesEmptyList)
{
    TempDir dir;
    // The empty last part ends the path in a separator.
    EXPECT_TRUE(loco::ScanLocos(dir / "gone" / "").empty());
}

TEST(ScanTest, KeepsTheDirectorysOrder)
{
    TempDir dir;
    for (int i = 0; i < 40; ++i)
        testdir::WriteLoco(dir, "QK_110n" + std::to_string(i * 7919 % 101));
    std::vector<fs::path> expected;
    for (const auto& entry : fs::directory_iterator(dir.Path()))
        if (entry.path().extension() == ".QKBP")
            expected.push_back(entry.path().filename().replace_extension(".ENG"));
    EXPECT_EQ(loco::ScanLocos(dir.Dir()), expected);
}

#ifndef _WIN32
// Names that differ only in case can only coexist on a case-sensitive file system.
TEST(ScanTest, NamesDifferingOnlyInCaseAreOneLoco)
{
    TempDir dir;
    for (const char* name : {"QK_110a.qkbp", "QK_110a.QKBP", "qk_110A.QKBP", "QK_110a.QKTS", "QK_110a.ENG",
                             "qk_110a.eng"})
        dir.Write(name, name);
    // Listed once, under the spelling that is smallest byte by byte.
    EXPECT_EQ(loco::ScanLocos(dir.Dir()), loco::LocoList{"QK_110a.ENG"});
}

// Only POSIX names are bytes that may not be UTF-8.
TEST(ScanTest, ScansNamesThatAreNotUtf8ByteExactly)
{
    TempDir dir;
    // The escape ends at "s" because that is no hex digit; a letter from a to f there would be
    // read as part of it.
    testdir::WriteLoco(dir, "QK_110K\xE4se");  // Windows-1252 "ä", as an old archive unpacks
    EXPECT_EQ(loco::ScanLocos(dir.Dir()), loco::LocoList{"QK_110K\xE4se.ENG"});
}

// Symbolic links are POSIX's everyday tool; on Windows they need privileges.
TEST(ScanTest, LinksCountAsWhatTheyPointTo)
{
    TempDir dir;
    testdir::WriteLoco(dir, "QK_110real");
    dir.MakeDir("folder");
    fs::create_symlink("QK_110real.QKBP", dir / "QK_110link.QKBP");
    fs::create_symlink("QK_110real.QKTS", dir / "QK_110link.QKTS");
    fs::create_symlink("QK_110real.ENG", dir / "QK_110link.ENG");
    fs::create_symlink("folder", dir / "QK_110dirlink.QKBP");
    dir.Write("QK_110dirlink.QKTS", "");
    dir.Write("QK_110dirlink.ENG", "");
    fs::create_symlink("nowhere", dir / "QK_110dangling.QKBP");
    dir.Write("QK_110dangling.QKTS", "");
    dir.Write("QK_110dangling.ENG", "");
    EXPECT_EQ(Sorted(loco::ScanLocos(dir.Dir())), (std::vector<std::string>{"QK_110link.ENG", "QK_110real.ENG"}));
}

// A link is followed as far as the switch follows one: 40 links and 2,048
// components in all (the kernel goes further), so that no folder can make a
// name cost more to tell than that. A way beyond either leads to no file.
struct LinkWayCase {
    std::string title;
    std::string ext;  // the file of QK_110a that is a link
    bool absolute;    // whether each link names the folder from "/"
    int links;
    int components;
    bool listed;
    friend void PrintTo(const LinkWayCase& c, std::ostream* os) { *os << c.title; }
};

class LinkWayTest : public ::testing::TestWithParam<LinkWayCase> {};

// The components of `path` after "/".
int ComponentsOf(const fs::path& path)
{
    int count = 0;
    for (const auto& part : path.relative_path())
        count += part.empty() ? 0 : 1;
    return count;
}

// QK_110a's file of `ext` is the first of a chain of `links` links in the
// folder to "real", whose texts have `components` components in all: each
// names the next link, after as many "./" as make up the sum (each costs a
// look-up like a folder's name).
TEST_P(LinkWayTest, ListsTheLocoOnlyWithinTheBounds)
{
    const LinkWayCase& c = GetParam();
    TempDir dir;
    testdir::WriteLoco(dir, "QK_110a");
    fs::rename(dir / ("QK_110a" + c.ext), dir / "real");
    const std::string from = c.absolute ? dir.Path().string() + "/" : "";
    const int each = (c.absolute ? ComponentsOf(dir.Path()) : 0) + 1;
    int padding = c.components - c.links * each;
    ASSERT_GE(padding, 0);
    for (int k = 0; k < c.links; ++k) {
        const int here = k + 1 == c.links ? padding : std::min(padding, 2000);
        padding -= here;
        std::string text = from;
        for (int i = 0; i < here; ++i)
            text += "./";
        text += k + 1 == c.links ? "real" : "hop" + std::to_string(k + 1);
        ASSERT_LT(text.size(), 4096u) << "a link's text is longer than a path";
        fs::create_symlink(text, dir / (k == 0 ? "QK_110a" + c.ext : "hop" + std::to_string(k)));
    }
    EXPECT_EQ(loco::ScanLocos(dir.Dir()), c.listed ? loco::LocoList{"QK_110a.ENG"} : loco::LocoList{});
}

INSTANTIATE_TEST_SUITE_P(Bounds, LinkWayTest, ::testing::Values(
    LinkWayCase{"FortyLinks", ".QKBP", false, 40, 40, true},
    LinkWayCase{"FortyOneLinks", ".QKBP", false, 41, 41, false},
    LinkWayCase{"TheMostComponentsToTheCandidate", ".QKBP", false, 2, 2048, true},
    LinkWayCase{"OneComponentTooManyToTheCandidate", ".QKBP", false, 2, 2049, false},
    LinkWayCase{"TheMostComponentsToTheVariant", ".QKTS", false, 3, 2048, true},
    LinkWayCase{"OneComponentTooManyToTheVariant", ".QKTS", false, 3, 2049, false},
    LinkWayCase{"OneComponentTooManyToTheEngine", ".ENG", false, 2, 2049, false},
    LinkWayCase{"TheMostComponentsFromTheRoot", ".QKTS", true, 2, 2048, true},
    LinkWayCase{"OneComponentTooManyFromTheRoot", ".QKTS", true, 2, 2049, false}),
    [](const auto& caseInfo) { return caseInfo.param.title; });

// A link's DOS attributes are its target's: hidden there, the link is too.
TEST(ScanTest, LinkToAHiddenFileIsHidden)
{
    TempDir dir;
    testdir::WriteLoco(dir, "QK_110a");
    dir.Write("hidden", "bin patch variant");
    if (!testdir::SetHidden(dir / "hidden"))
        GTEST_SKIP() << "this file system keeps no DOS attributes";
    fs::remove(dir / "QK_110a.QKBP");
    fs::create_symlink("hidden", dir / "QK_110a.QKBP");
    EXPECT_EQ(loco::ScanLocos(dir.Dir()), loco::LocoList{});
}

// A FIFO is no directory and carries no DOS attributes: it counts as a file
// (a switch to it then fails), and is never opened to be asked.
TEST(ScanTest, FifoCountsAsAFile)
{
    TempDir dir;
    testdir::WriteLoco(dir, "QK_110fifo");
    fs::remove(dir / "QK_110fifo.QKBP");
    ASSERT_EQ(::mkfifo((dir / "QK_110fifo.QKBP").c_str(), 0644), 0);
    EXPECT_EQ(loco::ScanLocos(dir.Dir()), loco::LocoList{"QK_110fifo.ENG"});
}
#endif

}  // namespace
