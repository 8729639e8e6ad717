#!/usr/bin/env bash
# Builds cvn-monitor against the sample files served on loopback and runs it
# beside the EchoLink simulator playing tools/scenarios/demo-portel.scn.
#
# With a display the program runs until its window is closed (or Ctrl-C).
# Without one everything runs inside Xvfb for about 90 seconds and a
# screenshot is saved every 10 seconds into demo-screenshots/.
#
# CVN_DEMO_PORT sets the loopback port of the web server (default 8765).
set -euo pipefail

script=$(readlink -f "${BASH_SOURCE[0]}")
cd "$(dirname "$script")/.."
root=$PWD
port=${CVN_DEMO_PORT:-8765}
build=$root/build-demo
www=$root/tools/sample-data/www
scenario=$root/tools/scenarios/demo-portel.scn
shots=$root/demo-screenshots
demo_seconds=90
shot_every=10

script_name=run-demo
# shellcheck source=scripts/pacchetti.sh
source "$root/scripts/pacchetti.sh"

# Children started by this shell, stopped in reverse order on the way out.
children=()
own_runtime_dir=
nap_pid=

# shellcheck disable=SC2317 # reached through the trap
stop_children() {
    stop_processes "${children[@]}"
    children=()
}

# shellcheck disable=SC2317 # reached through the trap
cleanup() {
    local status=$?
    # A second Ctrl-C must not cut the clean-up short.
    trap '' INT TERM
    trap - EXIT
    if [[ -n $nap_pid ]]; then
        kill -TERM "$nap_pid" 2>/dev/null || true
    fi
    # Under Xvfb the inner run owns the server, simulator and program: ask it
    # to stop first so that xvfb-run can then shut Xvfb down itself.
    if [[ -n ${inner_pidfile:-} && -s $inner_pidfile ]]; then
        local inner
        inner=$(<"$inner_pidfile")
        kill -TERM "$inner" 2>/dev/null || true
        for _ in {1..50}; do
            kill -0 "${xvfb_run_pid:-0}" 2>/dev/null || break
            sleep 0.1
        done
    fi
    stop_children
    if [[ -n $own_runtime_dir ]]; then
        rm -rf "$own_runtime_dir"
    fi
    exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM


# sleep in the background, so that a signal is handled at once rather than
# when the sleep ends.
nap() {
    sleep "$1" &
    nap_pid=$!
    wait "$nap_pid"
    nap_pid=
}

find_tool() {
    local path
    path=$(find "$build" -name "$1" -type f -perm -u+x -print -quit)
    [[ -n $path ]] || die "$1 not found under $build"
    printf '%s\n' "$path"
}

# What the program's register holds so far (the file lies beside it).
register_summary() {
    python3 - "$build/bin/registro.sqlite" <<'PY' 2>/dev/null || echo "no register"
import sqlite3
import sys

db = sqlite3.connect(f"file:{sys.argv[1]}?mode=ro", uri=True, timeout=5)
count = {t: db.execute(f"SELECT count(*) FROM {t}").fetchone()[0]
         for t in ("trasmissioni", "presenze", "esecuzioni")}
print(f"{count['trasmissioni']} transmissions, {count['presenze']} presence sessions, "
      f"{count['esecuzioni']} runs in {sys.argv[1]}")
PY
}

# Web server, simulator and program; under Xvfb also the screenshots.
run() {
    local headless=$1 monitor sim shooter="" i t

    monitor=$build/bin/cvn-monitor
    [[ -x $monitor ]] || die "$monitor not built"
    sim=$(find_tool echolink-sim)
    [[ -f $scenario ]] || die "scenario $scenario missing"
    if ((headless)); then
        shooter=$(find_tool cvn-screenshot)
    fi

    python3 -m http.server "$port" --bind 127.0.0.1 --directory "$www" \
        >"$build/demo-http.log" 2>&1 &
    local server_pid=$!
    children+=("$server_pid")
    wait_for_server "$server_pid" "$port" "$build/demo-http.log"
    say "sample files on http://127.0.0.1:$port/"

    local socket=$XDG_RUNTIME_DIR/cvn-monitor/echolink.sock
    "$sim" "$scenario" &
    local sim_pid=$!
    children+=("$sim_pid")
    for ((i = 0; i < 100; i++)); do
        [[ -S $socket ]] && break
        kill -0 "$sim_pid" 2>/dev/null || die "echolink-sim stopped before opening $socket"
        sleep 0.1
    done
    [[ -S $socket ]] || die "echolink-sim opened no socket at $socket within 10 s"

    "$monitor" &
    local monitor_pid=$!
    children+=("$monitor_pid")

    if ((!headless)); then
        say "close the window or press Ctrl-C to stop"
        local rc=0
        wait "$monitor_pid" || rc=$?
        say "register: $(register_summary)"
        return "$rc"
    fi

    mkdir -p "$shots"
    rm -f "$shots"/demo-*s.png
    for ((t = shot_every; t <= demo_seconds; t += shot_every)); do
        nap "$shot_every"
        if ! kill -0 "$monitor_pid" 2>/dev/null; then
            local rc=0
            wait "$monitor_pid" || rc=$?
            die "cvn-monitor stopped (exit status $rc) after less than $t s"
        fi
        "$shooter" "$(printf '%s/demo-%03ds.png' "$shots" "$t")" ||
            say "screenshot at $t s failed"
    done
    say "screenshots in $shots"
    say "register: $(register_summary)"
}

if [[ ${CVN_DEMO_INNER:-} == 1 ]]; then
    # Re-executed inside xvfb-run: the outer run made the runtime dir and
    # waits for this PID to stop everything.
    printf '%s\n' "$$" >"$CVN_DEMO_PIDFILE"
    run 1
    exit 0
fi

install_missing "${build_packages[@]}" "${run_packages[@]}"

cmake -S "$root" -B "$build" -DCVN_SERVER="http://127.0.0.1:$port/"
# Only what the demo runs: the test suite is not needed here.
cmake --build "$build" -j"$(nproc)" --target cvn-monitor echolink-sim cvn-screenshot

# A private runtime dir, so that the simulator and the program meet on the
# same socket and nothing else on the machine gets in between.
XDG_RUNTIME_DIR=$(mktemp -d)
export XDG_RUNTIME_DIR
own_runtime_dir=$XDG_RUNTIME_DIR
chmod 700 "$XDG_RUNTIME_DIR"

if [[ -n ${DISPLAY:-} ]]; then
    run 0
    exit 0
fi

inner_pidfile=$XDG_RUNTIME_DIR/demo-inner.pid
CVN_DEMO_INNER=1 CVN_DEMO_PIDFILE=$inner_pidfile \
    xvfb-run -a -s "-screen 0 1280x800x24" bash "$script" &
xvfb_run_pid=$!
children+=("$xvfb_run_pid")
status=0
wait "$xvfb_run_pid" || status=$?
children=()
exit "$status"
