#!/usr/bin/env bash
# Times build/zek reading, writing and signing a whole image one sector at a
# time, beside the same single-sector work done by dd bs=512 and by the least
# the machine can do (a mapped copy, a bare pwrite loop: bench/bare.c), all
# in the same run, and prints the times and their ratios. Run as root, it
# also times zek on a loop device over an image beside dd with direct I/O.
# Best of BENCH_RUNS runs each.
#
#   bash bench/bench.sh            # a 1 GiB image in a temporary directory
#   BENCH_MIB=256 BENCH_DEV_MIB=64 BENCH_DIR=/var/tmp BENCH_RUNS=5 bash bench/bench.sh
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
mib=${BENCH_MIB:-1024}
runs=${BENCH_RUNS:-3}
dev_mib=${BENCH_DEV_MIB:-64}
zek=${ZEK:-$top/build/zek}

if [ ! -x "$zek" ]; then
    cmake -S "$top" -B "$top/build" -DCMAKE_BUILD_TYPE=Release >/dev/null
    cmake --build "$top/build" -j2 --target zek >/dev/null
fi

. "$top/bench/image.sh" zekbench

# Seconds of the best of $runs runs of a command; a failing run ends the
# benchmark.
best() {
    local fastest="" t0 t1 t
    for _ in $(seq "$runs"); do
        sync
        t0=$(date +%s%N)
        "$@"
        t1=$(date +%s%N)
        t=$(((t1 - t0) / 1000000))
        if [ -z "$fastest" ] || [ "$t" -lt "$fastest" ]; then fastest=$t; fi
    done
    printf '%d.%03d' $((fastest / 1000)) $((fastest % 1000))
}

# build/zek with stdout to $out; its output must hold no error line.
out=/dev/null
disk=$img
zek_run() {
    local log=$work/zek.log
    ZEK_DISK1=$disk "$zek" "$@" >"$log"
    if grep -q -i 'err' "$log"; then
        echo "build/zek $* failed:" >&2
        head -5 "$log" >&2
        exit 1
    fi
    if [ "$out" != /dev/null ]; then cat "$log" >"$out"; fi
}
zek_dump() { ZEK_DISK1=$img "$zek" "$@" >"$out"; }

dd_read() { dd if="$img" of=/dev/null bs=512 status=none; }
dd_write() { dd if=/dev/zero of="$img" bs=512 count="$sectors" conv=notrunc status=none; }
bare() { "$work/bare" "$1" "$img" >/dev/null; }

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "-" }'; }

echo "Timing, best of $runs runs (seconds)"
dd_r=$(best dd_read)
dd_w=$(best dd_write)
bare_r=$(best bare read)
bare_w=$(best bare write)
z_r0=$(best zek_run -n "$count" 1 read)
z_w0=$(best zek_run -n "$count" -x 5A 1 write)
z_s0=$(best zek_run -n "$count" 1 sign)
z_r1=$(best zek_dump -v -n "$count" 1 read)
out=$work/dump.txt
z_r1f=$(best zek_dump -v -n "$count" 1 read)
lines=$(wc -l <"$out")
rm -f "$out"
out=/dev/null
z_w1=$(best zek_dump -v -n "$count" -x 5A 1 write)
z_s1=$(best zek_dump -v -n "$count" 1 sign)

# The last sign must have left each sector its own address.
last=$((sectors - 1))
got=$(od -An -tx4 -j $((last * 512)) -N4 "$img" | tr -d ' ')
[ "$((16#$got))" -eq "$last" ] || { echo "sector $last holds $got after sign" >&2; exit 1; }
[ "$lines" -eq $((sectors + 1)) ] || { echo "the dump has $lines lines" >&2; exit 1; }

printf '\n%-8s %10s %10s %12s %10s %10s\n' action 'dd bs=512' 'zek v0' 'dd / zek v0' 'zek v1' 'v1 / v0'
printf '%-8s %10s %10s %12s %10s %10s\n' read "$dd_r" "$z_r0" "$(ratio "$dd_r" "$z_r0")" "$z_r1" "$(ratio "$z_r1" "$z_r0")"
printf '%-8s %10s %10s %12s %10s %10s\n' write "$dd_w" "$z_w0" "$(ratio "$dd_w" "$z_w0")" "$z_w1" "$(ratio "$z_w1" "$z_w0")"
printf '%-8s %10s %10s %12s %10s %10s\n' sign "$dd_w" "$z_s0" "$(ratio "$dd_w" "$z_s0")" "$z_s1" "$(ratio "$z_s1" "$z_s0")"
printf '\nv1 read into a file (%s lines): %s s, %s x the v0 read\n' "$lines" "$z_r1f" "$(ratio "$z_r1f" "$z_r0")"

printf '\n%-8s %12s %10s %14s\n' action 'least work' 'zek v0' 'zek v0 / least'
printf '%-8s %12s %10s %14s\n' read "$bare_r" "$z_r0" "$(ratio "$z_r0" "$bare_r")"
printf '%-8s %12s %10s %14s\n' write "$bare_w" "$z_w0" "$(ratio "$z_w0" "$bare_w")"
printf '%-8s %12s %10s %14s\n' sign "$bare_w" "$z_s0" "$(ratio "$z_s0" "$bare_w")"
echo "Aims on the image: dd / zek v0 at least 2 for read; zek v0 at most 1.2 x the least"
echo "work; v1 / v0 read at most 1.5. Each sector written is a pwrite of its own, so a"
echo "write cannot beat the bare pwrite loop, and dd's read-and-write loop by little."

# A block device: a loop device over an image of its own, as root only.
if [ "$(id -u)" != 0 ] || ! command -v losetup >/dev/null; then
    echo "Not root: no block-device figures."
    exit 0
fi
dev_img=$work/device.img
dev_sectors=$((dev_mib * 2048))
dev_count=$(printf '%X' "$dev_sectors")
truncate -s "${dev_mib}M" "$dev_img"
loopdev=$(losetup --find --show "$dev_img")
disk=$loopdev
ddd_read() { dd if="$loopdev" of=/dev/null iflag=direct bs=512 status=none; }
ddd_write() { dd if=/dev/zero of="$loopdev" oflag=direct bs=512 count="$dev_sectors" status=none; }
echo
echo "Timing a $dev_mib MiB loop device ($dev_sectors sectors), best of $runs runs (seconds)"
d_dr=$(best ddd_read)
d_dw=$(best ddd_write)
d_zr=$(best zek_run -n "$dev_count" 1 read)
d_zw=$(best zek_run -n "$dev_count" -x 5A 1 write)
d_zs=$(best zek_run -n "$dev_count" 1 sign)
zek_dev_dump() { ZEK_DISK1=$loopdev "$zek" "$@" >/dev/null; }
d_zr1=$(best zek_dev_dump -v -n "$dev_count" 1 read)
d_zw1=$(best zek_dev_dump -v -n "$dev_count" -x 5A 1 write)
d_zs1=$(best zek_dev_dump -v -n "$dev_count" 1 sign)
printf '\n%-8s %16s %10s %12s %10s %10s\n' action 'dd direct bs=512' 'zek v0' 'dd / zek v0' 'zek v1' 'v1 / v0'
printf '%-8s %16s %10s %12s %10s %10s\n' read "$d_dr" "$d_zr" "$(ratio "$d_dr" "$d_zr")" "$d_zr1" "$(ratio "$d_zr1" "$d_zr")"
printf '%-8s %16s %10s %12s %10s %10s\n' write "$d_dw" "$d_zw" "$(ratio "$d_dw" "$d_zw")" "$d_zw1" "$(ratio "$d_zw1" "$d_zw")"
printf '%-8s %16s %10s %12s %10s %10s\n' sign "$d_dw" "$d_zs" "$(ratio "$d_dw" "$d_zs")" "$d_zs1" "$(ratio "$d_zs1" "$d_zs")"
echo "Aims on the device: dd / zek v0 at least 3 for read, at least 0.9 for write and sign."
