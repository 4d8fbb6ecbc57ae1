# The sources that more than one form compiles, each list said here alone.
# Paths are from the top of the tree (made absolute at the end); the order
# is the order of the link.

# The portable core: the same sources for every form.
set(ZEK_CORE_SOURCES
    core/console.cpp
    core/lc.cpp
    core/args.cpp
    core/config.cpp
    core/bdrvs.cpp
    core/zek.cpp
    core/start.cpp)

# The INT 13h server that the Linux, UEFI and Windows forms feed with their
# units, its read-ahead policy and the one table of units.
set(ZEK_SERVE_SOURCES
    serve/prefetch.cpp
    serve/int13.cpp
    serve/units.cpp)
# The real-mode addresses of a flat machine, which the unit tests take alone.
set(ZEK_SERVE_MEMORY_SOURCES
    serve/memory.cpp)
# The forms under a system (Linux, Windows): the core's disk calls with the
# progress line after each, and standard output held for a tenth of a
# second.
set(ZEK_HOSTED_SOURCES
    serve/hosted.cpp
    serve/output.cpp)
# The progress line on standard error, of the Linux and Windows forms.
set(ZEK_PROGRESS_SOURCES
    serve/progress.cpp)

# The boot prompt of both boot forms.
set(ZEK_PROMPT_SOURCES
    prompt/prompt.cpp
    prompt/size.cpp
    prompt/editor.cpp
    prompt/terminal.cpp)

# ZEK.COM's layer over DOS and the BIOS, which the tests' PLATTEST.COM links
# as well; the memory routines follow it (zek_compile_memory).
set(ZEK_DOS_PLATFORM_SOURCES
    forms/dos/start.S
    forms/dos/dos.cpp
    forms/realmode/realmode.cpp
    base/tail.cpp
    forms/realmode/gate.S)

# The memory routines the compiler may call where there is no C library.
set(ZEK_MEMORY_SOURCE base/mem.cpp)

# Absolute, for the CMakeLists.txt of any folder.
foreach(list ZEK_CORE_SOURCES ZEK_SERVE_SOURCES ZEK_SERVE_MEMORY_SOURCES ZEK_HOSTED_SOURCES
             ZEK_PROGRESS_SOURCES
             ZEK_PROMPT_SOURCES ZEK_DOS_PLATFORM_SOURCES ZEK_MEMORY_SOURCE)
    list(TRANSFORM ${list} PREPEND ${CMAKE_SOURCE_DIR}/)
endforeach()
