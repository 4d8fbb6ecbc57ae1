# The DOS product, build/ZEK.COM: the core and platform/dos compiled as 16-bit
# real-mode code and linked by zek.ld into a flat tiny-model .COM image.

set(ZEK_DOS_FLAGS
    -m16 -march=i386 -Os -std=c++17
    -ffreestanding -fno-exceptions -fno-rtti -fno-pic
    -fno-asynchronous-unwind-tables -fno-stack-protector
    -Wall -Wextra -Werror
    -I${CMAKE_SOURCE_DIR})
foreach(def ${ZEK_CORE_DEFINES})
    list(APPEND ZEK_DOS_FLAGS -D${def})
endforeach()

set(ZEK_DOS_SCRIPT ${CMAKE_SOURCE_DIR}/platform/dos/zek.ld)
set(ZEK_DOS_OBJDIR ${CMAKE_BINARY_DIR}/dos)
set(ZEK_COM ${CMAKE_BINARY_DIR}/ZEK.COM)
set(ZEK_COM_MAP ${ZEK_DOS_OBJDIR}/ZEK.map)
file(MAKE_DIRECTORY ${ZEK_DOS_OBJDIR})

set(zek_dos_objects)

# Compiles one source (C++ or assembly) for DOS; extra flags follow.
function(zek_dos_compile src)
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
    set(zek_dos_objects ${zek_dos_objects} ${obj} PARENT_SCOPE)
endfunction()

zek_dos_compile(${CMAKE_SOURCE_DIR}/platform/dos/start.S)
foreach(src ${ZEK_CORE_SOURCES})
    zek_dos_compile(${src})
endforeach()
zek_dos_compile(${CMAKE_SOURCE_DIR}/platform/dos/dos.cpp)
zek_dos_compile(${CMAKE_SOURCE_DIR}/platform/dos/gate.S)
# Loops here must stay loops, not calls to the routines they implement.
zek_dos_compile(${CMAKE_SOURCE_DIR}/platform/dos/mem.cpp
                -fno-tree-loop-distribute-patterns)

add_custom_command(
    OUTPUT ${ZEK_COM} ${ZEK_COM_MAP}
    COMMAND ${CMAKE_LINKER} -m elf_i386 -T ${ZEK_DOS_SCRIPT} -nostdlib
            -Map=${ZEK_COM_MAP} -o ${ZEK_COM} ${zek_dos_objects}
    DEPENDS ${zek_dos_objects} ${ZEK_DOS_SCRIPT}
    COMMENT "DOS: linking ZEK.COM"
    VERBATIM)
add_custom_target(zekcom ALL DEPENDS ${ZEK_COM})
