#!/usr/bin/env bash
# build/arm64/zek, the Linux build for ARM64, through qemu-user: the
# end-to-end suite (whose texts are the x86-64 build's bytes) and the
# device suite (loop devices, faultfs), each given a stand-in for the
# program that runs the ARM64 one under qemu-aarch64-static, with the
# cross toolchain's libraries where binfmt does not know the format.
#   arm64.sh ZEK-ARM64 [faultfs]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../need.sh"
need_arm64_linux
need python3:python3
[ $# -ge 1 ] && [ -f "$1" ] || { echo "usage: arm64.sh ZEK-ARM64 [faultfs]" >&2; exit 2; }
zek=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Readable by all, with its own copy of the program: a test runs it as
# nobody, who may not reach the build (root's clone in /root, mode 700).
chmod 755 "$work"
cp "$zek" "$work/zek-arm64"
cat > "$work/zek" <<END
#!/bin/sh
exec qemu-aarch64-static -L /usr/aarch64-linux-gnu "$work/zek-arm64" "\$@"
END
chmod +x "$work/zek"
export PYTHONDONTWRITEBYTECODE=1 ZEK_QEMU_USER=1
python3 "$here/test_e2e.py" "$work/zek"
python3 "$here/test_devices.py" "$work/zek" ${2:+"$2"}
