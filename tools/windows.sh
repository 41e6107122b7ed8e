#!/usr/bin/env bash
# Cross-builds corvane, corvpeek and corvtally for 64-bit Windows with
# Debian's MinGW-w64 (warnings as errors, as the Linux build) and runs the
# Windows programs under wine against the Linux ones of build/release
# (tests/windows/wine_table.py). When the cross-compiler or wine cannot be
# installed: under CI the run fails with one line, elsewhere it is skipped
# with one line.
set -euo pipefail
cd "$(dirname "$0")/.."
. tools/deps.sh
if ! corvane_have_packages g++-mingw-w64-x86-64 wine64 python3; then
  corvane_step_unavailable windows "g++-mingw-w64-x86-64 and wine64 are not installed and cannot be installed here"
  exit 0
fi
jobs=$(nproc)
linux=${1:-build/release}
if [ ! -x "$linux/cli/corvane" ] || [ ! -x "$linux/peek/corvpeek" ] || [ ! -x "$linux/tally/corvtally" ]; then
  cmake -S . -B "$linux" -DCMAKE_BUILD_TYPE=Release -DCORVANE_WERROR=ON >/dev/null
  cmake --build "$linux" -j"$jobs" --target corvane corvpeek corvtally
fi

windows=build/windows
cmake -S . -B "$windows" -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -DCMAKE_BUILD_TYPE=Release \
  -DCORVANE_WERROR=ON -DCORVANE_TESTS=OFF >/dev/null
cmake --build "$windows" -j"$jobs" --target corvane corvpeek corvtally

wine=$(command -v wine64 || echo /usr/lib/wine/wine64)
wineserver=$(command -v wineserver || echo /usr/lib/wine/wineserver)
export WINEPREFIX="$PWD/$windows/wineprefix" WINEDEBUG=-all
# A persistent server spares every run its start-up; the first start creates
# the prefix and says so, which must not reach the table's comparisons.
mkdir -p "$WINEPREFIX"
"$wineserver" -k 2>/dev/null || true
"$wineserver" -p
"$wine" "$windows/cli/corvane.exe" --version >/dev/null 2>&1
status=0
python3 tests/windows/wine_table.py "$linux" "$windows" "$wine" || status=$?
"$wineserver" -k || true
exit "$status"
