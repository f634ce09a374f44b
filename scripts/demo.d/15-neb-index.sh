#!/usr/bin/env bash
# Builds a tiny package tree and prints the content index neb-index writes
# for it, then shows that a changed file gets a new identifier.
set -euo pipefail
build=${TW_BUILD:-build}
tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT
mkdir -p "$tree/app/lib/ext"
echo 'Main-Class: demo.Main' > "$tree/app/MANIFEST"
head -c 40000 /dev/urandom > "$tree/app/lib/app.jar"
printf 'plugin\n' > "$tree/app/lib/ext/plugin.jar"

echo "\$ neb-index app -o app/index.xml   (tree: MANIFEST, lib/app.jar, lib/ext/plugin.jar)"
(cd "$tree" && "$build/bin/neb-index" app -o app/index.xml)
cat "$tree/app/index.xml"
echo
echo "after changing lib/ext/plugin.jar:"
printf 'plugin v2\n' > "$tree/app/lib/ext/plugin.jar"
"$build/bin/neb-index" "$tree/app" | grep 'plugin.jar'
