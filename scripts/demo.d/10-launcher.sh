#!/usr/bin/env bash
# The launcher tool: its version line, its usage text, a properties file read
# and written back, and a run that prepares its install directory.
set -uo pipefail
bin=${TW_BUILD:?}/bin
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

echo "\$ neb -N-version"
"$bin/neb" -N-version 2>&1
echo "(exit status $?)"

echo
echo "\$ neb -help   (first lines)"
status=0
usage_text=$("$bin/neb" -help 2>&1) || status=$?
printf '%s\n' "$usage_text" | head -n 7
echo "(exit status $status)"

echo
echo "\$ cat nebprops.txt"
printf 'neb.name=app\n# a comment\n  neb.host = server  \nneb.port=7001\nneb.name=shop\n' \
  > "$work/nebprops.txt"
cat "$work/nebprops.txt"
echo "\$ neb-props nebprops.txt   (the set the launcher reads; a later line replaces in place)"
"$bin/neb-props" "$work/nebprops.txt"

echo
echo "\$ printf '\\ny\\n' | neb -n shop -d $work/inst"
printf '\ny\n' | "$bin/neb" -n shop -d "$work/inst" 2>&1
status=$?
echo
echo "(exit status $status; install directory created: $([ -d "$work/inst" ] && echo yes || echo no))"
