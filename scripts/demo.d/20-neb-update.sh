#!/usr/bin/env bash
# Publishes a sample package (index by neb-index), serves it with the
# package server of tools/, and brings it up to date with neb: a first
# install, a run with nothing to fetch, a run after one file changed, and a
# run while the server is down (the installed version is kept).
set -uo pipefail
root=${TW_ROOT:?}
bin=${TW_BUILD:?}/bin
work=$(mktemp -d)
server=
cleanup() {
  [ -n "$server" ] && kill "$server" 2>/dev/null && wait "$server" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

pkg=$work/exports/demo
mkdir -p "$pkg/lib" "$pkg/conf"
cat > "$pkg/index.osd" <<'OSD'
<SOFTPKG NAME="demo" VERSION="1.0" TARNWICK-PACKAGETYPE="Application">
  <IMPLEMENTATION>
    <TARNWICK-MAINCLASS VALUE="demo.Main"/>
    <TARNWICK-CLASSPATH VALUE="lib/demo.jar"/>
  </IMPLEMENTATION>
</SOFTPKG>
OSD
head -c 200000 /dev/urandom > "$pkg/lib/demo.jar"
echo "greeting=hello" > "$pkg/conf/demo.properties"
echo "\$ neb-index exports/demo -o exports/demo/index.xml"
"$bin/neb-index" "$pkg" -o "$pkg/index.xml"
cat "$pkg/index.xml"

python3 "$root/tools/pkgserver/pkgserver.py" --root "$work/exports" --port-file "$work/port" \
  --log "$work/requests.log" >/dev/null 2>&1 &
server=$!
for _ in $(seq 100); do [ -s "$work/port" ] && break; sleep 0.1; done
port=$(cat "$work/port")
echo
echo "package server: http://127.0.0.1:$port/drp-exports/demo/"

run() {
  echo
  echo "\$ neb -h 127.0.0.1 -p $1 -n demo -d inst -nq -nl"
  (cd "$work" && timeout 30 "$bin/neb" -h 127.0.0.1 -p "$1" -n demo -d inst -nq -nl 2>&1)
  echo "(exit status $?)"
  echo "--- inst/demo/update.log"
  cat "$work/inst/demo/update.log"
  if [ -s "$work/requests.log" ]; then
    echo "--- requests"
    sed 's/^/  /' "$work/requests.log"
    : > "$work/requests.log"
  fi
}

run "$port"
echo "installed: $(cd "$work/inst/demo" && find . -type f | sort | tr '\n' ' ')"
run "$port"

echo
echo "changing conf/demo.properties on the server and re-indexing"
echo "greeting=bonjour" > "$pkg/conf/demo.properties"
"$bin/neb-index" "$pkg" -o "$pkg/index.xml"
run "$port"
echo "installed conf/demo.properties: $(cat "$work/inst/demo/conf/demo.properties")"

kill "$server"; wait "$server" 2>/dev/null; server=
echo
echo "the server is down now:"
run "$port"
echo "installed conf/demo.properties: $(cat "$work/inst/demo/conf/demo.properties")"
