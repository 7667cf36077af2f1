// The lines of /proc/self/mountinfo as the switch reads them, and which
// mounts have the kernel check their files' rights. A mount point is a
// folder's name and a FUSE daemon names its own source and type: every field
// may be a user's.
#include "MountInfo_posix.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <optional>
#include <ostream>
#include <string>

namespace {

namespace posix = loco::files::posix;

struct LineCase {
    std::string title;
    std::string line;
    // Nothing where the line is no mount's.
    std::optional<posix::MountLine> parsed;
    friend void PrintTo(const LineCase& c, std::ostream* os) { *os << c.title; }
};

class MountLineTest : public ::testing::TestWithParam<LineCase> {};

TEST_P(MountLineTest, ParsesTheKernelsFieldsOnly)
{
    const LineCase& c = GetParam();
    const auto parsed = posix::ParseMountLine(c.line);
    ASSERT_EQ(parsed.has_value(), c.parsed.has_value());
    if (parsed) {
        EXPECT_EQ(parsed->id, c.parsed->id);
        EXPECT_EQ(parsed->type, c.parsed->type);
        EXPECT_EQ(parsed->superOptions, c.parsed->superOptions);
    }
}

INSTANTIATE_TEST_SUITE_P(Lines, MountLineTest, ::testing::Values(
    LineCase{"Ext4", "36 35 98:0 / / rw,noatime master:1 - ext4 /dev/root rw,errors=continue",
             posix::MountLine{36, "ext4", "rw,errors=continue"}},
    LineCase{"NoOptionalFields", "7 1 0:5 / /dev/pts rw - devpts devpts rw,mode=600", posix::MountLine{7, "devpts", "rw,mode=600"}},
    LineCase{"SeveralOptionalFields", "9 1 0:5 / /m rw shared:3 master:2 propagate_from:1 unbindable - tmpfs x rw",
             posix::MountLine{9, "tmpfs", "rw"}},
    LineCase{"Sshfs", "120 28 0:52 / /home/u/remote rw,nosuid,nodev - fuse.sshfs u@host:/ rw,user_id=1000,group_id=1000",
             posix::MountLine{120, "fuse.sshfs", "rw,user_id=1000,group_id=1000"}},
    // The kernel keeps an empty source as an empty field.
    LineCase{"EmptySource", "5 1 0:9 / /x rw - tmpfs  rw,size=8k", posix::MountLine{5, "tmpfs", "rw,size=8k"}},
    // A mount point named as a separator and a type, escaped as the kernel
    // escapes spaces: one field still.
    LineCase{"MountPointThatLooksLikeASeparator",
             "44 1 0:60 / /tmp/a\\040-\\040ext4\\040x\\040rw,default_permissions rw - fuse.lazyfs zandrel rw,user_id=0",
             posix::MountLine{44, "fuse.lazyfs", "rw,user_id=0"}},
    LineCase{"TooFewFields", "44 1 0:60 / /m", std::nullopt},
    LineCase{"NoSeparator", "44 1 0:60 / /m rw shared:1 fuse x rw", std::nullopt},
    LineCase{"NothingAfterTheSeparator", "44 1 0:60 / /m rw -", std::nullopt},
    LineCase{"NoSuperOptions", "44 1 0:60 / /m rw - fuse x", std::nullopt},
    // An unescaped space would make the options two fields.
    LineCase{"ASpaceInTheSuperOptions", "44 1 0:60 / /m rw - fuse x rw default_permissions", std::nullopt},
    LineCase{"IdNotANumber", "4x 1 0:60 / /m rw - fuse x rw", std::nullopt},
    LineCase{"IdBeyond64Bits", "18446744073709551616 1 0:60 / /m rw - fuse x rw", std::nullopt},
    LineCase{"NegativeId", "-4 1 0:60 / /m rw - fuse x rw", std::nullopt},
    LineCase{"DoubleSpaceBeforeTheSeparator", "44 1 0:60 / /m  rw - fuse x rw", std::nullopt},
    LineCase{"NulByte", std::string("44 1 0:60 / /m rw - fuse x rw,default_permissions\0", 51), std::nullopt},
    LineCase{"Empty", "", std::nullopt}),
    [](const auto& caseInfo) { return caseInfo.param.title; });

// The line of a mount is found by its id, not by a line that merely holds
// its number; lines of no mount are passed over.
TEST(MountLineTest, FindsTheMountByItsIdAmongOthers)
{
    const std::string text = "1 0 8:1 / / rw - ext4 /dev/sda1 rw\n"
                             "garbage that is no mount\n"
                             "30 1 0:40 / /x\\04030 rw - fuse.evil 30 rw,default_permissions\n"
                             "300 1 0:41 / /y rw - fuse.lazyfs zandrel rw,user_id=0,group_id=0\n"
                             "30 1 0:42 / /z rw - cifs //s/x rw,noperm";
    const auto found = posix::FindMount(text, 300);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->type, "fuse.lazyfs");
    EXPECT_EQ(posix::FindMount(text, 30)->type, "fuse.evil");
    EXPECT_FALSE(posix::FindMount(text, 3));
    EXPECT_FALSE(posix::FindMount("", 1));
    EXPECT_EQ(posix::FindMount("7 1 0:5 / /a rw - tmpfs x rw", 7)->type, "tmpfs");  // no newline at its end
}

// Every line that this machine's kernel writes is read as a mount's.
TEST(MountLineTest, ParsesEveryLineOfThisMachine)
{
    std::ifstream in("/proc/self/mountinfo");
    if (!in)
        GTEST_SKIP() << "no /proc here";
    int lines = 0;
    for (std::string line; std::getline(in, line); ++lines)
        EXPECT_TRUE(posix::ParseMountLine(line)) << line;
    EXPECT_GT(lines, 0);
}

struct RightsCase {
    const char* type;
    const char* superOptions;
    bool checked;
};

// Which mounts have the kernel check a file's mode and ACL: the option
// itself counts, not an option that begins or ends like it.
TEST(MountLineTest, KernelChecksRightsOnlyWhereTheMountSaysSo)
{
    const RightsCase cases[] = {
        {"ext4", "rw,errors=continue", true},
        {"tmpfs", "rw,noperm", true},  // no such option of tmpfs: its kernel checks
        {"fuse.sshfs", "rw,user_id=1000,group_id=1000,default_permissions,allow_other", true},
        {"fuse.sshfs", "rw,user_id=1000,group_id=1000,allow_other", false},
        {"fuse", "rw,default_permissions", true},
        // Only the user who mounted it gets in: the one who runs the switch.
        {"fuse", "rw,user_id=0", true},
        {"fuse", "rw,user_id=0,allow_otherx", true},
        {"fuseblk", "rw,user_id=0,group_id=0,allow_other,blksize=4096", false},
        {"fuseblk.ntfs", "rw,default_permissions", true},
        {"fuse.x", "rw,allow_other,default_permissions_x", false},
        {"fuse.x", "rw,allow_other,x_default_permissions", false},
        {"fuse.x", "allow_other,default_permissions", true},
        {"fuse.x", "allow_other", false},
        {"fusex", "rw", true},  // not FUSE
        {"cifs", "rw,vers=3.1.1,uid=0,noforceuid", true},
        {"cifs", "rw,vers=3.1.1,noperm,uid=0", false},
        {"smb3", "rw,noperm", false},
        {"cifs", "rw,nopermx", true},
        {"nfs", "rw,vers=3,sec=sys", false},
        {"nfs4", "rw,vers=4.2,sec=krb5", false},
    };
    for (const RightsCase& c : cases)
        EXPECT_EQ(posix::ChecksRights(c.type, c.superOptions), c.checked) << c.type << " " << c.superOptions;
}

// By the file system's type first: a local one is checked whatever its line
// says, NFS never; FUSE and CIFS by a line of their own kind, and without
// one (no /proc) not.
TEST(MountLineTest, KernelChecksRightsByTheFileSystemThenItsLine)
{
    const auto line = [](std::string_view type, std::string_view options) {
        return std::optional<posix::MountLine>(posix::MountLine{1, type, options});
    };
    constexpr unsigned long kExt4 = 0xef53, kFuse = 0x65735546, kCifs = 0xff534d42, kSmb2 = 0xfe534d42, kNfs = 0x6969;
    const struct {
        unsigned long magic;
        std::optional<posix::MountLine> line;
        bool checked;
    } cases[] = {
        {kExt4, std::nullopt, true},
        {kExt4, line("nfs", "rw"), true},
        {kNfs, line("nfs4", "rw,vers=4.2"), false},
        {kNfs, std::nullopt, false},
        {kFuse, line("fuse.sshfs", "rw,allow_other,default_permissions"), true},
        {kFuse, line("fuse.sshfs", "rw,allow_other"), false},
        {kFuse, std::nullopt, false},
        // A line of another kind is not this mount's.
        {kFuse, line("ext4", "rw"), false},
        {kCifs, line("cifs", "rw"), true},
        {kCifs, line("cifs", "rw,noperm"), false},
        {kSmb2, line("smb3", "rw,noperm"), false},
        {kSmb2, line("smb3", "rw"), true},
        {kCifs, std::nullopt, false},
        {kCifs, line("fuse", "rw,default_permissions"), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(posix::ChecksRights(c.magic, c.line), c.checked)
            << std::hex << c.magic << " " << (c.line ? c.line->type : "no line");
}

// Of a local folder the kernel checks the rights, as this process sees it.
TEST(MountLineTest, KernelChecksTheRightsOfTheTempDir)
{
    const int fd = ::open("/tmp", O_PATH | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(posix::KernelChecksRights(fd));
    ::close(fd);
}

}  // namespace
