#!/usr/bin/env bash
# ZEK.EFI in the UEFI Shell of OVMF under QEMU, and the boot image booted
# by OVMF, beside build/zek:
#   run.sh ZEK.EFI zek [maintainer]
#   run.sh --boot ZEKBOOT.IMG zek ZEK.TXT
# Installs QEMU, OVMF, mtools and python3 when missing and root.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)

source "$here/../need.sh"
need qemu-system-x86_64:qemu-system-x86 /usr/share/OVMF/OVMF_CODE_4M.fd:ovmf \
     mdir:mtools python3:python3

module=test_efi
[ "${1:-}" = --boot ] && { module=test_boot; shift; }
[ $# -ge 2 ] || { echo "usage: run.sh [--boot] ZEK.EFI|ZEKBOOT.IMG zek [maintainer]" >&2; exit 2; }
for f in "$1" "$2"; do
    [ -f "$f" ] || { echo "not built: $f" >&2; exit 1; }
done
export PYTHONDONTWRITEBYTECODE=1
cd "$here"
ZEK_EFI=$1 ZEK_BOOT=$1 ZEK_HOST=$2 ZEK_MAINTAINER=${3:-} ZEK_TXT=${3:-} exec python3 -m unittest -v $module
