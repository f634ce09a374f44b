#!/bin/sh
# Runs the fetch benchmark: makes a database with one account (one hash
# iteration: logons are not measured here), then measures both drivers on it
# in one JVM.
# Usage: run.sh JAVA BENCH_CLASSPATH LIBTARNWICKOCI ADDUSER_TOOL [ROWS [ROUNDS]]
set -eu
java=$1 cp=$2 lib=$3 adduser=$4
rows=${5:-200000} rounds=${6:-5}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
echo bench-pw | "$adduser" -i 1 "$tmp/bench.db" bench >/dev/null
timeout 600 "$java" -cp "$cp" OciFetchBench "$lib" "$tmp/bench.db" bench bench-pw "$rows" "$rounds"
