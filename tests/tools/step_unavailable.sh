#!/usr/bin/env bash
# A step whose tools cannot be installed: under CI the run fails with one
# line saying what is missing; elsewhere the step is skipped with one line.
# Played with the Windows step and its cross compiler made unavailable.
set -uo pipefail
cd "$(dirname "$0")/../.."
fail=0
expect() {  # name, expected exit code, expected output, then the command
  local name=$1 code=$2 want=$3; shift 3
  local got rc
  got=$("$@" 2>&1)
  rc=$?
  if [ "$rc" != "$code" ] || [ "$got" != "$want" ]; then
    echo "FAIL $name: exit $rc, output:" >&2
    echo "$got" >&2
    fail=1
  fi
}
why="g++-mingw-w64-x86-64 and wine64 are not installed and cannot be installed here"
expect "under CI" 1 "error: windows cannot run under CI: $why" \
  env CI=true CORVANE_UNAVAILABLE=g++-mingw-w64-x86-64 bash tools/windows.sh
expect "outside CI" 0 "windows: skipped ($why)" \
  env -u CI CORVANE_UNAVAILABLE=g++-mingw-w64-x86-64 bash tools/windows.sh
expect "CI=false is outside CI" 0 "windows: skipped ($why)" \
  env CI=false CORVANE_UNAVAILABLE=g++-mingw-w64-x86-64 bash tools/windows.sh
exit "$fail"
