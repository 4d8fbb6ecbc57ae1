#!/usr/bin/env bash
# Times ZEK.EFI in the UEFI Shell of OVMF under QEMU (TCG) reading, writing
# and signing a virtio disk one sector at a time, beside a bare loop of the
# firmware's own calls in the same boot: reads of 1 MiB, writes of one
# block (bench/bare-efi.cpp). Best of BENCH_RUNS runs each.
#
#   bash bench/uefi.sh                 # 64 MiB
#   BENCH_MIB=16 BENCH_RUNS=5 bash bench/uefi.sh
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
mib=${BENCH_MIB:-64}
runs=${BENCH_RUNS:-3}
efi=${ZEK_EFI:-$top/build/ZEK.EFI}

if [ ! -f "$efi" ]; then
    cmake -S "$top" -B "$top/build" -DCMAKE_BUILD_TYPE=Release >/dev/null
    cmake --build "$top/build" -j2 --target zekefi >/dev/null
fi

work=$(mktemp -d "${BENCH_DIR:-/tmp}/zekbench.XXXXXX")
trap 'rm -rf "$work"' EXIT
clang++ -target x86_64-unknown-windows -std=c++17 -O2 -ffreestanding -fno-exceptions \
    -fno-rtti -mno-red-zone -mno-stack-arg-probe -fno-stack-protector -I"$top" \
    -c "$top/bench/bare-efi.cpp" -o "$work/bare.obj"
lld-link /nologo /subsystem:efi_application /entry:EfiMain /nodefaultlib \
    /out:"$work/bare.efi" "$work/bare.obj"
PYTHONDONTWRITEBYTECODE=1 python3 "$top/bench/uefi.py" "$efi" "$work/bare.efi" "$mib" "$runs"
