# The boot image, build/ZEKBOOT.IMG: ZEK on the BIOS alone, on a floppy that
# is at the same time a DOS floppy with ZEK.COM and its manual. The core and
# forms/biosboot are compiled as for ZEK.COM and linked by boot.ld behind a
# boot sector; forms/biosboot/mkimage.py lays out the FAT12 floppy around the
# program, which lives in its reserved sectors. build/ZEKUSB.IMG, the USB
# stick, holds the same program in the reserved sectors of its partition,
# behind a master boot record, and boots UEFI PCs with Secure Boot on.

set(ZEK_BOOT_DIR ${CMAKE_BINARY_DIR}/boot)
set(ZEK_BOOT_PROGRAM ${ZEK_BOOT_DIR}/ZEKBOOT.BIN)
set(ZEK_BOOT_MAP ${ZEK_BOOT_PROGRAM}.map)
set(ZEK_BOOT_IMG ${CMAKE_BINARY_DIR}/ZEKBOOT.IMG)

# In a function of its own, so that the object folder and the link script
# stay those of ZEK.COM for the rest of the build.
function(zek_boot_program)
    set(ZEK_DOS_OBJDIR ${ZEK_BOOT_DIR})
    set(ZEK_DOS_SCRIPT ${CMAKE_SOURCE_DIR}/forms/biosboot/boot.ld)
    file(MAKE_DIRECTORY ${ZEK_DOS_OBJDIR})
    set(objects)
    zek_dos_compile(objects ${CMAKE_SOURCE_DIR}/forms/biosboot/boot.S)
    foreach(src forms/biosboot/boot.cpp forms/biosboot/drives.cpp forms/biosboot/term.cpp
                prompt/prompt.cpp prompt/size.cpp prompt/editor.cpp prompt/terminal.cpp
                forms/realmode/realmode.cpp base/tail.cpp)
        zek_dos_compile(objects ${CMAKE_SOURCE_DIR}/${src})
    endforeach()
    # ZEK.COM's disk gate, which here looks for Ctrl-C before each call.
    zek_dos_compile(objects ${CMAKE_SOURCE_DIR}/forms/realmode/gate.S
                    -DZEK_GATE_HOOK=zek_check_break)
    zek_dos_memory(objects)
    foreach(src ${ZEK_CORE_SOURCES})
        zek_dos_compile(objects ${src})
    endforeach()
    zek_dos_link(zekbootprogram ${ZEK_BOOT_PROGRAM} ${objects})
    # For the tests: the same program with a gap of 10 KiB behind its entry,
    # so that the loader has to read beyond the floppy's first cylinder.
    set(ZEK_DOS_LINK_FLAGS -Wl,--defsym=zek_pad=0x2800)
    zek_dos_link(zekbootpadded ${ZEK_BOOT_PADDED_PROGRAM} ${objects})
    # One target makes the objects: two making them at once would clash.
    add_dependencies(zekbootpadded zekbootprogram)
endfunction()
set(ZEK_BOOT_PADDED_PROGRAM ${ZEK_BOOT_DIR}/ZEKPAD.BIN)
set(ZEK_BOOT_PADDED_IMG ${ZEK_BOOT_DIR}/ZEKPAD.IMG)
zek_boot_program()

# The USB stick's master boot record, which starts the same program from the
# reserved sectors of the stick's partition.
set(ZEK_MBR ${ZEK_BOOT_DIR}/MBR.BIN)
function(zek_boot_record)
    set(ZEK_DOS_OBJDIR ${ZEK_BOOT_DIR})
    set(ZEK_DOS_SCRIPT ${CMAKE_SOURCE_DIR}/forms/biosboot/mbr.ld)
    set(objects)
    zek_dos_compile(objects ${CMAKE_SOURCE_DIR}/forms/biosboot/mbr.S)
    zek_dos_link(zekmbr ${ZEK_MBR} ${objects})
endfunction()
zek_boot_record()

set(ZEK_MKIMAGE ${CMAKE_SOURCE_DIR}/forms/biosboot/mkimage.py)
add_custom_command(
    OUTPUT ${ZEK_BOOT_IMG}
    COMMAND ${Python3_EXECUTABLE} ${ZEK_MKIMAGE} ${ZEK_BOOT_PROGRAM} ${ZEK_DATE}
            ${ZEK_BOOT_IMG} ZEK.COM=${ZEK_COM} ZEK.TXT=${ZEK_TXT} ZEK.EFI=${ZEK_EFI}
            EFI/BOOT/BOOTX64.EFI=${ZEK_BOOTX64} EFI/BOOT/BOOTIA32.EFI=${ZEK_BOOTIA32}
            EFI/BOOT/BOOTAA64.EFI=${ZEK_BOOTAA64}
    DEPENDS ${ZEK_MKIMAGE} ${ZEK_BOOT_PROGRAM} ${ZEK_COM} ${ZEK_TXT} ${ZEK_EFI}
            ${ZEK_BOOTX64} ${ZEK_BOOTIA32} ${ZEK_BOOTAA64}
    COMMENT "Boot image: ${ZEK_BOOT_IMG}"
    VERBATIM)
add_custom_target(zekboot ALL DEPENDS ${ZEK_BOOT_IMG})
add_dependencies(zekboot zekbootprogram zekcom manual zekefi)
add_custom_command(
    OUTPUT ${ZEK_BOOT_PADDED_IMG}
    COMMAND ${Python3_EXECUTABLE} ${ZEK_MKIMAGE} ${ZEK_BOOT_PADDED_PROGRAM}
            ${ZEK_DATE} ${ZEK_BOOT_PADDED_IMG} ZEK.COM=${ZEK_COM} ZEK.TXT=${ZEK_TXT}
    DEPENDS ${ZEK_MKIMAGE} ${ZEK_BOOT_PADDED_PROGRAM} ${ZEK_COM} ${ZEK_TXT}
    VERBATIM)
add_custom_target(zekbootpaddedimage ALL DEPENDS ${ZEK_BOOT_PADDED_IMG})
add_dependencies(zekbootpaddedimage zekbootpadded zekcom manual)

# The USB stick: Debian's signed loader and its key manager in EFI/BOOT,
# the signed boot form as the second stage the loader looks for
# (grubx64.efi), ZEK.EFI signed, and the certificate to enrol; the same
# loader, key manager and boot form of IA32 and ARM64 beside them
# (shimia32.efi, grubia32.efi; shimaa64.efi, grubaa64.efi).
find_file(ZEK_SHIM shimx64.efi.signed PATHS /usr/lib/shim NO_DEFAULT_PATH)
find_file(ZEK_SHIM_MM mmx64.efi.signed PATHS /usr/lib/shim NO_DEFAULT_PATH)
if(NOT ZEK_SHIM OR NOT ZEK_SHIM_MM)
    message(FATAL_ERROR "The USB stick carries the signed loader and key manager of "
                        "Debian's shim-signed (/usr/lib/shim): install shim-signed")
endif()
# Debian's packages of the other architectures do not install beside the
# x86-64 ones: tests/need.sh's need_foreign_loaders takes the files out.
set(ZEK_FOREIGN_LOADERS /usr/local/lib/zek/shim CACHE PATH
    "Where the signed loaders and key managers of IA32 and ARM64 are")
foreach(file shimia32 mmia32 shimaa64 mmaa64)
    string(TOUPPER ${file} name)
    find_file(ZEK_${name} ${file}.efi.signed PATHS /usr/lib/shim ${ZEK_FOREIGN_LOADERS}
              NO_DEFAULT_PATH)
    if(NOT ZEK_${name})
        message(FATAL_ERROR "The USB stick carries ${file}.efi.signed of Debian's shim-signed "
                            "or shim-helpers-*-signed for i386 or arm64, looked for in "
                            "${ZEK_FOREIGN_LOADERS}: as root, run "
                            "'source tests/need.sh && need_foreign_loaders'")
    endif()
endforeach()
set(ZEK_USB_IMG ${CMAKE_BINARY_DIR}/ZEKUSB.IMG)
add_custom_command(
    OUTPUT ${ZEK_USB_IMG}
    COMMAND ${Python3_EXECUTABLE} ${ZEK_MKIMAGE} --mbr ${ZEK_MBR} ${ZEK_BOOT_PROGRAM}
            ${ZEK_DATE} ${ZEK_USB_IMG} ZEK.COM=${ZEK_COM} ZEK.TXT=${ZEK_TXT}
            ZEK.EFI=${ZEK_EFI_SIGNED} ZEK.CER=${ZEK_CER}
            EFI/BOOT/BOOTX64.EFI=${ZEK_SHIM} EFI/BOOT/MMX64.EFI=${ZEK_SHIM_MM}
            EFI/BOOT/GRUBX64.EFI=${ZEK_BOOTX64_SIGNED}
            EFI/BOOT/BOOTIA32.EFI=${ZEK_SHIMIA32} EFI/BOOT/MMIA32.EFI=${ZEK_MMIA32}
            EFI/BOOT/GRUBIA32.EFI=${ZEK_BOOTIA32_SIGNED}
            EFI/BOOT/BOOTAA64.EFI=${ZEK_SHIMAA64} EFI/BOOT/MMAA64.EFI=${ZEK_MMAA64}
            EFI/BOOT/GRUBAA64.EFI=${ZEK_BOOTAA64_SIGNED}
    DEPENDS ${ZEK_MKIMAGE} ${ZEK_MBR} ${ZEK_BOOT_PROGRAM} ${ZEK_COM} ${ZEK_TXT}
            ${ZEK_EFI_SIGNED} ${ZEK_CER} ${ZEK_SHIM} ${ZEK_SHIM_MM} ${ZEK_BOOTX64_SIGNED}
            ${ZEK_SHIMIA32} ${ZEK_MMIA32} ${ZEK_BOOTIA32_SIGNED}
            ${ZEK_SHIMAA64} ${ZEK_MMAA64} ${ZEK_BOOTAA64_SIGNED}
    COMMENT "USB stick: ${ZEK_USB_IMG}"
    VERBATIM)
add_custom_target(zekusb ALL DEPENDS ${ZEK_USB_IMG})
add_dependencies(zekusb zekmbr zekbootprogram zekcom manual zeksigned)
