#!/usr/bin/env bash
# The build on a bare machine: g++ with its binutils, CMake, make and Python 3
# and nothing else on the PATH. A plain configure must say which forms are
# off and why, one line each, and the build must make build/zek (and
# ZEK.COM, which g++ alone makes); each form asked for ON there must stop
# the configure, naming what it lacks.
#   bare.sh SOURCE-TREE CMAKE
set -euo pipefail
[ $# -eq 2 ] || { echo "usage: bare.sh SOURCE-TREE CMAKE" >&2; exit 2; }
src=$1 cmake=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# The machine's tools, linked into a folder that is the whole PATH.
bin=$work/bin
mkdir "$bin"
for tool in g++ gcc cc c++ ld as ar ranlib nm gcc-ar gcc-ranlib gcc-nm make sh; do
    path=$(command -v "$tool") || fail "this machine has no $tool"
    ln -s "$path" "$bin/$tool"
done
ln -s "$cmake" "$bin/cmake"
ln -s "$(python3 -c 'import sys; print(sys.executable)')" "$bin/python3"

# CMake looks for programs, files and packages in the system's own folders
# too (/usr/bin, /usr/lib...), where this machine has what a bare one has
# not: those are left out, so that only the PATH is searched.
bare() {
    env -i PATH="$bin" HOME="$work" LC_ALL=C "$bin/cmake" "$@"
}
build=$work/build
bare -S "$src" -B "$build" -DCMAKE_BUILD_TYPE=Release -DCMAKE_FIND_USE_CMAKE_SYSTEM_PATH=OFF \
    >"$work/configure.log" 2>&1 || { cat "$work/configure.log"; fail "the plain configure failed"; }

# Each form that a bare machine cannot build: what the line that says it is
# off names, and what the stop names when the form is asked for ON (the boot
# image and the stick name the forms they take).
forms='ZEK_WITH_UEFI clang++ lld-link
ZEK_WITH_BOOT ZEK_WITH_UEFI ZEK_WITH_UEFI
ZEK_WITH_USB sbsign ZEK_WITH_BOOT
ZEK_WITH_WINDOWS x86_64-w64-mingw32-g++ x86_64-w64-mingw32-g++
ZEK_WITH_ARM64 aarch64-linux-gnu-g++ aarch64-linux-gnu-g++
ZEK_WITH_DEB dpkg-deb dpkg-deb
BUILD_TESTING GoogleTest GoogleTest'

# One line for each form that is off, with what it wants; none for ZEK.COM.
while read -r option wants _; do
    n=$(grep -c "^-- $option is off (.*), missing: .*$wants" "$work/configure.log" || true)
    [ "$n" = 1 ] || { cat "$work/configure.log"; fail "$n lines say $option is off for want of $wants"; }
done <<<"$forms"
! grep -q "ZEK_WITH_DOS is off" "$work/configure.log" || fail "ZEK.COM is off with g++ at hand"

bare --build "$build" -j2 >"$work/build.log" 2>&1 || { tail -40 "$work/build.log"; fail "the build failed"; }
for made in zek ZEK.COM doc/zek.1; do
    [ -s "$build/$made" ] || fail "the build made no $made"
done
for off in ZEK.EFI ZEKBOOT.IMG ZEKUSB.IMG ZEK.EXE arm64/zek zek_3_amd64.deb unit_tests; do
    [ ! -e "$build/$off" ] || fail "the build made $off of a form that is off"
done
truncate -s 1M "$work/disk.img"
listing=$(ZEK_DISK1="$work/disk.img" "$build/zek" 1 | tr -d '\r')
[ "$(sed -n 2p <<<"$listing")" = "Drive 1 len 2048 = 800H" ] || fail "build/zek lists: $listing"

# Each form asked for ON stops the configure and names what it lacks.
while read -r option _ wants; do
    if bare -S "$src" -B "$build" "-D$option=ON" >"$work/on.log" 2>&1; then
        fail "$option=ON configured without its tools"
    fi
    # The error's text comes wrapped over lines.
    tr -s ' \n' '  ' <"$work/on.log" |
        grep -q "$option is ON, but .* cannot be built, missing: .*$wants" ||
        { cat "$work/on.log"; fail "$option=ON does not say it wants $wants"; }
    bare -S "$src" -B "$build" "-D$option=AUTO" >/dev/null 2>&1 || fail "$option=AUTO configures no more"
done <<<"$forms"
echo "bare machine: build/zek and ZEK.COM built, the other forms off with their reasons"
