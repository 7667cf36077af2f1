// File services on Windows, through the wide (UTF-16) API throughout, so that
// every name the file system holds reaches the scan and the switch unchanged.
// Every path handed to a file call is full and carries the "\\?\" prefix, so
// that no 260-character limit applies.
//
// Letter case: NTFS compares names by upper-casing them one UTF-16 unit at a
// time with its own table, the same for every locale; the invariant locale's
// upper-casing is that table. Hidden and system are the file's attributes.
//
// Links: only an administrator (or a developer-mode machine) may make
// symbolic links, so a downloaded archive cannot plant one that discloses a
// file through the copy; nothing here checks what a link leads to.

#include "FileServices.h"
#include "FileServicesTesting.h"
#include "LongPath_win.h"

#include <windows.h>
#include <aclapi.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

namespace loco::fs {
namespace {

namespace stdfs = std::filesystem;

// No named constant in the headers; FindFirstFile never reports it on NTFS,
// but a FAT volume's label entry carries it.
constexpr DWORD kVolumeLabel = 0x8;

testing::ChunkHook& ChunkHookSlot()
{
    static testing::ChunkHook hook;
    return hook;
}

testing::StepHook& StepHookSlot()
{
    static testing::StepHook hook;
    return hook;
}

// True when a test makes the step fail; it fails as an I/O error would.
bool FailedBefore(testing::Step step)
{
    const auto& hook = StepHookSlot();
    if (!hook || hook(step) == 0)
        return false;
    ::SetLastError(ERROR_IO_DEVICE);
    return true;
}

// Closes its handle, whatever way the scope is left.
class Handle {
public:
    explicit Handle(HANDLE handle = INVALID_HANDLE_VALUE) : handle_(handle) {}
    Handle(Handle&& other) noexcept : handle_(std::exchange(other.handle_, INVALID_HANDLE_VALUE)) {}
    Handle& operator=(Handle&& other) noexcept
    {
        Close();
        handle_ = std::exchange(other.handle_, INVALID_HANDLE_VALUE);
        return *this;
    }
    ~Handle() { Close(); }
    HANDLE Get() const { return handle_; }
    bool Valid() const { return handle_ != INVALID_HANDLE_VALUE; }
    bool Close()
    {
        const HANDLE handle = std::exchange(handle_, INVALID_HANDLE_VALUE);
        return handle == INVALID_HANDLE_VALUE || ::CloseHandle(handle) != 0;
    }

private:
    HANDLE handle_;
};

// Deletes the open file; it goes when its last handle is closed.
bool DeleteByHandle(HANDLE file)
{
    FILE_DISPOSITION_INFO disposition{};
    disposition.DeleteFile = TRUE;
    return ::SetFileInformationByHandle(file, FileDispositionInfo, &disposition, sizeof disposition) != 0;
}

bool IsReadOnly(const std::wstring& path)
{
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0;
}

// Renames the open `file` over `target` (a full, prefixed path). The handle
// names the file, so no one can slip another file in under its name.
bool RenameByHandle(HANDLE file, const std::wstring& target)
{
    const DWORD nameBytes = static_cast<DWORD>(target.size() * sizeof(wchar_t));
    std::vector<char> buffer(sizeof(FILE_RENAME_INFO) + nameBytes);
    auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
    info->ReplaceIfExists = TRUE;
    info->RootDirectory = nullptr;
    info->FileNameLength = nameBytes;
    std::copy(target.begin(), target.end(), info->FileName);
    return ::SetFileInformationByHandle(file, FileRenameInfo, info, static_cast<DWORD>(buffer.size())) != 0;
}

// The indexer or a virus scanner often holds a fresh file for a moment: a
// rename that meets it is tried again for up to half a second. A read-only
// target is refused for good, at once.
bool RenameRetryingWhileBusy(HANDLE file, const std::wstring& target)
{
    constexpr DWORD kWaitsMs[] = {5, 10, 20, 40, 75, 150, 200};
    for (std::size_t attempt = 0;; ++attempt) {
        if (RenameByHandle(file, target))
            return true;
        const DWORD error = ::GetLastError();
        const bool busy = error == ERROR_SHARING_VIOLATION || (error == ERROR_ACCESS_DENIED && !IsReadOnly(target));
        if (!busy || attempt == std::size(kWaitsMs) || FailedBefore(testing::Step::kRenameRetry))
            return false;
        ::Sleep(kWaitsMs[attempt]);
    }
}

// A temporary file in the folder, hidden from the start; deleted unless it
// was renamed into place.
class Temporary {
public:
    explicit Temporary(const std::wstring& folder)
    {
        if (FailedBefore(testing::Step::kCreate))
            return;
        for (int attempt = 0; attempt < 100 && !file_.Valid(); ++attempt) {
            file_ = Handle(::CreateFileW((folder + NewTemporaryName()).c_str(), GENERIC_WRITE | DELETE, 0, nullptr,
                                         CREATE_NEW, FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
            const DWORD error = ::GetLastError();
            if (!file_.Valid() && error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS)
                break;  // the directory refuses new files: trying other names won't help
        }
    }
    Temporary(const Temporary&) = delete;
    Temporary& operator=(const Temporary&) = delete;
    ~Temporary()
    {
        if (file_.Valid() && !renamed_)
            DeleteByHandle(file_.Get());
    }
    HANDLE Get() const { return file_.Get(); }
    bool Valid() const { return file_.Valid(); }

    // The engine's own attributes, no longer hidden unless it was.
    bool SetAttributes(DWORD attributes)
    {
        FILE_BASIC_INFO basic{};  // times 0: left as they are
        basic.FileAttributes = attributes;
        return ::SetFileInformationByHandle(file_.Get(), FileBasicInfo, &basic, sizeof basic) != 0;
    }
    // The contents reach the disk before the rename, so that a crash never
    // leaves the engine's name on a file that is not whole.
    bool Flush() { return !FailedBefore(testing::Step::kFlush) && ::FlushFileBuffers(file_.Get()) != 0; }
    bool RenameTo(const std::wstring& target)
    {
        if (FailedBefore(testing::Step::kRename) || !RenameRetryingWhileBusy(file_.Get(), target))
            return false;
        renamed_ = true;
        return true;
    }

private:
    Handle file_;
    bool renamed_ = false;
};

class WinEntry final : public DirEntry {
public:
    WinEntry(const std::wstring& folder, const WIN32_FIND_DATAW& data) : folder_(folder), data_(data) {}

    NativeView Name() const override { return data_.cFileName; }
    bool IsDirectory() const override
    {
        const DWORD attributes = Attributes();
        return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    }
    bool IsFile() const override
    {
        const DWORD attributes = Attributes();
        return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
    }
    // The entry's own attributes: a link marked hidden hides what it names.
    bool IsHiddenOrSystem() const override
    {
        return (data_.dwFileAttributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | kVolumeLabel)) != 0;
    }

private:
    // A link (reparse point) counts as what it names; that needs one open
    // through it, and a dangling one gives INVALID_FILE_ATTRIBUTES.
    DWORD Attributes() const
    {
        if ((data_.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0)
            return data_.dwFileAttributes;
        if (!resolved_) {
            resolved_ = true;
            target_ = INVALID_FILE_ATTRIBUTES;
            const std::wstring path = folder_ + data_.cFileName;
            Handle handle(::CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                        nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
            BY_HANDLE_FILE_INFORMATION info{};
            if (handle.Valid() && ::GetFileInformationByHandle(handle.Get(), &info))
                target_ = info.dwFileAttributes;
        }
        return target_;
    }

    const std::wstring& folder_;
    const WIN32_FIND_DATAW& data_;
    mutable bool resolved_ = false;
    mutable DWORD target_ = 0;
};

bool IsDotOrDotDot(const wchar_t* name)
{
    return name[0] == L'.' && (name[1] == L'\0' || (name[1] == L'.' && name[2] == L'\0'));
}

// Calls `visit` with the find data of each entry of `folder` but "." and "..".
template <typename Visit>
void ForEachFound(const std::wstring& folder, Visit&& visit)
{
    const std::wstring pattern = folder + L"*";
    WIN32_FIND_DATAW data{};
    const HANDLE find = ::FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &data, FindExSearchNameMatch, nullptr,
                                           FIND_FIRST_EX_LARGE_FETCH);
    if (find == INVALID_HANDLE_VALUE)
        return;
    do {
        if (!IsDotOrDotDot(data.cFileName))
            visit(data);
    } while (::FindNextFileW(find, &data));  // the end, or an error: either way the pass is over
    ::FindClose(find);
}

// A plain file that we may read, with its size: no directory, no device, no
// pipe. Shared for reading only, so that no one changes it while it is copied.
Handle OpenSource(const std::wstring& path, std::uint64_t& size)
{
    if (FailedBefore(testing::Step::kOpenSource))
        return Handle();
    Handle in(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    // The standard information alone: it is all we need, and the full
    // information costs a millisecond a file under Wine. Only a file on a
    // volume has it; a full path with the prefix never names a device.
    FILE_STANDARD_INFO info{};
    if (in.Valid() &&
        (!::GetFileInformationByHandleEx(in.Get(), FileStandardInfo, &info, sizeof info) || info.Directory))
        in.Close();
    size = static_cast<std::uint64_t>(info.EndOfFile.QuadPart);
    return in;
}

bool WriteAll(HANDLE out, const char* data, DWORD size)
{
    while (size > 0) {
        DWORD written = 0;
        if (!::WriteFile(out, data, size, &written, nullptr) || written == 0)
            return false;
        data += written;
        size -= written;
    }
    return true;
}

// Copies all of `in` (`size` bytes when opened) into `out`, one chunk at a
// time; false unless exactly that many bytes came.
bool CopyContents(HANDLE in, HANDLE out, std::uint64_t size)
{
    if (FailedBefore(testing::Step::kCopy))
        return false;
    const auto& hook = ChunkHookSlot();
    std::vector<char> buffer(static_cast<std::size_t>(std::min<std::uint64_t>(size + 1, testing::kChunkBytes)));
    std::uint64_t copied = 0;
    for (;;) {
        DWORD n = 0;
        if (!::ReadFile(in, buffer.data(), static_cast<DWORD>(buffer.size()), &n, nullptr))
            return false;
        if (n == 0)
            return copied == size;
        if (!WriteAll(out, buffer.data(), n))
            return false;
        copied += n;
        if (hook && hook(copied) != 0)
            return false;
        if (const CopyProgressFn& progress = CopyProgress())
            progress();
    }
}

// A token's user, or the owner it gives the files it makes (for an
// administrator often the Administrators group), as bytes.
std::vector<char> TokenSid(HANDLE token, TOKEN_INFORMATION_CLASS which)
{
    DWORD size = 0;
    ::GetTokenInformation(token, which, nullptr, 0, &size);
    std::vector<char> buffer(size);
    if (size == 0 || !::GetTokenInformation(token, which, buffer.data(), size, &size))
        return {};
    const PSID sid = which == TokenUser ? reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid
                                        : reinterpret_cast<TOKEN_OWNER*>(buffer.data())->Owner;
    const auto* bytes = static_cast<const char*>(sid);
    return std::vector<char>(bytes, bytes + ::GetLengthSid(sid));
}

// The owners that files of this process's user carry.
const std::vector<std::vector<char>>& OwnSids()
{
    static const std::vector<std::vector<char>> sids = [] {
        std::vector<std::vector<char>> result;
        HANDLE token = nullptr;
        if (::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) {
            for (const TOKEN_INFORMATION_CLASS which : {TokenUser, TokenOwner})
                if (auto sid = TokenSid(token, which); !sid.empty())
                    result.push_back(std::move(sid));
            ::CloseHandle(token);
        }
        return result;
    }();
    return sids;
}

// True when the open file belongs to this process's user; a volume that
// keeps no owners (FAT) counts every file as the user's.
bool IsOwnedByUs(HANDLE file)
{
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (::GetSecurityInfo(file, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr, nullptr,
                          &descriptor) != ERROR_SUCCESS)
        return false;
    bool ours = owner == nullptr;
    for (const std::vector<char>& sid : OwnSids())
        ours = ours || ::EqualSid(owner, const_cast<char*>(sid.data())) != 0;
    ::LocalFree(descriptor);
    return ours;
}

}  // namespace

void testing::SetChunkHook(ChunkHook hook)
{
    ChunkHookSlot() = std::move(hook);
}

void testing::SetStepHook(StepHook hook)
{
    StepHookSlot() = std::move(hook);
}

stdfs::path ExecutablePath()
{
    // A result that fills the buffer may have been cut: try a larger one.
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (n == 0)
            return {};
        if (n < buffer.size()) {
            buffer.resize(n);
            return win::WithoutExtendedPrefix(buffer);  // started by a prefixed path: shown without
        }
        if (buffer.size() >= 0x10000)
            return {};  // no path is that long; give up rather than loop
        buffer.resize(buffer.size() * 2);
    }
}

bool IsPathSeparator(stdfs::path::value_type c)
{
    return c == L'\\' || c == L':';
}

NativeString FoldCase(NativeView name)
{
    if (name.empty())
        return {};
    NativeString folded(name.size(), L'\0');
    const int n = ::LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, name.data(), static_cast<int>(name.size()),
                                  folded.data(), static_cast<int>(folded.size()), nullptr, nullptr, 0);
    if (n <= 0)
        return NativeString(name);  // cannot happen for a name; compare exactly then
    folded.resize(static_cast<std::size_t>(n));
    return folded;
}

struct Folder::State {
    std::wstring path;  // full, prefixed, ending with its separator
    // Held without delete sharing, so that the folder cannot be renamed,
    // deleted or replaced while it is open.
    Handle dir;
    // The file that the last rename made, for Sync.
    mutable std::wstring lastRenamed;
};

Folder::Folder(const stdfs::path& dir)
{
    std::wstring path = win::ExtendedPath(dir);
    if (path.empty())
        return;
    if (path.back() != L'\\' && path.back() != L'/')
        path += L'\\';
    // A drive's root is opened with its separator; without, the name would
    // be the volume itself.
    const bool root = path.size() >= 2 && path[path.size() - 2] == L':';
    const std::wstring open = root ? path : path.substr(0, path.size() - 1);
    Handle handle(::CreateFileW(open.c_str(), FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (handle.Valid())
        state_ = std::make_unique<State>(State{std::move(path), std::move(handle), {}});
}

Folder::~Folder() = default;

void Folder::ForEachEntry(const std::function<void(const DirEntry&)>& visit) const
{
    if (state_)
        ForEachFound(state_->path, [&](const WIN32_FIND_DATAW& data) { visit(WinEntry(state_->path, data)); });
}

bool Folder::ReplaceByCopy(NativeView sourceName, NativeView targetName) const
{
    if (!state_)
        return false;
    const std::wstring target = state_->path + NativeString(targetName);
    const DWORD old = ::GetFileAttributesW(target.c_str());
    const bool hadTarget = old != INVALID_FILE_ATTRIBUTES;
    if (!hadTarget && ::GetLastError() != ERROR_FILE_NOT_FOUND)
        return false;
    if (hadTarget && (old & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY)) != 0)
        return false;

    std::uint64_t size = 0;
    const Handle in = OpenSource(state_->path + NativeString(sourceName), size);
    if (!in.Valid())
        return false;
    Temporary temporary(state_->path);
    if (!temporary.Valid() || !CopyContents(in.Get(), temporary.Get(), size))
        return false;
    // The new engine file keeps the old one's hidden and system marks, as a
    // user who set them expects.
    const DWORD keep = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE;
    const DWORD attributes = hadTarget && (old & keep) != 0 ? (old & keep) : FILE_ATTRIBUTE_NORMAL;
    if (!temporary.SetAttributes(attributes) || !temporary.Flush() || !temporary.RenameTo(target))
        return false;
    state_->lastRenamed = target;
    return true;
}

void Folder::RemoveStaleTemporaries() const
{
    if (!state_)
        return;
    ForEachFound(state_->path, [&](const WIN32_FIND_DATAW& data) {
        if (!IsTemporaryName(data.cFileName) ||
            (data.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0)
            return;
        // A temporary that a running instance holds cannot be opened: that
        // one stays, as it must.
        const Handle file(::CreateFileW((state_->path + data.cFileName).c_str(), DELETE | READ_CONTROL, 0, nullptr,
                                        OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
        if (file.Valid() && IsOwnedByUs(file.Get()))
            DeleteByHandle(file.Get());
    });
}

// A rename on one volume is a change of the file system's metadata, which
// goes to its journal in order; MOVEFILE_WRITE_THROUGH does nothing for it.
// Flushing a file that the last rename made writes the journal out up to
// that rename, and with it every rename before it: one flush for the run,
// as POSIX flushes the folder once. Windows has no flush of a directory.
void Folder::Sync() const
{
    if (!state_ || state_->lastRenamed.empty())
        return;
    const Handle file(::CreateFileW(state_->lastRenamed.c_str(), GENERIC_WRITE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                    0, nullptr));
    if (file.Valid())
        ::FlushFileBuffers(file.Get());
    state_->lastRenamed.clear();
}

std::string DisplayText(NativeView name)
{
    if (name.empty())
        return {};
    // Flags 0: a lone surrogate, which NTFS allows in a name, becomes U+FFFD.
    const int size = static_cast<int>(name.size());
    const int n = ::WideCharToMultiByte(CP_UTF8, 0, name.data(), size, nullptr, 0, nullptr, nullptr);
    std::string text(static_cast<std::size_t>(n > 0 ? n : 0), '\0');
    if (n > 0)
        ::WideCharToMultiByte(CP_UTF8, 0, name.data(), size, text.data(), n, nullptr, nullptr);
    return text;
}

}  // namespace loco::fs
