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
