#!/usr/bin/env bash
# Builds ZEK and runs its main job on a demo disk image: list the drives,
# sign a few sectors, read them back with dump lines.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
# build/zek alone wants only g++, CMake and Python 3 (for the configure);
# Python is installed when missing and root, as the tests' tools are.
source tests/need.sh
need python3:python3
jobs=$(nproc 2>/dev/null || echo 2)
[ "$jobs" -gt 2 ] && jobs=2
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j"$jobs" --target zek >/dev/null

img=build/demo.img
rm -f "$img"
truncate -s 1M "$img"           # 2048 sectors of zeros
export ZEK_DISK1=$img

show() {
    echo "\$ ZEK_DISK1=$img build/zek $*"
    build/zek "$@" | tr -d '\r'
}
show 0
show -v -b 10 -n 4 1 sign
show -v -b 10 -n 4 1 read
show -v -x 00ff -b 11 1 write
show -v -b F -n 4 1 read
