#!/bin/sh
# Runs the connect benchmark: makes a database with one account through the
# OCI layer's account tool, then measures both drivers on it in one JVM.
# Usage: run.sh JAVA BENCH_CLASSPATH LIBTARNWICKOCI ADDUSER_TOOL [ROUNDS [MILLIS]]
set -eu
java=$1 cp=$2 lib=$3 adduser=$4
rounds=${5:-7} millis=${6:-500}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
echo bench-pw | "$adduser" "$tmp/bench.db" bench >/dev/null
timeout 300 "$java" -cp "$cp" OciConnectBench "$lib" "$tmp/bench.db" bench bench-pw "$rounds" "$millis"
