#!/usr/bin/env bash
# The launcher's Microsoft VM ('M') under wine, against a stand-in
# msjava.dll that is also the VM's COM server: neb.exe runs an installed
# package's main class with its class path, properties (read back through
# the launcher's enumerator) and arguments; the failure messages; a missing
# msjava.dll goes on to the next letter. The COM class is registered here
# and removed at the end: under HKCU, where a user without administrator
# rights registers it on Windows, and under HKLM, the only classes this
# wine's COM reads.
# usage: test_win_msvm.sh NEB_EXE NEB_G_EXE MSJAVA_DLL JVM_DLL   (WINEPREFIX set)
set -uo pipefail
NEB=$1
NEB_G=$2
MSJAVA=$3
JVM=$4
T=$(mktemp -d)
failures=0
CLSID='CLSID\{3EFB1800-C2A1-11CF-960C-0080C7C2BA87}'
CLASS_KEYS=('HKCU\Software\Classes\'"$CLSID" 'HKLM\Software\Classes\'"$CLSID")
JDK_KEY='HKLM\Software\JavaSoft\Java Runtime Environment'
unregister() {
  for k in "${CLASS_KEYS[@]}"; do wine reg delete "$k" /f >/dev/null 2>&1; done
}
cleanup() {
  unregister
  wine reg delete "$JDK_KEY" /f >/dev/null 2>&1
  rm -rf "$T"
}
trap cleanup EXIT

# app\bin: the launcher with msjava.dll beside it; plain: the launcher alone.
mkdir -p "$T/app/bin" "$T/plain" "$T/rt/bin" "$T/inst/app" "$T/inst/missing"
cp "$NEB" "$T/app/bin/neb.exe"
cp "$MSJAVA" "$T/app/bin/msjava.dll"
cp "$NEB" "$T/plain/neb.exe"
cp "$NEB_G" "$T/plain/neb_g.exe"
cp "$JVM" "$T/rt/bin/jvm.dll"
osd() {  # osd DIR MAINCLASS: an installed application package
  printf '<SOFTPKG NAME="app" VERSION="1.0" TARNWICK-PACKAGETYPE="Application">
<IMPLEMENTATION><TARNWICK-MAINCLASS VALUE="%s"/>
<TARNWICK-CLASSPATH VALUE="classes;lib/x.jar"/></IMPLEMENTATION>
<PARAMETERS><PARAM VALUE="one"/><PARAM VALUE="two words"/><PARAM VALUE="\xc3\xa9"/></PARAMETERS>
</SOFTPKG>\n' "$2" >"$1/index.osd"
}
osd "$T/inst/app" probe.Main
osd "$T/inst/missing" probe.Missing

winpath() { wine winepath -w "$1" 2>/dev/null | tr -d '\r'; }
INST=$(winpath "$T/inst")
LOG="$T/calls.log"
export NEB_STANDIN_LOG=$(winpath "$LOG")

check() {  # check NAME CONDITION...
  local name=$1
  shift
  if "$@"; then echo "ok   $name"; else echo "FAIL $name"; failures=$((failures + 1)); fi
}
has() { grep -qxF -- "$1" "$LOG"; }
said() { grep -qF -- "$1" "$T/out.txt"; }
lineof() { grep -nxF -- "$1" "$LOG" | head -1 | cut -d: -f1; }
# run EXE PACKAGE ARGS...: sets rc, clears the log; output in out.txt.
run() {
  local exe=$1 pkg=$2
  shift 2
  : >"$LOG"
  (cd "$T" && timeout "${WAIT:-30}" wine "$exe" -n "$pkg" -d "$INST" -nu -nq -np "$@" \
    </dev/null >"$T/out" 2>&1)
  rc=$?
  tr -d '\r' <"$T/out" >"$T/out.txt"
}

wine reg delete 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug' /v Debugger /f >/dev/null 2>&1
for k in "${CLASS_KEYS[@]}"; do
  wine reg add "$k\\InprocServer32" /ve /d "$(winpath "$T/app/bin/msjava.dll")" /f >/dev/null 2>&1
  wine reg add "$k\\InprocServer32" /v ThreadingModel /d Apartment /f >/dev/null 2>&1
done

# The program ends the process with its status, as System.exit does.
run "$T/app/bin/neb.exe" app -vm M -Dprobe.a=1 -Dprobe.b=x=y -Dprobe.c=é \
  -Dprobe.status=7
check "the program's exit status is the launcher's" test "$rc" = 7
check "the execution object is created" has "execution object created hr=0x0"
check "main class looked up with '/'" has "find class probe/Main"
check "main called" has "call probe/Main.main ([Ljava/lang/String;)V"
check "String[] of java/lang/String" has "array of 3 java/lang/String"
check "arguments in UTF-8, as the description holds them" has "args one|two words|é"
check "CLASSPATH holds the launcher's jar and the package's entries" \
  has "CLASSPATH $INST/lib/neb.jar;$INST/app/classes;$INST/app/lib/x.jar"
check "a value split at the first '='" has "prop probe.b=x=y"
check "a value from the command line, UTF-8 to UTF-16" has "prop probe.c=é"
a=$(lineof "prop probe.a=1")
b=$(lineof "prop probe.b=x=y")
c=$(lineof "prop probe.c=é")
check "properties come back in reverse order" test -n "$a" -a -n "$b" -a -n "$c" -a "${c:-0}" -lt "${b:-0}" -a "${b:-0}" -lt "${a:-0}"
check "the first property set comes last" \
  test "$(grep '^prop ' "$LOG" | tail -1)" = "prop neb.install.dir=$INST"
n=$(grep -c '^prop ' "$LOG")
first=$(grep '^prop ' "$LOG" | head -1 | sed 's/^prop \([^=]*\)=.*/\1/')
for want in \
  "enum qi own=0x0 other=0x80004002" \
  "enum refs=2" \
  "enum count=$n last hr=0x1 fetched=0" \
  "enum next2 hr=0x0 fetched=2 first=$first" \
  "enum skip1 hr=0x0 rest hr=0x1 fetched=$((n - 1)) same=yes" \
  "enum skip at end hr=0x1" \
  "enum next at end hr=0x1 fetched=0" \
  "enum skip all hr=0x0" \
  "enum clone hr=0x80004001 copy=null"; do
  check "$want" has "$want"
done

# main returns: the launcher waits for the program's other threads.
WAIT=4 run "$T/app/bin/neb.exe" app -vm M -Dprobe.mode=return
check "main returns: the launcher keeps waiting" test "$rc" = 124
check "main returns: the thread is unprepared" has "unprepare thread"

# Failures, each reported by the launcher with status 1:
# package, mode, message, whether the thread was prepared (and so unprepared).
while IFS='|' read -r pkg mode message prepared; do
  run "$T/app/bin/neb.exe" "$pkg" -vm M "-Dprobe.mode=$mode"
  check "$mode: status 1" test "$rc" = 1
  check "$mode: $message" said "Uncaught exception in java main(): $message"
  if [ "$prepared" = yes ]; then
    check "$mode: the thread is unprepared" test "$(grep -c 'prepare thread$' "$LOG")" = 2
  else
    check "$mode: the thread is not prepared" bash -c "! grep -q 'prepare thread' '$LOG'"
  fi
  if [ "$mode" = throw ]; then
    check "throw: described, then cleared" test "$(grep -xE 'describe|clear' "$LOG" | tr '\n' ' ')" = "describe clear "
    check "throw: the runtime's description on standard error" \
      said "java.lang.RuntimeException: thrown by the program"
  fi
done <<'CASES'
app|throw|uncaught exception in java method: probe.Main.main(String[])|yes
missing|exit|cannot find class: 'probe.Missing'|yes
app|noarray|cannot alloc a java String[]|yes
app|noprops|Failed to load Microsoft VM at |no
CASES

unregister
run "$T/app/bin/neb.exe" app -vm M
check "no COM class: the message" said "Uncaught exception in java main(): Cannot invoke Microsoft VM com object"

# No msjava.dll: 'M' fails and the next letter runs the program.
wine reg add "$JDK_KEY" /v CurrentVersion /d 1.8 /f >/dev/null 2>&1
wine reg add "$JDK_KEY\\1.8" /v JavaHome /d "$(winpath "$T/rt")" /f >/dev/null 2>&1
run "$T/plain/neb.exe" app -vm MS
check "no msjava.dll: 'S' comes next" has "library $(winpath "$T/rt")\\bin\\jvm.dll"
check "no msjava.dll: 'S' runs main" has "method probe/Main.main ([Ljava/lang/String;)V"
run "$T/plain/neb_g.exe" app -vm M
check "no msjava.dll: the trace" said "couldn't load MicroSoft VM: 'cannot load msjava.dll: error 126'"
check "no msjava.dll: the launcher's message" \
  said "Cannot load a suitable Java VM: error cannot load VM with order preference 'M', exiting"
check "no msjava.dll: status 1" test "$rc" = 1

echo "$failures failed"
[ "$failures" = 0 ]
