#!/usr/bin/env bash
# The Debian packages of the Linux builds: free of lintian's errors and
# warnings, the files they must hold and no others, the program in them
# giving the bytes of build/zek (the ARM64 one through qemu-user), the man
# page the build's, and the x86-64 one installable by apt (simulated).
#   deb_test.sh BUILD zek VERSION DEB...
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../need.sh"
need lintian:lintian dpkg-deb:dpkg
[ $# -ge 4 ] || { echo "usage: deb_test.sh BUILD zek VERSION DEB..." >&2; exit 2; }
build=$1 zek=$2 version=$3
shift 3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0
fail() { echo "FAIL: $*" >&2; failed=1; }
want="./usr/bin/zek ./usr/share/doc/zek/changelog.gz ./usr/share/doc/zek/copyright ./usr/share/man/man1/zek.1.gz"
for deb in "$@"; do
    name=$(basename "$deb")
    arch=$(dpkg-deb -f "$deb" Architecture)
    [ "$name" = "zek_${version}_${arch}.deb" ] || fail "$name: named for $arch $version"
    lintian --fail-on error,warning "$deb" 2>"$work/lintian" || { cat "$work/lintian"; false; } ||
        fail "$name: lintian"
    files=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print $6}' | sort | tr '\n' ' ')
    [ "$files" = "$want " ] || fail "$name: holds $files"
    dpkg-deb -c "$deb" | awk '{print $2}' | grep -vqx root/root && fail "$name: not owned by root"
    dir=$work/$arch
    dpkg-deb -x "$deb" "$dir"
    cmp -s <(gzip -dc "$dir/usr/share/man/man1/zek.1.gz") "$build/doc/zek.1" ||
        fail "$name: man page"
    run=("$dir/usr/bin/zek")
    [ "$arch" = arm64 ] && run=(qemu-aarch64-static -L /usr/aarch64-linux-gnu "${run[@]}")
    # A floppy's size of varied bytes, whose last sectors the read runs past.
    seq 1 300000 >"$work/disk"
    truncate -s 1474560 "$work/disk"
    for args in "0" "-v -b B3E -n 3 1 read" "-h"; do
        # shellcheck disable=SC2086
        got=$(ZEK_DISK1=$work/disk "${run[@]}" $args | od -c)
        # shellcheck disable=SC2086
        [ "$got" = "$(ZEK_DISK1=$work/disk "$zek" $args | od -c)" ] ||
            fail "$name: zek $args"
    done
    if [ "$arch" = amd64 ]; then
        apt-get install -s -qq "$deb" > "$work/apt" 2>&1 || { cat "$work/apt"; fail "$name: apt"; }
        grep -q '^Inst zek ' "$work/apt" || fail "$name: apt would not install it"
    fi
done
[ $failed = 0 ] && echo "all packages passed"
exit $failed
