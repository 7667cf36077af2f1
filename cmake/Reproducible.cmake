# The same commit gives the same program to the byte, wherever it is checked
# out: no checkout or build path in what the compiler writes (__FILE__, debug
# information), and no link time in a Windows executable's header. The build
# directory is mapped last, so that it wins where it lies inside the source
# directory. Debug builds keep the real paths, for the debugger.
set(mapped $<AND:$<CONFIG:Release,MinSizeRel,RelWithDebInfo>,$<COMPILE_LANGUAGE:C,CXX>>)
add_compile_options(
    $<${mapped}:-ffile-prefix-map=${CMAKE_SOURCE_DIR}=.>
    $<${mapped}:-ffile-prefix-map=${CMAKE_BINARY_DIR}=build>)
if(WIN32)
    add_link_options(LINKER:--no-insert-timestamp)
endif()
