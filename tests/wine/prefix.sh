#!/usr/bin/env bash
# The Wine prefix of one test run (ctest fixture):
#   prefix.sh setup PREFIX STANDIN   new prefix, a wine server kept up, the stand-in registered
#   prefix.sh cleanup PREFIX         that wine server ended, the prefix removed
# Only a directory this script made (it holds the marker file) is ever removed,
# and only the wine server of that prefix is ended.
set -euo pipefail

cmd=$1
prefix=$2
marker=$prefix/.cvn-wine-test
export WINEPREFIX=$prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
log=$prefix.log

remove() {
    [[ -e $prefix ]] || return 0
    if [[ ! -e $marker ]]; then
        echo "prefix.sh: $prefix is not a test prefix; not touching it" >&2
        exit 1
    fi
    wineserver -k >/dev/null 2>&1 || true
    wineserver -w >/dev/null 2>&1 || true
    rm -rf "$prefix"
}

case $cmd in
setup)
    standin=$3
    remove
    mkdir -p "$prefix"
    touch "$marker"
    start=$(date +%s%N)
    # The wine processes started now live on in the background: their output
    # goes to a file, never to the pipes ctest waits on.
    wineserver -p </dev/null >"$log" 2>&1
    if ! wine "$standin" /RegServer </dev/null >>"$log" 2>&1; then
        cat "$log" >&2
        exit 1
    fi
    echo "prefix.sh: prefix made and the stand-in registered in $((($(date +%s%N) - start) / 1000000)) ms"
    ;;
cleanup)
    remove
    rm -f "$log"
    ;;
*)
    echo "usage: prefix.sh setup PREFIX STANDIN | cleanup PREFIX" >&2
    exit 2
    ;;
esac
