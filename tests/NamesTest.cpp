// The rules on names: program directory, extension replacement, the pattern,
// letter case, and display text.
#include "Encoding.h"
#include "loco/Locos.h"
#include "TestDir.h"

#include <gtest/gtest.h>

#include <string>

#ifndef _WIN32
#include <iconv.h>  // the system's Windows-1252, to check ours against
#endif

namespace {

namespace fs = std::filesystem;

// Native spelling of a path written with "/" (the tests' neutral separator).
fs::path P(std::string text)
{
    fs::path path(text);
    return path.make_preferred();
}

struct DirCase {
    std::string exe, dir;
    friend void PrintTo(const DirCase& c, std::ostream* os) { *os << c.exe; }
};

class ProgramDirTest : public ::testing::TestWithParam<DirCase> {};

TEST_P(ProgramDirTest, CutsAfterLastSeparator)
{
    EXPECT_EQ(loco::ProgramDirOf(P(GetParam().exe)).native(), P(GetParam().dir).native());
}

INSTANTIATE_TEST_SUITE_P(Paths, ProgramDirTest, ::testing::Values(
    DirCase{"/opt/sim/Zandrel", "/opt/sim/"},
    DirCase{"/Zandrel", "/"},
    DirCase{"/opt/sim.d/Zandrel.exe", "/opt/sim.d/"},
    DirCase{"Zandrel", ""}));

#ifdef _WIN32
// Only Windows has drive letters, where a colon ends the directory part.
TEST(ProgramDirTest, ColonEndsTheDirectoryOnWindows)
{
    EXPECT_EQ(loco::ProgramDirOf(L"C:Zandrel.exe").native(), L"C:");
    EXPECT_EQ(loco::ProgramDirOf(L"C:\\Sim\\Zandrel.exe").native(), L"C:\\Sim\\");
}
#endif

// The directory that holds this very test program: not the current
// directory, not the root, whatever the process was started from.
TEST(ProgramDirTest, RunningExecutableGivesItsOwnDirectory)
{
    const testdir::TempDir elsewhere;
    const fs::path previous = fs::current_path();
    fs::current_path(elsewhere.Path());
    const fs::path dir = loco::DetermineProgramDir();
    fs::current_path(previous);

    ASSERT_FALSE(dir.empty());
    EXPECT_EQ(dir.native().back(), fs::path::preferred_separator);
    EXPECT_FALSE(fs::equivalent(dir, elsewhere.Path())) << dir;
    EXPECT_FALSE(fs::equivalent(dir, dir.root_path())) << dir;
    EXPECT_TRUE(fs::is_regular_file(dir / ZANDREL_TEST_PROGRAM)) << dir;
}

struct ExtCase {
    std::string name, ext, result;
    friend void PrintTo(const ExtCase& c, std::ostream* os) { *os << c.name << " + " << c.ext; }
};

class ReplaceExtensionTest : public ::testing::TestWithParam<ExtCase> {};

TEST_P(ReplaceExtensionTest, FollowsTheRule)
{
    const auto& c = GetParam();
    EXPECT_EQ(loco::ReplaceExtension(P(c.name), c.ext).native(), P(c.result).native());
}

INSTANTIATE_TEST_SUITE_P(Names, ReplaceExtensionTest, ::testing::Values(
    ExtCase{"/sim/QK_110abc.ENG", ".QKTS", "/sim/QK_110abc.QKTS"},
    ExtCase{"QK_110.x.QKBP", ".ENG", "QK_110.x.ENG"},
    ExtCase{"QK_110abc.qkbp", ".ENG", "QK_110abc.ENG"},
    ExtCase{"QK_110abc", ".ENG", "QK_110abc.ENG"},
    ExtCase{"/sim.d/QK_110abc", ".ENG", "/sim.d/QK_110abc.ENG"},
    ExtCase{"QK_110abc.", ".ENG", "QK_110abc.ENG"},
    ExtCase{".QKBP", ".ENG", ".ENG"}));

struct PatternCase {
    std::string name;
    bool matches;
    friend void PrintTo(const PatternCase& c, std::ostream* os) { *os << c.name; }
};

class PatternTest : public ::testing::TestWithParam<PatternCase> {};

TEST_P(PatternTest, MatchesWithoutRegardToCase)
{
    EXPECT_EQ(loco::MatchesPattern(GetParam().name), GetParam().matches) << GetParam().name;
}

INSTANTIATE_TEST_SUITE_P(Names, PatternTest, ::testing::Values(
    PatternCase{"QK_110abc.QKBP", true},
    PatternCase{"QK_110.QKBP", true},
    PatternCase{"QK_110.x.QKBP", true},
    PatternCase{"qk_110abc.qkbp", true},
    PatternCase{"Qk_110aBc.QkBp", true},
    PatternCase{"QK_111abc.QKBP", false},
    PatternCase{"abc.QKBP", false},
    PatternCase{"QK_110abc.QKTS", false},
    PatternCase{"QK_110abc.QKBP.bak", false},
    PatternCase{"QK_110QKBP", false},
    PatternCase{"xQK_110abc.QKBP", false}));

TEST(CaseTest, FoldsLettersOnlyNotOtherBytes)
{
    EXPECT_TRUE(loco::SameNameIgnoringCase("QK_110abc.QKTS", "qk_110ABC.qkts"));
    EXPECT_FALSE(loco::SameNameIgnoringCase("QK_110abc.QKTS", "QK_110abd.QKTS"));
    // "[" and "{" sit 32 apart from letters' cases but are no letters.
    EXPECT_FALSE(loco::SameNameIgnoringCase("QK_110[.ENG", "QK_110{.ENG"));
}

TEST(CaseTest, FoldsEveryAsciiLetterOnce)
{
    for (char upper = 'A'; upper <= 'Z'; ++upper) {
        const char lower = static_cast<char>(upper - 'A' + 'a');
        const std::string name = std::string("QK_110") + upper + ".ENG";
        EXPECT_TRUE(loco::SameNameIgnoringCase(name, std::string("QK_110") + lower + ".ENG")) << upper;
        // Folded once, not twice, and onto its own other case only.
        EXPECT_FALSE(loco::SameNameIgnoringCase(name, std::string("QK_110") + static_cast<char>(lower + 1) + ".ENG"))
            << upper;
        EXPECT_FALSE(loco::SameNameIgnoringCase(name, std::string("QK_110") + static_cast<char>(upper - 1) + ".ENG"))
            << upper;
    }
    // Just outside the letters, 32 apart as cases are.
    EXPECT_FALSE(loco::SameNameIgnoringCase("QK_110@.ENG", "QK_110`.ENG"));
}

TEST(EncodingTest, TellsUtf8FromOtherBytes)
{
    EXPECT_TRUE(loco::encoding::IsValidUtf8("plain"));
    EXPECT_TRUE(loco::encoding::IsValidUtf8("K\xC3\xA4se \xE2\x82\xAC \xF0\x9F\x9A\x82"));
    EXPECT_FALSE(loco::encoding::IsValidUtf8("K\xE4se"));           // Windows-1252 "ä"
    EXPECT_FALSE(loco::encoding::IsValidUtf8("\xC0\xAF"));          // overlong "/"
    EXPECT_FALSE(loco::encoding::IsValidUtf8("\xED\xA0\x80"));      // surrogate
    EXPECT_FALSE(loco::encoding::IsValidUtf8("\xE2\x82"));          // cut short
    EXPECT_FALSE(loco::encoding::IsValidUtf8("\x80"));              // a continuation byte alone
    EXPECT_TRUE(loco::encoding::IsValidUtf8("\xF4\x8F\xBF\xBF"));   // U+10FFFF, the last
    EXPECT_FALSE(loco::encoding::IsValidUtf8("\xF4\x90\x80\x80"));  // above it
    // The first character of each length, and the overlong one just below it.
    EXPECT_TRUE(loco::encoding::IsValidUtf8("\xC2\x80"));
    EXPECT_TRUE(loco::encoding::IsValidUtf8("\xE0\xA0\x80"));
    EXPECT_FALSE(loco::encoding::IsValidUtf8("\xE0\x9F\xBF"));
    EXPECT_TRUE(loco::encoding::IsValidUtf8("\xF0\x90\x80\x80"));
    EXPECT_FALSE(loco::encoding::IsValidUtf8("\xF0\x8F\xBF\xBF"));
    // Just outside the surrogates.
    EXPECT_TRUE(loco::encoding::IsValidUtf8("\xED\x9F\xBF"));
    EXPECT_TRUE(loco::encoding::IsValidUtf8("\xEE\x80\x80"));
    EXPECT_FALSE(loco::encoding::IsValidUtf8("\xED\xBF\xBF"));
    // No lead from 0xF5 on: 0xF5..0xF7 would start a character beyond
    // U+10FFFF, 0xF8..0xFF none at all. The bytes after each would make a
    // character in range of a lead read by its low three bits.
    for (unsigned lead = 0xF5; lead <= 0xFF; ++lead)
        for (const char* rest : {"\x80\x80\x80", "\x90\x80\x80", "\x80\x80\x80\x80", "\x80"}) {
            const std::string bytes = static_cast<char>(lead) + std::string(rest);
            EXPECT_FALSE(loco::encoding::IsValidUtf8(bytes)) << std::hex << lead << " then " << bytes.size() - 1;
        }
}

TEST(EncodingTest, ReadsWindows1252)
{
    EXPECT_EQ(loco::encoding::Cp1252ToUtf8("K\xE4se"), "K\xC3\xA4se");
    EXPECT_EQ(loco::encoding::Cp1252ToUtf8("\x80\x9F\xFF"), "\xE2\x82\xAC\xC5\xB8\xC3\xBF");
    EXPECT_EQ(loco::encoding::Cp1252ToUtf8("\x81"), "\xEF\xBF\xBD");
    // Where Latin-1 takes over again: 0xA0 is the no-break space.
    EXPECT_EQ(loco::encoding::Cp1252ToUtf8("\x7F\xA0\xA1"), "\x7F\xC2\xA0\xC2\xA1");
}

#ifndef _WIN32
// The system's own table (glibc's iconv) as the reference, byte by byte;
// the bytes it has no character for read as U+FFFD.
TEST(EncodingTest, ReadsEveryByteAsTheSystemsWindows1252)
{
    const iconv_t cd = ::iconv_open("UTF-8", "WINDOWS-1252");
    if (cd == reinterpret_cast<iconv_t>(-1))
        GTEST_SKIP() << "this system's iconv has no Windows-1252";
    for (int b = 0x80; b <= 0xFF; ++b) {
        char in[1] = {static_cast<char>(b)}, out[8] = {};
        char* inAt = in;
        char* outAt = out;
        std::size_t inLeft = 1, outLeft = sizeof out;
        ::iconv(cd, nullptr, nullptr, nullptr, nullptr);
        const bool known = ::iconv(cd, &inAt, &inLeft, &outAt, &outLeft) != static_cast<std::size_t>(-1);
        const std::string expected = known ? std::string(out, sizeof out - outLeft) : "\xEF\xBF\xBD";
        EXPECT_EQ(loco::encoding::Cp1252ToUtf8(std::string(1, static_cast<char>(b))), expected) << "byte " << b;
    }
    ::iconv_close(cd);
}
#endif

TEST(FailureMessageTest, IsTheEnginePathThenTheText)
{
    const loco::FailureMessage message{P("/sim/QK_110abc.ENG")};
    EXPECT_EQ(message.Text(), loco::DisplayText(P("/sim/QK_110abc.ENG")) +
                                  " kann nicht ge\xC3\xA4ndert werden/cannot be changed.");
}

#ifndef _WIN32
// Only POSIX names are bytes that may not be UTF-8.
TEST(FailureMessageTest, ShowsAWindows1252NameReadably)
{
    const loco::FailureMessage message{"/sim/QK_110K\xE4se.ENG"};
    EXPECT_EQ(message.Text(), "/sim/QK_110K\xC3\xA4se.ENG kann nicht ge\xC3\xA4ndert werden/cannot be changed.");
}
#endif

}  // namespace
