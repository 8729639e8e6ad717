#!/usr/bin/env bash
# Measures the register window over a busy year and writes the "Registro"
# section at the end of docs/performance.md (everything from that heading on
# is replaced), and the README's pictures of each view (docs/registro-*.png).
#   - cvn-registro-gen writes the year: 1,000,000 transmissions, 300,000
#     presence sessions, the monitor's runs on most days, ending today;
#   - cvn-bench-registro opens the window over it, filters, shows the day's
#     presences and the chart, scrolls, and reports wall and CPU times and the
#     memory the window adds.
# The window runs on the offscreen platform: the figures are the register's
# queries and Qt's own painting, without a display server's round trips.
#
# Usage: scripts/registro-misure.sh [build-dir]     (default build-perf)
# Environment:
#   CVN_REGISTRO_GIRI   rounds of the window measurements (default 9)
#   CVN_REGISTRO_FILE   an existing register file to measure instead of a new year
# Runs on Debian 12; missing packages are installed with apt-get.
set -euo pipefail

script=$(readlink -f "${BASH_SOURCE[0]}")
cd "$(dirname "$script")/.."
root=$PWD
build=${1:-build-perf}
[[ $build = /* ]] || build=$root/$build
giri=${CVN_REGISTRO_GIRI:-9}
[[ $giri =~ ^[1-9][0-9]*$ ]] || { echo "CVN_REGISTRO_GIRI must be a positive integer" >&2; exit 2; }

script_name=registro-misure
# shellcheck source=scripts/pacchetti.sh
source "$root/scripts/pacchetti.sh"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

install_missing "${build_packages[@]}" libqt6sql6-sqlite
say "building in $build"
{
    cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo &&
        cmake --build "$build" -j"$(nproc)" --target cvn-registro-gen cvn-bench-registro
} >"$work/build.log" 2>&1 || {
    tail -n 30 "$work/build.log" >&2
    die "build failed"
}
gen=$build/tools/registro-gen/cvn-registro-gen
bench=$build/tests/bench/cvn-bench-registro

file=${CVN_REGISTRO_FILE:-}
if [[ -z $file ]]; then
    file=$work/registro.sqlite
    say "writing a busy year"
    /usr/bin/time -f '%e %U' -o "$work/gen.time" "$gen" "$file" >"$work/gen.log"
    cat "$work/gen.log" >&2
fi

export QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR=$work
say "measuring the window, $giri rounds"
"$bench" "$file" --giri "$giri" >"$work/bench.txt" 2>"$work/bench.err" ||
    { cat "$work/bench.err" >&2; die "benchmark failed"; }
say "pictures of the views"
"$bench" "$file" --immagini "$root/docs" 2>>"$work/bench.err" || die "pictures failed"

val() { awk -v n="$1" -v c="$2" '$1 == n { print $c }' "$work/bench.txt"; }
verdict() { awk -v v="$1" -v l="$2" 'BEGIN { print (v < l) ? "met" : "**missed**" }'; }
rows() { sqlite3 "$file" "$1" 2>/dev/null || echo "?"; }
install_missing sqlite3 >/dev/null 2>&1 || true

gen_line=
if [[ -s $work/gen.time ]]; then
    read -r gen_wall gen_cpu <"$work/gen.time"
    gen_line="Writing the year took ${gen_wall} s (${gen_cpu} s of CPU)."
fi
trasmissioni=$(rows "SELECT COUNT(*) FROM trasmissioni")
presenze=$(rows "SELECT COUNT(*) FROM presenze")
esecuzioni=$(rows "SELECT COUNT(*) FROM esecuzioni")
read -r frequente raro < <(awk '$1 == "nominativi" { print $2, $3 }' "$work/bench.txt")

section=$work/section.md
{
    echo "## Registro"
    echo
    echo "The register window over a busy year: $trasmissioni transmissions, $presenze presence"
    echo "sessions and $esecuzioni runs of the monitor in one file written by \`cvn-registro-gen\`."
    [[ -n $gen_line ]] && echo "$gen_line"
    echo "Measured on $(date -u +%Y-%m-%d) with \`scripts/registro-misure.sh\`"
    echo "($giri rounds, medians; the window on the offscreen platform; the file in the page cache)."
    echo "Wall time counts the turns the program waited for a core on a shared machine; CPU time"
    echo "is the program's own work, every thread."
    echo
    echo "| step | goal | wall | CPU | |"
    echo "| --- | --- | ---: | ---: | --- |"
    echo "| window opened, first view drawn (first time in the process) | < 200 ms | $(val apertura_prima 2) ms | $(val apertura_prima 4) ms | $(verdict "$(val apertura_prima 2)" 200) |"
    echo "| window opened, first view drawn (again) | < 200 ms | $(val apertura 2) ms | $(val apertura 4) ms | $(verdict "$(val apertura 2)" 200) |"
    echo "| call-sign filter, busiest station ($frequente) | < 50 ms | $(val filtro_frequente 2) ms | $(val filtro_frequente 4) ms | $(verdict "$(val filtro_frequente 2)" 50) |"
    echo "| call-sign filter, rare station ($raro) | < 50 ms | $(val filtro_raro 2) ms | $(val filtro_raro 4) ms | $(verdict "$(val filtro_raro 2)" 50) |"
    echo "| today's presences | | $(val presenze_oggi 2) ms | $(val presenze_oggi 4) ms | |"
    echo "| activity chart: 24 hours and 30 days read and drawn | < 50 ms | $(val grafico 2) ms | $(val grafico 4) ms | $(verdict "$(val grafico 2)" 50) |"
    echo "| activity chart: drawing alone | | $(val grafico_disegno 2) ms | $(val grafico_disegno 4) ms | |"
    echo "| file size | < 150 MB | $(val file 2) MB | | $(verdict "$(val file 2)" 150) |"
    echo "| memory the open window adds (5 pages of last heard scrolled) | < 30 MiB | $(val memoria_aggiunta 2) MiB | | $(verdict "$(val memoria_aggiunta 2)" 30) |"
    echo
    echo "Each view is one read on the window's own read-only connection, on a thread of its"
    echo "own: the last heard a page of 100 rows (then 500 as the view scrolls) found by the index"
    echo "on the start time or on call sign and start time, never counted or loaded whole; a day's"
    echo "presences two index ranges (the sessions begun that day, and those still going at its"
    echo "start); the chart one indexed count per hour and per local day. The chart is painted"
    echo "by the window itself: about 200 lines, fixed colours, no chart library."
} >"$section"

doc=$root/docs/performance.md
awk '/^## Registro$/ { exit } { print }' "$doc" >"$work/top.md"
# One blank line between the report above and this section.
sed -e :a -e '/^\n*$/{$d;N;ba' -e '}' "$work/top.md" >"$doc"
{
    echo
    cat "$section"
} >>"$doc"
cat "$section"
say "wrote the Registro section of docs/performance.md and docs/registro-*.png"
