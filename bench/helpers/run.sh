#!/usr/bin/env bash
# Runs the helpers' benchmarks: twauth round trips and globalGetenv calls.
# Usage: bench/helpers/run.sh [build dir]   (SHORT=1 for a quick check run)
set -euo pipefail
cd "$(dirname "$0")/../.."
B=$(cd "${1:-build}" && pwd)
cmake --build "$B" --target bench_helpers >/dev/null || cmake --build "$B" --target bench_helpers
JAVA=$(sed -n 's/^TW_HELPERS_JAVA:FILEPATH=//p' "$B/CMakeCache.txt")
if [ "${SHORT:-0}" = 1 ]; then n1=200 n2=100000 r=3; else n1=2000 n2=2000000 r=7; fi
timeout 300 "$B/bench/helpers/bench_twauth" "$B/bin/twauth" "$n1" "$r"
timeout 300 "$JAVA" -Djava.library.path="$B/lib" \
  -cp "$B/java/helpers/classes:$B/bench/helpers/classes" GetenvBench "$n2" "$r"
