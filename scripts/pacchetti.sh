# Sourced by the scripts in this folder: package installation and child-process clean-up.
# installa_mancanti PACKAGE...: installs with apt-get (sudo when not root)
# the Debian packages of the list that are not installed yet.
installa_mancanti() {
    local missing=() pkg
    for pkg in "$@"; do
        dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' ||
            missing+=("$pkg")
    done
    ((${#missing[@]} == 0)) && return 0
    printf 'installing %s\n' "${missing[*]}" >&2
    local sudo=()
    ((EUID == 0)) || sudo=(sudo)
    "${sudo[@]}" apt-get update
    "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y "${missing[@]}"
}

# installa_wine: the Windows programs and their tests: the mingw-w64 cross
# compiler, widl with Wine's IDL files, and 32-bit Wine (i386 added once).
installa_wine() {
    if ! dpkg --print-foreign-architectures | grep -qx i386; then
        local sudo=()
        ((EUID == 0)) || sudo=(sudo)
        "${sudo[@]}" dpkg --add-architecture i386
    fi
    installa_mancanti g++-mingw-w64-i686 mingw-w64-tools libwine-dev wine wine32:i386 wine64
}

# What building and testing the project needs.
pacchetti_progetto=(build-essential cmake qt6-base-dev qt6-svg-dev libqt6svg6 libgl-dev
    fonts-liberation python3 xvfb xauth
    desktop-file-utils appstream
    python3-pyatspi at-spi2-core dbus-daemon dbus-bin)

# ferma_processi PID...: stops the given children, last first: TERM, a moment
# to close their sockets, then KILL; waits for each.
ferma_processi() {
    local i pid pids=("$@")
    for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
        pid=${pids[i]}
        kill -TERM "$pid" 2>/dev/null || continue
        for _ in {1..30}; do
            kill -0 "$pid" 2>/dev/null || break
            sleep 0.1
        done
        kill -KILL "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
}
