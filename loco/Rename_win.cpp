// The rename of an open file over another on Windows. The POSIX rename
// (FileRenameInfoEx) came with Windows 10 1607; the headers for Windows 7
// do not name it, so its values are written out here, and the call is tried
// at run time: where it is refused, the plain rename follows.
#include "Rename_win.h"

#include <algorithm>
#include <cstddef>
#include <optional>
#include <vector>

namespace loco::files::win {
namespace {

constexpr auto kFileRenameInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(22);
constexpr DWORD kRenameReplaceIfExists = 0x1;  // FILE_RENAME_FLAG_REPLACE_IF_EXISTS
constexpr DWORD kRenamePosixSemantics = 0x2;   // FILE_RENAME_FLAG_POSIX_SEMANTICS

// FILE_RENAME_INFO, whose first member is a BOOLEAN for FileRenameInfo and
// a DWORD of flags for FileRenameInfoEx, in a union: the same layout.
struct RenameInfo {
    DWORD flagsOrReplace;
    HANDLE rootDirectory;
    DWORD fileNameLength;
    WCHAR fileName[1];
};
static_assert(offsetof(RenameInfo, rootDirectory) == offsetof(FILE_RENAME_INFO, RootDirectory));
static_assert(offsetof(RenameInfo, fileName) == offsetof(FILE_RENAME_INFO, FileName));

bool Rename(HANDLE file, const std::wstring& target, FILE_INFO_BY_HANDLE_CLASS which, DWORD flagsOrReplace)
{
    const DWORD nameBytes = static_cast<DWORD>(target.size() * sizeof(wchar_t));
    std::vector<char> buffer(sizeof(RenameInfo) + nameBytes);
    auto* info = reinterpret_cast<RenameInfo*>(buffer.data());
    info->flagsOrReplace = flagsOrReplace;
    info->rootDirectory = nullptr;
    info->fileNameLength = nameBytes;
    std::copy(target.begin(), target.end(), info->fileName);
    return ::SetFileInformationByHandle(file, which, info, static_cast<DWORD>(buffer.size())) != 0;
}

std::optional<DWORD>& PosixRefusal()
{
    static std::optional<DWORD> refusal;
    return refusal;
}

struct Refusals {
    DWORD error = ERROR_SUCCESS;
    int left = 0;
};

Refusals& TestRefusals()
{
    static Refusals refusals;
    return refusals;
}

// True, with the error as the last one, while a test has the rename refused.
bool RefusedByTest()
{
    Refusals& refusals = TestRefusals();
    if (refusals.left <= 0)
        return false;
    --refusals.left;
    ::SetLastError(refusals.error);
    return true;
}

}  // namespace

bool RenameByHandle(HANDLE file, const std::wstring& target)
{
    if (RefusedByTest())
        return false;
    if (PosixRefusal())
        ::SetLastError(*PosixRefusal());
    else if (Rename(file, target, kFileRenameInfoEx, kRenameReplaceIfExists | kRenamePosixSemantics))
        return true;
    return Rename(file, target, FileRenameInfo, TRUE);
}

void testing::SetPosixRenameRefusal(std::optional<DWORD> error)
{
    PosixRefusal() = error;
}

void testing::RefuseRenames(DWORD error, int times)
{
    TestRefusals() = {error, times};
}

}  // namespace loco::files::win
