# shellcheck shell=bash
# Sourced by the scripts in this folder: messages, package installation,
# waiting for the loopback web server, child-process clean-up. A script sets
# script_name before sourcing it; messages start with that name.
script_name=${script_name:-$(basename "$0" .sh)}

say() { printf '%s: %s\n' "$script_name" "$*" >&2; }
die() {
    say "$*"
    exit 1
}

# install_missing PACKAGE...: installs with apt-get (sudo when not root)
# the Debian packages of the list that are not installed yet.
install_missing() {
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

# install_wine: the Windows programs and their tests: the mingw-w64 cross
# compiler, widl with Wine's IDL files, and 32-bit Wine (i386 added once).
install_wine() {
    if ! dpkg --print-foreign-architectures | grep -qx i386; then
        local sudo=()
        ((EUID == 0)) || sudo=(sudo)
        "${sudo[@]}" dpkg --add-architecture i386
    fi
    install_missing g++-mingw-w64-i686 mingw-w64-tools libwine-dev wine wine32:i386 wine64
}

# What building the program needs (Qt Svg and the window's font draw its
# pictures at build time); what running it with the sample server and a
# virtual display adds; what the whole test suite needs.
build_packages=(build-essential cmake qt6-base-dev qt6-svg-dev libqt6svg6 libqt6sql6-sqlite libgl-dev fonts-liberation)
run_packages=(fonts-liberation python3 xvfb xauth)
# shellcheck disable=SC2034 # used by test.sh
project_packages=("${build_packages[@]}" "${run_packages[@]}"
    desktop-file-utils appstream
    python3-pyatspi at-spi2-core dbus-daemon dbus-bin)

# stop_processes PID...: stops the given children, last first: TERM, a moment
# to close their sockets, then KILL; waits for each.
stop_processes() {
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

# wait_for_server PID PORT LOG: until the sample web server (PID) on the
# loopback PORT serves a file; dies when it stops or does not answer.
wait_for_server() {
    local pid=$1 port=$2 log=$3
    for _ in {1..50}; do
        kill -0 "$pid" 2>/dev/null || die "web server stopped (port $port taken?); see $log"
        if python3 - "$port" <<'EOF' 2>/dev/null; then
import sys, urllib.request
urllib.request.urlopen(f"http://127.0.0.1:{sys.argv[1]}/perprogesterni/dbcvn.dat", timeout=1).read(1)
EOF
            return 0
        fi
        sleep 0.1
    done
    die "web server on port $port does not answer; see $log"
}
