# The DOS product, build/ZEK.COM: the core and forms/dos compiled as 16-bit
# real-mode code and linked by zek.ld into a flat tiny-model .COM image.
# The C++ objects carry GCC's intermediate code, and the link optimises the
# whole program at once (-flto): small routines called once vanish into their
# callers across modules, and what nothing calls is dropped.

set(ZEK_DOS_FLAGS
    -m16 -march=i386 -Os -std=c++17 ${ZEK_CORE_FLAGS} -fno-pic
    -fno-asynchronous-unwind-tables -fno-stack-protector
    # Smaller code: real mode has no use for a 16-byte aligned stack or a
    # frame pointer.
    -mpreferred-stack-boundary=2 -fomit-frame-pointer
    -flto -flto-partition=one
    -I${CMAKE_SOURCE_DIR})
foreach(def ${ZEK_CORE_DEFINES})
    list(APPEND ZEK_DOS_FLAGS -D${def})
endforeach()

set(ZEK_DOS_SCRIPT ${CMAKE_SOURCE_DIR}/forms/dos/zek.ld)
set(ZEK_DOS_OBJDIR ${CMAKE_BINARY_DIR}/dos)
set(ZEK_COM ${CMAKE_BINARY_DIR}/ZEK.COM)
set(ZEK_COM_MAP ${ZEK_DOS_OBJDIR}/ZEK.COM.map)
file(MAKE_DIRECTORY ${ZEK_DOS_OBJDIR})

# Compiles one source (C++ or assembly) for DOS and appends the object to the
# list named by var; extra compiler flags follow.
function(zek_dos_compile var src)
    file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${src})
    string(REPLACE "/" "_" name ${rel})
    set(obj ${ZEK_DOS_OBJDIR}/${name}.o)
    add_custom_command(
        OUTPUT ${obj}
        COMMAND ${CMAKE_CXX_COMPILER} ${ZEK_DOS_FLAGS} ${ARGN}
                -MD -MF ${obj}.d -MT ${obj} -c ${src} -o ${obj}
        DEPENDS ${src}
        DEPFILE ${obj}.d
        COMMENT "DOS: ${rel}"
        VERBATIM)
    set(${var} ${${var}} ${obj} PARENT_SCOPE)
endfunction()

# Links objects into a .COM image, with its link map beside the objects. The
# compiler drives the link, with the flags of the compile, so that it can
# finish the code of the C++ objects for the whole program; ZEK_DOS_LINK_FLAGS
# adds flags of the link alone.
function(zek_dos_link target com)
    get_filename_component(name ${com} NAME)
    set(map ${ZEK_DOS_OBJDIR}/${name}.map)
    add_custom_command(
        OUTPUT ${com} ${map}
        COMMAND ${CMAKE_CXX_COMPILER} ${ZEK_DOS_FLAGS} -nostdlib -static -no-pie
                -T ${ZEK_DOS_SCRIPT} ${ZEK_DOS_LINK_FLAGS} -Wl,-Map=${map}
                -o ${com} ${ARGN}
        DEPENDS ${ARGN} ${ZEK_DOS_SCRIPT}
        COMMENT "DOS: linking ${name}"
        VERBATIM)
    add_custom_target(${target} ALL DEPENDS ${com})
endfunction()

# Compiles the memory routines into the list named by var. Loops there must
# stay loops, not calls to the routines they implement. A plain object: the
# compiler may call these routines from code it makes at link time, after the
# whole-program pass has dropped what nothing named.
function(zek_dos_memory var)
    zek_dos_compile(${var} ${CMAKE_SOURCE_DIR}/base/mem.cpp
                    -fno-tree-loop-distribute-patterns -fno-lto)
    set(${var} ${${var}} PARENT_SCOPE)
endfunction()

# Compiles the layer over DOS and the BIOS into the list named by var. Each
# directory that links a .COM compiles its own copy, in its ZEK_DOS_OBJDIR:
# make rules for one output may not be shared by targets of two directories.
function(zek_dos_platform var)
    set(objects)
    zek_dos_compile(objects ${CMAKE_SOURCE_DIR}/forms/dos/start.S)
    zek_dos_compile(objects ${CMAKE_SOURCE_DIR}/forms/dos/dos.cpp)
    zek_dos_compile(objects ${CMAKE_SOURCE_DIR}/forms/realmode/realmode.cpp)
    zek_dos_compile(objects ${CMAKE_SOURCE_DIR}/base/tail.cpp)
    zek_dos_compile(objects ${CMAKE_SOURCE_DIR}/forms/realmode/gate.S)
    zek_dos_memory(objects)
    set(${var} ${${var}} ${objects} PARENT_SCOPE)
endfunction()

set(zek_dos_core_objects)
foreach(src ${ZEK_CORE_SOURCES})
    zek_dos_compile(zek_dos_core_objects ${src})
endforeach()

set(zek_dos_objects)
zek_dos_platform(zek_dos_objects)
zek_dos_link(zekcom ${ZEK_COM} ${zek_dos_objects} ${zek_dos_core_objects})

# The sources that only the 16-bit forms (ZEK.COM and the boot image) compile,
# as a target that is never built, so that the compile commands give the
# static checks (tests/checks/static.sh) their flags as well.
if(CMAKE_EXPORT_COMPILE_COMMANDS)
    add_library(zeksixteen OBJECT EXCLUDE_FROM_ALL
        forms/dos/dos.cpp forms/realmode/realmode.cpp base/mem.cpp
        forms/biosboot/boot.cpp forms/biosboot/term.cpp prompt/prompt.cpp
        prompt/size.cpp)
    target_include_directories(zeksixteen PRIVATE ${CMAKE_SOURCE_DIR})
    target_compile_options(zeksixteen PRIVATE -m16 -march=i386 ${ZEK_CORE_FLAGS})
    target_compile_definitions(zeksixteen PRIVATE ${ZEK_CORE_DEFINES})
endif()
