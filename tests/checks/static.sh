#!/usr/bin/env bash
# clang-tidy (configuration in .clang-tidy) and cppcheck (suppressions in
# tests/checks/cppcheck-suppressions.txt) over the core; any finding fails.
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
cd "$top"

source tests/need.sh
need clang-tidy:clang-tidy cppcheck:cppcheck

core=(numbers/lc.cpp cmdline/args.cpp cmdline/config.cpp disk/bdrvs.cpp
      driver/zek.cpp driver/start.cpp platform/console/console.cpp platform/softbios/prefetch.cpp)

# The compile commands of the host build give clang-tidy the core's flags.
cmake -S . -B build-static -DCMAKE_EXPORT_COMPILE_COMMANDS=ON >/dev/null
clang-tidy -p build-static --quiet "${core[@]}"

cppcheck -q --std=c++17 --language=c++ --enable=warning,style,performance,portability \
    --inline-suppr --suppressions-list=tests/checks/cppcheck-suppressions.txt \
    --error-exitcode=1 -I . -DZEK_MAINTAINER='"maintainer@example.org"' "${core[@]}"
echo "static checks clean: ${core[*]}"
