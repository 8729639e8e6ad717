#!/usr/bin/env bash
# The Debian package as a user meets it: builds it for a web server on
# loopback, installs it with apt-get, checks what it put on the system, starts
# the installed /usr/bin/cvn-monitor on a private X display beside
# echolink-sim and a web server serving the sample files, reads its window
# through AT-SPI (tests/atspi/leggi_finestra.py), saves a picture of it, and
# removes the package again.
#
# Usage: scripts/test-package.sh [BUILD-DIR]
#   BUILD-DIR holds the built echolink-sim and cvn-screenshot (default build).
# Environment:
#   CVN_PACKAGE_PORT  loopback port of the web server (default 28419)
#   CVN_PACKAGE_FOTO  where the window's picture goes
#                     (default build-package-test/finestra-installata.png)
# Installs packages, so it runs as root or with sudo; a cvn-monitor package
# already on the machine is left alone and the test refuses to run.
set -euo pipefail

cd "$(dirname "$(readlink -f "${BASH_SOURCE[0]}")")/.."
root=$PWD
tools=${1:-build}
[[ $tools = /* ]] || tools=$root/$tools
port=${CVN_PACKAGE_PORT:-28419}
build=$root/build-package-test
foto=${CVN_PACKAGE_FOTO:-$build/finestra-installata.png}

sudo=()
((EUID == 0)) || sudo=(sudo)

script_name=test-package
# shellcheck source=scripts/pacchetti.sh
source scripts/pacchetti.sh
install_missing xvfb python3-pyatspi at-spi2-core dbus-daemon dbus-bin desktop-file-utils appstream \
    lintian

sim=$tools/tools/echolink-sim/echolink-sim
shooter=$tools/tools/screenshot/cvn-screenshot
[[ -x $sim && -x $shooter ]] || die "echolink-sim and cvn-screenshot must be built in $tools first"

if dpkg-query -W -f='${Status}' cvn-monitor 2>/dev/null | grep -q 'install ok installed'; then
    die "a cvn-monitor package is installed on this machine already: not touching it"
fi

inizio=$SECONDS
mkdir -p "$build"
# The same package as the README's command makes, with the loopback server built in.
CVN_PACKAGE_DIR=$build scripts/make-package.sh -DCVN_SERVER="http://127.0.0.1:$port/" \
    >"$build/make-package.log" 2>&1 || {
    tail -n 30 "$build/make-package.log" >&2
    die "the package was not made; see $build/make-package.log"
}
deb=$(find "$build" -maxdepth 1 -name 'cvn-monitor_*.deb' -print -quit)
costruito=$SECONDS
# Debian's checks: no error and no warning; what is left is information.
lintian --fail-on error,warning --info "$deb" >"$build/lintian.log" 2>&1 || {
    cat "$build/lintian.log" >&2
    die "lintian found errors or warnings in $deb"
}

installato=0
# shellcheck disable=SC2317 # reached through the trap
remove_package() {
    local status=$?
    trap - EXIT
    if ((installato)); then
        "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get remove -y cvn-monitor >/dev/null ||
            status=1
        [[ ! -e /usr/bin/cvn-monitor ]] || { say "/usr/bin/cvn-monitor left behind"; status=1; }
    fi
    exit "$status"
}
trap remove_package EXIT

say "installing $deb"
# As a user would, but without the recommended Wine: EchoLink is played by the simulator.
installato=1
"${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "$deb" \
    >"$build/apt.log" 2>&1 || { cat "$build/apt.log" >&2; die "apt-get could not install $deb"; }

# What the package put on the system.
for f in /usr/bin/cvn-monitor /usr/share/cvn-monitor/pvmap.dat \
    /usr/share/applications/example.cvn.monitor.desktop \
    /usr/share/metainfo/example.cvn.monitor.metainfo.xml \
    /usr/share/icons/hicolor/scalable/apps/cvn-monitor.svg \
    /usr/share/icons/hicolor/{16x16,22x22,24x24,32x32,48x48,64x64,128x128,256x256}/apps/cvn-monitor.png \
    /usr/share/man/man1/cvn-monitor.1.gz /usr/share/man/man1/cvn-echolink-bridge.1.gz \
    /usr/share/doc/cvn-monitor/copyright /usr/share/doc/cvn-monitor/changelog.Debian.gz; do
    dpkg -S "$f" >/dev/null 2>&1 || die "$f is not installed by the package"
done
dpkg -S /usr/bin/cvn-echolink-bridge >/dev/null 2>&1 || die "the bridge relay is not in the package"
# The bridge's Windows half, built where mingw-w64 is: shipped as it is, not read by dpkg-shlibdeps.
if [[ -f $build/bin/elbridge.exe ]]; then
    dpkg -S /usr/libexec/cvn-monitor/elbridge.exe >/dev/null 2>&1 ||
        die "elbridge.exe was built but is not in the package"
fi
[[ ! -e /usr/bin/pvmap.dat ]] || die "pvmap.dat beside the installed executable"
desktop-file-validate /usr/share/applications/example.cvn.monitor.desktop
appstreamcli validate --no-net /usr/share/metainfo/example.cvn.monitor.metainfo.xml >/dev/null
gzip -t /usr/share/man/man1/cvn-monitor.1.gz /usr/share/man/man1/cvn-echolink-bridge.1.gz
/usr/bin/cvn-monitor --version | grep -qx 'cvn-monitor [0-9.]*' || die "cvn-monitor --version"
dipendenze=$(dpkg-query -W -f='${Depends}' cvn-monitor)
[[ $dipendenze == *libqt6widgets6* ]] || die "dependencies not found by dpkg-shlibdeps: $dipendenze"
[[ $dipendenze == *libqt6sql6-sqlite* ]] || die "the register's SQLite plugin is not a dependency: $dipendenze"

say "starting the installed program"
mkdir -p "$(dirname "$foto")"
tests/atspi/esegui.sh /usr/bin/python3 tests/atspi/leggi_finestra.py --installato \
    --programma /usr/bin/cvn-monitor --simulatore "$sim" --www tools/sample-data/www \
    --porta "$port" --foto "$foto" --screenshot "$shooter"

say "package $(basename "$deb"), $(($(stat -c %s "$deb") / 1024)) KiB, installed $(dpkg-query -W -f='${Installed-Size}' cvn-monitor) KiB"
say "depends: $dipendenze"
say "built in $((costruito - inizio)) s, installed and read in $((SECONDS - costruito)) s"
