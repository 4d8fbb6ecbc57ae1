# Shared by tests/checks/fuzz.sh and bench/fuzz-long.sh: installs clang and
# libFuzzer's runtime when missing, and builds the fuzz targets in build-fuzz/.
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
fuzz_targets=(cmdline lc bdrvs)

fuzz_build() {
    local need=()
    command -v clang++ >/dev/null 2>&1 || need+=(clang)
    ls /usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a >/dev/null 2>&1 ||
        need+=(libclang-rt-14-dev)
    if [ ${#need[@]} -gt 0 ]; then
        if [ "$(id -u)" != 0 ]; then
            echo "missing packages: ${need[*]} (apt-get install ${need[*]})" >&2
            return 1
        fi
        apt-get update -qq
        DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${need[@]}" >/dev/null
    fi
    cmake -S "$top" -B "$top/build-fuzz" -DZEK_FUZZ=ON -DCMAKE_CXX_COMPILER=clang++ \
        -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
    cmake --build "$top/build-fuzz" -j2 >/dev/null
}

# Runs one target: fuzz_run NAME NEW_CORPUS_DIR libFuzzer-flags...
# New inputs go to NEW_CORPUS_DIR; the committed seeds are only read.
fuzz_run() {
    local name=$1 dir=$2
    shift 2
    local dict=()
    [ -f "$top/tests/fuzz/$name.dict" ] && dict=(-dict="$top/tests/fuzz/$name.dict")
    mkdir -p "$dir"
    dir=$(cd "$dir" && pwd)
    (cd "$dir/.." && "$top/build-fuzz/${name}_fuzz" "${dict[@]}" -max_len=512 -timeout=20 \
        -rss_limit_mb=4096 -print_final_stats=1 "$@" "$dir" "$top/tests/fuzz/corpus/$name")
}
