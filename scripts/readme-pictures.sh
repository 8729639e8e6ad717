#!/usr/bin/env bash
# Makes the README's pictures from the program as it is now:
#   docs/finestra-cartina.png  a station selected in the table, with its region map
#   docs/demo-talker.png       the same station, and a user talking on the conference
# The program built in BUILD-DIR for the loopback web server (cvn-monitor-e2e,
# the same window) runs on a private X display beside echolink-sim and the
# sample files, and is brought to each state through AT-SPI, as a screen
# reader user would (tests/atspi/leggi_finestra.py); cvn-screenshot takes the
# pictures. docs/finestra-installata.png comes from the installed package:
#   CVN_PACKAGE_FOTO=docs/finestra-installata.png scripts/test-package.sh
#
# Usage: scripts/readme-pictures.sh [BUILD-DIR]   (default build, built first)
set -euo pipefail

cd "$(dirname "$(readlink -f "${BASH_SOURCE[0]}")")/.."
build=${1:-build}
script_name=readme-pictures
# shellcheck source=scripts/pacchetti.sh
source scripts/pacchetti.sh
install_missing xvfb python3-pyatspi at-spi2-core dbus-daemon dbus-bin

cmake --build "$build" -j"$(nproc)" --target cvn-monitor-e2e echolink-sim cvn-screenshot
port=$(grep -E '^CVN_E2E_PORT:' "$build/CMakeCache.txt" | cut -d= -f2)
[[ -n $port ]] || die "no CVN_E2E_PORT in $build/CMakeCache.txt"

tests/atspi/esegui.sh /usr/bin/python3 tests/atspi/leggi_finestra.py \
    --programma "$build/e2e/cvn-monitor-e2e" --pvmap assets/maps/pvmap.dat \
    --simulatore "$build/tools/echolink-sim/echolink-sim" --www tools/sample-data/www \
    --porta "$port" --screenshot "$build/tools/screenshot/cvn-screenshot" \
    --foto-cartina docs/finestra-cartina.png --foto-parlante docs/demo-talker.png
