// File services on Windows, through the wide (UTF-16) API throughout, so that
// every name the file system holds reaches the scan and the switch unchanged.
//
// Letter case: NTFS compares names by upper-casing them one UTF-16 unit at a
// time with its own table, the same for every locale; the invariant locale's
// upper-casing is that table. Hidden and system are the file's attributes.

#include "FileServices.h"
#include "FileServicesTesting.h"

#include <windows.h>

#include <atomic>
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

// `dir` ready for a file name to be appended: "" stays the current directory.
std::wstring WithSeparator(const stdfs::path& dir)
{
    std::wstring text = dir.native();
    if (!text.empty() && !IsPathSeparator(text.back()) && text.back() != L'/')
        text += L'\\';
    return text;
}

// A temporary file beside the target; deleted unless moved into place.
// The name is unique within the machine: process id, then a counter.
class Temporary {
public:
    Temporary(const stdfs::path& dir, DWORD attributes)
    {
        static std::atomic<unsigned> counter{0};
        const std::wstring prefix = WithSeparator(dir) + stdfs::path(kTemporaryPrefix).native() +
                                    std::to_wstring(::GetCurrentProcessId()) + L"-";
        for (int attempt = 0; attempt < 100 && !file_.Valid(); ++attempt) {
            path_ = prefix + std::to_wstring(counter++);
            file_ = Handle(::CreateFileW(path_.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                         attributes | FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
            if (!file_.Valid() && ::GetLastError() != ERROR_FILE_EXISTS)
                break;  // the directory refuses new files: trying other names won't help
        }
        if (!file_.Valid())
            path_.clear();
    }
    Temporary(const Temporary&) = delete;
    Temporary& operator=(const Temporary&) = delete;
    ~Temporary()
    {
        file_.Close();
        if (!path_.empty())
            ::DeleteFileW(path_.c_str());
    }
    HANDLE Get() const { return file_.Get(); }
    bool Valid() const { return file_.Valid(); }
    bool Close() { return file_.Close(); }
    // Write-through: the rename is on disk when this returns, as the
    // directory's entry itself, so no separate step for the directory is due.
    bool MoveTo(const stdfs::path& target)
    {
        if (!::MoveFileExW(path_.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
            return false;
        path_.clear();
        return true;
    }

private:
    std::wstring path_;
    Handle file_;
};

class WinEntry final : public DirEntry {
public:
    WinEntry(const stdfs::path& dir, const WIN32_FIND_DATAW& data) : dir_(dir), data_(data) {}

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
            const std::wstring path = WithSeparator(dir_) + data_.cFileName;
            Handle handle(::CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                        nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
            BY_HANDLE_FILE_INFORMATION info{};
            if (handle.Valid() && ::GetFileInformationByHandle(handle.Get(), &info))
                target_ = info.dwFileAttributes;
        }
        return target_;
    }

    const stdfs::path& dir_;
    const WIN32_FIND_DATAW& data_;
    mutable bool resolved_ = false;
    mutable DWORD target_ = 0;
};

bool IsDotOrDotDot(const wchar_t* name)
{
    return name[0] == L'.' && (name[1] == L'\0' || (name[1] == L'.' && name[2] == L'\0'));
}

// A plain file that we may read: no directory, no device, no pipe.
Handle OpenSource(const stdfs::path& source)
{
    Handle in(::CreateFileW(source.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    BY_HANDLE_FILE_INFORMATION info{};
    if (in.Valid() && (::GetFileType(in.Get()) != FILE_TYPE_DISK ||
                       !::GetFileInformationByHandle(in.Get(), &info) ||
                       (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0))
        in.Close();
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

// Copies all of `in` into `out`, one chunk at a time.
bool CopyContents(HANDLE in, HANDLE out)
{
    const auto& hook = ChunkHookSlot();
    std::vector<char> buffer(testing::kChunkBytes);
    std::uint64_t copied = 0;
    for (;;) {
        DWORD n = 0;
        if (!::ReadFile(in, buffer.data(), static_cast<DWORD>(buffer.size()), &n, nullptr))
            return false;
        if (n == 0)
            return true;
        if (!WriteAll(out, buffer.data(), n))
            return false;
        copied += n;
        if (hook && hook(copied) != 0)
            return false;
    }
}

}  // namespace

void testing::SetChunkHook(ChunkHook hook)
{
    ChunkHookSlot() = std::move(hook);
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
            return buffer;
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

void ForEachEntry(const stdfs::path& dir, const std::function<void(const DirEntry&)>& visit)
{
    const std::wstring pattern = WithSeparator(dir) + L"*";
    WIN32_FIND_DATAW data{};
    const HANDLE find = ::FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &data, FindExSearchNameMatch, nullptr,
                                           FIND_FIRST_EX_LARGE_FETCH);
    if (find == INVALID_HANDLE_VALUE)
        return;
    do {
        if (!IsDotOrDotDot(data.cFileName))
            visit(WinEntry(dir, data));
    } while (::FindNextFileW(find, &data));  // the end, or an error: either way the pass is over
    ::FindClose(find);
}

bool ReplaceByCopy(const stdfs::path& source, const stdfs::path& target)
{
    const DWORD old = ::GetFileAttributesW(target.c_str());
    const bool hadTarget = old != INVALID_FILE_ATTRIBUTES;
    if (!hadTarget && ::GetLastError() != ERROR_FILE_NOT_FOUND)
        return false;
    if (hadTarget && (old & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY)) != 0)
        return false;

    const Handle in = OpenSource(source);
    if (!in.Valid())
        return false;
    // The new engine file keeps the old one's hidden and system marks, as a
    // user who set them expects.
    const DWORD keep = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE;
    const DWORD attributes = hadTarget && (old & keep) != 0 ? (old & keep) : FILE_ATTRIBUTE_NORMAL;
    Temporary temporary(target.parent_path(), attributes);
    if (!temporary.Valid() || !CopyContents(in.Get(), temporary.Get()))
        return false;
    if (!::FlushFileBuffers(temporary.Get()) || !temporary.Close())
        return false;
    // Fails, leaving the target alone, where another program holds the
    // target open without sharing it for deletion.
    return temporary.MoveTo(target);
}

// MOVEFILE_WRITE_THROUGH in ReplaceByCopy already put each rename on disk;
// Windows has no separate flush for a directory.
void SyncDirectory(const stdfs::path&) {}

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
