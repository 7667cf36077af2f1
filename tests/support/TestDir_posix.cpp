// Test set-up on POSIX: the DOS attributes live in "user.DOSATTRIB", as Wine
// and Samba keep them.
#include "ExtendedAttributes_posix.h"
#include "TestDir.h"

#include <sys/stat.h>
#include <unistd.h>

namespace testdir {

bool SetHidden(const fs::path& file) { return SetDosAttribute(file, "0x22"); }
bool SetSystem(const fs::path& file) { return SetDosAttribute(file, "0x4"); }

bool SetReadOnly(const fs::path& file)
{
    return ::chmod(file.c_str(), 0444) == 0;
}

bool PermissionChecksBypassed()
{
    return ::geteuid() == 0;
}

bool SetDirectoryReadOnly(const fs::path& dir, bool readOnly)
{
    return ::chmod(dir.c_str(), readOnly ? 0555 : 0755) == 0;
}

std::int64_t SystemErrorFor(int errnoValue)
{
    return errnoValue;
}

}  // namespace testdir
