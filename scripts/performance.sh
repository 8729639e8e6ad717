#!/usr/bin/env bash
# Builds the benchmarks, measures and writes docs/performance.md:
#   - the handler benchmarks of tests/bench/bench.cpp (QBENCHMARK);
#   - start-up to the first drawn window and peak memory of cvn-monitor, side
#     by side with two floors: a bare Qt window of the same size
#     (cvn-finestra-vuota) and the same window with one line of text in the
#     window's font (cvn-finestra-testo), and that window again with Qt
#     Network loaded (cvn-finestra-testo-rete), to weigh the library alone;
#   - CPU time of both left idle on their timers.
# Everything graphical runs on a private Xvfb server; cvn-monitor talks to the
# EchoLink simulator and downloads from a web server on 127.0.0.1 only.
#
# Usage: scripts/performance.sh [build-dir]        (default build-perf)
# Environment:
#   CVN_PERF_RUNS          start-ups of each program, in pairs (default 25)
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
idle_minutes=${CVN_PERF_IDLE_MINUTES:-1}
port=${CVN_PERF_PORT:-8766}
# Seconds between a program's start and the start of its idle measurement:
# enough for start-up, short enough that a window of whole minutes from here
# holds each minute tick with the download cycle it starts (about 2.5 s).
settle=5

[[ $runs =~ ^[1-9][0-9]*$ ]] || { echo "CVN_PERF_RUNS must be a positive integer" >&2; exit 2; }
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

install_missing "${build_packages[@]}" fonts-liberation python3 xvfb libxcb1-dev libxcb-damage0-dev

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

Xvfb -noreset -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$runtime_dir/display" \
    >"$out/xvfb.log" 2>&1 &
children+=($!)
for _ in {1..100}; do
    [[ -s $runtime_dir/display ]] && break
    sleep 0.1
done
[[ -s $runtime_dir/display ]] || die "Xvfb did not start; see $out/xvfb.log"
DISPLAY=:$(head -n1 "$runtime_dir/display")
export DISPLAY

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
say "start-up: $runs pairs under Xvfb $DISPLAY"
start_sim "$startup_scenario" "$out/sim-avvio.log"
time_one() { # time_one <label> <program>: one line of figures, appended to the raw file
    local line
    line=$("$timer" --dimensioni 455x666 --entro 30 -- "$2" 2>>"$out/avvio-stderr.log") ||
        die "$1 did not show its window; see $out/avvio-stderr.log"
    printf '%s %s\n' "$1" "$line" >>"$out/avvio.txt"
}
: >"$out/avvio.txt"
: >"$out/avvio-stderr.log"
# One start of each first, not counted: files and libraries into the cache.
"$timer" --dimensioni 455x666 -- "$floor" >/dev/null 2>&1 || true
"$timer" --dimensioni 455x666 -- "$text_floor" >/dev/null 2>&1 || true
"$timer" --dimensioni 455x666 -- "$net_floor" >/dev/null 2>&1 || true
"$timer" --dimensioni 455x666 -- "$monitor" >/dev/null 2>&1 || true
for ((i = 0; i < runs; i++)); do
    time_one vuota "$floor"
    time_one testo "$text_floor"
    time_one rete "$net_floor"
    time_one monitor "$monitor"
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

# Medians and pair-by-pair ratios of the start-up runs, as shell assignments.
stats=$(python3 - "$out/avvio.txt" <<'EOF'
import statistics, sys
runs = {"vuota": [], "testo": [], "rete": [], "monitor": []}
for line in open(sys.argv[1]):
    label, *pairs = line.split()
    runs[label].append({k: float(v) for k, v in (p.split("=") for p in pairs)})
a, b, c = runs["monitor"], runs["vuota"], runs["testo"]
def emit(name, values, digits=1):
    s = sorted(values)
    med = statistics.median(s)
    print(f"{name}_med={med:.{digits}f} {name}_min={s[0]:.{digits}f} {name}_max={s[-1]:.{digits}f}")
for key in ("mappa_ms", "disegno_ms", "picco_kb", "cpu_ms"):
    emit(f"m_{key}", [r[key] for r in a])
    emit(f"v_{key}", [r[key] for r in b])
    emit(f"t_{key}", [r[key] for r in c])
for key in ("mappa_ms", "disegno_ms", "cpu_ms"):
    # A CPU time under the kernel's resolution reads 0: no ratio for that pair.
    emit(f"r_{key}", [x[key] / y[key] for x, y in zip(a, b) if y[key] > 0], 2)
    emit(f"rt_{key}", [x[key] / y[key] for x, y in zip(a, c) if y[key] > 0], 2)
emit("d_picco_kb", [x["picco_kb"] - y["picco_kb"] for x, y in zip(a, b)])
emit("dt_picco_kb", [x["picco_kb"] - y["picco_kb"] for x, y in zip(a, c)])
# What loading Qt Network alone adds to the text floor, start by start.
n = runs["rete"]
emit("dn_disegno_ms", [x["disegno_ms"] - y["disegno_ms"] for x, y in zip(n, c)])
emit("dn_cpu_ms", [x["cpu_ms"] - y["cpu_ms"] for x, y in zip(n, c)])
emit("dn_picco_kb", [x["picco_kb"] - y["picco_kb"] for x, y in zip(n, c)])
print(f"pairs={len(a)}")
EOF
) || die "cannot read the start-up runs in $out/avvio.txt"
eval "$stats"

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

startup_ok=0
le "$r_disegno_ms_med" 1.5 && startup_ok=1
text_ok=0
le "$rt_disegno_ms_med" 1.2 && text_ok=1
memory_ok=0
le "$d_picco_kb_med" 8192 && memory_ok=1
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

{
    echo "# Performance"
    echo
    echo "Measured on $(date -u +%Y-%m-%d) with \`scripts/performance.sh $(rel "$build")\`:"
    echo "$(nproc) cores, $(uname -m), build type $build_type (\`$flags\`), the program and"
    echo "its references built alike in one build directory. The machine is shared and noisy:"
    echo "figures are medians, with the smallest and largest run beside them."
    echo
    echo "## Start-up to the first shown window"
    echo
    echo "\`cvn-monitor\` against two floors built with the same flags: \`cvn-finestra-vuota\`"
    echo "(\`tests/bench/finestra-vuota.cpp\`), a bare Qt Widgets window of the same fixed size,"
    echo "455 × 666, and \`cvn-finestra-testo\` (\`tests/bench/finestra-testo.cpp\`), the same"
    echo "window drawing one line of text in the window's font (Arial bold, 13 pixels; Liberation"
    echo "Sans here), so that the set-up of text, which any window with words pays, shows apart"
    echo "from the program's own cost. The three are started $pairs times in turns, bare floor,"
    echo "text floor, the text floor with Qt Network loaded (see *Why*), program, each start"
    echo "timed by"
    echo
    echo "    $(rel "$timer") --dimensioni 455x666 -- PROGRAM"
    echo
    echo "on a private Xvfb server (\`Xvfb -noreset -displayfd 3 -screen 0 1280x800x24"
    echo "-nolisten tcp\`; without \`-noreset\` the server starts afresh whenever its last"
    echo "client leaves, between two runs, and drops the connections that arrive meanwhile),"
    echo "with a private \`XDG_RUNTIME_DIR\` (\`mktemp -d\`, mode 700). \`cvn-monitor\` finds"
    echo "EchoLink there: one \`echolink-sim --socket \$XDG_RUNTIME_DIR/cvn-monitor/echolink.sock"
    echo "$(rel "$startup_scenario")\` serves every start. It was built with"
    echo "\`-DCVN_SERVER=$server\`, and \`python3 -m http.server\` serves"
    echo "\`tools/sample-data/www\` there, so its start-up download stays on this machine."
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
    echo "| figure | cvn-monitor | bare floor | text floor | ratio to bare | ratio to text |"
    echo "|---|---:|---:|---:|---:|---:|"
    echo "| mapped, ms | $m_mappa_ms_med ($m_mappa_ms_min–$m_mappa_ms_max) | $v_mappa_ms_med ($v_mappa_ms_min–$v_mappa_ms_max) | $t_mappa_ms_med ($t_mappa_ms_min–$t_mappa_ms_max) | $r_mappa_ms_med ($r_mappa_ms_min–$r_mappa_ms_max) | $rt_mappa_ms_med ($rt_mappa_ms_min–$rt_mappa_ms_max) |"
    echo "| drawn, ms | $m_disegno_ms_med ($m_disegno_ms_min–$m_disegno_ms_max) | $v_disegno_ms_med ($v_disegno_ms_min–$v_disegno_ms_max) | $t_disegno_ms_med ($t_disegno_ms_min–$t_disegno_ms_max) | $r_disegno_ms_med ($r_disegno_ms_min–$r_disegno_ms_max) | $rt_disegno_ms_med ($rt_disegno_ms_min–$rt_disegno_ms_max) |"
    echo "| CPU to the first frame, ms | $m_cpu_ms_med | $v_cpu_ms_med | $t_cpu_ms_med | $r_cpu_ms_med | $rt_cpu_ms_med |"
    echo "| peak memory (max RSS), MiB | $(mib_kib "$m_picco_kb_med") | $(mib_kib "$v_picco_kb_med") | $(mib_kib "$t_picco_kb_med") | +$(mib_kib "$d_picco_kb_med") MiB | +$(mib_kib "$dt_picco_kb_med") MiB |"
    echo
    echo "Ratios and differences are taken pair by pair, each start of the program against the"
    echo "floors' starts just before it, and their medians shown."
    echo
    echo "Target: drawn within 1.5 × the bare floor's time — $(yes_no $startup_ok) ($r_disegno_ms_med ×$(beyond "$r_disegno_ms_med" 1.5 "$v_disegno_ms_med"))."
    echo "Target: drawn within 1.2 × the text floor's time — $(yes_no $text_ok) ($rt_disegno_ms_med ×$(beyond "$rt_disegno_ms_med" 1.2 "$t_disegno_ms_med"))."
    echo "Target: peak memory within 8 MiB (8,192 KiB) of the bare floor's — $(yes_no $memory_ok)"
    echo "(+$(thousands "${d_picco_kb_med%.*}") KiB$(awk -v d="$d_picco_kb_med" 'BEGIN { if (d > 8192) printf ", %.0f KiB over", d - 8192 }'))."
    echo
    if ((!startup_ok || !text_ok || !memory_ok)); then
        echo "### Why"
        echo
        echo "The two floors split the CPU the program spends before its first frame (medians of"
        echo "the table above): $(awk -v t="$t_cpu_ms_med" -v v="$v_cpu_ms_med" 'BEGIN { printf "%.1f", t - v }') ms go to setting up text, which the text floor pays as well"
        echo "(fontconfig parsing its configuration, FreeType and HarfBuzz, opening the Liberation"
        echo "fonts), and $(awk -v m="$m_cpu_ms_med" -v t="$t_cpu_ms_med" 'BEGIN { printf "%.1f", m - t }') ms are the program's own. A profile (\`perf record -F 4000"
        echo "--call-graph dwarf\` around the timer above) puts that share in:"
        echo
        echo "- Loading: Qt Network, with Kerberos, GSSAPI and libproxy behind it, relocated and"
        echo "  its symbols looked up by the dynamic loader before \`main\`. Measured on its own:"
        echo "  the text floor built a second time linked with Qt Network and using nothing of it"
        echo "  (\`cvn-finestra-testo-rete\`, timed in the same turns) draws $dn_disegno_ms_med ms later"
        echo "  and peaks $(mib_kib "$dn_picco_kb_med") MiB higher (medians, start by start), with $dn_cpu_ms_med ms more CPU."
        echo "  The program needs the library before its window: its EchoLink connection is a"
        echo "  local socket of Qt Network, and a missing EchoLink must end it with no window."
        echo "- Building the window (\`FrmMain::creaControlli\`): some forty child widgets, the"
        echo "  table's view and model (its header's size hints measure text), the row pictures"
        echo "  and the window icon's four sizes decoded from PNG files."
        echo "- Text beyond the floor's one line: a second face (regular beside bold) and the"
        echo "  labels, counters and table laid out in three sizes."
        echo "- Drawing the pictures of the first frame: all of them are drawn at build time for"
        echo "  their box at 1× and 2×, and copied pixel for pixel. The background, which fills"
        echo "  the window, ships at 1× as pixels ready to draw and is drawn in place from the"
        echo "  executable; decoding it from PNG was the largest single item of the first"
        echo "  profile after the SVG pictures had gone (about a seventh of the program's CPU)."
        echo "  Pictures that start hidden (the waiting figure, the map and its icons) are"
        echo "  read when first shown."
        echo
        echo "The *mapped* figure also holds waiting, not working: before its window is shown"
        echo "the program connects to EchoLink and waits for its answer, and starts its first"
        echo "download (Qt Network's thread, a connection to the web server). The floors do"
        echo "neither; the program does both before it shows a window, so that a missing"
        echo "EchoLink ends it without one."
        echo
        echo "Both programs also wait for the D-Bus session bus, absent here (libdbus first"
        echo "looks for \`dbus-launch\`); the program once more, when its table view wakes"
        echo "Qt's accessibility bridge. With a bus address that fails at once both start"
        echo "faster and the ratio stays the same, so this is not what separates them."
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
        echo "background's ready pixels, about 1.2 MiB once drawn: the same as the picture"
        echo "decoded from PNG would take in the program's own memory."
        echo
        echo "Applied after the profiles: region maps no longer checked at start-up; the"
        echo "pictures drawn into PNG files at build time, so that the program links no SVG"
        echo "renderer; PNG files read by Qt's built-in reader alone, since asking Qt to"
        echo "recognise an image file opens every image plug-in first (the SVG one with Qt Svg"
        echo "behind it); row pictures and the window icon made from pixmaps for the same"
        echo "reason. What is left is the price of what the window does: a network library,"
        echo "forty controls and their text, which an empty window does not pay."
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
} >"$root/docs/performance.md"
say "wrote docs/performance.md"
