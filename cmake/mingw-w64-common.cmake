# What both Windows cross builds share; cmake/mingw-w64.cmake (64-bit) and
# cmake/mingw-w64-i686.cmake (32-bit) set ZANDREL_MINGW_TRIPLE and
# ZANDREL_WINE_LOADER first. Debian's MinGW-w64 with the "posix" thread
# model, which std::thread and friends need; what it builds runs under Wine,
# so that ctest runs the Windows tests on Linux.
set(CMAKE_SYSTEM_NAME Windows)

set(CMAKE_C_COMPILER ${ZANDREL_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${ZANDREL_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${ZANDREL_MINGW_TRIPLE}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${ZANDREL_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Static runtime: the executables need no MinGW DLL beside them, on Windows
# or under Wine.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# Wine with a prefix of the build's own, in the environment of
# scripts/wine.sh; scripts/test-windows.sh makes the prefix before the tests
# start, so that no test waits for it.
set(ZANDREL_WINE ${ZANDREL_WINE_LOADER} CACHE FILEPATH "Wine, to run the Windows executables")
set(ZANDREL_WINEPREFIX ${CMAKE_BINARY_DIR}/wineprefix CACHE PATH "The Wine prefix the tests run in")
set(CMAKE_CROSSCOMPILING_EMULATOR
    bash ${CMAKE_CURRENT_LIST_DIR}/../scripts/wine.sh ${ZANDREL_WINEPREFIX} ${ZANDREL_WINE})
