#!/usr/bin/env bash
# ZEK.EXE under wine, beside build/zek:
#   run.sh ZEK.EXE zek spawn.exe objdump zek-VERSION-win64.zip ZEK.TXT LICENSE
# A fresh wine prefix in a scratch folder, with one wine server kept up for
# the whole suite, so that each run starts in a tenth of a second. Installs
# wine when missing and root.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)

source "$here/../need.sh"
need wine:wine python3:python3

[ $# -eq 7 ] || { echo "usage: run.sh ZEK.EXE zek spawn.exe objdump zek-VERSION-win64.zip ZEK.TXT LICENSE" >&2; exit 2; }
for f in "$1" "$2" "$3" "$5" "$6" "$7"; do
    [ -f "$f" ] || { echo "not built: $f" >&2; exit 1; }
done
scratch=$(mktemp -d "${TMPDIR:-/tmp}/zek-wine.XXXXXX")
export WINEPREFIX=$scratch/prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
# The server goes with the prefix, however the suite ends.
trap 'wineserver -k >/dev/null 2>&1 || true; rm -rf "$scratch"' EXIT
mkdir "$WINEPREFIX"
wineserver -p
wineboot -i >/dev/null 2>&1
export PYTHONDONTWRITEBYTECODE=1
exe=$(realpath "$1") host=$(realpath "$2") spawn=$(realpath "$3")
export ZEK_WIN_ZIP=$(realpath "$5") ZEK_TXT=$(realpath "$6") ZEK_LICENSE=$(realpath "$7")
cd "$here"
ZEK_EXE=$exe ZEK_HOST=$host ZEK_SPAWN=$spawn ZEK_OBJDUMP=$4 python3 -m unittest -v test_windows test_drives
