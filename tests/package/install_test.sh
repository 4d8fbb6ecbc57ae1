#!/usr/bin/env bash
# cmake --install into a fresh prefix: bin/zek and share/man/man1/zek.1, the
# manual page free of groff warnings, and the installed program working.
set -euo pipefail
build=$1
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$prefix" >/dev/null
[ -x "$prefix/bin/zek" ] || fail "no executable $prefix/bin/zek"
cmp "$prefix/bin/zek" "$build/zek" || fail "bin/zek is not build/zek"
page=$prefix/share/man/man1/zek.1
[ -f "$page" ] || fail "no $page"
cmp "$page" "$build/doc/zek.1" || fail "zek.1 is not the built page"

warnings=$(groff -t -ww -man -z "$page" 2>&1)
[ -z "$warnings" ] || fail "groff warns about zek.1: $warnings"
if command -v man >/dev/null; then
    warnings=$(MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)
    [ -z "$warnings" ] || fail "man warns about zek.1: $warnings"
fi
# The page renders to the sections a reader looks for.
text=$(groff -t -man -Tascii -P-c -P-b -P-u "$page" 2>/dev/null)
for heading in NAME SYNOPSIS DESCRIPTION OPTIONS "DRIVE NUMBERS" MESSAGES "EXIT STATUS"; do
    grep -qx "$heading" <<<"$text" || fail "zek.1 has no section $heading"
done
# Its tables are tables, a row to a line, also as man shows the page.
if command -v man >/dev/null; then
    text=$(MANWIDTH=80 man -l "$page" 2>/dev/null | col -bx)
fi
for row in "187 +any other failure" "204 +write fault"; do
    grep -Eq "^ +$row\$" <<<"$text" || fail "zek.1 has no table row '$row'"
done

# The installed program runs from the prefix, with no build tree behind it.
banner=$(python3 "$(dirname "$0")/../zektest/text.py")
out=$(ZEK_DISK1= "$prefix/bin/zek" 1 2>/dev/null | tr -d '\r')
[ "$out" = "$banner"$'\nDrive 1 len 0 = 0H' ] ||
    fail "installed zek printed: $out"
echo "install: ok"
