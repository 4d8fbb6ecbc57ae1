#!/usr/bin/env bash
# What the progress line costs: build/zek reading, writing and signing a
# whole image one sector at a time with standard error on a terminal (the
# line shown, as a person sees it), on the same terminal with
# ZEK_PROGRESS=0, and on no terminal, in the same run, best of BENCH_RUNS
# runs each, taken in turns. Standard output goes to /dev/null throughout;
# the terminal is a pseudo-terminal of script(1), whose cost both terminal
# columns share.
#
#   bash bench/progress.sh            # a 1 GiB image in a temporary directory
#   BENCH_MIB=256 BENCH_RUNS=5 BENCH_DIR=/var/tmp bash bench/progress.sh
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
mib=${BENCH_MIB:-1024}
runs=${BENCH_RUNS:-3}
zek=${ZEK:-$top/build/zek}
command -v script >/dev/null || { echo "needs script(1), from util-linux" >&2; exit 1; }

if [ ! -x "$zek" ]; then
    cmake -S "$top" -B "$top/build" -DCMAKE_BUILD_TYPE=Release >/dev/null
    cmake --build "$top/build" -j2 --target zek >/dev/null
fi

. "$top/bench/image.sh" zekprogress

# Milliseconds of one run of build/zek ARGS; $1 says where standard error goes.
once() {
    local where=$1 t0 t1
    shift
    local cmd="ZEK_DISK1='$img' '$zek' $* >/dev/null"
    sync
    t0=$(date +%s%N)
    case $where in
        terminal) script -qec "$cmd" /dev/null >"$work/screen" ;;
        off) script -qec "ZEK_PROGRESS=0 $cmd" /dev/null >"$work/screen" ;;
        none) sh -c "$cmd" 2>"$work/screen" ;;
    esac
    t1=$(date +%s%N)
    echo $(((t1 - t0) / 1000000))
}

secs() { printf '%d.%03d' $(($1 / 1000)) $(($1 % 1000)); }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.3f", a / b; else print "-" }'; }

printf '\n%-8s %12s %14s %12s %16s\n' "$mib MiB" 'terminal' 'terminal, =0' 'no terminal' 'terminal / =0'
for action in "read" "-x 5A write" "sign"; do
    declare -A best=()
    for _ in $(seq "$runs"); do
        for where in terminal off none; do
            t=$(once "$where" -n "$count" 1 $action)
            if [ -z "${best[$where]:-}" ] || [ "$t" -lt "${best[$where]}" ]; then best[$where]=$t; fi
        done
    done
    # The terminal's run showed the line and ended with the end's line.
    once terminal -n "$count" 1 $action >/dev/null
    shown=$(grep -c "sectors/s" "$work/screen" || true)
    printf '%-8s %12s %14s %12s %16s%s\n' "${action##* }" "$(secs "${best[terminal]}")" \
        "$(secs "${best[off]}")" "$(secs "${best[none]}")" "$(ratio "${best[terminal]}" "${best[off]}")" \
        "$([ "$shown" -gt 0 ] || echo "   (no line shown: the run took under 2 s)")"
    unset best
done
