#!/usr/bin/env bash
# Makes the Debian package of cvn-monitor: build-package/cvn-monitor_<version>_<arch>.deb.
#
# Usage: scripts/make-package.sh [--install] [CMAKE-OPTION...]
#   e.g. scripts/make-package.sh -DCVN_SERVER=http://www.cvn.example/
# With --install the package is also installed with apt-get, as
#   sudo apt-get install --reinstall ./build-package/cvn-monitor_*.deb
# would: a package built again replaces the one installed even when its
# version is the same, and the script fails unless the files on the system
# are then the new package's.
#
# CVN_PACKAGE_DIR sets the build folder (default build-package). Only the
# program and what it installs are built, in Release, for /usr, with Debian's
# hardening flags (dpkg-buildflags, hardening=+all); the library dependencies
# are found by dpkg-shlibdeps. Missing build packages are
# installed with apt-get (sudo when not root).
set -euo pipefail

cd "$(dirname "$(readlink -f "${BASH_SOURCE[0]}")")/.."
build=${CVN_PACKAGE_DIR:-build-package}
do_install=0
if [[ ${1:-} == --install ]]; then
    do_install=1
    shift
fi

# shellcheck source=scripts/pacchetti.sh
source scripts/pacchetti.sh
# cpack needs file(1) to find the programs dpkg-shlibdeps reads.
install_missing "${build_packages[@]}" dpkg-dev file

# Given on every run rather than through the environment, which CMake reads
# only when the build folder is new. Release's -O3 comes after dpkg's -O2.
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
cxxflags="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)"
ldflags=$(dpkg-buildflags --get LDFLAGS)
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr -DBUILD_TESTING=OFF \
    -DCMAKE_CXX_FLAGS="$cxxflags" -DCMAKE_EXE_LINKER_FLAGS="$ldflags" "$@"
cmake --build "$build" -j"$(nproc)"
rm -f "$build"/cvn-monitor_*.deb
(cd "$build" && cpack -G DEB)
deb=$(find "$build" -maxdepth 1 -name 'cvn-monitor_*.deb' -print -quit)
[[ -n $deb ]] || { echo "make-package: no package was made" >&2; exit 1; }
[[ $deb == /* ]] || deb=./$deb
printf '\n%s (%s KiB)\n' "$deb" "$(($(stat -c %s "$deb") / 1024))"
if ((do_install)); then
    sudo=()
    ((EUID == 0)) || sudo=(sudo)
    "${sudo[@]}" apt-get install -y --reinstall --allow-downgrades "$deb"
    # apt-get can exit 0 and keep what was there: check what dpkg now holds.
    want=$(dpkg-deb -f "$deb" Version)
    have=$(dpkg-query -W -f='${Status} ${Version}' cvn-monitor 2>/dev/null || true)
    [[ $have == "install ok installed $want" ]] || {
        echo "make-package: $deb was NOT installed (dpkg: ${have:-no cvn-monitor})" >&2
        exit 1
    }
    if ! cmp -s <(dpkg-deb --ctrl-tarfile "$deb" | tar -xO ./md5sums) \
        "$(dpkg-query --control-path cvn-monitor md5sums)" || ! dpkg --verify cvn-monitor; then
        echo "make-package: the installed files are not those of $deb: NOT installed" >&2
        exit 1
    fi
    printf 'installed %s %s\n' "$(basename "$deb")" "$want"
else
    printf 'install it with:  sudo apt-get install --reinstall %s\n' "$deb"
fi
