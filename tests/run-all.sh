#!/usr/bin/env bash
# Builds everything and runs every test: unit and end-to-end tests, ZEK.COM
# in DOSBox, ZEK.COM and the boot image under SeaBIOS in QEMU and under the
# Bochs BIOS in Bochs, ZEK.EFI in the UEFI Shell of OVMF, the USB stick with
# Secure Boot on and off, ZEK.EXE under wine, then each extra check in
# tests/checks/.
# Run from anywhere; the build goes to build/ in the source tree.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"

# Debian packages the build and the tests need beyond a fresh machine.
source tests/need.sh
need_build
need dosbox:dosbox qemu-system-i386:qemu-system-x86 nasm:nasm \
     '/usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a:libclang-rt-14-dev' \
     zip:zip unzip:unzip git:git groff:groff man:man-db \
     fusermount3:fuse3 /usr/include/fuse3/fuse.h:libfuse3-dev pkg-config:pkg-config mkfs.ext4:e2fsprogs \
     mdir:mtools /usr/share/OVMF/OVMF_CODE_4M.fd:ovmf \
     bochs:bochs /usr/share/bochs/BIOS-bochs-latest:bochsbios \
     /usr/share/vgabios/vgabios.bin:vgabios '/usr/lib/*/bochs/plugins/libbx_term_gui.so:bochs-term' \
     wine:wine /usr/sbin/parted:parted /usr/sbin/mkfs.vfat:dosfstools osslsigncode:osslsigncode strace:strace
need_uefi_machine
need_arm64_linux
need lintian:lintian

jobs=$(nproc 2>/dev/null || echo 2)
[ "$jobs" -gt 2 ] && jobs=2
# Every form on: a tool that is missing stops the configure, naming it.
forms=()
for option in ZEK_WITH_DOS ZEK_WITH_UEFI ZEK_WITH_BOOT ZEK_WITH_USB ZEK_WITH_WINDOWS \
              ZEK_WITH_ARM64 ZEK_WITH_DEB BUILD_TESTING; do
    forms+=("-D$option=ON")
done
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release "${forms[@]}"
cmake --build build -j"$jobs"
(cd build && ctest --output-on-failure -j"$jobs")

for check in tests/checks/*.sh; do
    [ -e "$check" ] || continue
    echo "== $check"
    bash "$check"
done
echo "all tests passed"
