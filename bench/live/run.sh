#!/usr/bin/env bash
# Live translation benchmarks with the real client under Wine against the service stand-in.
#   bench/live/run.sh latency|cpu|soak [BUILD_DIR]
# ZAVORA_BENCH_SENTENCES (latency, default 32), ZAVORA_BENCH_SECONDS (cpu, default 60),
# ZAVORA_SOAK_MINUTES (soak, default 15). Builds live_bench first.
set -uo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
mode=${1:?latency, cpu or soak}
build=${2:-$top/build}
case $mode in
  latency) filter=LiveBench.Latency ;;
  cpu) filter=LiveBench.IdleCpu ;;
  soak) filter=LiveBench.Soak ;;
  *) echo "unknown mode $mode" >&2; exit 1 ;;
esac
cmake --build "$build" --target live_bench zavora resources >/dev/null || exit 1
service=$(mktemp -d /tmp/zavora-bench-service.XXXXXX)
"$top/tests/http/stand_in.sh" start "$service" || exit 1
trap '"$top/tests/http/stand_in.sh" stop "$service"; rm -rf "$service"' EXIT
ZAVORA_TEST_SERVICE_DIR=$service "$top/cmake/wine-run.sh" "$build/bin/live_bench.exe" \
  --gtest_filter="$filter" 2>&1 | grep -a -o 'bench: .*\|\[  \(PASSED\|FAILED\|  OK\) .*'
