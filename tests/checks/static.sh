#!/usr/bin/env bash
# clang-tidy (configuration in .clang-tidy) and cppcheck (suppressions in
# tests/checks/cppcheck-suppressions.txt) over every source the host compiler
# builds: the core, the platform layers of the Linux build and of the 16-bit
# forms, and the tests' fixtures; any finding fails. The unit tests' tables
# are left out: their test macros are what the checks would find.
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
cd "$top"

source tests/need.sh
need clang-tidy:clang-tidy cppcheck:cppcheck

# The compile commands of the host build give each source its flags.
cmake -S . -B build-static -DCMAKE_EXPORT_COMPILE_COMMANDS=ON >/dev/null
mapfile -t sources < <(python3 - "$top" <<'PY'
import json, os, sys
top = sys.argv[1]
with open(os.path.join(top, "build-static", "compile_commands.json")) as f:
    files = {os.path.relpath(e["file"], top) for e in json.load(f)}
print("\n".join(sorted(f for f in files if not f.endswith("_test.cpp"))))
PY
)

jobs=$(nproc 2>/dev/null || echo 2)
printf '%s\n' "${sources[@]}" | xargs -P"$jobs" -n1 clang-tidy -p build-static --quiet

filters=()
for f in "${sources[@]}"; do filters+=("--file-filter=$f"); done
cppcheck -q --std=c++17 --language=c++ --enable=warning,style,performance,portability \
    --inline-suppr --suppressions-list=tests/checks/cppcheck-suppressions.txt \
    --error-exitcode=1 --project=build-static/compile_commands.json "${filters[@]}"
echo "static checks clean: ${sources[*]}"
