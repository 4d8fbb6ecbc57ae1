#!/usr/bin/env bash
# A long fuzz run of every target: bench/fuzz-long.sh [seconds per target]
# (default 600). The corpus grows in build-fuzz/corpus-NAME across runs; a
# finding stops its target and leaves crash-* next to that corpus.
set -euo pipefail
source "$(dirname "$0")/../tests/fuzz/common.sh"
fuzz_build
seconds=${1:-600}
status=0
for t in "${fuzz_targets[@]}"; do
    echo "== $t for $seconds s"
    log="$top/build-fuzz/fuzz-long-$t.log"
    fuzz_run "$t" "$top/build-fuzz/corpus-$t" -max_total_time="$seconds" > "$log" 2>&1 || status=1
    grep -E '^(#[0-9]+.*DONE|stat::|==[0-9]+==ERROR|property broken|SUMMARY|artifact)' "$log" || true
done
exit $status
