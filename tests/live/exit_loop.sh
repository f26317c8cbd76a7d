#!/usr/bin/env bash
# Runs the live client test RUNS times, COPIES at once, each copy with its own stand-in, Wine
# prefix and display, and counts the runs whose client exited with code 0. The test itself
# checks the client's exit code; a crash at exit fails it. Under load the shut-down's timing
# varies, which is what this loop is for.
#   exit_loop.sh [BUILD_DIR] [RUNS] [COPIES]     (defaults: build 20 4)
# Prints one line per run and "N of M exits clean, K of M runs passed"; exit code 0 only when
# every exit was clean.
set -u
top=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$top/build}" && pwd)
runs=${2:-20}
copies=${3:-4}
work=$(mktemp -d /tmp/zavora-exit-loop.XXXXXX)
exe=$build/bin/live_client_test.exe

one() { # index
  local i=$1 dir=$work/run$1
  mkdir -p "$dir"
  "$top/tests/http/stand_in.sh" start "$dir/stand-in" >"$dir/stand-in.log" 2>&1 || {
    echo "run $i: the stand-in did not start"
    return 1
  }
  (cd "$dir" && ZAVORA_TEST_SERVICE_DIR=$dir/stand-in ZAVORA_ARTIFACT_DIR=$dir/artifacts \
    "$top/cmake/wine-run.sh" "$exe" --gtest_color=no >"$dir/test.log" 2>&1)
  local rc=$?
  "$top/tests/http/stand_in.sh" stop "$dir/stand-in" >/dev/null 2>&1
  local exit
  # The client's engine writes to the same console without line ends.
  exit=$(grep -ao 'client exit code 0x[0-9A-F]*' "$dir/test.log" | tail -n 1 | cut -d' ' -f4)
  local test="passed"
  [ "$rc" -ne 0 ] && test="FAILED ($rc)"
  echo "run $i: test $test, client exit ${exit:-not reached}, log $dir/test.log"
  [ "$rc" -ne 0 ] && grep -E "Failure|Which is|fault:" "$dir/test.log" | head -n 8
  [ "$rc" -eq 0 ] && touch "$dir/passed"
  [ "$exit" = 0x00000000 ]
}

clean=0
i=0
while [ "$i" -lt "$runs" ]; do
  pids=()
  for _ in $(seq "$copies"); do
    [ "$i" -ge "$runs" ] && break
    i=$((i + 1))
    one "$i" &
    pids+=($!)
  done
  for pid in "${pids[@]}"; do
    wait "$pid" && clean=$((clean + 1))
  done
done
echo "$clean of $runs exits clean, $(ls "$work"/run*/passed 2>/dev/null | wc -l) of $runs runs passed (logs in $work)"
[ "$clean" -eq "$runs" ]
