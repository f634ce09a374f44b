#!/bin/sh
# Runs the PostgreSQL transaction benchmark: starts a throw-away cluster on a
# loopback port (as nobody when run as root), makes the counter and log tables
# and a role with a password made up for this run, then runs the natives and
# PostgreSQL's JDBC driver on them in one run. Removes the cluster afterwards.
# Usage: run.sh JAVA BENCH_CLASSPATH LIBTARNWICKOCI PG_BINDIR [THREADS [SECONDS [COUNTERS]]]
set -eu
java=$1 cp=$2 lib=$3 bindir=$4
threads=${5:-32} seconds=${6:-30} counters=${7:-1000}
tmp=$(mktemp -d)
as=""
if [ "$(id -u)" = 0 ]; then chown nobody "$tmp"; as="runuser -u nobody --"; fi
stop() {
  $as "$bindir/pg_ctl" -D "$tmp/data" -m immediate -w stop >/dev/null 2>&1 || true
  rm -rf "$tmp"
}
trap stop EXIT
BENCH_ADMIN_PW=$(od -An -tx1 -N16 /dev/urandom | tr -d ' \n')
BENCH_PW=$(od -An -tx1 -N16 /dev/urandom | tr -d ' \n')
export BENCH_PW BENCH_ADMIN_PW
printf '%s\n' "$BENCH_ADMIN_PW" > "$tmp/pw"
[ -z "$as" ] || chown nobody "$tmp/pw"
$as "$bindir/initdb" -D "$tmp/data" -U twadmin -A scram-sha-256 --pwfile="$tmp/pw" -E UTF8 \
  --locale=C >/dev/null
rm -f "$tmp/pw"
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
# fsync off: the figures compare the two clients, not this machine's disk.
$as "$bindir/pg_ctl" -D "$tmp/data" -l "$tmp/server.log" -w \
  -o "-p $port -k $tmp -c listen_addresses=127.0.0.1 -c fsync=off -c max_connections=100" \
  start >/dev/null
PGPASSWORD=$BENCH_ADMIN_PW "$bindir/psql" -h 127.0.0.1 -p "$port" -U twadmin -d postgres -q \
  -v ON_ERROR_STOP=1 -v pw="$BENCH_PW" -v counters="$counters" <<'SQL'
CREATE ROLE bench LOGIN PASSWORD :'pw';
CREATE TABLE counters (id integer PRIMARY KEY, n bigint NOT NULL);
INSERT INTO counters SELECT g, 0 FROM generate_series(1, :'counters'::int) g;
CREATE TABLE txlog (worker integer, seq integer, a integer, b integer);
GRANT SELECT, UPDATE ON counters TO bench;
GRANT INSERT ON txlog TO bench;
SQL
timeout 900 "$java" -cp "$cp" PgTxnBench "$lib" "127.0.0.1:$port/postgres" bench \
  "$threads" "$seconds" "$counters"
