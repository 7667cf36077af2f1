// The running executable's path on Windows, as the system loaded it.
#include "Names.h"
#include "LongPath_win.h"

#include <windows.h>

#include <string>

namespace loco {

std::filesystem::path ExecutablePath()
{
    // A result that fills the buffer may have been cut: try a larger one.
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (n == 0)
            return {};
        if (n < buffer.size()) {
            buffer.resize(n);
            return files::win::WithoutExtendedPrefix(buffer);  // started by a prefixed path: shown without
        }
        if (buffer.size() >= 0x10000)
            return {};  // no path is that long; give up rather than loop
        buffer.resize(buffer.size() * 2);
    }
}

}  // namespace loco
