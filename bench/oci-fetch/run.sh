#!/bin/sh
# Runs the fetch benchmark: makes a database of ROWS rows and one account,
# then measures the natives, sqlite-jdbc and the C loop on it in one run.
# Usage: run.sh JAVA BENCH_CLASSPATH LIBTARNWICKOCI ADDUSER_TOOL CLOOP_TOOL [ROWS [ROUNDS]]
set -eu
java=$1 cp=$2 lib=$3 adduser=$4 cloop=$5
rows=${6:-1000000} rounds=${7:-5}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
"$cloop" make "$tmp/fetch.db" "$rows"
echo bench-pw | "$adduser" -i 1000 "$tmp/fetch.db" bench >/dev/null
timeout 900 "$java" -Xmx1g -cp "$cp" OciFetchBench "$lib" "$tmp/fetch.db" bench bench-pw "$cloop" \
  "$rows" "$rounds"
