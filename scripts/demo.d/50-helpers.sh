#!/usr/bin/env bash
# A twauth session against a test PAM stack (pam_wrapper + pam_matrix) and
# test user/group files (nss_wrapper): the machine's own users are untouched.
set -euo pipefail
: "${TW_BUILD:?}"
dir=$(mktemp -d /tmp/tw-demo-helpers-XXXXXX)
trap 'rm -rf "$dir"' EXIT
matrix=/usr/lib/x86_64-linux-gnu/pam_wrapper/pam_matrix.so
mkdir "$dir/pam.d"
printf 'alice:secret:twauth\nbob:hunter2:ftp\n' > "$dir/passdb"
printf 'auth required %s passdb=%s\naccount required %s passdb=%s\n' \
  "$matrix" "$dir/passdb" "$matrix" "$dir/passdb" | tee "$dir/pam.d/twauth" > "$dir/pam.d/other"
printf 'alice:x:1001:1001::/home/alice:/bin/sh\nbob:x:1002:1002::/home/bob:/bin/sh\n' > "$dir/passwd"
printf 'alice:x:1001:\nbob:x:1002:\nstaff:x:50:alice,bob\n' > "$dir/group"

echo "Test users: alice (password 'secret'), bob (right password, but his account is for 'ftp' only)."
echo "One twauth process; each request ('>') and its answer ('<'):"
coproc TWAUTH {
  LD_PRELOAD=libpam_wrapper.so:libnss_wrapper.so PAM_WRAPPER=1 \
  PAM_WRAPPER_SERVICE_DIR="$dir/pam.d" NSS_WRAPPER_PASSWD="$dir/passwd" NSS_WRAPPER_GROUP="$dir/group" \
  exec timeout 20 "$TW_BUILD/bin/twauth"
}
answer() {  # reads one answer: a status line, then data lines up to an empty line for lists
  local line list=$1 n=$2
  for ((i = 0; i < n; i++)); do
    IFS= read -r -t 10 -u "${TWAUTH[0]}" line
    echo "  < ${line:-(empty line)}"
    if [ "$list" = list ]; then
      [ $i -eq 0 ] && [ "$line" != 0 ] && return
      [ $i -gt 0 ] && [ -z "$line" ] && return
      n=$((n + 1))
    fi
  done
}
ask() {  # ask <shape> <lines> <request lines...>
  local shape=$1 n=$2
  shift 2
  local shown="$*"
  [ "$1" = user_auth ] && shown="user_auth $2 ********"
  echo "  > $shown"
  printf '%s\n' "$@" >&"${TWAUTH[1]}"
  answer "$shape" "$n"
}
ask fixed 2 user_auth alice secret
ask fixed 2 user_auth alice guess
ask fixed 2 user_auth bob hunter2
ask fixed 1 user_exists carol
ask fixed 1 bogus_request
ask list 1 group_members staff
ask list 1 user_list
exec {TWAUTH[1]}>&-
wait "$TWAUTH_PID" && echo "twauth ended with status 0 at the end of its input."
