#!/bin/sh
# Runs the connect benchmark: makes a database with one account through the
# OCI layer's account tool, then measures both drivers on it in one JVM.
# Usage: run.sh JAVA BENCH_CLASSPATH LIBTARNWICKOCI ADDUSER_TOOL [ROUNDS [MILLIS]]
# TW_BENCH_ITERATIONS, when set, gives the account's password-hash iteration
# count (the tool's default otherwise): the first logon pays for that hash;
# later ones are checked against the process's memory of the password.
set -eu
java=$1 cp=$2 lib=$3 adduser=$4
rounds=${5:-7} millis=${6:-500}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
if [ -n "${TW_BENCH_ITERATIONS:-}" ]; then
  echo bench-pw | "$adduser" -i "$TW_BENCH_ITERATIONS" "$tmp/bench.db" bench >/dev/null
  echo "account password hash: $TW_BENCH_ITERATIONS iterations"
else
  echo bench-pw | "$adduser" "$tmp/bench.db" bench >/dev/null
  echo "account password hash: the account tool's default iterations"
fi
timeout 300 "$java" -cp "$cp" OciConnectBench "$lib" "$tmp/bench.db" bench bench-pw "$rounds" "$millis"
