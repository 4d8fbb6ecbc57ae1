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
# can be configured: clang and lld for the UEFI programs, the signed loader
# and the signing tools for the USB stick, mingw-w64 for ZEK.EXE.
need_build() {
    need python3:python3 clang++:clang lld-link:lld \
         /usr/lib/shim/shimx64.efi.signed:shim-signed sbsign:sbsigntool openssl:openssl \
         x86_64-w64-mingw32-g++-win32:g++-mingw-w64-x86-64
}

# The UEFI firmware of the other processors, for the tests: OVMF's 32-bit
# build (ia32), and AAVMF with the QEMU that runs it (aa64); with no
# argument, both.
need_uefi_machine() {
    case ${1:-all} in
        ia32) need /usr/share/OVMF/OVMF32_CODE_4M.secboot.fd:ovmf-ia32 ;;
        aa64) need qemu-system-aarch64:qemu-system-arm /usr/share/AAVMF/AAVMF_CODE.fd:qemu-efi-aarch64 ;;
        all) need_uefi_machine ia32 && need_uefi_machine aa64 ;;
        *) echo "no such processor: $1" >&2; return 2 ;;
    esac
}
