# Sourced by the test scripts. `need probe:package ...` installs the Debian
# packages whose probe is missing: a command name, or a file pattern for a
# library. As root it installs them, one script at a time; as anyone else
# it names them and fails.
need() {
    local missing=() pair probe
    for pair in "$@"; do
        probe=${pair%%:*}
        if [[ $probe == /* ]]; then
            compgen -G "$probe" >/dev/null || missing+=("${pair#*:}")
        else
            command -v "$probe" >/dev/null 2>&1 || missing+=("${pair#*:}")
        fi
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    if [ "$(id -u)" != 0 ]; then
        echo "missing packages: ${missing[*]}; install them (apt-get install ${missing[*]}) or run as root" >&2
        return 1
    fi
    echo "installing: ${missing[*]}"
    (
        # Test scripts may start at once: one install at a time.
        flock 9
        apt-get update -qq
        DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}" >/dev/null
    ) 9>/tmp/zek-apt.lock
}

# What the build itself needs beyond g++, CMake and GoogleTest, before it
# can be configured: clang and lld for the UEFI programs, the signed loaders
# and the signing tools for the USB stick, mingw-w64 for ZEK.EXE.
need_build() {
    need python3:python3 clang++:clang lld-link:lld \
         /usr/lib/shim/shimx64.efi.signed:shim-signed sbsign:sbsigntool openssl:openssl \
         x86_64-w64-mingw32-g++-win32:g++-mingw-w64-x86-64 &&
        need_foreign_loaders
}

# Where the build looks for the signed loader and key manager of IA32 and
# ARM64 (cmake/boot.cmake): Debian ships them in the shim-signed and
# shim-helpers-*-signed packages of those architectures, which do not
# install beside the x86-64 ones, so their files are taken out of them.
ZEK_FOREIGN_LOADERS=/usr/local/lib/zek/shim

need_foreign_loaders() {
    local dir=$ZEK_FOREIGN_LOADERS f missing=0
    for f in shimia32 mmia32 shimaa64 mmaa64; do
        [ -f "$dir/$f.efi.signed" ] || missing=1
    done
    [ $missing = 0 ] && return 0
    if [ "$(id -u)" != 0 ]; then
        echo "missing: the signed loaders of IA32 and ARM64 in $dir; as root, tests/need.sh's need_foreign_loaders takes them out of Debian's shim-signed and shim-helpers-*-signed for i386 and arm64" >&2
        return 1
    fi
    echo "installing: the signed loaders of i386 and arm64 into $dir"
    local work
    work=$(mktemp -d)
    (
        flock 9
        dpkg --add-architecture i386
        dpkg --add-architecture arm64
        apt-get update -qq
        cd "$work" &&
            apt-get download -qq shim-signed:i386 shim-helpers-i386-signed:i386 \
                shim-signed:arm64 shim-helpers-arm64-signed:arm64 2>/dev/null
    ) 9>/tmp/zek-apt.lock || { rm -rf "$work"; return 1; }
    for f in "$work"/*.deb; do
        dpkg-deb -x "$f" "$work/tree"
    done
    mkdir -p "$dir"
    for f in shimia32 mmia32 shimaa64 mmaa64; do
        cp "$work/tree/usr/lib/shim/$f.efi.signed" "$dir/" || { rm -rf "$work"; return 1; }
    done
    rm -rf "$work"
}

# The UEFI firmware of the other processors, for the tests: OVMF's 32-bit
# build (ia32), and AAVMF with the QEMU that runs it (aa64); with no
# argument, both and U-Boot's builds for QEMU.
need_uefi_machine() {
    case ${1:-all} in
        ia32) need /usr/share/OVMF/OVMF32_CODE_4M.secboot.fd:ovmf-ia32 ;;
        aa64) need qemu-system-aarch64:qemu-system-arm /usr/share/AAVMF/AAVMF_CODE.fd:qemu-efi-aarch64 ;;
        all) need_uefi_machine ia32 && need_uefi_machine aa64 &&
                 need /usr/lib/u-boot/qemu_arm64/u-boot.bin:u-boot-qemu ;;
        *) echo "no such processor: $1" >&2; return 2 ;;
    esac
}

# The Linux build for ARM64 and the user-mode QEMU its tests run it in.
need_arm64_linux() {
    need aarch64-linux-gnu-g++:g++-aarch64-linux-gnu qemu-aarch64-static:qemu-user-static
}

# The Python suites' shared helpers, the package tests/zektest.
export PYTHONPATH="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)${PYTHONPATH:+:$PYTHONPATH}"
