# ZEK.EFI, the program for the UEFI Shell: the core and platform/uefi
# compiled by clang for the x86-64 firmware (the Microsoft calling convention
# of its Windows target) and linked by lld-link as an EFI application.
# No run time and no start code: the firmware calls EfiMain.

find_program(ZEK_CLANGXX NAMES clang++ clang++-14 REQUIRED)
find_program(ZEK_LLD_LINK NAMES lld-link lld-link-14 REQUIRED)

set(ZEK_EFI ${CMAKE_BINARY_DIR}/ZEK.EFI)
set(ZEK_EFI_OBJDIR ${CMAKE_BINARY_DIR}/uefi)
file(MAKE_DIRECTORY ${ZEK_EFI_OBJDIR})
set(ZEK_EFI_FLAGS
    -target x86_64-unknown-windows -std=c++17 -O2 ${ZEK_CORE_FLAGS}
    # Firmware interrupts may use the stack below it; it has no stack probes
    # and no guard against overruns.
    -mno-red-zone -mno-stack-arg-probe -fno-stack-protector
    -I${CMAKE_SOURCE_DIR})
foreach(def ${ZEK_CORE_DEFINES})
    list(APPEND ZEK_EFI_FLAGS -D${def})
endforeach()

# Compiles one source for UEFI and appends the object to the list named by
# var; extra compiler flags follow.
function(zek_efi_compile var src)
    file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${src})
    string(REPLACE "/" "_" name ${rel})
    set(obj ${ZEK_EFI_OBJDIR}/${name}.obj)
    add_custom_command(
        OUTPUT ${obj}
        COMMAND ${ZEK_CLANGXX} ${ZEK_EFI_FLAGS} ${ARGN}
                -MD -MF ${obj}.d -MT ${obj} -c ${src} -o ${obj}
        DEPENDS ${src}
        DEPFILE ${obj}.d
        COMMENT "UEFI: ${rel}"
        VERBATIM)
    set(${var} ${${var}} ${obj} PARENT_SCOPE)
endfunction()

# What both programs are made of: the core, the disks over Block I/O and the
# firmware's ticker. Each program is optimised as one at the link: every
# sector read goes from the core through the BIOS gate to the read-ahead
# window, across six sources.
set(zek_efi_objects)
foreach(src ${ZEK_CORE_SOURCES} platform/uefi/firmware.cpp platform/uefi/disks.cpp
            platform/ahead.cpp platform/int13.cpp platform/host/memory.cpp)
    get_filename_component(src ${src} ABSOLUTE BASE_DIR ${CMAKE_SOURCE_DIR})
    zek_efi_compile(zek_efi_objects ${src} -flto)
endforeach()
# The memory routines the compiler may call; it must not make calls to them
# out of their own loops, nor join their moves into vector moves. Outside
# the link-time optimisation, which would not keep them for the calls that
# code generation makes.
zek_efi_compile(zek_efi_objects ${CMAKE_SOURCE_DIR}/platform/dos/mem.cpp -fno-builtin
                -mgeneral-regs-only)

# Links the program out of the shared objects and those of the sources
# that follow.
function(zek_efi_program out)
    set(objects ${zek_efi_objects})
    foreach(src ${ARGN})
        zek_efi_compile(objects ${CMAKE_SOURCE_DIR}/${src} -flto)
    endforeach()
    get_filename_component(name ${out} NAME)
    add_custom_command(
        OUTPUT ${out}
        COMMAND ${ZEK_LLD_LINK} /nologo /subsystem:efi_application /entry:EfiMain
                /nodefaultlib /Brepro /map:${ZEK_EFI_OBJDIR}/${name}.map /out:${out}
                ${objects}
        DEPENDS ${objects}
        COMMENT "UEFI: linking ${name}"
        VERBATIM)
endfunction()

# ZEK.EFI for the Shell; BOOTX64.EFI, the boot prompt that the firmware
# starts from the boot image.
set(ZEK_BOOTX64 ${ZEK_EFI_OBJDIR}/BOOTX64.EFI)
zek_efi_program(${ZEK_EFI} platform/uefi/uefi.cpp)
zek_efi_program(${ZEK_BOOTX64} platform/uefi/boot.cpp platform/uefi/term.cpp
                platform/prompt/prompt.cpp platform/editor/editor.cpp platform/tail.cpp)
add_custom_target(zekefi ALL DEPENDS ${ZEK_EFI} ${ZEK_BOOTX64})
