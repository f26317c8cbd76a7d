#!/usr/bin/env bash
# Builds everything and runs every test: the Windows test executables under Wine (each run in a
# private prefix and X display), the native tests of the portable code, and the tool tests.
# Installs what is missing first. Extra arguments go to both ctest runs (e.g. -R ncnn).
set -uo pipefail
top=$(cd "$(dirname "$0")" && pwd)
cd "$top"
jobs=$(( $(nproc) > 12 ? 12 : $(nproc) ))

deps=$(tools/setup.sh | tail -n 1) || { echo "setup failed" >&2; exit 1; }

cmake -S . -B build -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
  -DKR_DEPS_PREFIX="$deps" >/dev/null || exit 1
cmake --build build -j "$jobs" || exit 1
cmake -S . -B build-native -G Ninja >/dev/null || exit 1
cmake --build build-native -j "$jobs" || exit 1

passed=0
failed=0
run_ctest() {
  local log
  log=$(mktemp)
  ctest --test-dir "$1" -j "$jobs" --output-on-failure "${@:2}" 2>&1 | tee "$log"
  local line
  line=$(grep -E 'tests passed, [0-9]+ tests failed out of [0-9]+' "$log" | tail -n 1)
  if [ -n "$line" ]; then
    local f t
    f=$(sed -E 's/.* ([0-9]+) tests failed out of ([0-9]+).*/\1/' <<<"$line")
    t=$(sed -E 's/.* ([0-9]+) tests failed out of ([0-9]+).*/\2/' <<<"$line")
    passed=$((passed + t - f))
    failed=$((failed + f))
  elif ! grep -q 'No tests were found' "$log"; then
    failed=$((failed + 1))
  fi
  rm -f "$log"
}
run_ctest build-native "$@"
run_ctest build "$@"

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ] && [ "$passed" -gt 0 ]
