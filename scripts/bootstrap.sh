#!/usr/bin/env bash
# Installs what is missing (Debian packages only), builds, and then either starts Dixo
# ("run") or runs the whole test suite under its own X server, D-Bus session, keyring
# and sound server ("test"), once in the dev build and once under the sanitizers.
set -euo pipefail
cd "$(dirname "$0")/.."

mode=${1:-run}
case "$mode" in
    run|test) ;;
    *) echo "usage: $0 run|test" >&2; exit 2 ;;
esac

packages() { grep -v '^\s*#' "$1" | grep -v '^\s*$'; }
wanted=$(packages scripts/debian-packages.txt)
[ "$mode" = test ] && wanted="$wanted $(packages scripts/debian-test-packages.txt)"

missing=()
for p in $wanted; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
    sudo=""
    [ "$(id -u)" -ne 0 ] && sudo="sudo"
    # Waits for another package manager run instead of failing at once.
    lock="-o DPkg::Lock::Timeout=600"
    $sudo apt-get $lock update
    DEBIAN_FRONTEND=noninteractive $sudo apt-get $lock install -y --no-install-recommends "${missing[@]}"
fi

jobs=$(nproc)
if [ "$mode" = run ]; then
    cmake --preset release
    cmake --build --preset release -j "$jobs"
    exec build/release/src/dixo
fi

# The suite runs in the debug build (warnings are errors) and then in the optimized build
# under the address, leak and undefined-behaviour sanitizers. DIXO_TEST_PRESETS lists the
# builds whose suite runs, DIXO_BUILD_PRESETS builds that are only built (none by default).
status=0
for preset in ${DIXO_TEST_PRESETS:-dev asan}; do
    cmake --preset "$preset"
    cmake --build --preset "$preset" -j "$jobs"
    scripts/with-test-services.sh ctest --preset "$preset" -j "$jobs" || status=1
done
for preset in ${DIXO_BUILD_PRESETS-}; do
    cmake --preset "$preset"
    cmake --build --preset "$preset" -j "$jobs" || status=1
done
exit $status
