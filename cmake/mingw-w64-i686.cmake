# Cross-compiles for 32-bit Windows, which every Windows from 7 on runs, 32-
# or 64-bit; its tests run under Wine's 32-bit loader.
set(CMAKE_SYSTEM_PROCESSOR i686)
set(ZANDREL_MINGW_TRIPLE i686-w64-mingw32)
set(ZANDREL_WINE_LOADER /usr/lib/wine/wine)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-common.cmake)
