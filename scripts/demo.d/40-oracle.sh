#!/usr/bin/env bash
# The Oracle bridge: a JVM loads libtarnwickoci.so, logs on to a SQLite
# database through the connection natives and our OCI layer, fills a table
# through bound variables and prints a query's rows through the cursor natives.
set -euo pipefail
: "${TW_BUILD:?}"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
db=$tmp/demo.db
echo "creating account SCOTT in $db (salted password hash, password read from stdin)"
echo tiger | "$TW_BUILD/bin/oci-adduser" "$db" scott >/dev/null
timeout 60 java -Xcheck:jni \
  -cp "$TW_BUILD/java/tarnwick-oci.jar:$TW_BUILD/java/tarnwick-oci-demo.jar" \
  OciDemo "$TW_BUILD/lib/libtarnwickoci.so" "$db" scott tiger
