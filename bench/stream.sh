#!/usr/bin/env bash
# Times build/zek reading a whole medium against the medium's own streaming
# speed, in alternating pairs (zek, then the other, BENCH_RUNS times) so that
# a machine getting busier or quieter moves both sides alike, and prints the
# medians and their ratio:
#   - a loop device over an image of its own (as root), beside
#     dd if=DEV bs=1M iflag=direct of the same bytes; then the same with
#     the loop device reading its file with direct I/O (losetup
#     --direct-io=on), so that each read waits on the disk under the file;
#   - the same device beside the least work that reads it as build/zek does
#     (bench/bare.c stream: 1 MiB a pread with O_DIRECT, each sector copied
#     out; dd never touches the bytes it reads);
#   - an image in the page cache, beside the least work (bench/bare.c: map
#     the file and copy each sector out).
#
# With ZEK_BEFORE naming another build of the program, each medium gets a
# pair more: that build beside this one.
#
#   bash bench/stream.sh                      # 1 GiB each, median of 5
#   BENCH_MIB=256 BENCH_RUNS=7 BENCH_DIR=/var/tmp bash bench/stream.sh
#   ZEK_BEFORE=/var/tmp/zek.old bash bench/stream.sh
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
mib=${BENCH_MIB:-1024}
runs=${BENCH_RUNS:-5}
zek=${ZEK:-$top/build/zek}
before=${ZEK_BEFORE:-}
[ -x "$zek" ] || { echo "no $zek: build it first" >&2; exit 1; }
[ -z "$before" ] || [ -x "$before" ] || { echo "no $before" >&2; exit 1; }

. "$top/bench/image.sh" zekstream

# Milliseconds one run of a command takes; a failing run ends the benchmark.
ms() {
    local t0 t1
    t0=$(date +%s%N)
    "$@" || { echo "$* failed" >&2; exit 1; }
    t1=$(date +%s%N)
    echo $(((t1 - t0) / 1000000))
}
median() { printf '%s\n' "$@" | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
secs() { awk -v m="$1" 'BEGIN { printf "%.3f", m / 1000 }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "-" }'; }

# build/zek (or the build $2) reading all of $1; its output must hold no
# error line.
zek_read() {
    local log=$work/zek.log
    ZEK_DISK1=$1 "${2:-$zek}" -n "$count" 1 read >"$log"
    ! grep -q -i 'err' "$log"
}

# Runs "$2" and "$3" alternately $runs times; prints a row of medians.
pair() {
    local name=$1 a=() b=() i
    for i in $(seq "$runs"); do
        a+=("$(ms $2)")
        b+=("$(ms $3)")
    done
    local ma mb
    ma=$(median "${a[@]}")
    mb=$(median "${b[@]}")
    printf '%-34s %10s %10s %8s\n' "$name" "$(secs "$mb")" "$(secs "$ma")" "$(ratio "$ma" "$mb")"
    echo "  zek runs (ms): ${a[*]}; other: ${b[*]}" >&2
}

bare_read() { "$work/bare" read "$img" >/dev/null; }
image_read() { zek_read "$img"; }
dd_direct() { dd if="$loopdev" of=/dev/null bs=1M count="$mib" iflag=direct status=none; }
device_read() { zek_read "$loopdev"; }
bare_stream() { "$work/bare" stream "$loopdev" >/dev/null; }
image_before() { zek_read "$img" "$before"; }
device_before() { zek_read "$loopdev" "$before"; }

echo "Reading $mib MiB ($sectors sectors), median of $runs alternating pairs (seconds)"
printf '%-34s %10s %10s %8s\n' medium other zek 'zek/other'
pair "image, beside the least work" image_read bare_read
[ -z "$before" ] || pair "image, beside ZEK_BEFORE" image_read image_before
if [ "$(id -u)" != 0 ] || ! command -v losetup >/dev/null; then
    echo "Not root: no block-device figures."
    exit 0
fi
dev_img=$work/device.img
cp "$img" "$dev_img"
loopdev=$(losetup --find --show "$dev_img")
pair "loop device, beside dd bs=1M direct" device_read dd_direct
pair "loop device, beside the least work" device_read bare_stream
[ -z "$before" ] || pair "loop device, beside ZEK_BEFORE" device_read device_before
losetup -d "$loopdev"
loopdev=$(losetup --find --show --direct-io=on "$dev_img")
# losetup falls back to buffered reads where the file's system refuses.
dio=$(cat "/sys/block/${loopdev#/dev/}/loop/dio" 2>/dev/null || echo 0)
[ "$dio" = 1 ] || echo "  (the loop device is not reading with direct I/O)"
pair "direct-io loop, beside dd" device_read dd_direct
pair "direct-io loop, beside the least work" device_read bare_stream
[ -z "$before" ] || pair "direct-io loop, beside ZEK_BEFORE" device_read device_before
echo "Aims: at most 2 x the least work on the image, 1.25 x dd on the device."
