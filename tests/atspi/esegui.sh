#!/usr/bin/env bash
# esegui.sh COMMAND [ARG...]
#
# Runs COMMAND as on a desktop with a screen reader: on a private Xvfb display,
# inside a private D-Bus session with the accessibility bus up. Exits 77, which
# ctest reports as skipped, when one of those pieces is not installed.
set -euo pipefail

if [[ ${CVN_ATSPI_SESSIONE:-} != 1 ]]; then
    launcher=
    for f in /usr/libexec/at-spi-bus-launcher /usr/lib/at-spi2-core/at-spi-bus-launcher; do
        [[ -x $f ]] && launcher=$f && break
    done
    if ! command -v Xvfb >/dev/null || ! command -v dbus-run-session >/dev/null ||
        [[ -z $launcher ]] || ! /usr/bin/python3 -c 'import pyatspi' 2>/dev/null; then
        echo "skipped: needs xvfb, dbus, at-spi2-core and python3-pyatspi" >&2
        exit 77
    fi
    tmp=$(mktemp -d)
    Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$tmp/display" >"$tmp/xvfb.log" 2>&1 &
    xvfb=$!
    trap 'kill -TERM "$xvfb" 2>/dev/null || true; wait "$xvfb" 2>/dev/null || true; rm -rf "$tmp"' EXIT
    for _ in {1..100}; do
        [[ -s $tmp/display ]] && break
        sleep 0.1
    done
    [[ -s $tmp/display ]] || { cat "$tmp/xvfb.log" >&2; echo "Xvfb did not start" >&2; exit 1; }
    status=0
    DISPLAY=:$(head -n1 "$tmp/display") CVN_ATSPI_SESSIONE=1 CVN_ATSPI_LAUNCHER=$launcher \
        dbus-run-session -- "$0" "$@" || status=$?
    if ((status != 0 && status != 77)); then
        # The display server's side of a failure: whether it was still up.
        echo "Xvfb's log:" >&2
        cat "$tmp/xvfb.log" >&2
        kill -0 "$xvfb" 2>/dev/null && echo "(Xvfb still running)" >&2
    fi
    exit "$status"
fi

# Inside the session: the accessibility bus first, as a desktop session starts it.
unset WAYLAND_DISPLAY
"$CVN_ATSPI_LAUNCHER" --launch-immediately &
launcher=$!
trap 'kill -TERM "$launcher" 2>/dev/null || true; wait "$launcher" 2>/dev/null || true' EXIT
for _ in {1..100}; do
    dbus-send --session --print-reply --dest=org.a11y.Bus /org/a11y/bus org.a11y.Bus.GetAddress \
        >/dev/null 2>&1 && break
    sleep 0.1
done
"$@"
