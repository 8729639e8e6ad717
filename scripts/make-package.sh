#!/usr/bin/env bash
# Makes the Debian package of cvn-monitor: build-package/cvn-monitor_<version>_<arch>.deb.
#
# Usage: scripts/make-package.sh [--install] [CMAKE-OPTION...]
#   e.g. scripts/make-package.sh -DCVN_SERVER=http://www.cvn.example/
# With --install the package is also installed with apt-get, as
#   sudo apt-get install ./build-package/cvn-monitor_*.deb
# would.
#
# CVN_PACKAGE_DIR sets the build folder (default build-package). Only the
# program and what it installs are built, in Release, for /usr; the library
# dependencies are found by dpkg-shlibdeps. Missing build packages are
# installed with apt-get (sudo when not root).
set -euo pipefail

cd "$(dirname "$(readlink -f "${BASH_SOURCE[0]}")")/.."
build=${CVN_PACKAGE_DIR:-build-package}
installa=0
if [[ ${1:-} == --install ]]; then
    installa=1
    shift
fi

# shellcheck source=scripts/pacchetti.sh
source scripts/pacchetti.sh
# cpack needs file(1) to find the programs dpkg-shlibdeps reads.
install_missing "${build_packages[@]}" dpkg-dev file

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr -DBUILD_TESTING=OFF "$@"
cmake --build "$build" -j"$(nproc)"
rm -f "$build"/cvn-monitor_*.deb
(cd "$build" && cpack -G DEB)
deb=$(find "$build" -maxdepth 1 -name 'cvn-monitor_*.deb' -print -quit)
[[ -n $deb ]] || { echo "make-package: no package was made" >&2; exit 1; }
[[ $deb == /* ]] || deb=./$deb
printf '\n%s (%s KiB)\n' "$deb" "$(($(stat -c %s "$deb") / 1024))"
if ((installa)); then
    sudo=()
    ((EUID == 0)) || sudo=(sudo)
    "${sudo[@]}" apt-get install -y "$deb"
else
    printf 'install it with:  sudo apt-get install %s\n' "$deb"
fi
