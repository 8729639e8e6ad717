#!/usr/bin/env bash
# Installs what the build needs, builds everything in build/ and runs the tests,
# then makes, installs and starts the Debian package (scripts/test-package.sh),
# then runs the tests again in build-asan/ under the address and undefined-behaviour
# sanitizers, then fuzzes the four readers for a short while.
set -euo pipefail

cd "$(dirname "$(readlink -f "${BASH_SOURCE[0]}")")/.."

# shellcheck source=scripts/pacchetti.sh
source scripts/pacchetti.sh
install_missing "${project_packages[@]}"
install_wine

# 1. The suite as users build it.
cmake -S . -B build
cmake --build build -j"$(nproc)"
ctest --test-dir build --output-on-failure -j2 -LE fuzz
# The Debian package, installed and started as a user would (needs root or sudo).
scripts/test-package.sh build

# 2. The same suite under AddressSanitizer and UndefinedBehaviorSanitizer.
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DCVN_WIN32=OFF \
    -DCMAKE_CXX_FLAGS="-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined"
cmake --build build-asan -j"$(nproc)"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
    ctest --test-dir build-asan --output-on-failure -j2 -LE 'fuzz|slow|atspi|wine'

# 3. A short fuzzing budget for the four readers (clang's libFuzzer); longer runs
#    by hand as tests/fuzz/README.md says.
install_missing clang-14 libclang-rt-14-dev
cmake -S . -B build-fuzz -DCMAKE_CXX_COMPILER=clang++-14 -DCVN_FUZZ=ON -DCVN_FUZZ_SECONDS=20
cmake --build build-fuzz -j"$(nproc)" --target fuzz_archivio fuzz_nodedb fuzz_testostazione fuzz_pvmap
ctest --test-dir build-fuzz --output-on-failure -L fuzz
