#!/usr/bin/env bash
# A short, fixed-seed run of every fuzz target (about a minute in all). A
# broken property or a sanitizer report fails the check and leaves the input
# that caused it (crash-*) in the scratch directory it names.
set -euo pipefail
source "$(dirname "$0")/../fuzz/common.sh"
fuzz_build

declare -A runs=([cmdline]=150000 [lc]=300000 [bdrvs]=100000 [prompt]=30000)
scratch=$(mktemp -d)
for t in "${fuzz_targets[@]}"; do
    start=$SECONDS
    if ! fuzz_run "$t" "$scratch/$t" -seed=1 -runs="${runs[$t]}" > "$scratch/$t.log" 2>&1; then
        tail -40 "$scratch/$t.log"
        echo "fuzz target $t failed; inputs and log in $scratch" >&2
        exit 1
    fi
    echo "$t: ${runs[$t]} runs, $(grep -o 'cov: [0-9]*' "$scratch/$t.log" | tail -1), $((SECONDS - start)) s"
done
rm -rf "$scratch"
