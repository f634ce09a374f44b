#!/usr/bin/env bash
# neb.exe under wine against the package server: an index listing a name
# Windows cannot store as it is (a device name, a trailing dot, ':') is
# refused whole before anything is fetched, and the installed version stays.
# (No Java runtime is installed here: each run ends with the runtime
# message after the update; the files tell what the update did.)
# usage: test_win_names.sh NEB_EXE PKGSERVER_PY   (WINEPREFIX set)
set -uo pipefail
NEB=$1
PKGSERVER=$2
T=$(mktemp -d)
server=
cleanup() {
  [ -n "$server" ] && kill "$server" 2>/dev/null && wait "$server" 2>/dev/null
  rm -rf "$T"
}
trap cleanup EXIT
failures=0
check() {  # check NAME CONDITION...
  local name=$1
  shift
  if "$@"; then echo "ok   $name"; else echo "FAIL $name"; failures=$((failures + 1)); fi
}

mkdir -p "$T/exports/app" "$T/inst"
printf '<SOFTPKG NAME="app" VERSION="1.0" TARNWICK-PACKAGETYPE="Application">
<IMPLEMENTATION><TARNWICK-MAINCLASS VALUE="demo.Main"/></IMPLEMENTATION></SOFTPKG>\n' \
  >"$T/exports/app/index.osd"
printf 'a 1\n' >"$T/exports/app/a.txt"
python3 "$PKGSERVER" --root "$T/exports" --port-file "$T/port" >/dev/null 2>&1 &
server=$!
for _ in $(seq 150); do [ -s "$T/port" ] && break; sleep 0.1; done
port=$(cat "$T/port")
inst=$(wine winepath -w "$T/inst" 2>/dev/null | tr -d '\r')
run() {
  (cd "$T" && timeout 60 wine "$NEB" -h 127.0.0.1 -p "$port" -n app -d "$inst" -nq -nl -np \
    </dev/null >"$T/out" 2>&1)
  tr -d '\r' <"$T/out" >"$T/out.txt"
}
said() { grep -qF -- "$1" "$T/out.txt"; }

run
check "a plain package installs" test "$(cat "$T/inst/app/a.txt" 2>/dev/null)" = "a 1"

printf 'a 2\n' >"$T/exports/app/a.txt"
for name in aux.txt NUL COM1.log 'x.' 'a:b'; do
  printf 'bad\n' >"$T/exports/app/$name"
  run
  check "$name: the whole index is refused" said "NEB Update error occurred: 'refusing the index of http://127.0.0.1:$port/drp-exports/app/: the path '$name' cannot be stored on this system"
  check "$name: the installed version stays" test "$(cat "$T/inst/app/a.txt")" = "a 1"
  check "$name: nothing of it is written" test ! -e "$T/inst/app/$name"
  rm -f "$T/exports/app/$name"
done
run
check "without them the update installs" test "$(cat "$T/inst/app/a.txt")" = "a 2"
[ "$failures" = 0 ] || cat "$T/out.txt"

echo "$failures failed"
[ "$failures" = 0 ]
