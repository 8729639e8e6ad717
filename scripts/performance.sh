#!/usr/bin/env bash
# Builds the benchmarks, measures and writes docs/performance.md:
#   - the handler benchmarks of tests/bench/bench.cpp (QBENCHMARK);
#   - start-up to the first drawn window and peak memory of cvn-monitor, side
#     by side with two floors: a bare Qt window of the same size
#     (cvn-finestra-vuota) and the same window with one line of text in the
#     window's font (cvn-finestra-testo), and that window again with Qt
#     Network loaded (cvn-finestra-testo-rete), to weigh the library alone;
#   - both start-up measurements in three conditions, in the same turns: with
#     no D-Bus session bus; in a session like a desktop user's (a private
#     session bus with the accessibility bus launcher and registry running);
#     and in that session with a screen reader announced;
#   - instructions to the first frame of each program in each condition,
#     counted by callgrind, which load on the machine does not change, and
#     grouped by the library that spends them;
#   - CPU time of both left idle on their timers.
# Everything graphical runs on private Xvfb servers, one per condition;
# cvn-monitor talks to the EchoLink simulator and downloads from a web server
# on 127.0.0.1 only.
#
# Only the part of docs/performance.md between its two markers is rewritten;
# sections after the end marker are kept as they are.
#
# Usage: scripts/performance.sh [build-dir]        (default build-perf)
# Environment:
#   CVN_PERF_RUNS          start-ups of each program, in turns (default 25)
#   CVN_PERF_COUNTS        callgrind starts of each program and condition,
#                          the median shown (default 3)
#   CVN_PERF_IDLE_MINUTES  length of the idle measurement (default 1)
#   CVN_PERF_PORT          loopback port of the sample-file server (default 8766)
# Runs on Debian 12; missing packages are installed with apt-get.

# shellcheck disable=SC2154 # the start-up figures are assigned through eval
set -euo pipefail

script=$(readlink -f "${BASH_SOURCE[0]}")
cd "$(dirname "$script")/.."
root=$PWD

build=${1:-build-perf}
[[ $build = /* ]] || build=$root/$build
runs=${CVN_PERF_RUNS:-25}
counts=${CVN_PERF_COUNTS:-3}
idle_minutes=${CVN_PERF_IDLE_MINUTES:-1}
port=${CVN_PERF_PORT:-8766}
# Seconds between a program's start and the start of its idle measurement:
# enough for start-up, short enough that a window of whole minutes from here
# holds each minute tick with the download cycle it starts (about 2.5 s).
settle=5

[[ $runs =~ ^[1-9][0-9]*$ ]] || { echo "CVN_PERF_RUNS must be a positive integer" >&2; exit 2; }
[[ $counts =~ ^[1-9][0-9]*$ ]] || { echo "CVN_PERF_COUNTS must be a positive integer" >&2; exit 2; }
[[ $idle_minutes =~ ^[1-9][0-9]*$ ]] ||
    { echo "CVN_PERF_IDLE_MINUTES must be a positive integer" >&2; exit 2; }

script_name=performance
# shellcheck source=scripts/pacchetti.sh
source "$(dirname "$(readlink -f "${BASH_SOURCE[0]}")")/pacchetti.sh"

# Every process this script starts, stopped in reverse order on the way out.
children=()
runtime_dir=
# shellcheck disable=SC2317 # reached through the trap
cleanup() {
    local status=$?
    trap '' INT TERM
    trap - EXIT
    stop_processes "${children[@]}"
    [[ -n $runtime_dir ]] && rm -rf "$runtime_dir"
    exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

stop() { # stop <pid>: one of ours, and forget it
    local pid=$1 keep=() c
    kill -TERM "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    for c in "${children[@]}"; do
        [[ $c == "$pid" ]] || keep+=("$c")
    done
    children=("${keep[@]}")
}

install_missing "${build_packages[@]}" fonts-liberation python3 xvfb libxcb1-dev libxcb-damage0-dev \
    valgrind dbus-daemon dbus-bin at-spi2-core

# ---- Build ----

# The server address is built in: a loopback one keeps every download of the
# measured program on this machine.
server="http://127.0.0.1:$port/"
mkdir -p "$build"
say "building in $build"
{
    cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCVN_SERVER="$server" &&
        cmake --build "$build" -j"$(nproc)" \
            --target cvn-bench cvn-monitor echolink-sim cvn-finestra-vuota cvn-finestra-testo cvn-finestra-testo-rete \
            cvn-tempo-finestra cvn-bench-registrazione
} >"$build/performance-build.log" 2>&1 || {
    tail -n 30 "$build/performance-build.log" >&2
    die "build failed; see $build/performance-build.log"
}

bench=$build/tests/bench/cvn-bench
monitor=$build/bin/cvn-monitor
floor=$build/tests/bench/cvn-finestra-vuota
text_floor=$build/tests/bench/cvn-finestra-testo
net_floor=$build/tests/bench/cvn-finestra-testo-rete
timer=$build/tests/bench/cvn-tempo-finestra
sim=$build/tools/echolink-sim/echolink-sim
for f in "$bench" "$monitor" "$floor" "$text_floor" "$timer" "$sim"; do
    [[ -x $f ]] || die "$f was not built"
done
build_type=$(awk -F= '/^CMAKE_BUILD_TYPE:/ {print $2}' "$build/CMakeCache.txt")
flags=$(awk -F= '/^CMAKE_CXX_FLAGS_RELWITHDEBINFO:/ {print $2}' "$build/CMakeCache.txt")
out=$build/perf
mkdir -p "$out"

# ---- Handler benchmarks ----

say "handler benchmarks"
csv=$(QT_QPA_PLATFORM=offscreen "$bench" -csv 2>/dev/null)

figure() { # figure <function> <row> -> milliseconds
    awk -F, -v f="\"$1\"" -v r="\"$2\"" '$1 == f && $2 == r { printf "%.3f", $4 }' <<<"$csv"
}
verdict() { # verdict <value> <limit>: met when value < limit
    awk -v v="$1" -v l="$2" 'BEGIN { print (v < l) ? "met" : "**missed**" }'
}
thousands() { sed ':a;s/\B[0-9]\{3\}\>/,&/;ta' <<<"$1"; }

# ---- The private display, runtime dir and web server ----

runtime_dir=$(mktemp -d)
chmod 700 "$runtime_dir"
export XDG_RUNTIME_DIR=$runtime_dir
export QT_QPA_PLATFORM=xcb
unset WAYLAND_DISPLAY

start_display() { # start_display <condition>: a private Xvfb server, in display[condition]
    Xvfb -noreset -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$runtime_dir/display-$1" \
        >"$out/xvfb-$1.log" 2>&1 &
    children+=($!)
    for _ in {1..100}; do
        [[ -s $runtime_dir/display-$1 ]] && break
        sleep 0.1
    done
    [[ -s $runtime_dir/display-$1 ]] || die "Xvfb did not start; see $out/xvfb-$1.log"
    display[$1]=:$(head -n1 "$runtime_dir/display-$1")
}
# One display per condition, so that nothing one condition leaves on a
# display (the accessibility bus launcher publishes its address on the root
# window) meets another.
declare -A display bus
start_display nobus
DISPLAY=${display[nobus]}
export DISPLAY
unset DBUS_SESSION_BUS_ADDRESS AT_SPI_BUS_ADDRESS

# start_session <condition> [reader]: a desktop session of its own on its
# own display: a session bus, as dbus-run-session starts, and on it the
# accessibility bus launcher, started at once as a desktop does
# (--launch-immediately), with the registry running on the accessibility bus.
# With "reader", the launcher is told a screen reader runs, as Orca tells it.
start_session() {
    local c=$1 reader=${2:-} a11y=
    start_display "$c"
    bus[$c]=unix:path=$runtime_dir/bus-$c
    dbus-daemon --session --nofork --nopidfile --address="${bus[$c]}" >"$out/bus-$c.log" 2>&1 &
    children+=($!)
    for _ in {1..100}; do
        [[ -S $runtime_dir/bus-$c ]] && break
        sleep 0.1
    done
    [[ -S $runtime_dir/bus-$c ]] || die "the session bus did not start; see $out/bus-$c.log"
    # The launcher keeps the screen reader's flag in the user's settings: in
    # memory, this run's flag stays out of the desktop's and the desktop's out
    # of this run.
    in_condition "$c" env GSETTINGS_BACKEND=memory \
        /usr/libexec/at-spi-bus-launcher --launch-immediately >"$out/at-spi-bus-$c.log" 2>&1 &
    children+=($!)
    for _ in {1..100}; do
        # Asked only once the launcher owns its name: a call before would have
        # the session bus start a second launcher.
        if in_condition "$c" dbus-send --session --print-reply --dest=org.freedesktop.DBus \
            /org/freedesktop/DBus org.freedesktop.DBus.NameHasOwner string:org.a11y.Bus 2>/dev/null |
            grep -q 'boolean true'; then
            a11y=$(in_condition "$c" dbus-send --session --print-reply=literal --dest=org.a11y.Bus \
                /org/a11y/bus org.a11y.Bus.GetAddress 2>/dev/null | tr -d ' ')
            break
        fi
        sleep 0.1
    done
    [[ -n $a11y ]] || die "the accessibility bus did not start; see $out/at-spi-bus-$c.log"
    # The registry is started by its bus when first called.
    dbus-send --bus="$a11y" --print-reply --dest=org.a11y.atspi.Registry /org/a11y/atspi/registry \
        org.freedesktop.DBus.Peer.Ping >"$out/registry-$c.log" 2>&1 ||
        die "the accessibility registry did not start; see $out/registry-$c.log"
    if [[ -n $reader ]]; then
        in_condition "$c" dbus-send --session --print-reply --dest=org.a11y.Bus /org/a11y/bus \
            org.freedesktop.DBus.Properties.Set string:org.a11y.Status \
            string:ScreenReaderEnabled variant:boolean:true >>"$out/registry-$c.log" 2>&1 ||
            die "the launcher did not take the screen reader's flag; see $out/registry-$c.log"
    fi
}
in_condition() { # in_condition nobus|session|reader COMMAND...
    if [[ $1 == nobus ]]; then
        env -u DBUS_SESSION_BUS_ADDRESS DISPLAY="${display[nobus]}" "${@:2}"
    else
        env DBUS_SESSION_BUS_ADDRESS="${bus[$1]}" DISPLAY="${display[$1]}" "${@:2}"
    fi
}
conditions=(nobus session reader)
start_session session
start_session reader with-reader
# Whether libdbus starts a bus of its own (dbus-launch) when there is none.
autolaunch=no
[[ -x /usr/bin/dbus-launch ]] && autolaunch=yes

python3 -m http.server "$port" --bind 127.0.0.1 --directory "$root/tools/sample-data/www" \
    >"$out/http.log" 2>&1 &
http_pid=$!
children+=("$http_pid")
wait_for_server "$http_pid" "$port" "$out/http.log"

socket=$runtime_dir/cvn-monitor/echolink.sock
start_sim() { # start_sim <scenario> <log>
    "$sim" -v --socket "$socket" "$1" >"$2" 2>&1 &
    sim_pid=$!
    children+=("$sim_pid")
    for _ in {1..100}; do
        [[ -S $socket ]] && return 0
        kill -0 "$sim_pid" 2>/dev/null || die "echolink-sim stopped; see $2"
        sleep 0.1
    done
    die "echolink-sim opened no socket; see $2"
}

# ---- Start-up and peak memory, side by side ----

startup_scenario=$root/tools/scenarios/demo-portel.scn
say "start-up: $runs turns in ${#conditions[@]} conditions"
start_sim "$startup_scenario" "$out/sim-avvio.log"
time_one() { # time_one <condition> <label> <program>: one line of figures, appended to the raw file
    local line
    line=$(in_condition "$1" "$timer" --dimensioni 455x666 --entro 30 -- "$3" 2>>"$out/avvio-stderr.log") ||
        die "$2 did not show its window; see $out/avvio-stderr.log"
    printf '%s %s %s\n' "$1" "$2" "$line" >>"$out/avvio.txt"
}
: >"$out/avvio.txt"
: >"$out/avvio-stderr.log"
# One start of each first, not counted: files and libraries into the cache.
for condition in "${conditions[@]}"; do
    for program in "$floor" "$text_floor" "$net_floor" "$monitor"; do
        in_condition "$condition" "$timer" --dimensioni 455x666 -- "$program" >/dev/null 2>&1 || true
    done
done
# Each turn starts every program in every condition, so that all meet the
# same load on the machine.
for ((i = 0; i < runs; i++)); do
    for condition in "${conditions[@]}"; do
        time_one "$condition" vuota "$floor"
        time_one "$condition" testo "$text_floor"
        time_one "$condition" rete "$net_floor"
        time_one "$condition" monitor "$monitor"
    done
done

# Instructions to the first frame, by callgrind: the timer ends the program
# with SIGUSR1 at its first frame, and callgrind writes its counts then
# (cvn-monitor ends cleanly on SIGTERM, which would count its shutdown too).
say "instruction counts: $counts start(s) of each program in each condition under callgrind"
: >"$out/istruzioni.txt"
for condition in "${conditions[@]}"; do
    for pair in vuota:"$floor" testo:"$text_floor" monitor:"$monitor"; do
        label=${pair%%:*}
        for ((k = 1; k <= counts; k++)); do
            file=$out/callgrind-$condition-$label-$k.out
            in_condition "$condition" "$timer" --dimensioni 455x666 --entro 300 --termina USR1 -- \
                valgrind --tool=callgrind --callgrind-out-file="$file" "${pair#*:}" \
                >/dev/null 2>>"$out/callgrind-stderr.log" ||
                die "$label did not show its window under callgrind; see $out/callgrind-stderr.log"
            printf '%s %s %s %s\n' "$condition" "$label" "$k" \
                "$(awk '/^(summary|totals):/ { print $2; exit }' "$file")" >>"$out/istruzioni.txt"
        done
    done
done
stop "$sim_pid"

# ---- Idle CPU, side by side ----

idle_seconds=$((idle_minutes * 60))
say "idle: both programs for $idle_minutes min after $settle s of start-up"
start_sim "$root/tests/bench/inattivo.scn" "$out/sim-inattivo.log"
"$floor" >"$out/vuota-inattiva.log" 2>&1 &
floor_pid=$!
children+=("$floor_pid")
"$monitor" >"$out/monitor-inattivo.log" 2>&1 &
monitor_pid=$!
children+=("$monitor_pid")

cpu_ticks() { # utime + stime of every thread, in clock ticks
    # The name in field 2 may hold spaces: count from the closing parenthesis.
    sed 's/.*) //' "/proc/$1/stat" | awk '{ print $12 + $13 }'
}
thread_ns() { # "tid nanoseconds-on-CPU" of every live thread
    local f tid ns _
    for f in /proc/"$1"/task/*/schedstat; do
        tid=${f%/schedstat}
        read -r ns _ <"$f" && printf '%s %s\n' "${tid##*/}" "$ns"
    done 2>/dev/null
}
status_kb() { awk -v k="$2:" '$1 == k { print $2 }' "/proc/$1/status"; }
archive_gets() { grep -c 'GET /perprogesterni/archiviouc.dat' "$out/http.log" || true; }

sleep "$settle"
for pid in "$floor_pid" "$monitor_pid"; do
    kill -0 "$pid" 2>/dev/null || die "a program stopped during start-up; see $out/*-inattiv*.log"
done
floor_t0=$(cpu_ticks "$floor_pid")
monitor_t0=$(cpu_ticks "$monitor_pid")
thread_ns "$floor_pid" >"$out/vuota-thread-0.txt"
thread_ns "$monitor_pid" >"$out/monitor-thread-0.txt"
gets0=$(archive_gets)
sleep "$idle_seconds"
for pid in "$floor_pid" "$monitor_pid"; do
    kill -0 "$pid" 2>/dev/null || die "a program stopped while idle; see $out/*-inattiv*.log"
done
floor_t1=$(cpu_ticks "$floor_pid")
monitor_t1=$(cpu_ticks "$monitor_pid")
thread_ns "$floor_pid" >"$out/vuota-thread-1.txt"
thread_ns "$monitor_pid" >"$out/monitor-thread-1.txt"
gets1=$(archive_gets)
floor_hwm=$(status_kb "$floor_pid" VmHWM)
monitor_hwm=$(status_kb "$monitor_pid" VmHWM)
floor_rss=$(status_kb "$floor_pid" VmRSS)
monitor_rss=$(status_kb "$monitor_pid" VmRSS)
# What the program holds beyond the floor: its own memory, and the pages of
# files (mostly shared libraries, shared with every other Qt program running).
monitor_anon=$(status_kb "$monitor_pid" RssAnon)
floor_anon=$(status_kb "$floor_pid" RssAnon)
monitor_file=$(status_kb "$monitor_pid" RssFile)
floor_file=$(status_kb "$floor_pid" RssFile)
libs_only_monitor=$(comm -23 \
    <(awk '$6 ~ /\.so/ {print $6}' "/proc/$monitor_pid/maps" | xargs -rn1 basename | sort -u) \
    <(awk '$6 ~ /\.so/ {print $6}' "/proc/$floor_pid/maps" | xargs -rn1 basename | sort -u) |
    sed 's/\.so.*//' | paste -sd' ')
stop "$monitor_pid"
stop "$floor_pid"
stop "$sim_pid"
hz=$(getconf CLK_TCK)
archive_downloads=$((gets1 - gets0))

# ---- Figures ----

# Medians and turn-by-turn ratios of the start-up runs, as shell assignments,
# one set per condition: n_... with no session bus, s_... in the session.
stats=$(python3 - "$out/avvio.txt" "$out/istruzioni.txt" <<'EOF'
import statistics, sys
runs = {}
for line in open(sys.argv[1]):
    condition, label, *pairs = line.split()
    runs.setdefault(condition, {}).setdefault(label, []).append(
        {k: float(v) for k, v in (p.split("=") for p in pairs)})
def emit(name, values, digits=1):
    s = sorted(values)
    med = statistics.median(s)
    print(f"{name}_med={med:.{digits}f} {name}_min={s[0]:.{digits}f} {name}_max={s[-1]:.{digits}f}")
for condition, prefix in (("nobus", "n"), ("session", "s"), ("reader", "r")):
    r = runs[condition]
    a, b, c = r["monitor"], r["vuota"], r["testo"]
    for key in ("mappa_ms", "disegno_ms", "picco_kb", "cpu_ms"):
        emit(f"{prefix}_m_{key}", [x[key] for x in a])
        emit(f"{prefix}_v_{key}", [x[key] for x in b])
        emit(f"{prefix}_t_{key}", [x[key] for x in c])
    for key in ("mappa_ms", "disegno_ms", "cpu_ms"):
        # A CPU time under the kernel's resolution reads 0: no ratio for that turn.
        emit(f"{prefix}_r_{key}", [x[key] / y[key] for x, y in zip(a, b) if y[key] > 0], 2)
        emit(f"{prefix}_rt_{key}", [x[key] / y[key] for x, y in zip(a, c) if y[key] > 0], 2)
    emit(f"{prefix}_d_picco_kb", [x["picco_kb"] - y["picco_kb"] for x, y in zip(a, b)])
    emit(f"{prefix}_dt_picco_kb", [x["picco_kb"] - y["picco_kb"] for x, y in zip(a, c)])
    # What loading Qt Network alone adds to the text floor, start by start.
    n = r["rete"]
    emit(f"{prefix}_dn_disegno_ms", [x["disegno_ms"] - y["disegno_ms"] for x, y in zip(n, c)])
    emit(f"{prefix}_dn_cpu_ms", [x["cpu_ms"] - y["cpu_ms"] for x, y in zip(n, c)])
    emit(f"{prefix}_dn_picco_kb", [x["picco_kb"] - y["picco_kb"] for x, y in zip(n, c)])
    print(f"pairs={len(a)}")
# Instruction counts: the median start of each program and condition, in
# millions, and which start it was (its profile is read for the causes).
counts = {}
for line in open(sys.argv[2]):
    condition, label, k, n = line.split()
    counts.setdefault((condition, label), []).append((int(n), k))
for (condition, label), values in counts.items():
    values.sort()
    n, k = values[(len(values) - 1) // 2]
    prefix = {"nobus": "n", "session": "s", "reader": "r"}[condition]
    print(f"{prefix}_i_{label}={n / 1e6:.1f} {prefix}_i_{label}_run={k}")
EOF
) || die "cannot read the start-up runs in $out/avvio.txt"
eval "$stats"

# Instructions by cause: each library's own instructions in the median start,
# grouped by what they do, in millions. Two tables: the three programs with
# no session bus, and what the session and the screen reader add to each.
causes=$(python3 - "$out" \
    "$n_i_vuota_run" "$n_i_testo_run" "$n_i_monitor_run" \
    "$s_i_vuota_run" "$s_i_testo_run" "$s_i_monitor_run" \
    "$r_i_vuota_run" "$r_i_testo_run" "$r_i_monitor_run" <<'EOF'
import collections, re, subprocess, sys
out = sys.argv[1]
keys = [(c, l) for c in ("nobus", "session", "reader") for l in ("vuota", "testo", "monitor")]
groups = [
    ("loading libraries (dynamic loader)", ("ld-linux",)),
    ("fonts and text (fontconfig, expat, FreeType, HarfBuzz)",
     ("libfontconfig", "libexpat", "libfreetype", "libharfbuzz")),
    ("PNG decoding (libpng, zlib)", ("libpng", "libz.")),
    ("D-Bus and the accessibility bridge's messages (libdbus, Qt D-Bus)",
     ("libdbus", "libQt6DBus")),
    ("Qt Widgets", ("libQt6Widgets",)),
    ("Qt Gui and its X11 platform plug-in (with libX11, XCB, xkbcommon)",
     ("libQt6Gui", "libQt6XcbQpa", "libxcb", "libX", "libxkbcommon")),
    ("Qt Core", ("libQt6Core",)),
    ("Qt Network", ("libQt6Network",)),
    ("C and C++ libraries", ("libc.", "libstdc++", "libm.")),
    ("the program's own code", ("cvn-monitor",)),
]
names = [g[0] for g in groups] + ["other", "**total**"]
table = {}
for key, k in zip(keys, sys.argv[2:]):
    f = f"{out}/callgrind-{key[0]}-{key[1]}-{k}.out"
    # Each function's own cost, summed by the library it is in, read from
    # the profile itself: callgrind_annotate leaves some libraries unnamed.
    objects, sums, obj, call = {}, collections.Counter(), "", False
    for line in open(f, errors="replace"):
        if line.startswith(("ob=", "cob=")):
            m = re.match(r"c?ob=\((\d+)\)(?: (.*))?$", line.rstrip("\n"))
            if m and m.group(2) is not None:
                objects[m.group(1)] = m.group(2).rsplit("/", 1)[-1]
            if line.startswith("ob=") and m:
                obj = objects.get(m.group(1), "")
        elif line.startswith("calls="):
            # The line after a call holds the callee's cost, not this function's.
            call = True
        elif line[:1].isdigit() or line[:1] in "+-*":
            if call:
                call = False
                continue
            parts = line.split()
            if len(parts) < 2:
                continue
            n = int(parts[1])
            for name, prefixes in groups:
                if obj.startswith(prefixes):
                    sums[name] += n
                    break
            else:
                sums["other"] += n
            sums["**total**"] += n
    table[key] = sums
def cell(n):
    return f"{n / 1e6:.1f}"
def change(n):
    return f"{n / 1e6:+.1f}" if abs(n) >= 50_000 else "0"
print("| cause | bare floor | text floor | cvn-monitor |")
print("|---|---:|---:|---:|")
for name in names:
    print(f"| {name} | " + " | ".join(cell(table[("nobus", l)][name])
                                      for l in ("vuota", "testo", "monitor")) + " |")
print()
print("| cause | bare floor, session | cvn-monitor, session | bare floor, screen reader | cvn-monitor, screen reader |")
print("|---|---:|---:|---:|---:|")
for name in names:
    print(f"| {name} | " + " | ".join(
        change(table[(c, l)][name] - table[("nobus", l)][name])
        for c in ("session", "reader") for l in ("vuota", "monitor")) + " |")
EOF
) || die "cannot read the callgrind profiles in $out"

mib_kib() { awk -v k="$1" 'BEGIN { printf "%.1f", k / 1024 }'; }
le() { awk -v v="$1" -v l="$2" 'BEGIN { exit !(v <= l) }'; }
cpu_pct() { awk -v t="$1" -v hz="$hz" -v s="$idle_seconds" 'BEGIN { printf "%.3f", t / hz / s * 100 }'; }
cpu_ms() { awk -v t="$1" -v hz="$hz" 'BEGIN { printf "%.0f", t * 1000 / hz }'; }
thread_ms() { # thread_ms <label>: on-CPU ms in the window of the threads alive at its end
    awk 'FNR == NR { before[$1] = $2; next } { sum += $2 - before[$1] }
         END { printf "%.1f", sum / 1e6 }' "$out/$1-thread-0.txt" "$out/$1-thread-1.txt"
}
monitor_ms=$(thread_ms monitor)
floor_ms=$(thread_ms vuota)
monitor_ticks=$((monitor_t1 - monitor_t0))
floor_ticks=$((floor_t1 - floor_t0))
monitor_pct=$(cpu_pct "$monitor_ticks")
floor_pct=$(cpu_pct "$floor_ticks")
resolution=$(awk -v hz="$hz" -v s="$idle_seconds" 'BEGIN { printf "%.3f", 100 / hz / s }')

# The value of the figure named by the condition's prefix and a name: v n m_cpu_ms_med.
v() {
    local name=${1}_$2
    printf '%s' "${!name}"
}
# Targets, judged in each condition; any missed opens the section on why.
declare -A startup_ok text_ok memory_ok
for c in n s r; do
    startup_ok[$c]=0
    le "$(v $c r_disegno_ms_med)" 1.5 && startup_ok[$c]=1
    text_ok[$c]=0
    le "$(v $c rt_disegno_ms_med)" 1.2 && text_ok[$c]=1
    memory_ok[$c]=0
    le "$(v $c d_picco_kb_med)" 8192 && memory_ok[$c]=1
done
all_ok=1
for c in n s r; do
    ((startup_ok[$c] && text_ok[$c] && memory_ok[$c])) || all_ok=0
done
steady_ok=0
le "$((monitor_hwm - floor_hwm))" 10240 && steady_ok=1
# Judged on the larger of the two readings.
monitor_pct_fine=$(awk -v ms="$monitor_ms" -v s="$idle_seconds" 'BEGIN { printf "%.3f", ms / 10 / s }')
floor_pct_fine=$(awk -v ms="$floor_ms" -v s="$idle_seconds" 'BEGIN { printf "%.3f", ms / 10 / s }')
idle_pct=$(awk -v a="$monitor_pct" -v b="$monitor_pct_fine" 'BEGIN { print (a > b) ? a : b }')
ten_minutes=$(awk -v p="$idle_pct" 'BEGIN { printf "%.2f", p / 100 * 600 }')
idle_ok=0
awk -v p="$idle_pct" 'BEGIN { exit !(p < 0.1) }' && idle_ok=1
yes_no() { ((${1})) && echo "met" || echo "**missed**"; }
beyond() { # beyond <ratio> <limit> <floor ms>: how far a missed ratio is over, in ms
    awk -v r="$1" -v l="$2" -v f="$3" \
        'BEGIN { if (r > l) printf "; %.2f × over, about %.1f ms", r - l, (r - l) * f }'
}

rel() { printf '%s' "${1#"$root"/}"; }

t1k=$(figure costruzioneTabella 1000)
t10k=$(figure costruzioneTabella 10000)
t32k=$(figure costruzioneTabella 32767)
t160k=$(figure costruzioneTabella 160000)
ratio=$(awk -v a="$t1k" -v b="$t160k" 'BEGIN { printf "%.1f", b / a }')
mib() { awk -v b="$1" 'BEGIN { printf "%.1f", b / 1048576 }'; }
heap160k=$(mib "$(figure memoriaTabella "160000 heap")")
rss160k=$(mib "$(figure memoriaTabella "160000 rss")")

startup_table() { # startup_table <n|s>: the start-up figures of one condition
    local c=$1 f
    echo "| figure | cvn-monitor | bare floor | text floor | ratio to bare | ratio to text |"
    echo "|---|---:|---:|---:|---:|---:|"
    for f in mappa_ms:mapped disegno_ms:drawn; do
        local k=${f%%:*}
        echo "| ${f#*:}, ms | $(v "$c" "m_${k}_med") ($(v "$c" "m_${k}_min")–$(v "$c" "m_${k}_max")) | $(v "$c" "v_${k}_med") ($(v "$c" "v_${k}_min")–$(v "$c" "v_${k}_max")) | $(v "$c" "t_${k}_med") ($(v "$c" "t_${k}_min")–$(v "$c" "t_${k}_max")) | $(v "$c" "r_${k}_med") ($(v "$c" "r_${k}_min")–$(v "$c" "r_${k}_max")) | $(v "$c" "rt_${k}_med") ($(v "$c" "rt_${k}_min")–$(v "$c" "rt_${k}_max")) |"
    done
    echo "| CPU to the first frame, ms | $(v "$c" m_cpu_ms_med) | $(v "$c" v_cpu_ms_med) | $(v "$c" t_cpu_ms_med) | $(v "$c" r_cpu_ms_med) | $(v "$c" rt_cpu_ms_med) |"
    echo "| instructions to the first frame, millions | $(v "$c" i_monitor) | $(v "$c" i_vuota) | $(v "$c" i_testo) | $(ratio "$(v "$c" i_monitor)" "$(v "$c" i_vuota)") | $(ratio "$(v "$c" i_monitor)" "$(v "$c" i_testo)") |"
    echo "| peak memory (max RSS), MiB | $(mib_kib "$(v "$c" m_picco_kb_med)") | $(mib_kib "$(v "$c" v_picco_kb_med)") | $(mib_kib "$(v "$c" t_picco_kb_med)") | +$(mib_kib "$(v "$c" d_picco_kb_med)") MiB | +$(mib_kib "$(v "$c" dt_picco_kb_med)") MiB |"
    echo
    echo "Target: drawn within 1.5 × the bare floor's time — $(yes_no "${startup_ok[$c]}") ($(v "$c" r_disegno_ms_med) ×$(beyond "$(v "$c" r_disegno_ms_med)" 1.5 "$(v "$c" v_disegno_ms_med)"))."
    echo "Target: drawn within 1.2 × the text floor's time — $(yes_no "${text_ok[$c]}") ($(v "$c" rt_disegno_ms_med) ×$(beyond "$(v "$c" rt_disegno_ms_med)" 1.2 "$(v "$c" t_disegno_ms_med)"))."
    echo "Target: peak memory within 8 MiB (8,192 KiB) of the bare floor's — $(yes_no "${memory_ok[$c]}")"
    echo "(+$(thousands "$(v "$c" d_picco_kb_med | cut -d. -f1)") KiB$(awk -v d="$(v "$c" d_picco_kb_med)" 'BEGIN { if (d > 8192) printf ", %.0f KiB over", d - 8192 }'))."
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
delta() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%+.1f", a - b }'; }
load_now=$(cut -d' ' -f1-3 /proc/loadavg)

begin_marker='<!-- Written by scripts/performance.sh from here to the end marker; sections after it are kept. -->'
end_marker='<!-- End of what scripts/performance.sh writes. -->'
report=$out/performance.md
{
    echo "$begin_marker"
    echo
    echo "# Performance"
    echo
    echo "Measured on $(date -u +%Y-%m-%d) with \`scripts/performance.sh $(rel "$build")\`:"
    echo "$(nproc) cores, $(uname -m), build type $build_type (\`$flags\`), the program and"
    echo "its references built alike in one build directory. The machine was shared with other"
    echo "work (load average $load_now at the end of the run), so wall times are noisy:"
    echo "figures are medians, with the smallest and largest run beside them, and the"
    echo "instruction counts, which load does not change, come beside them."
    echo
    echo "## Start-up to the first shown window"
    echo
    echo "\`cvn-monitor\` against two floors built with the same flags: \`cvn-finestra-vuota\`"
    echo "(\`tests/bench/finestra-vuota.cpp\`), a bare Qt Widgets window of the same fixed size,"
    echo "455 × 666, and \`cvn-finestra-testo\` (\`tests/bench/finestra-testo.cpp\`), the same"
    echo "window drawing one line of text in the window's font (Arial bold, 13 pixels; Liberation"
    echo "Sans here), so that the set-up of text, which any window with words pays, shows apart"
    echo "from the program's own cost."
    echo
    echo "Each is measured in three conditions, in the same turns:"
    echo
    echo "- **no session bus**: \`DBUS_SESSION_BUS_ADDRESS\` unset, as in a bare X session."
    if [[ $autolaunch == yes ]]; then
        echo "  \`dbus-launch\` is installed here, so libdbus starts a bus for the display at the"
        echo "  first program's request and the later ones share it."
    else
        echo "  \`dbus-launch\` is not installed here, so libdbus gives up at once."
    fi
    echo "- **desktop session**: where users are. A session bus of its own (\`dbus-daemon"
    echo "  --session\`, as \`dbus-run-session\` starts), the accessibility bus launcher on it"
    echo "  (\`/usr/libexec/at-spi-bus-launcher --launch-immediately\`, as a desktop starts it at"
    echo "  login) and the accessibility registry running on that bus. No screen reader runs,"
    echo "  so Qt's accessibility stays off after asking."
    echo "- **screen reader**: the same session, with the launcher told that a screen reader"
    echo "  runs (\`org.a11y.Status.ScreenReaderEnabled\` set true, as Orca sets it): every Qt"
    echo "  program then turns its accessibility on, joins the accessibility bus and sends its"
    echo "  events there. What a real screen reader would then ask is not counted."
    echo
    echo "Each condition has its own private Xvfb server (\`Xvfb -noreset -displayfd 3 -screen 0"
    echo "1280x800x24 -nolisten tcp\`; without \`-noreset\` the server starts afresh whenever its"
    echo "last client leaves, between two runs, and drops the connections that arrive"
    echo "meanwhile), and all share a private \`XDG_RUNTIME_DIR\` (\`mktemp -d\`, mode 700)."
    echo "\`cvn-monitor\` finds EchoLink there: one \`echolink-sim --socket"
    echo "\$XDG_RUNTIME_DIR/cvn-monitor/echolink.sock $(rel "$startup_scenario")\` serves every"
    echo "start. It was built with \`-DCVN_SERVER=$server\`, and \`python3 -m http.server\`"
    echo "serves \`tools/sample-data/www\` there, so its start-up download stays on this machine."
    echo
    echo "The programs are started $pairs times in turns; each turn starts, in each condition,"
    echo "the bare floor, the text floor, the text floor with Qt Network loaded (see *Why*) and"
    echo "the program, each start timed by"
    echo
    echo "    $(rel "$timer") --dimensioni 455x666 -- PROGRAM"
    echo
    echo "How a start is timed (\`tests/bench/tempo-finestra.cpp\`): the timer watches the X"
    echo "server's own events and never polls. Before starting the program it asks for every"
    echo "top-level window's creation and mapping (SubstructureNotify on the root window);"
    echo "each new window is watched with the DAMAGE extension. The clock runs from just"
    echo "before \`fork\`/\`exec\` to the MapNotify of the 455 × 666 window (*mapped*) and to"
    echo "the first drawing into it (*drawn*: the first frame a user sees). Then the program is"
    echo "killed and reaped with \`wait4\`: its peak resident memory and CPU time are the"
    echo "kernel's own accounting up to the first frame, the same figures GNU time prints as"
    echo "\`%M\` and \`%U+%S\`. Neither program is changed or told it is measured, no"
    echo "environment variable is involved, and both are timed by the same code, so the"
    echo "ratio compares like with like. One start of each, not counted, comes first."
    echo
    echo "The instructions to the first frame are counted by callgrind, $counts start(s) of each"
    echo "program in each condition, the median shown:"
    echo
    echo "    $(rel "$timer") --dimensioni 455x666 --termina USR1 -- valgrind --tool=callgrind PROGRAM"
    echo
    echo "The timer ends the program with SIGUSR1 at its first frame, and callgrind writes the"
    echo "count of every thread then. Unlike times, counts do not change with the load on the"
    echo "machine; they leave out the kernel's work (mapping files, faulting pages in) and the"
    echo "waiting."
    echo
    echo "Ratios and differences are taken turn by turn, each start of the program against the"
    echo "floors' starts just before it in the same condition, and their medians shown."
    echo
    echo "### No session bus"
    echo
    startup_table n
    echo
    echo "### Desktop session (session bus and accessibility bus)"
    echo
    startup_table s
    echo
    echo "### Desktop session with a screen reader"
    echo
    startup_table r
    echo
    echo "### Where the instructions go"
    echo
    echo "Each library's own instructions in the median start above, grouped by cause, in"
    echo "millions (read from the callgrind profiles in \`$(rel "$out")/\`), first with no"
    echo "session bus, then what the desktop session and the screen reader add to that:"
    echo
    echo "$causes"
    echo
    echo "In instructions the desktop session adds $(delta "$s_i_vuota" "$n_i_vuota") million to the bare floor, $(delta "$s_i_testo" "$n_i_testo") to"
    echo "the text floor and $(delta "$s_i_monitor" "$n_i_monitor") to the program; the screen reader $(delta "$r_i_vuota" "$n_i_vuota"), $(delta "$r_i_testo" "$n_i_testo")"
    echo "and $(delta "$r_i_monitor" "$n_i_monitor"). It is Qt's work, the same in every Qt program: its accessibility"
    echo "bridge connects to the session bus at the first accessibility event (the window"
    echo "being shown) and asks \`org.a11y.Status\` whether a screen reader runs. The program"
    echo "sends the bare floor's seven messages (\`Hello\`, two \`AddMatch\`, \`NameHasOwner\`,"
    echo "\`GetNameOwner\`, two \`Get\`, seen with \`dbus-monitor\`) and none of its own. With"
    echo "a screen reader the bridge also asks for the accessibility bus's address without"
    echo "waiting and joins that bus when the answer comes, then sends the window's events"
    echo "there: how much of that lands before the first frame depends on when the buses"
    echo "answer. The program's accessible objects are made when an event or a screen"
    echo "reader asks for them, not for every control at start."
    echo
    if ((!all_ok)); then
        echo "### Why"
        echo
        echo "In the desktop session the two floors split the CPU the program spends before its"
        echo "first frame (medians of the table above): $(awk -v t="$s_t_cpu_ms_med" -v v="$s_v_cpu_ms_med" 'BEGIN { printf "%.1f", t - v }') ms go to setting up text, which the text floor"
        echo "pays as well (fontconfig parsing its configuration, FreeType and HarfBuzz, opening the"
        echo "Liberation fonts), and $(awk -v m="$s_m_cpu_ms_med" -v t="$s_t_cpu_ms_med" 'BEGIN { printf "%.1f", m - t }') ms are the program's own; in instructions,"
        echo "$(delta "$s_i_testo" "$s_i_vuota") and $(delta "$s_i_monitor" "$s_i_testo") million. The table of causes puts that share in:"
        echo
        echo "- Loading: Qt Network, with Kerberos, GSSAPI and libproxy behind it, relocated and"
        echo "  its symbols looked up by the dynamic loader before \`main\`. Measured on its own:"
        echo "  the text floor built a second time linked with Qt Network and using nothing of it"
        echo "  (\`cvn-finestra-testo-rete\`, timed in the same turns) draws $s_dn_disegno_ms_med ms later"
        echo "  and peaks $(mib_kib "$s_dn_picco_kb_med") MiB higher (medians, start by start), with $s_dn_cpu_ms_med ms more CPU."
        echo "  The program needs the library before its window: its EchoLink connection is a"
        echo "  local socket of Qt Network, and a missing EchoLink must end it with no window."
        echo "- Text beyond the floor's one line: a second face (regular beside bold), the labels,"
        echo "  counters and table laid out in three sizes, and their glyphs drawn by FreeType."
        echo "- Building the window (\`FrmMain::creaControlli\`): some forty child widgets, the"
        echo "  table's view and model (its header's size hints measure text)."
        echo "- Drawing the pictures of the first frame: all of them are drawn at build time for"
        echo "  their box at 1× and 2×, and copied pixel for pixel. The pictures of the first"
        echo "  frame at 1×, the row pictures at both sizes and the window icon's four sizes ship"
        echo "  as pixels ready to draw, read in place from the executable (the background) or"
        echo "  copied from it: no PNG is decoded before the first frame. Decoding them had been"
        echo "  a quarter of the program's own instructions (7.2 of 27 million beyond the text"
        echo "  floor: the window icon 3.1, the pictures 2.6, the row pictures 1.2). Pictures that"
        echo "  start hidden (the waiting figure, the map and its icons) are read when first shown."
        echo
        echo "The *mapped* figure also holds waiting, not working: before its window is shown"
        echo "the program connects to EchoLink and waits for its answer, and starts its first"
        echo "download (Qt Network's thread, a connection to the web server). The floors do"
        echo "neither; the program does both before it shows a window, so that a missing"
        echo "EchoLink ends it without one."
        echo
        echo "The memory beyond the floor is mostly file pages: libraries and fonts, shared"
        echo "with every other Qt program on the desktop. The program's own memory is small."
        echo "Right after the idle measurement below, on the same run:"
        echo
        echo "| resident, KiB | cvn-monitor | floor | difference |"
        echo "|---|---:|---:|---:|"
        echo "| own (anonymous) | $(thousands "$monitor_anon") | $(thousands "$floor_anon") | +$(thousands $((monitor_anon - floor_anon))) |"
        echo "| file pages (libraries, fonts, the executable) | $(thousands "$monitor_file") | $(thousands "$floor_file") | +$(thousands $((monitor_file - floor_file))) |"
        echo
        echo "Libraries only cvn-monitor maps: ${libs_only_monitor:-none}. The executable"
        echo "also carries the twenty region maps as Qt resources (about 550 KiB); they are"
        echo "looked up by key and read only when a map is shown. Its file pages also hold the"
        echo "pictures' ready pixels, about 1.3 MiB once drawn (the background 1.1 MiB of it):"
        echo "the same as the pictures decoded from PNG would take in the program's own memory."
        echo
        echo "Applied after the profiles: region maps no longer checked at start-up; the"
        echo "pictures drawn into PNG files at build time, so that the program links no SVG"
        echo "renderer; PNG files read by Qt's built-in reader alone, since asking Qt to"
        echo "recognise an image file opens every image plug-in first (the SVG one with Qt Svg"
        echo "behind it); row pictures and the window icon made from pixmaps for the same"
        echo "reason; the pictures of the first frame and the window icon as ready pixels. What"
        echo "is left is the price of what the window does: a network library, forty controls"
        echo "and their text, which an empty window does not pay."
    fi
    echo
    echo "## Memory while running"
    echo
    echo "The same two programs after the idle measurement below, read from"
    echo "\`/proc/PID/status\`:"
    echo
    echo "| KiB | cvn-monitor | floor | difference |"
    echo "|---|---:|---:|---:|"
    echo "| peak (VmHWM) | $(thousands "$monitor_hwm") | $(thousands "$floor_hwm") | +$(thousands $((monitor_hwm - floor_hwm))) |"
    echo "| now (VmRSS) | $(thousands "$monitor_rss") | $(thousands "$floor_rss") | +$(thousands $((monitor_rss - floor_rss))) |"
    echo
    echo "Within 10 MB of the floor after its download cycles too — $(yes_no $steady_ok)."
    echo
    echo "## CPU time while idle"
    echo
    echo "Both programs run side by side on the same display, \`cvn-monitor\` connected to"
    echo "*PORTEL* through \`echolink-sim --socket ... tests/bench/inattivo.scn\`, where"
    echo "nobody talks: only the program's timers run. $settle s after their start the CPU time"
    echo "of each is read, and again $idle_minutes min later, two ways:"
    echo
    echo "- user + system time of the whole process from \`/proc/PID/stat\` (fields 14 and 15,"
    echo "  threads that ended included), in clock ticks of 1/$hz s: one tick over this window"
    echo "  is $resolution % of a core;"
    echo "- time on the CPU of each thread from \`/proc/PID/task/TID/schedstat\`, in"
    echo "  nanoseconds, for the threads alive at the end (a thread that ended in between"
    echo "  is missing from it)."
    echo
    echo "The target is judged on the larger. A whole minute holds one tick of the minute"
    echo "supervisor (\`Timer6\`, every 60 s from the window's creation), and in this state"
    echo "each tick starts the download cycle: the archive fetched twice, the table rebuilt."
    echo "The web server saw $archive_downloads archive download(s) in the window. Ten idle"
    echo "minutes are ten such minutes (every fifth tick adds a few cheap checks of EchoLink's"
    echo "state), so the ten-minute figure is the measured share times 600 s."
    echo
    echo "| over $idle_minutes min | cvn-monitor | floor |"
    echo "|---|---:|---:|"
    echo "| process CPU (stat), ms | $(cpu_ms "$monitor_ticks") | $(cpu_ms "$floor_ticks") |"
    echo "| share of one core (stat) | $monitor_pct % | $floor_pct % |"
    echo "| threads on CPU (schedstat), ms | $monitor_ms | $floor_ms |"
    echo "| share of one core (schedstat) | $monitor_pct_fine % | $floor_pct_fine % |"
    echo
    echo "Ten idle minutes: $ten_minutes s of CPU. Target: under 0.1 % of one core —"
    echo "$(yes_no $idle_ok) ($idle_pct %). The cycle's cost grows with the archive: the sample"
    echo "archive has $(($(wc -c <"$root/tools/sample-data/www/perprogesterni/archiviouc.dat") / 102)) records; a full 32,767-record table build ($t32k ms below)"
    echo "would add $(awk -v t="$t32k" 'BEGIN { printf "%.3f", t / 60000 * 100 }') % of a core to each minute."
    echo
    echo "## Table build of the download cycle (tick 4)"
    echo
    echo "The archive read record by record, the table rebuilt and drawn, the counters written."
    echo "QBENCHMARK wall time of one handler on the window's thread (\`$(rel "$bench") -csv\`,"
    echo "offscreen); the window must never freeze, so each must stay well below a tenth of a"
    echo "second."
    echo
    echo "| records | ms per build |"
    echo "|---:|---:|"
    echo "| 1,000 | $t1k |"
    echo "| 10,000 | $t10k |"
    echo "| 32,767 | $t32k |"
    echo "| 160,000 | $t160k |"
    echo
    echo "Targets: 32,767 records under 10 ms — $(verdict "$t32k" 10); 160,000 records (about"
    echo "the largest archive the program reads) under 50 ms — $(verdict "$t160k" 50). Growth from"
    echo "1,000 to 160,000 records (160 times as many): ${ratio} times the time. The table is a"
    echo "view over a model that keeps 10 bytes a row (the call sign's bytes and two flags);"
    echo "a row's text and picture are made only when it is drawn or read, so the build is"
    echo "one pass over the mapped file, and the view lays out its rows without reading them."
    echo
    echo "Memory of the 160,000-row table, laid out and drawn, beyond the empty table (\`memoriaTabella\`:"
    echo "the same window before and after the build, \`malloc_trim\` first):"
    echo
    echo "| figure | MiB |"
    echo "|---|---:|"
    echo "| allocator's bytes in use (\`mallinfo2\`: \`uordblks\` + \`hblkhd\`) | $heap160k |"
    echo "| resident set (\`/proc/self/statm\`) | $rss160k |"
    echo
    echo "Target: under 20 MiB — $(verdict "$heap160k" 20). The model's rows are 1.5 MiB of it;"
    echo "most of the rest is the view's own entry for each row."
    echo
    echo "## Node database lookup (talking station)"
    echo
    echo "| records | last record, ms | absent, ms |"
    echo "|---:|---:|---:|"
    for n in 1000 10000 100000; do
        echo "| $(thousands "$n") | $(figure ricercaNodo "$n ultimo") | $(figure ricercaNodo "$n assente") |"
    done
    echo
    echo "Target: 100,000 records under 5 ms — $(verdict "$(figure ricercaNodo "100000 ultimo")" 5)."
    echo "The file is mapped, not copied, and only the matching record is decoded."
    echo
    echo "## Station-text analysis"
    echo
    a=$(figure analisiTestoStazione "")
    echo "A 4 KB text of 100 lines with the talker near its end: $a ms per text."
    echo "Target: under 1 ms — $(verdict "$a" 1)."
    echo
    echo "## Recording into the register"
    echo
    "$build/tests/bench/cvn-bench-registrazione" 1000 300 >"$out/registrazione.txt" 2>/dev/null
    ra=$(awk '/one archive recorded/ {printf "%.3f", $7 / 1000}' "$out/registrazione.txt")
    rt=$(awk '/one talker recorded/ {printf "%.3f", $7 / 1000}' "$out/registrazione.txt")
    rw=$(awk '/one archive written/ {printf "%.1f", $8 / 1000}' "$out/registrazione.txt")
    echo "The window's thread hands an archive of 1,000 stations to the register (the file's"
    echo "time read, the rows' 12-byte records copied and posted to the worker thread):"
    echo "$ra ms, median of 300 (\`cvn-bench-registrazione\`, the worker drained between rounds);"
    echo "a talker: $rt ms. Target: under 2 ms — $(verdict "$ra" 2)."
    echo "The worker decodes the call signs and writes the archive in one transaction:"
    echo "$rw ms of its own thread's wall time, never the window's."
    echo
    echo "The raw start-up runs and the logs of this run are in \`$(rel "$out")/\`."
    echo
    echo "$end_marker"
} >"$report"

# Only the part between the markers is replaced: what comes after the end
# marker (sections others write) is kept. A report without the markers is
# replaced whole.
python3 - "$root/docs/performance.md" "$report" "$begin_marker" "$end_marker" <<'EOF'
import os, sys
target, new, begin, end = sys.argv[1:]
fresh = open(new, encoding="utf-8").read()
try:
    old = open(target, encoding="utf-8").read()
except FileNotFoundError:
    old = ""
if begin in old and end in old:
    head = old[:old.index(begin)]
    tail = old[old.index(end) + len(end):]
    text = head + fresh.rstrip("\n") + tail
else:
    text = fresh
temporary = target + ".nuovo"
with open(temporary, "w", encoding="utf-8") as f:
    f.write(text)
os.replace(temporary, target)
EOF
say "wrote docs/performance.md"
