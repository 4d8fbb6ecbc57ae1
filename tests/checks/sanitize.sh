#!/usr/bin/env bash
# The unit tests and the Linux end-to-end tests again, built in build-asan/
# with AddressSanitizer and UndefinedBehaviorSanitizer; any report fails the
# run. The DOS, QEMU, UEFI, Windows, package and manual tests run no host
# code of their own under test and are left out, and so is the ARM64 Linux
# build's, which is not built here.
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
build=$top/build-asan

cmake -S "$top" -B "$build" -DZEK_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug >/dev/null
# Only the host programs: build/zek, the test executables and their helpers.
known=$(cmake --build "$build" --target help)
targets=()
for t in zek unit_tests host_tests softbios_tests uefi_disks_tests faultfs slowpwrite olddirect; do
    grep -qx "\.\.\. $t" <<<"$known" && targets+=("$t")
done
cmake --build "$build" -j2 --target "${targets[@]}" >/dev/null

# The helpers that some host tests preload (slowpwrite, olddirect) come
# before the sanitizer's run time in the list of libraries, which ASan would
# refuse.
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1:detect_stack_use_after_return=1:verify_asan_link_order=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
cd "$build"
ctest --output-on-failure -j2 -E '^(dos|qemu|uefi|windows|package|manual|readme)_|^bochs|^host_arm64$'
