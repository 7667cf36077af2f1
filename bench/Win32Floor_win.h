#pragma once
// What the Windows benchmarks share: the fixture's names and files, and the
// floor of a switch, the same durable, atomic replace done as plainly as the
// Win32 API allows.

#include "Rounds.h"

#include <windows.h>

#include <string>
#include <vector>

namespace bench {

inline std::wstring Base(std::size_t i)
{
    return fs::path(LocoBase(i)).native();
}

// A new file of `bytes` at `path`, made with `flags`.
inline bool WriteFileOf(const std::wstring& path, const std::string& bytes, DWORD flags = 0)
{
    const HANDLE file = ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                      FILE_ATTRIBUTE_NORMAL | flags, nullptr);
    DWORD written = 0;
    const bool ok = file != INVALID_HANDLE_VALUE &&
                    ::WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
                    written == bytes.size();
    ::CloseHandle(file);
    return ok;
}

// Per file CreateFileW of the variant and of a temporary (made with
// `temporaryFlags`, in `temporaryDir` where one is given, else beside the
// engine), ReadFile/WriteFile, FlushFileBuffers and MoveFileExW over the
// engine file, for the first `files` locomotives of files of `size` bytes.
inline bool MinimalSwitch(const std::wstring& dir, const wchar_t* ext, std::size_t files, std::size_t size,
                          DWORD temporaryFlags = 0, const std::wstring& temporaryDir = {})
{
    std::vector<char> buffer(size + 1);
    const std::wstring temporary = (temporaryDir.empty() ? dir : temporaryDir) + L".floor-tmp";
    for (std::size_t i = 0; i < files; ++i) {
        const HANDLE in = ::CreateFileW((dir + Base(i) + ext).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                        OPEN_EXISTING, 0, nullptr);
        const HANDLE out =
            ::CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, temporaryFlags, nullptr);
        DWORD n = 0, written = 0;
        const bool ok = in != INVALID_HANDLE_VALUE && out != INVALID_HANDLE_VALUE &&
                        ::ReadFile(in, buffer.data(), static_cast<DWORD>(buffer.size()), &n, nullptr) &&
                        ::WriteFile(out, buffer.data(), n, &written, nullptr) && ::FlushFileBuffers(out);
        ::CloseHandle(out);
        ::CloseHandle(in);
        if (!ok || !::MoveFileExW(temporary.c_str(), (dir + Base(i) + L".ENG").c_str(), MOVEFILE_REPLACE_EXISTING))
            return false;
    }
    return true;
}

// The fixture's files: `count` locomotives, each with its three files of
// `size` bytes, every file's bytes its own.
inline bool WriteLocos(const std::wstring& dir, std::size_t count, std::size_t size, DWORD flags = 0)
{
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < count; ++i)
        for (const wchar_t* ext : {L".QKBP", L".QKTS", L".ENG"}) {
            for (std::size_t j = 0; j < size; ++j)
                bytes[j] = static_cast<char>((i * 7 + j * 13 + ext[1]) & 0xFF);
            if (!WriteFileOf(dir + Base(i) + ext, bytes, flags))
                return false;
        }
    return true;
}

}  // namespace bench
