#!/usr/bin/env bash
# Benchmark: index a generated package tree with neb-index and hash the same
# files with md5sum, alternating, page cache warm; prints the medians and the
# throughput ratio ours/md5sum (and against neb-index held to one processor,
# with the CPU time / wall time of each). BENCH_QUICK=1 uses a small tree.
# Usage: bench/neb-index/run.sh  (TW_BUILD selects the build directory)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=${TW_BUILD:-$root/build}
if [ ! -x "$build/bin/neb-index" ]; then
  cmake -S "$root" -B "$build" -G Ninja >/dev/null
  cmake --build "$build" --target neb-index >/dev/null
fi
exec python3 "$here/bench.py" "$build/bin/neb-index"
