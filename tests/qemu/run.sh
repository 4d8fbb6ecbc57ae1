#!/usr/bin/env bash
# Runs one suite of the QEMU tests:
#   run.sh machine                       the test machine's self-test
#   run.sh zek ZEK.COM zek MAP [maintainer]
#                                        ZEK.COM under SeaBIOS, build/zek beside
#                                        it; MAP is ZEK.COM's link map
#   run.sh boot ZEKBOOT.IMG PROGRAM ZEK.COM ZEK.TXT zek PADDED ZEK.EFI BOOTX64.EFI BOOTIA32.EFI BOOTAA64.EFI
#                                        the boot image under SeaBIOS; PROGRAM
#                                        is the program in its reserved sectors,
#                                        PADDED a test image whose program is
#                                        longer than a floppy cylinder; ZEK.EFI
#                                        and BOOTX64.EFI as the image holds them
# Installs QEMU (with SeaBIOS), nasm, mtools and python3 when missing and root.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)

source "$here/../need.sh"
need qemu-system-i386:qemu-system-x86 nasm:nasm mdir:mtools python3:python3

export PYTHONDONTWRITEBYTECODE=1
cd "$here"
case "${1:-}" in
    machine)
        exec python3 -m unittest -v test_machine ;;
    zek)
        [ $# -ge 4 ] || { echo "usage: run.sh zek ZEK.COM zek MAP [maintainer]" >&2; exit 2; }
        for f in "$2" "$3" "$4"; do
            [ -f "$f" ] || { echo "not built: $f" >&2; exit 1; }
        done
        ZEK_COM=$2 ZEK_HOST=$3 ZEK_MAP=$4 ZEK_MAINTAINER=${5:-} \
            exec python3 -m unittest -v test_zek ;;
    boot)
        [ $# -eq 11 ] || { echo "usage: run.sh boot ZEKBOOT.IMG PROGRAM ZEK.COM ZEK.TXT zek PADDED ZEK.EFI BOOTX64.EFI BOOTIA32.EFI BOOTAA64.EFI" >&2; exit 2; }
        for f in "${@:2}"; do
            [ -f "$f" ] || { echo "not built: $f" >&2; exit 1; }
        done
        ZEK_BOOT=$2 ZEK_BOOT_PROGRAM=$3 ZEK_COM=$4 ZEK_TXT=$5 ZEK_HOST=$6 ZEK_BOOT_PADDED=$7 \
            ZEK_EFI=$8 ZEK_BOOTX64=$9 ZEK_BOOTIA32=${10} ZEK_BOOTAA64=${11} exec python3 -m unittest -v test_boot ;;
    *)
        echo "usage: run.sh machine | zek ZEK.COM zek MAP [maintainer] | boot ZEKBOOT.IMG PROGRAM ZEK.COM ZEK.TXT zek PADDED ZEK.EFI BOOTX64.EFI BOOTIA32.EFI BOOTAA64.EFI" >&2
        exit 2 ;;
esac
