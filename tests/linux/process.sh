#!/usr/bin/env bash
# build/zek as a process: its buffered output must reach standard output
# whole and in order however the run ends, and a closed pipe must not cut a
# write action short.
#   bash tests/linux/process.sh build/zek
set -uo pipefail
zek=$(realpath "$1")
work=$(mktemp -d /tmp/zekproc.XXXXXX)
trap 'rm -rf "$work"' EXIT
cd "$work"
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

truncate -s 512M big.img  # 1048576 sectors: a v1 read runs long enough to interrupt
export ZEK_DISK1=$work/big.img

ZEK_DISK1=$work/big.img "$zek" -v -n 100000 1 read >full.txt
# A signal part-way through: the exit status, and what was written so far
# as an unbroken prefix of the whole output, nothing doubled. Dropping the
# buffered tail would leave only whole buffers; a signal that lands while a
# full buffer is being written leaves whole buffers too, so a few tries must
# show one run that ended inside a buffer.
interrupt() {  # signal, expected status; gives 0 when the output ended inside a buffer
    # With job control a background job keeps SIGINT; without it, the shell
    # starts the job with SIGINT ignored, and the program must keep it so.
    set -m
    "$zek" -v -n 100000 1 read >part.txt &
    set +m
    local pid=$! rc size
    sleep 0.05
    kill -s "$1" "$pid"
    wait "$pid"
    rc=$?
    if [ "$rc" = 0 ]; then
        echo "note: the run ended before SIG$1 arrived"
        return 1
    fi
    [ "$rc" = "$2" ] || fail "SIG$1 gave exit status $rc, not $2"
    size=$(stat -c %s part.txt)
    cmp -s -n "$size" part.txt full.txt || fail "SIG$1: the output is not a prefix of the whole"
    [ "$size" -gt 0 ] && [ $((size % 65536)) != 0 ]
}
# Every signal that ends a program by default ends this one the same way.
for case in "INT 31" "TERM 143" "HUP 129" "QUIT 131" "USR1 138" "USR2 140" "ALRM 142"; do
    set -- $case
    tail_seen=no
    for _ in 1 2 3 4 5 6; do
        if interrupt "$1" "$2"; then
            tail_seen=yes
            break
        fi
    done
    [ "$tail_seen" = yes ] || fail "SIG$1: the buffered tail was lost"
done

# Output larger than the buffer arrives complete through a pipe.
"$zek" -v -n 3000 1 read | cat >piped.txt
"$zek" -v -n 3000 1 read >direct.txt
cmp -s piped.txt direct.txt || fail "piped output differs"
[ "$(wc -l <direct.txt)" = $((0x3000 + 1)) ] || fail "expected a banner and 3000h dump lines"

# A reader that goes away early does not stop a sign half-way.
truncate -s 1M small.img
ZEK_DISK1=$work/small.img "$zek" -v -n 800 1 sign | head -c 10 >/dev/null
rc=${PIPESTATUS[0]}
[ "$rc" = 0 ] || fail "sign into a closed pipe gave exit status $rc"
last=$(od -An -tx4 -j $((0x7FF * 512)) -N4 small.img | tr -d ' ')
[ "$last" = 000007ff ] || fail "sector 7FF holds $last after sign into a closed pipe"

# An argument longer than the core takes is refused, not shortened.
long=$(printf '0%.0s' $(seq 300))1
out=$("$zek" "$long" | head -1)
case "$out" in
ERROR:*) ;;
*) fail "a 301-character drive number was taken: $out" ;;
esac

[ "$failures" = 0 ] && echo "host process tests passed"
exit $((failures > 0))
