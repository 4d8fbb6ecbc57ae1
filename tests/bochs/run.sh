#!/usr/bin/env bash
# ZEK.COM and the boot image under the Bochs BIOS in Bochs:
#   run.sh ZEK.COM ZEKBOOT.IMG zek FAULTFS
# FAULTFS is the tests' FUSE file system, or "none" to leave out the I/O
# errors. Installs Bochs (with its BIOS, the VGA BIOS and the term display),
# nasm and python3 when missing and root.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)

source "$here/../need.sh"
need bochs:bochs /usr/share/bochs/BIOS-bochs-latest:bochsbios \
     /usr/share/vgabios/vgabios.bin:vgabios \
     '/usr/lib/*/bochs/plugins/libbx_term_gui.so:bochs-term' nasm:nasm \
     python3:python3

[ $# -eq 4 ] || { echo "usage: run.sh ZEK.COM ZEKBOOT.IMG zek FAULTFS" >&2; exit 2; }
for f in "$1" "$2" "$3"; do
    [ -f "$f" ] || { echo "not built: $f" >&2; exit 1; }
done
export PYTHONDONTWRITEBYTECODE=1
cd "$here"
ZEK_COM=$1 ZEK_BOOT=$2 ZEK_HOST=$3 ZEK_FAULTFS=$4 exec python3 -m unittest -v test_bochs
