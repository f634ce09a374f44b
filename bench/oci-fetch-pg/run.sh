#!/bin/sh
# Runs the PostgreSQL fetch benchmark: starts a throw-away cluster on a
# loopback port (as nobody when run as root), makes a table of ROWS rows and
# a role with a password made up for this run, then measures the natives and
# PostgreSQL's JDBC driver on it in one run. Removes the cluster afterwards.
# Usage: run.sh JAVA BENCH_CLASSPATH LIBTARNWICKOCI PG_BINDIR [ROWS [ROUNDS]]
set -eu
java=$1 cp=$2 lib=$3 bindir=$4
rows=${5:-1000000} rounds=${6:-5}
tmp=$(mktemp -d)
as=""
if [ "$(id -u)" = 0 ]; then chown nobody "$tmp"; as="runuser -u nobody --"; fi
stop() {
  $as "$bindir/pg_ctl" -D "$tmp/data" -m immediate -w stop >/dev/null 2>&1 || true
  rm -rf "$tmp"
}
trap stop EXIT
admin=$(od -An -tx1 -N16 /dev/urandom | tr -d ' \n')
BENCH_PW=$(od -An -tx1 -N16 /dev/urandom | tr -d ' \n')
export BENCH_PW
printf '%s\n' "$admin" > "$tmp/pw"
[ -z "$as" ] || chown nobody "$tmp/pw"
$as "$bindir/initdb" -D "$tmp/data" -U twadmin -A scram-sha-256 --pwfile="$tmp/pw" -E UTF8 \
  --locale=C >/dev/null
rm -f "$tmp/pw"
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
$as "$bindir/pg_ctl" -D "$tmp/data" -l "$tmp/server.log" -w \
  -o "-p $port -k $tmp -c listen_addresses=127.0.0.1 -c fsync=off" start >/dev/null
PGPASSWORD=$admin "$bindir/psql" -h 127.0.0.1 -p "$port" -U twadmin -d postgres -q \
  -v ON_ERROR_STOP=1 -v pw="$BENCH_PW" -v rows="$rows" <<'SQL'
CREATE ROLE bench LOGIN PASSWORD :'pw';
CREATE TABLE t (id integer, name varchar(40), amount numeric(12,2));
INSERT INTO t SELECT g, 'name ' || g, g * 1.25 FROM generate_series(1, :'rows'::int) g;
GRANT SELECT ON t TO bench;
ANALYZE t;
SQL
# Memory first, in a process of its own with a small heap so that the
# native side's growth shows.
timeout 900 "$java" -Xmx128m -XX:+UseSerialGC -cp "$cp" PgFetchBench "$lib" \
  "127.0.0.1:$port/postgres" bench "$rows" 1 rss
timeout 900 "$java" -Xmx2g -cp "$cp" PgFetchBench "$lib" "127.0.0.1:$port/postgres" bench \
  "$rows" "$rounds"
