# Cross-compiles for 64-bit Windows with Debian's MinGW-w64 (the "posix"
# thread model, which std::thread and friends need), and runs what it builds
# under Wine, so that ctest runs the Windows tests on Linux.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)

set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Static runtime: the executables need no MinGW DLL beside them, on Windows
# or under Wine.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# Wine with a prefix of the build's own, quiet. Disabled: Mono and Gecko, whose
# offer to install them on the first start is a dialog that would wait for
# ever, and the menu builder, which writes desktop entries into $HOME. Wine
# spells names on the Linux side in the locale's character set; only UTF-8
# holds every Windows name, whatever locale the machine has.
set(ZANDREL_WINE /usr/lib/wine/wine64 CACHE FILEPATH "Wine, to run the Windows executables")
set(CMAKE_CROSSCOMPILING_EMULATOR
    env LC_ALL=C.UTF-8 WINEPREFIX=${CMAKE_BINARY_DIR}/wineprefix WINEDEBUG=-all
    WINEDLLOVERRIDES=mscoree,mshtml,winemenubuilder.exe=d
    ${ZANDREL_WINE})
