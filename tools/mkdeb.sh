#!/usr/bin/env bash
# A Debian package of the Linux build, with plain dpkg-deb:
#   mkdeb.sh ARCH PROGRAM STRIP MANPAGE LICENSE VERSION DATE MAINTAINER OUT
# ARCH is Debian's (amd64, arm64), STRIP the binutils strip for it. The
# package holds the program, its man page, the copyright file and a
# changelog, owned by root, with the dates of the release.
set -euo pipefail
[ $# -eq 9 ] || { echo "usage: mkdeb.sh ARCH PROGRAM STRIP MANPAGE LICENSE VERSION DATE MAINTAINER OUT" >&2; exit 2; }
arch=$1 program=$2 strip=$3 man=$4 license=$5 version=$6 date=$7 maintainer=$8 out=$9
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
chmod 755 "$root"
umask 022
doc=$root/usr/share/doc/zek
mkdir -p "$root/DEBIAN" "$root/usr/bin" "$root/usr/share/man/man1" "$doc"
install -m 755 "$program" "$root/usr/bin/zek"
"$strip" --strip-unneeded --remove-section=.comment --remove-section=.note "$root/usr/bin/zek"
gzip -9n < "$man" > "$root/usr/share/man/man1/zek.1.gz"
{
    echo "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/"
    echo "Upstream-Name: zek"
    echo
    echo "Files: *"
    sed -n 's/^Copyright (c) /Copyright: /p' "$license"
    echo "License: Expat"
    sed -e 's/^$/./' -e 's/^/ /' "$license" | sed -n '/^ Permission/,$p'
} > "$doc/copyright"
stamp=$(date -u -d "$date 12:00" -R)
printf 'zek (%s) unstable; urgency=medium\n\n  * Release %s.\n\n -- %s  %s\n' \
    "$version" "$version" "$maintainer" "$stamp" | gzip -9n > "$doc/changelog.gz"
# A Homepage line only where the packager named the site it is published at.
homepage=
case ${ZEK_HOMEPAGE:-} in http://* | https://*) homepage="Homepage: $ZEK_HOMEPAGE
" ;; esac
cat > "$root/DEBIAN/control" <<END
Package: zek
Version: $version
Architecture: $arch
Maintainer: $maintainer
Installed-Size: $(du -sk --exclude=DEBIAN "$root" | cut -f1)
Depends: libc6 (>= 2.34)
Section: utils
Priority: optional
${homepage}Description: raw hard disk lister, reader, filler and signer
 ZEK lists the sizes of disks, reads a range of sectors, fills one with a
 value, or signs one, writing into every sector its own address, below any
 file system. This is its Linux build, over the image files and block
 devices that the variables ZEK_DISK1 to ZEK_DISK8 name.
 .
 Write and sign overwrite sectors without asking.
END
(cd "$root" && find usr -type f | LC_ALL=C sort | xargs md5sum > DEBIAN/md5sums)
find "$root" -exec touch -h -d "$date 12:00Z" {} +
dpkg-deb --root-owner-group -Zxz --build "$root" "$out" >/dev/null
