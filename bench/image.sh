# Sourced by bench.sh, stream.sh and progress.sh, with top and mib set and the work
# directory's prefix as its argument: a work directory that goes at exit,
# with the loop device (loopdev) if one was made; bench/bare.c built in it;
# and an image of mib MiB of zeros (img; sectors, and count in hex for -n)
# in the page cache.
work=$(mktemp -d "${BENCH_DIR:-/tmp}/$1.XXXXXX")
loopdev=""
trap '[ -z "$loopdev" ] || losetup -d "$loopdev"; rm -rf "$work"' EXIT
cc -O2 -o "$work/bare" "$top/bench/bare.c"
img=$work/disk.img
sectors=$((mib * 2048))
count=$(printf '%X' "$sectors")
echo "Making a $mib MiB image ($sectors sectors) in $work"
dd if=/dev/zero of="$img" bs=1M count="$mib" status=none
sync
cat "$img" >/dev/null  # every reader starts from the page cache
