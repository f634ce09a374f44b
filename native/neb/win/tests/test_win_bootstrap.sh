#!/usr/bin/env bash
# The installed bootstrap under wine finds nebprops.txt beside itself (the
# program's path comes from the system with '\') and takes the install
# directory two levels above it; with no server it reports the update error
# and the missing local package.
# usage: test_win_bootstrap.sh NEB_BOOT_EXE   (WINEPREFIX set)
set -uo pipefail
T=$(mktemp -d)
trap 'rm -rf "$T"' EXIT
mkdir -p "$T/inst/app/bin"
cp "$1" "$T/inst/app/bin/neb_boot.exe"
printf 'neb.name=app\nneb.host=127.0.0.1\nneb.port=1\nneb.vm.order=S\n' >"$T/inst/app/bin/nebprops.txt"
out=$(cd "$T" && timeout 30 wine "$T/inst/app/bin/neb_boot.exe" </dev/null 2>&1 | tr -d '\r')
echo "$out"
inst=$(wine winepath -w "$T/inst" 2>/dev/null | tr -d '\r')
failures=0
check() {
  if grep -qF -- "$2" <<<"$out"; then echo "ok   $1"; else echo "FAIL $1"; failures=$((failures + 1)); fi
}
check "no server: the update error" "NEB Update error occurred: 'cannot connect to Brisel host/port 127.0.0.1/1"
check "install directory two levels above the program" "cannot load local OSD file: $inst/app/index.osd"
if grep -qF "cannot find properties file" <<<"$out"; then
  echo "FAIL nebprops.txt beside the program not found"
  failures=$((failures + 1))
fi
echo "$failures failed"
[ "$failures" = 0 ]
