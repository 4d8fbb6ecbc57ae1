#!/usr/bin/env bash
# Runs one suite of the QEMU tests:
#   run.sh machine                       the test machine's self-test
#   run.sh zek ZEK.COM zek MAP [maintainer]
#                                        ZEK.COM under SeaBIOS, build/zek beside
#                                        it; MAP is ZEK.COM's link map
# Installs QEMU (with SeaBIOS), nasm and python3 when missing and root.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)

need=()
for pair in qemu-system-i386:qemu-system-x86 nasm:nasm python3:python3; do
    command -v "${pair%%:*}" >/dev/null 2>&1 || need+=("${pair#*:}")
done
if [ ${#need[@]} -gt 0 ]; then
    if [ "$(id -u)" != 0 ]; then
        echo "missing packages: ${need[*]}; install them (apt-get install ${need[*]}) or run as root" >&2
        exit 1
    fi
    # Both suites may start at once: one install at a time.
    exec 9>/tmp/zek-qemu-install.lock
    flock 9
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${need[@]}" >/dev/null
    flock -u 9
fi

export PYTHONDONTWRITEBYTECODE=1
cd "$here"
case "${1:-}" in
    machine)
        exec python3 -m unittest -v test_machine ;;
    zek)
        [ $# -ge 4 ] || { echo "usage: run.sh zek ZEK.COM zek MAP [maintainer]" >&2; exit 2; }
        for f in "$2" "$3" "$4"; do
            [ -f "$f" ] || { echo "not built: $f" >&2; exit 1; }
        done
        ZEK_COM=$2 ZEK_HOST=$3 ZEK_MAP=$4 ZEK_MAINTAINER=${5:-} \
            exec python3 -m unittest -v test_zek ;;
    *)
        echo "usage: run.sh machine | run.sh zek ZEK.COM zek MAP [maintainer]" >&2
        exit 2 ;;
esac
