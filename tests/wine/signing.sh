#!/usr/bin/env bash
# ZEK.EXE's Authenticode signature, as the build makes it when given a key:
#   signing.sh cmake windows.cmake linked-ZEK.EXE ZEK.EXE osslsigncode [KEY CERT]
# A throwaway key signs the linked program: the signature verifies, and
# fails once a byte of the program changes. Without a key of the build's,
# ZEK.EXE is the program as linked; with one, ZEK.EXE verifies against it.
set -euo pipefail
[ $# -eq 5 ] || [ $# -eq 7 ] || { echo "usage: signing.sh cmake windows.cmake linked ZEK.EXE osslsigncode [KEY CERT]" >&2; exit 2; }
cmake=$1 script=$2 linked=$3 exe=$4 sign=$5
scratch=$(mktemp -d "${TMPDIR:-/tmp}/zek-sign.XXXXXX")
trap 'rm -rf "$scratch"' EXIT

verify() {  # file cert: osslsigncode's own verdict
    "$sign" verify -in "$1" -CAfile "$2" >"$scratch/verify" 2>&1
}

openssl req -x509 -newkey rsa:2048 -sha256 -days 2 -nodes -subj "/CN=ZEK test signing" \
    -addext "basicConstraints=critical,CA:FALSE" -addext "keyUsage=critical,digitalSignature" \
    -addext "extendedKeyUsage=codeSigning" -keyout "$scratch/k.pem" -out "$scratch/c.pem" 2>/dev/null
"$cmake" -DSIGN_IN="$linked" -DSIGN_OUT="$scratch/s.exe" -DKEY="$scratch/k.pem" -DCERT="$scratch/c.pem" \
    -DOSSLSIGNCODE="$sign" -P "$script"
verify "$scratch/s.exe" "$scratch/c.pem" || { cat "$scratch/verify"; echo "FAIL: the signature does not verify" >&2; exit 1; }
# One byte of the code changed: the signature no longer matches.
python3 - "$scratch/s.exe" <<'PY'
import sys
p = sys.argv[1]
data = bytearray(open(p, "rb").read())
data[0x600] ^= 0xFF
open(p, "wb").write(data)
PY
if verify "$scratch/s.exe" "$scratch/c.pem"; then
    echo "FAIL: a changed program still verifies" >&2
    exit 1
fi
if [ $# -eq 7 ]; then
    verify "$exe" "$7" || { cat "$scratch/verify"; echo "FAIL: ZEK.EXE does not verify with the build's certificate" >&2; exit 1; }
else
    cmp -s "$linked" "$exe" || { echo "FAIL: ZEK.EXE without a key is not the program as linked" >&2; exit 1; }
fi
echo "ZEK.EXE signing: ok"
