# Shared by tests/checks/fuzz.sh and bench/fuzz-long.sh: installs clang and
# libFuzzer's runtime when missing, and builds the fuzz targets in build-fuzz/.
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
fuzz_targets=(cmdline lc bdrvs prompt)

fuzz_build() {
    source "$top/tests/need.sh"
    need clang++:clang \
        '/usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a:libclang-rt-14-dev' || return 1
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
