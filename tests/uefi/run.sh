#!/usr/bin/env bash
# ZEK.EFI in the UEFI Shell of OVMF under QEMU, the boot image booted by
# OVMF, and the USB stick with Secure Boot on and off and on two BIOSes,
# beside build/zek:
#   run.sh ZEK.EFI zek [maintainer]
#   run.sh --boot ZEKBOOT.IMG zek ZEK.TXT
#   run.sh --secure ZEKUSB.IMG zek ZEK.TXT ZEKBOOT.IMG BOOTX64.EFI ZEK.CER
# (BOOTX64.EFI the boot form before signing). Installs QEMU, OVMF, mtools and
# python3, and for the stick shim-signed, sbsigntool, openssl and Bochs, when
# missing and root. First --arch ia32 or --arch aa64: the tests of the suite
# marked for that processor, on its firmware (OVMF IA32, AAVMF), with
# ZEKIA32.EFI or ZEKAA64.EFI for the Shell (--arch x64: as without it).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)

source "$here/../need.sh"
need qemu-system-x86_64:qemu-system-x86 /usr/share/OVMF/OVMF_CODE_4M.fd:ovmf \
     mdir:mtools python3:python3
export ZEK_ARCH=x64
if [ "${1:-}" = --arch ]; then
    ZEK_ARCH=$2
    shift 2
    [ "$ZEK_ARCH" = x64 ] || need_uefi_machine "$ZEK_ARCH"
fi

module=test_efi
[ "${1:-}" = --boot ] && { module="test_boot test_unplug"; shift; }
# The boot image on U-Boot's UEFI: run.sh --uboot ZEKBOOT.IMG zek
if [ "${1:-}" = --uboot ]; then
    module=test_uboot
    shift
    need qemu-system-aarch64:qemu-system-arm /usr/lib/u-boot/qemu_arm64/u-boot.bin:u-boot-qemu
fi
if [ "${1:-}" = --secure ]; then
    shift
    need /usr/lib/shim/shimx64.efi.signed:shim-signed sbsign:sbsigntool openssl:openssl \
         qemu-system-i386:qemu-system-x86 nasm:nasm bochs:bochs \
         /usr/share/bochs/BIOS-bochs-latest:bochsbios /usr/share/vgabios/vgabios.bin:vgabios \
         '/usr/lib/*/bochs/plugins/libbx_term_gui.so:bochs-term'
    [ $# -eq 6 ] || { echo "usage: run.sh --secure ZEKUSB.IMG zek ZEK.TXT ZEKBOOT.IMG BOOTX64.EFI ZEK.CER" >&2; exit 2; }
    for f in "$@"; do
        [ -f "$f" ] || { echo "not built: $f" >&2; exit 1; }
    done
    export PYTHONDONTWRITEBYTECODE=1
    cd "$here"
    ZEK_USB=$1 ZEK_HOST=$2 ZEK_TXT=$3 ZEK_BOOT=$4 ZEK_BOOTX64=$5 ZEK_CER=$6 \
        exec python3 -m unittest -v test_secure
fi
[ $# -ge 2 ] || { echo "usage: run.sh [--boot] ZEK.EFI|ZEKBOOT.IMG zek [maintainer]" >&2; exit 2; }
for f in "$1" "$2"; do
    [ -f "$f" ] || { echo "not built: $f" >&2; exit 1; }
done
export PYTHONDONTWRITEBYTECODE=1
cd "$here"
ZEK_EFI=$1 ZEK_BOOT=$1 ZEK_HOST=$2 ZEK_MAINTAINER=${3:-} ZEK_TXT=${3:-} exec python3 -m unittest -v $module
