#!/usr/bin/env bash
# The window flavour of the bootstrap shows its messages in "Debug Message"
# boxes (it has no console): installed with nebprops.txt and no server, it
# shows the update error and the missing local package, one box each, and
# ends with status 1; nothing goes to its standard error.
# usage: test_win_bootw.sh NEB_BOOTW_EXE MESSAGE_BOX_DRIVER_EXE   (WINEPREFIX set)
set -uo pipefail
T=$(mktemp -d)
trap 'rm -rf "$T"' EXIT
mkdir -p "$T/inst/app/bin"
cp "$1" "$T/inst/app/bin/neb_bootw.exe"
printf 'neb.name=app\nneb.host=127.0.0.1\nneb.port=1\nneb.vm.order=S\n' >"$T/inst/app/bin/nebprops.txt"
out=$(cd "$T" && timeout 90 wine "$2" "$T/inst/app/bin/neb_bootw.exe" </dev/null 2>"$T/err" | tr -d '\r')
echo "$out"
failures=0
check() {
  if grep -qF -- "$2" <<<"$out"; then echo "ok   $1"; else echo "FAIL $1"; failures=$((failures + 1)); fi
}
check "the update error in a box" "MESSAGE: NEB Update error occurred: 'cannot connect to Brisel host/port 127.0.0.1/1"
check "the missing package in a box" "MESSAGE: Local NEB loading error: 'cannot load local OSD file:"
check "status 1" "EXIT 1"
if [ -s "$T/err" ]; then
  echo "FAIL standard error is not empty:"
  cat "$T/err"
  failures=$((failures + 1))
fi
echo "$failures failed"
[ "$failures" = 0 ]
