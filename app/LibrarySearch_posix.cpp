// Linux: the dynamic linker looks in the system's paths, not in the
// program's folder, unless the environment says so.
#include "LibrarySearch.h"

void SearchSystemLibrariesOnly() {}
