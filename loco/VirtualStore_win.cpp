// Where Windows keeps a virtualized program's copies of files in the places
// it virtualizes, for whom, and the one rule that decides whether it does
// for a folder.
#include "VirtualStore_win.h"

#include "Names.h"
#include "LongPath_win.h"
#include "Owner_win.h"
#include "SystemLibrary_win.h"

#include <windows.h>

#include <knownfolders.h>
#include <sddl.h>
#include <shlobj.h>
#include <wtsapi32.h>

#include <utility>

namespace loco::files::win {
namespace {

std::optional<VirtualizedPlaces>& TestPlaces()
{
    static std::optional<VirtualizedPlaces> places;
    return places;
}

std::optional<bool>& TestElevated()
{
    static std::optional<bool> elevated;
    return elevated;
}

std::optional<bool>& TestVirtualizationAllowed()
{
    static std::optional<bool> allowed;
    return allowed;
}

testing::SignedInUserLookup& TestLookup()
{
    static testing::SignedInUserLookup lookup;
    return lookup;
}

bool IsSeparator(wchar_t c)
{
    return c == L'\\' || c == L'/';
}

// A path on a local drive: a letter, a colon, a separator.
bool IsDrivePath(std::wstring_view path)
{
    return path.size() >= 3 && ((path[0] | 0x20) >= L'a' && (path[0] | 0x20) <= L'z') && path[1] == L':' &&
           IsSeparator(path[2]);
}

// True when `folder` is `place` or lies beneath it.
bool IsWithin(std::wstring_view folder, std::wstring_view place)
{
    while (!place.empty() && IsSeparator(place.back()))
        place.remove_suffix(1);
    if (place.empty() || folder.size() < place.size())
        return false;
    if (folder.size() > place.size() && !IsSeparator(folder[place.size()]))
        return false;  // "Program Files Extra" is not within "Program Files"
    return FoldCase(folder.substr(0, place.size())) == FoldCase(place);
}

bool IsVirtualized(std::wstring_view folder, const VirtualizedPlaces& where)
{
    const std::wstring plain = WithoutExtendedPrefix(folder);
    if (!IsDrivePath(plain))
        return false;
    for (const std::wstring& place : where.places)
        if (IsDrivePath(place) && IsWithin(plain, place))
            return true;
    return false;
}

// A known folder of the user whose token is `token` (nullptr: the running
// user), without a final separator; empty where Windows has none.
std::wstring KnownFolder(REFKNOWNFOLDERID id, HANDLE token)
{
    PWSTR path = nullptr;
    std::wstring result;
    if (SUCCEEDED(::SHGetKnownFolderPath(id, 0, token, &path)) && path != nullptr)
        result = path;
    ::CoTaskMemFree(path);
    while (!result.empty() && IsSeparator(result.back()))
        result.pop_back();
    return result;
}

// A text value of a key under HKEY_LOCAL_MACHINE, in the 64-bit view where
// there is one, without a final separator; empty where there is none.
std::wstring MachineText(const std::wstring& keyName, const wchar_t* name)
{
    HKEY key = nullptr;
    if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, keyName.c_str(), 0, KEY_QUERY_VALUE | KEY_WOW64_64KEY, &key) !=
        ERROR_SUCCESS)
        return {};
    std::wstring value(MAX_PATH, L'\0');
    DWORD bytes = static_cast<DWORD>(value.size() * sizeof(wchar_t));
    DWORD type = 0;
    const LSTATUS status = ::RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(value.data()), &bytes);
    ::RegCloseKey(key);
    if (status != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ))
        return {};
    value.resize(bytes / sizeof(wchar_t));
    while (!value.empty() && (value.back() == L'\0' || IsSeparator(value.back())))
        value.pop_back();
    return value;
}

// A 32-bit program on 64-bit Windows cannot ask for the 64-bit Program
// Files folder (FOLDERID_ProgramFilesX64 refuses it): the 64-bit registry
// view names it.
std::wstring ProgramFiles64FromRegistry()
{
    return MachineText(L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion", L"ProgramFilesDir");
}

std::vector<char> RunningUser()
{
    HANDLE token = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token))
        return {};
    std::vector<char> user = TokenSid(token, TokenUser);
    ::CloseHandle(token);
    return user;
}

// The LocalAppData of the user who runs the shell (Explorer) of this
// session; nullopt where the shell or its token cannot be reached. Empty
// where it is the running user: their own folder serves.
std::optional<std::wstring> ShellUsersLocalAppData(const std::vector<char>& running)
{
    const HWND shell = ::GetShellWindow();
    DWORD pid = 0;
    if (shell == nullptr || ::GetWindowThreadProcessId(shell, &pid) == 0 || pid == 0)
        return std::nullopt;
    const HANDLE opened = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    if (opened == nullptr)
        return std::nullopt;
    const Handle process(opened);
    HANDLE raw = nullptr;
    // SHGetKnownFolderPath takes another user's token with query and
    // impersonate rights, in some cases with duplicate as well: the token is
    // asked for with all three, else with the two.
    if (!::OpenProcessToken(process.Get(), TOKEN_QUERY | TOKEN_IMPERSONATE | TOKEN_DUPLICATE, &raw) &&
        !::OpenProcessToken(process.Get(), TOKEN_QUERY | TOKEN_IMPERSONATE, &raw))
        return std::nullopt;
    const Handle token(raw);
    const std::vector<char> user = TokenSid(token.Get(), TokenUser);
    if (user.empty())
        return std::nullopt;
    if (user == running)
        return std::wstring();
    std::wstring local = KnownFolder(FOLDERID_LocalAppData, token.Get());
    if (local.empty())
        return std::nullopt;
    return local;
}

// The session functions of wtsapi32, which is not one of the KnownDLLs:
// loaded from System32 the first time a session's user is asked for.
struct SessionFunctions {
    using QueryFn = BOOL(WINAPI*)(HANDLE, DWORD, WTS_INFO_CLASS, LPWSTR*, DWORD*);
    using FreeFn = void(WINAPI*)(PVOID);
    SessionFunctions()
    {
        const HMODULE wtsapi = LoadSystemLibrary(L"wtsapi32.dll");
        query = SystemFunction<QueryFn>(wtsapi, "WTSQuerySessionInformationW");
        free = SystemFunction<FreeFn>(wtsapi, "WTSFreeMemory");
    }
    QueryFn query = nullptr;
    FreeFn free = nullptr;
};

// A string of the session's information, such as its user's name; empty
// where the session or wtsapi32 does not answer.
std::wstring SessionText(DWORD session, WTS_INFO_CLASS which)
{
    static const SessionFunctions wts;
    if (wts.query == nullptr || wts.free == nullptr)
        return {};
    LPWSTR text = nullptr;
    DWORD bytes = 0;
    std::wstring result;
    if (wts.query(WTS_CURRENT_SERVER_HANDLE, session, which, &text, &bytes) && text != nullptr)
        result = text;
    wts.free(text);
    return result;
}

// The LocalAppData of the user signed in to this session, found by name,
// for when the shell does not tell (it is not running, or its token is
// another user's to open): from that user's profile, which Windows keeps
// under ProfileList by the user's SID. nullopt where the session has no
// user or the profile is not found; empty where it is the running user.
std::optional<std::wstring> SessionUsersLocalAppData(const std::vector<char>& running)
{
    DWORD session = 0;
    if (!::ProcessIdToSessionId(::GetCurrentProcessId(), &session))
        return std::nullopt;
    const std::wstring name = SessionText(session, WTSUserName);
    if (name.empty())
        return std::nullopt;
    const std::wstring domain = SessionText(session, WTSDomainName);
    const std::wstring account = domain.empty() ? name : domain + L"\\" + name;
    std::vector<char> sid(SECURITY_MAX_SID_SIZE);
    DWORD sidSize = static_cast<DWORD>(sid.size());
    std::wstring domainOut(256, L'\0');
    DWORD domainSize = static_cast<DWORD>(domainOut.size());
    SID_NAME_USE use{};
    if (!::LookupAccountNameW(nullptr, account.c_str(), sid.data(), &sidSize, domainOut.data(), &domainSize, &use))
        return std::nullopt;
    sid.resize(::GetLengthSid(sid.data()));
    if (sid == running)
        return std::wstring();
    LPWSTR sidText = nullptr;
    if (!::ConvertSidToStringSidW(sid.data(), &sidText))
        return std::nullopt;
    const std::wstring raw =
        MachineText(std::wstring(L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList\\") + sidText,
                    L"ProfileImagePath");
    ::LocalFree(sidText);
    if (raw.empty())
        return std::nullopt;
    // The profile's path names %SystemDrive%: the drive of the Windows
    // folder, taken from there rather than from an environment a launcher
    // may have changed. Any other variable is not known here.
    std::wstring profile = raw;
    constexpr std::wstring_view systemDrive = L"%SystemDrive%";
    if (FoldCase(std::wstring_view(profile).substr(0, systemDrive.size())) == FoldCase(systemDrive))
        profile.replace(0, systemDrive.size(), KnownFolder(FOLDERID_Windows, nullptr).substr(0, 2));
    if (profile.find(L'%') != std::wstring::npos || !IsDrivePath(profile))
        return std::nullopt;
    while (!profile.empty() && IsSeparator(profile.back()))
        profile.pop_back();
    // Where Windows puts LocalAppData in a profile; a user who moved theirs
    // elsewhere is not seen here.
    return profile + L"\\AppData\\Local";
}

// The VirtualStore of the signed-in user; empty where that user is not found.
std::wstring SignedInUsersStore()
{
    const testing::SignedInUserLookup& lookup = TestLookup();
    // SYSTEM, which no session's user is.
    const std::vector<char> running =
        lookup.runningAsAnother ? std::vector<char>{1, 1, 0, 0, 0, 0, 0, 5, 18, 0, 0, 0} : RunningUser();
    if (running.empty())
        return {};
    std::optional<std::wstring> local;
    if (!lookup.withoutShell)
        local = ShellUsersLocalAppData(running);
    if (!local && !lookup.withoutSession)
        local = SessionUsersLocalAppData(running);
    if (!local)
        return {};
    if (local->empty())
        *local = KnownFolder(FOLDERID_LocalAppData, nullptr);
    return local->empty() ? std::wstring() : *local + L"\\VirtualStore";
}

// Where `shadow` lies, opened as a folder is; not valid where it is no folder.
Handle OpenDirectory(const std::wstring& shadow)
{
    Handle dir(::CreateFileW(shadow.substr(0, shadow.size() - 1).c_str(), FILE_LIST_DIRECTORY,
                             FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS,
                             nullptr));
    BY_HANDLE_FILE_INFORMATION info{};
    if (dir.Valid() && (!::GetFileInformationByHandle(dir.Get(), &info) ||
                        (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0))
        dir.Close();
    return dir;
}

// The normalized final path of the open folder, without the prefix; empty
// where Windows cannot tell.
std::wstring FinalPath(HANDLE dir)
{
    std::wstring path(MAX_PATH, L'\0');
    for (int attempt = 0; attempt < 2; ++attempt) {
        const DWORD n = ::GetFinalPathNameByHandleW(dir, path.data(), static_cast<DWORD>(path.size()),
                                                    FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
        if (n == 0)
            return {};
        if (n < path.size()) {
            path.resize(n);
            return WithoutExtendedPrefix(path);
        }
        path.resize(n);  // the size asked for, with the terminator
    }
    return {};
}

}  // namespace

std::wstring VirtualStoreShadow(std::wstring_view folder, const VirtualizedPlaces& where)
{
    if (where.store.empty() || !IsVirtualized(folder, where))
        return {};
    std::wstring shadow = where.store;
    while (!shadow.empty() && IsSeparator(shadow.back()))
        shadow.pop_back();
    return shadow + WithoutExtendedPrefix(folder).substr(2);  // the path without its drive, from its first separator
}

ShadowRule DecideShadow(std::wstring_view started, std::wstring_view final, const VirtualizedPlaces& where)
{
    const bool byFinal = !final.empty() && IsVirtualized(final, where);
    ShadowRule rule;
    rule.virtualized = byFinal || IsVirtualized(started, where);
    rule.finalVirtualized = byFinal;
    rule.shadow = VirtualStoreShadow(byFinal ? final : started, where);
    return rule;
}

namespace {

// The machine's virtualized places.
std::vector<std::wstring> PlacesHere()
{
    std::vector<std::wstring> found;
    // On 64-bit Windows both Program Files folders are virtualized; a 32-bit
    // program gets the 32-bit one as FOLDERID_ProgramFiles.
    for (const KNOWNFOLDERID* id : {&FOLDERID_ProgramFiles, &FOLDERID_ProgramFilesX86, &FOLDERID_ProgramFilesX64,
                                    &FOLDERID_ProgramData, &FOLDERID_Windows})
        if (std::wstring place = KnownFolder(*id, nullptr); !place.empty())
            found.push_back(std::move(place));
    if (std::wstring place = ProgramFiles64FromRegistry(); !place.empty())
        found.push_back(std::move(place));
    return found;
}

}  // namespace

VirtualizedPlaces VirtualizedPlacesHere()
{
    if (TestPlaces())
        return *TestPlaces();
    return {PlacesHere(), SignedInUsersStore()};
}

Shadow OpenShadow(const std::wstring& folder, HANDLE dir)
{
    const std::wstring final = FinalPath(dir);
    // The signed-in user is looked for only where the folder is virtualized:
    // most are not, and finding the user takes a few calls.
    VirtualizedPlaces where = TestPlaces() ? *TestPlaces() : VirtualizedPlaces{PlacesHere(), L""};
    if (!TestPlaces() && DecideShadow(folder, final, where).virtualized)
        where.store = SignedInUsersStore();
    const ShadowRule rule = DecideShadow(folder, final, where);
    Shadow shadow;
    shadow.virtualized = rule.virtualized;
    shadow.finalVirtualized = rule.finalVirtualized;
    if (rule.shadow.empty())
        return shadow;
    shadow.path = ExtendedPath(rule.shadow);
    if (shadow.path.empty())
        return shadow;
    if (!IsSeparator(shadow.path.back()))
        shadow.path += L'\\';
    shadow.dir = OpenDirectory(shadow.path);  // nothing was ever virtualized there where it fails
    return shadow;
}

Handle MakeShadow(const std::wstring& path)
{
    // From the drive's root down: "\\?\C:\" is there.
    const std::size_t root = path.find(L'\\', path.find(L':'));
    for (std::size_t at = path.find(L'\\', root + 1); at != std::wstring::npos; at = path.find(L'\\', at + 1))
        if (!::CreateDirectoryW(path.substr(0, at).c_str(), nullptr) && ::GetLastError() != ERROR_ALREADY_EXISTS)
            break;  // the open below tells whether it is there
    return OpenDirectory(path);
}

namespace {

// A DWORD the token of this process answers; nullopt where it does not.
std::optional<DWORD> TokenAnswer(TOKEN_INFORMATION_CLASS which)
{
    HANDLE token = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token))
        return std::nullopt;
    DWORD value = 0, size = 0;
    const bool answered = ::GetTokenInformation(token, which, &value, sizeof value, &size) != 0;
    ::CloseHandle(token);
    return answered ? std::optional<DWORD>(value) : std::nullopt;
}

}  // namespace

bool IsElevated()
{
    if (TestElevated())
        return *TestElevated();
    // TOKEN_ELEVATION is one DWORD, TokenIsElevated.
    return TokenAnswer(TokenElevation).value_or(1) != 0;
}

bool VirtualizationAllowed()
{
    if (TestVirtualizationAllowed())
        return *TestVirtualizationAllowed();
    return TokenAnswer(TokenVirtualizationAllowed).value_or(0) != 0;
}

EnginePlan PlanEngines(const EntryAt& entry)
{
    const bool engineInFolder = entry.engine != Lies::kInStore, engineInStore = entry.engine != Lies::kInFolder;
    const bool variantInFolder = entry.variant != Lies::kInStore, variantInStore = entry.variant != Lies::kInFolder;
    // The variant a virtualized reader reads.
    const From virtualizedVariant = variantInStore ? From::kStore : From::kFolder;
    const bool mayWriteStore = !entry.elevated && entry.virtualizationAllowed && entry.finalVirtualized;
    EnginePlan plan;
    // The store's engine is read by the virtualized reader alone.
    if (engineInStore)
        plan.storeEngine = virtualizedVariant;
    if (!engineInFolder)
        return plan;
    if (!variantInFolder && (entry.elevated || engineInStore)) {
        // The real engine's reader has no variant beside it: for an elevated
        // run that is the entry's reader, and the entry fails; else only the
        // elevated reader would read it, and it stays.
        return entry.elevated ? EnginePlan{.fails = true} : plan;
    }
    if (entry.folderRefuses) {
        if (!mayWriteStore)
            return {.fails = true};
        plan.storeEngine = virtualizedVariant;
        return plan;
    }
    // The real engine: from the folder's variant, which the elevated reader
    // reads; where the folder has none, from the store's, which the
    // virtualized reader reads with it.
    plan.folderEngine = variantInFolder ? From::kFolder : From::kStore;
    // Both readers read the real engine, each with a variant of its own: the
    // virtualized one gets an engine of its own in the store, where the run
    // may write there.
    if (!engineInStore && variantInStore && variantInFolder && mayWriteStore)
        plan.storeEngine = From::kStore;
    return plan;
}

void testing::SetVirtualizedPlaces(std::optional<VirtualizedPlaces> where)
{
    TestPlaces() = std::move(where);
}

void testing::SetElevated(std::optional<bool> elevated)
{
    TestElevated() = elevated;
}

void testing::SetVirtualizationAllowed(std::optional<bool> allowed)
{
    TestVirtualizationAllowed() = allowed;
}

void testing::SetSignedInUserLookup(SignedInUserLookup lookup)
{
    TestLookup() = lookup;
}

}  // namespace loco::files::win
