# The compilers of the cross-built forms, each a named toolchain with its
# flags, and the one rule that compiles a source for a toolchain. Only the
# toolchains of the forms this build makes are defined.

set(zek_core_defines)
foreach(def ${ZEK_CORE_DEFINES})
    list(APPEND zek_core_defines -D${def})
endforeach()

# zek_toolchain(<name> <label> <compiler> <object suffix> MEMORY <flags>...
#               FLAGS <flags>...): the label names the toolchain in the build's
# lines; MEMORY gives the flags of the memory routines (zek_compile_memory).
function(zek_toolchain name label compiler suffix)
    cmake_parse_arguments(PARSE_ARGV 4 arg "" "" "MEMORY;FLAGS")
    set(ZEK_TOOLCHAIN_${name} ${label} ${compiler} ${suffix} PARENT_SCOPE)
    set(ZEK_TOOLCHAIN_${name}_FLAGS ${arg_FLAGS} PARENT_SCOPE)
    set(ZEK_TOOLCHAIN_${name}_MEMORY ${arg_MEMORY} PARENT_SCOPE)
endfunction()

# zek_compile(<toolchain> <objdir> <var> <source>... [FLAGS <flags>...]):
# compiles each source (C++ or assembly; from the folder of the calling
# CMakeLists.txt, or absolute) into objdir with the toolchain's flags and those that follow
# FLAGS, and appends the objects to the list named by var. An object
# folder belongs to one CMakeLists.txt: make rules for one output may not be
# shared by targets of two directories.
function(zek_compile toolchain objdir var)
    cmake_parse_arguments(PARSE_ARGV 3 arg "" "" "FLAGS")
    if(NOT DEFINED ZEK_TOOLCHAIN_${toolchain})
        message(FATAL_ERROR "zek_compile: no toolchain ${toolchain}")
    endif()
    list(GET ZEK_TOOLCHAIN_${toolchain} 0 label)
    list(GET ZEK_TOOLCHAIN_${toolchain} 1 compiler)
    list(GET ZEK_TOOLCHAIN_${toolchain} 2 suffix)
    file(MAKE_DIRECTORY ${objdir})
    set(objects ${${var}})
    foreach(src ${arg_UNPARSED_ARGUMENTS})
        get_filename_component(src ${src} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
        file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${src})
        string(REPLACE "/" "_" name ${rel})
        set(obj ${objdir}/${name}${suffix})
        add_custom_command(
            OUTPUT ${obj}
            COMMAND ${compiler} ${ZEK_TOOLCHAIN_${toolchain}_FLAGS} ${arg_FLAGS}
                    -MD -MF ${obj}.d -MT ${obj} -c ${src} -o ${obj}
            DEPENDS ${src}
            DEPFILE ${obj}.d
            COMMENT "${label}: ${rel}"
            VERBATIM)
        list(APPEND objects ${obj})
    endforeach()
    set(${var} ${objects} PARENT_SCOPE)
endfunction()

# Compiles the memory routines for the toolchain. Their loops must stay
# loops, not calls to the routines they implement, and they stay out of the
# link-time optimisation: the compiler may call them from code it makes at
# the link, after the whole-program pass has dropped what nothing named.
function(zek_compile_memory toolchain objdir var)
    set(objects ${${var}})
    zek_compile(${toolchain} ${objdir} objects ${ZEK_MEMORY_SOURCE}
                FLAGS ${ZEK_TOOLCHAIN_${toolchain}_MEMORY})
    set(${var} ${objects} PARENT_SCOPE)
endfunction()

# 16-bit real mode, for ZEK.COM and the BIOS boot form: g++ -m16 makes
# 32-bit code with operand-size prefixes, linked by a script into a flat
# image. The C++ objects carry GCC's intermediate code, and the link
# optimises the whole program at once (-flto): small routines called once
# vanish into their callers across modules, and what nothing calls is
# dropped.
if(ZEK_WITH_DOS)
    zek_toolchain(realmode DOS ${CMAKE_CXX_COMPILER} .o
        MEMORY -fno-tree-loop-distribute-patterns -fno-lto
        FLAGS -m16 -march=i386 -Os -std=c++17 ${ZEK_CORE_FLAGS} -fno-pic
              -fno-asynchronous-unwind-tables -fno-stack-protector
              # Smaller code: real mode has no use for a 16-byte aligned
              # stack or a frame pointer.
              -mpreferred-stack-boundary=2 -fomit-frame-pointer
              -flto -flto-partition=one
              -I${CMAKE_SOURCE_DIR} ${zek_core_defines})
endif()

# Links real-mode objects into a flat image by a link script, with its link
# map. The compiler drives the link, with the flags of the compile, so that
# it can finish the code of the C++ objects for the whole program; flags of
# the link alone follow LINK_FLAGS.
function(zek_realmode_link target image script map)
    cmake_parse_arguments(PARSE_ARGV 4 arg "" "" "LINK_FLAGS")
    get_filename_component(script ${script} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    get_filename_component(name ${image} NAME)
    add_custom_command(
        OUTPUT ${image} ${map}
        COMMAND ${CMAKE_CXX_COMPILER} ${ZEK_TOOLCHAIN_realmode_FLAGS} -nostdlib -static -no-pie
                -T ${script} ${arg_LINK_FLAGS} -Wl,-Map=${map}
                -o ${image} ${arg_UNPARSED_ARGUMENTS}
        DEPENDS ${arg_UNPARSED_ARGUMENTS} ${script}
        COMMENT "DOS: linking ${name}"
        VERBATIM)
    add_custom_target(${target} ALL DEPENDS ${image})
endfunction()

# UEFI: clang for the firmware of each processor, in the calling convention
# of its Windows target, as EFI applications for lld-link.
if(ZEK_WITH_UEFI)
    foreach(pair x64=x86_64 ia32=i686 aa64=aarch64)
        string(REPLACE "=" ";" pair ${pair})
        list(GET pair 0 arch)
        list(GET pair 1 cpu)
        set(extra)
        # ARM64 puts a switch's jump table, byte offsets, among the
        # read-only texts, where it reads as one; a chain of compares
        # serves as well.
        if(arch STREQUAL aa64)
            set(extra -fno-jump-tables)
        endif()
        zek_toolchain(uefi-${arch} "UEFI ${arch}" ${ZEK_CLANGXX} .obj
            MEMORY -fno-builtin
            FLAGS -target ${cpu}-unknown-windows -std=c++17 -O2 ${ZEK_CORE_FLAGS}
                  # Firmware interrupts may use the stack below it; it has
                  # no stack probes and no guard against overruns.
                  -mno-red-zone -mno-stack-arg-probe -fno-stack-protector
                  # No floating point nor vector registers, as firmware's
                  # own code: some firmware leaves them off (SSE on x86),
                  # and any use would stop the machine.
                  -mgeneral-regs-only
                  -I${CMAKE_SOURCE_DIR} ${zek_core_defines} ${extra})
    endforeach()
endif()

# Windows: mingw-w64 for x86-64, without a C run time.
if(ZEK_WITH_WINDOWS)
    zek_toolchain(windows Windows ${ZEK_MINGW_CXX} .o
        MEMORY -fno-builtin -fno-tree-loop-distribute-patterns
        FLAGS -std=c++17 -O2 ${ZEK_CORE_FLAGS} -fno-stack-protector -I${CMAKE_SOURCE_DIR}
              ${zek_core_defines})
endif()

# ARM64 Linux: Debian's cross compiler, with the C library; the core adds
# its own flags (ZEK_CORE_FLAGS and the defines).
if(ZEK_WITH_ARM64)
    zek_toolchain(arm64 "ARM64 Linux" ${ZEK_ARM64_CXX} .o
        FLAGS -std=c++17 -O2 -DNDEBUG -flto -Wall -Wextra -Werror -I${CMAKE_SOURCE_DIR})
endif()
