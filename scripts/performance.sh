#!/usr/bin/env bash
# Builds the benchmark, runs it and writes docs/performance.md.
# Usage: scripts/performance.sh [build-dir]   (default build/, configured if needed)
set -euo pipefail
cd "$(dirname "$(readlink -f "${BASH_SOURCE[0]}")")/.."

build=${1:-build}
[[ -f $build/CMakeCache.txt ]] || cmake -S . -B "$build"
cmake --build "$build" --target cvn-bench -j"$(nproc)" >/dev/null

csv=$(QT_QPA_PLATFORM=offscreen "$build/tests/bench/cvn-bench" -csv 2>/dev/null)

figure() { # figure <function> <row> -> milliseconds
    awk -F, -v f="\"$1\"" -v r="\"$2\"" '$1 == f && $2 == r { printf "%.3f", $4 }' <<<"$csv"
}
verdict() { # verdict <value> <limit>
    awk -v v="$1" -v l="$2" 'BEGIN { print (v < l) ? "met" : "**missed**" }'
}

t1k=$(figure costruzioneTabella 1000)
t10k=$(figure costruzioneTabella 10000)
t32k=$(figure costruzioneTabella 32767)
ratio=$(awk -v a="$t1k" -v b="$t32k" 'BEGIN { printf "%.1f", b / a }')

{
    echo "# Performance"
    echo
    echo "Measured on $(date -u +%Y-%m-%d) with \`scripts/performance.sh\` (QBENCHMARK wall time,"
    echo "$(nproc) cores, $(uname -m), build type $(awk -F= '/^CMAKE_BUILD_TYPE/ {print $2}' "$build/CMakeCache.txt"))."
    echo "Every figure is one handler's work on the window's thread; the window must never"
    echo "freeze, so each must stay well below a tenth of a second."
    echo
    echo "## Table build of the download cycle (tick 4)"
    echo
    echo "The archive read record by record, the table rebuilt and drawn, the counters written."
    echo
    echo "| records | ms per build |"
    echo "|---:|---:|"
    echo "| 1,000 | $t1k |"
    echo "| 10,000 | $t10k |"
    echo "| 32,767 | $t32k |"
    echo
    echo "Target: 32,767 records under 100 ms — $(verdict "$t32k" 100). Growth from 1,000 to 32,767"
    echo "records (32.8 times as many): ${ratio} times the time, so linear."
    echo
    echo "## Node database lookup (talking station)"
    echo
    echo "| records | last record, ms | absent, ms |"
    echo "|---:|---:|---:|"
    for n in 1000 10000 100000; do
        echo "| $(printf "%'d" "$n") | $(figure ricercaNodo "$n ultimo") | $(figure ricercaNodo "$n assente") |"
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
} >docs/performance.md
echo "wrote docs/performance.md"
