#!/usr/bin/env bash
# Counts the instructions build/zek spends on each sector it reads from the
# read-ahead window, under callgrind: the whole run's instructions for two
# lengths of read, their difference over the sectors between them, and,
# per sector, those from the core's call of the disk service (bdrvs'
# Transfer) and those of the copy itself (memcpy).
#
#   bash bench/callgrind.sh        # reads of 65536 and 131072 sectors
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
zek=${ZEK:-$top/build/zek}
command -v valgrind >/dev/null || { echo "no valgrind" >&2; exit 1; }
work=$(mktemp -d "${BENCH_DIR:-/tmp}/zekcg.XXXXXX")
trap 'rm -rf "$work"' EXIT
truncate -s 64M "$work/disk.img"

total() {  # instructions of a read of $1 (hex) sectors
    ZEK_DISK1=$work/disk.img valgrind --tool=callgrind --callgrind-out-file="$work/cg.$1" \
        "$zek" -n "$1" 1 read >/dev/null 2>"$work/err.$1"
    sed -n 's/.*Collected : \([0-9]*\).*/\1/p' "$work/err.$1"
}
# Inclusive instructions of the first function whose name matches $2.
inclusive() {
    callgrind_annotate --inclusive=yes "$work/cg.$1" 2>/dev/null |
        awk -v f="$2" 'index($0, f) { gsub(",", "", $1); print $1; exit }'
}
small=$(total 10000)
large=$(total 20000)
sectors=$((0x20000))
per() { awk -v a="$1" -v n="$2" 'BEGIN { printf "%.1f", a / n }'; }
echo "instructions a sector, whole run:        $(per $((large - small)) $((0x10000)))"
echo "from the core's call (bdrvs Transfer):   $(per "$(inclusive 20000 'bdrvs::')" $sectors)"
echo "of which the copy (memcpy):              $(per "$(inclusive 20000 'memcpy')" $sectors)"
