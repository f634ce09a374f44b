#!/usr/bin/env bash
# The Windows launcher's in-process hosting under wine, against the
# stand-in jvm.dll: the registry search, the start options, the natives and
# their failure cases, the restart on 90 and by exitRestart, the status of
# the exit hook. Registry keys are seeded here and removed at the end.
# usage: test_win_inprocess.sh HOST_EXE STANDIN_DLL   (WINEPREFIX set)
set -uo pipefail
HOST=$1
DLL=$2
T=$(mktemp -d)
failures=0
JDK_KEY='HKLM\Software\JavaSoft\Java Runtime Environment'
NEB_KEY='HKCU\Software\Tarnwick\NEB'
cleanup() {
  wine reg delete "$JDK_KEY" /f >/dev/null 2>&1
  wine reg delete "$NEB_KEY" /f >/dev/null 2>&1
  rm -rf "$T"
}
trap cleanup EXIT
[ -n "${KEEP:-}" ] && trap - EXIT

mkdir -p "$T/rt/bin" "$T/old/bin"
cp "$DLL" "$T/rt/bin/jvm.dll"
cp "$DLL" "$T/old/bin/javai.dll"
winpath() { wine winepath -w "$1" 2>/dev/null | tr -d '\r'; }
RT=$(winpath "$T/rt")
OLD=$(winpath "$T/old")
LOG="$T/calls.log"
export NEB_STANDIN_LOG=$(winpath "$LOG")

check() {  # check NAME CONDITION...
  local name=$1
  shift
  if "$@"; then echo "ok   $name"; else echo "FAIL $name"; failures=$((failures + 1)); fi
}
has() { grep -qxF -- "$1" "$LOG"; }
# Waits up to 10 s for the hosts of earlier cases to end: a restarted host
# runs detached, and one still writing to the log after it is cleared can
# write over the next case's lines (the runtime's append is a seek to the
# end followed by a write).
settle() {
  local name
  name=$(basename "$HOST")
  for _ in $(seq 100); do
    ps -eo args= | grep -F -- "$name" | grep -qvE 'test_win_inprocess|grep' || return 0
    sleep 0.1
  done
}
# run MODE ARGS...: the host with the registry's runtime; sets rc, clears the log.
run() {
  settle
  : >"$LOG"
  (cd "$T" && timeout 30 wine "$HOST" - "$@" </dev/null >"$T/out" 2>&1)
  rc=$?
  tr -d '\r' <"$T/out" >"$T/out.txt"
}
# Waits up to 10 s for a line of a restarted (detached) process.
waitfor() {
  for _ in $(seq 100); do has "$1" && return 0; sleep 0.1; done
  return 1
}

# A crash ends the program instead of waiting in the debugger.
wine reg delete 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug' /v Debugger /f >/dev/null 2>&1
wine reg add "$JDK_KEY" /v CurrentVersion /d 1.8 /f >/dev/null 2>&1
wine reg add "$JDK_KEY\\1.8" /v JavaHome /d "$RT" /f >/dev/null 2>&1

run return x é ж
check "normal end: status 0" test "$rc" = 0
check "arguments reach Java whole, also outside the ANSI code page" has "main mode=return argv=-|return|x|é|ж"
check "registry CurrentVersion finds bin\\jvm.dll" has "library $RT\\bin\\jvm.dll"
check "the library's directory becomes current" has "cwd $RT\\bin"
check "Java 2 start record" has "create version=0x10002 ignoreUnrecognized=0"
check "class path with the runtime's archives" \
  has "option -Djava.class.path=$RT\\lib\\classes.zip;$RT\\lib\\rt.jar;$RT\\lib\\i18n.jar;C:\\app\\app.jar"
check "default heap" has "option -Xms4m"
check "default maximum heap" has "option -Xmx48m"
check "properties as system properties" has "option -Dneb.probe.prop=from launcher"
check "exit hook passed" has "option exit hook"
check "five natives registered" test "$(grep -c '^register tarnwick/neb/internal/Environment\.' "$LOG")" = 5
check "main looked up" has "method probe/EnvProbe.main ([Ljava/lang/String;)V"
check "runtime destroyed after main" has "destroy"

run cases
check "cases: status from the exit hook" test "$rc" = 0
for want in \
  "null array: java/lang/NullPointerException: null array" \
  "empty array: java/lang/IllegalArgumentException: array length must be > 0" \
  "null element: java/lang/IllegalArgumentException: array elements must be non-null" \
  "kept: true" \
  "getenv null: java/lang/NullPointerException: null variable name" \
  "putenv no '=': ok" \
  "after no '=': null" \
  "set: v=1" \
  "replaced: x y|é"; do
  check "$want" has "$want"
done

run x --second
check "exit hook with 3: status 3" test "$rc" = 3

run exit90 ж
check "exit 90: the first process ends with 0" test "$rc" = 0
check "exit 90: the launcher runs again" waitfor "second run"
check "exit 90: the replaced command line arrives element by element" \
  has "main mode=exit90 argv=-|exit90|ж|a \"quoted\" b\\||--second"
check "exit 90: the variable set before the restart is inherited" \
  has "getenv NEB_STANDIN_VAR=from first run"
check "exit 90: the second run starts in the first one's directory, not the runtime's" \
  test "$(grep -cxF "host start cwd $(winpath "$T")" "$LOG")" = 2

run restart
check "exitRestart: the first process ends with 0" test "$rc" = 0
check "exitRestart: the launcher runs again" waitfor "second run"
check "exitRestart does not return" bash -c "! grep -q 'exitRestart returned' '$LOG'"

# The launcher's own key wins, but only with a JDK 1.1 library under it.
wine reg add "$NEB_KEY" /v JAVA_HOME /d "$OLD" /f >/dev/null 2>&1
run return
check "Tarnwick\\NEB JAVA_HOME with bin\\javai.dll is taken first" has "library $OLD\\bin\\javai.dll"
wine reg add "$NEB_KEY" /v JAVA_HOME /d "$RT" /f >/dev/null 2>&1
run return
check "Tarnwick\\NEB JAVA_HOME without javai.dll is passed over" has "library $RT\\bin\\jvm.dll"

wine reg delete "$JDK_KEY" /f >/dev/null 2>&1
wine reg delete "$NEB_KEY" /f >/dev/null 2>&1
run return
check "no registry entry: status 1" test "$rc" = 1
check "no registry entry: the message" \
  grep -qF "failed: no suitable JavaSoft VM listed in Windows Registry" "$T/out.txt"

echo "$failures failed"
[ "$failures" = 0 ]
