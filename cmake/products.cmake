# Where each product lands, for the form that makes it, the forms and
# packages that carry it and the tests that run it. The CMakeLists.txt that
# makes a product makes it at this path; whoever takes it depends on that
# form's target as well (add_dependencies), so that no file of cmake is read
# before another for the sake of its variables.

# The manual (doc/): the man page and the text of the DOS package.
set(ZEK_MAN ${CMAKE_BINARY_DIR}/doc/zek.1)
set(ZEK_TXT ${CMAKE_BINARY_DIR}/doc/ZEK.TXT)

# ZEK.COM (forms/dos/, target zekcom) and its link map.
set(ZEK_COM ${CMAKE_BINARY_DIR}/ZEK.COM)
set(ZEK_COM_MAP ${CMAKE_BINARY_DIR}/dos/ZEK.COM.map)

# The UEFI programs (forms/uefi/, target zekefi): for the Shell and the boot
# programs of x86-64, IA32 and ARM64.
set(ZEK_EFI ${CMAKE_BINARY_DIR}/ZEK.EFI)
set(ZEK_EFI_IA32 ${CMAKE_BINARY_DIR}/ZEKIA32.EFI)
set(ZEK_EFI_AA64 ${CMAKE_BINARY_DIR}/ZEKAA64.EFI)
set(ZEK_BOOTX64 ${CMAKE_BINARY_DIR}/uefi/BOOTX64.EFI)
set(ZEK_BOOTIA32 ${CMAKE_BINARY_DIR}/uefi-ia32/BOOTIA32.EFI)
set(ZEK_BOOTAA64 ${CMAKE_BINARY_DIR}/uefi-aa64/BOOTAA64.EFI)

# The boot floppy (forms/biosboot/, target zekboot), its program for the
# BIOS (zekbootprogram), and for the tests the same program with a gap
# behind its entry on a floppy of its own (zekbootpadded,
# zekbootpaddedimage).
set(ZEK_BOOT_IMG ${CMAKE_BINARY_DIR}/ZEKBOOT.IMG)
set(ZEK_BOOT_PROGRAM ${CMAKE_BINARY_DIR}/boot/ZEKBOOT.BIN)
set(ZEK_BOOT_MAP ${ZEK_BOOT_PROGRAM}.map)
set(ZEK_BOOT_PADDED_PROGRAM ${CMAKE_BINARY_DIR}/boot/ZEKPAD.BIN)
set(ZEK_BOOT_PADDED_IMG ${CMAKE_BINARY_DIR}/boot/ZEKPAD.IMG)

# The USB stick (forms/biosboot/, target zekusb), its master boot record
# (zekmbr), the signed UEFI programs it carries (zeksigned) and the
# certificate to enrol.
set(ZEK_USB_IMG ${CMAKE_BINARY_DIR}/ZEKUSB.IMG)
set(ZEK_MBR ${CMAKE_BINARY_DIR}/boot/MBR.BIN)
set(ZEK_SIGNED_DIR ${CMAKE_BINARY_DIR}/signed)
set(ZEK_EFI_SIGNED ${ZEK_SIGNED_DIR}/ZEK.EFI)
set(ZEK_BOOTX64_SIGNED ${ZEK_SIGNED_DIR}/BOOTX64.EFI)
set(ZEK_BOOTIA32_SIGNED ${ZEK_SIGNED_DIR}/BOOTIA32.EFI)
set(ZEK_BOOTAA64_SIGNED ${ZEK_SIGNED_DIR}/BOOTAA64.EFI)
set(ZEK_CER ${CMAKE_BINARY_DIR}/ZEK.CER)

# ZEK.EXE (forms/windows/, target zekexe), as linked and as shipped (signed
# when the build has a key), and its package (package-win64).
set(ZEK_EXE ${CMAKE_BINARY_DIR}/ZEK.EXE)
set(ZEK_EXE_LINKED ${CMAKE_BINARY_DIR}/windows/ZEK.EXE)
set(ZEK_WIN_ZIP ${CMAKE_BINARY_DIR}/zek-${PROJECT_VERSION}-win64.zip)

# The Linux build for ARM64 (forms/linux/, target zekarm64).
set(ZEK_ARM64 ${CMAKE_BINARY_DIR}/arm64/zek)

# The DOS package (cmake/package.cmake, target package-dos).
set(ZEK_ZIP ${CMAKE_BINARY_DIR}/zek-${PROJECT_VERSION}.zip)
