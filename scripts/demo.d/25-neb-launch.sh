#!/usr/bin/env bash
# The launcher end to end: the sample application of java/neb-sample and the
# library it depends on are compiled, published and served; neb installs and
# starts the application on this machine's JDK; then neb-pack makes a
# self-installing file that installs itself and, on its second start, runs
# as the installed copy. Ends with the sample application running.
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

javac=$(readlink -f "$(command -v javac)")
jdk=$(dirname "$(dirname "$javac")")
sample=$root/java/neb-sample
exports=$work/exports

jar_of() {  # jar_of OUT.jar SRC_DIR [CLASSPATH]
  local classes=$work/classes-$(basename "$1" .jar)
  mkdir -p "$classes" "$(dirname "$1")"
  "$jdk/bin/javac" -d "$classes" ${3:+-cp "$3"} $(find "$2" -name '*.java') || exit 1
  (cd "$classes" && "$jdk/bin/jar" cf "$1" .) || exit 1
}
echo "compiling the sample application with $jdk/bin/javac"
jar_of "$exports/greet/lib/greet.jar" "$sample/lib"
jar_of "$exports/hello/lib/hello.jar" "$sample/app" "$exports/greet/lib/greet.jar"
jar_of "$work/neb.jar" "$sample/neb"

python3 "$root/tools/pkgserver/pkgserver.py" --root "$exports" --port-file "$work/port" \
  >/dev/null 2>&1 &
server=$!
for _ in $(seq 100); do [ -s "$work/port" ] && break; sleep 0.1; done
port=$(cat "$work/port")
base=http://127.0.0.1:$port/drp-exports

cat > "$exports/hello/index.osd" <<OSD
<SOFTPKG NAME="hello" VERSION="1,0" TARNWICK-PACKAGETYPE="Application">
  <IMPLEMENTATION>
    <TARNWICK-MAINCLASS VALUE="tarnwick.sample.Hello"/>
    <TARNWICK-CLASSPATH VALUE="lib/hello.jar"/>
  </IMPLEMENTATION>
  <DEPENDENCY><CODEBASE HREF="$base/greet/"/></DEPENDENCY>
  <SYSTEMPROPS><PARAM NAME="sample.who" VALUE="demo user"/>
    <PARAM NAME="sample.note" VALUE="x; touch $work/pwned"/></SYSTEMPROPS>
  <PARAMETERS><PARAM VALUE="from-hello"/></PARAMETERS>
</SOFTPKG>
OSD
cat > "$exports/greet/index.osd" <<OSD
<SOFTPKG NAME="greet" VERSION="1,0" TARNWICK-PACKAGETYPE="Library">
  <IMPLEMENTATION><TARNWICK-CLASSPATH VALUE="lib/greet.jar"/></IMPLEMENTATION>
</SOFTPKG>
OSD
"$bin/neb-index" "$exports/hello" -o "$exports/hello/index.xml"
"$bin/neb-index" "$exports/greet" -o "$exports/greet/index.xml"
echo "package server: $base/hello/ (depends on $base/greet/)"

echo
echo "\$ neb -h 127.0.0.1 -p $port -n hello -d inst -nq -np --debug 'two words'"
(cd "$work" && timeout 60 "$bin/neb" -h 127.0.0.1 -p "$port" -n hello -d inst -nq -np \
  --debug 'two words' 2>&1 | grep -v 'noverify were deprecated')
echo "(exit status $?; a file named pwned exists: $([ -e "$work/pwned" ] && echo yes || echo no))"

cat > "$work/install.properties" <<PROPS
neb.name=hello
neb.host=127.0.0.1
neb.port=$port
neb.install.dir=$work/apps
neb.query.installDir=false
neb.progress=false
PROPS
echo
echo "\$ neb-pack setup install.properties neb.jar"
"$bin/neb-pack" "$work/setup" "$work/install.properties" "$work/neb.jar"
ls -l "$work/setup" | awk '{print $1, $5, "setup"}'
echo
echo "\$ ./setup first-start   (installs itself into apps/, then runs the package)"
(cd "$work" && timeout 60 ./setup first-start 2>&1 | grep -v 'noverify were deprecated')
echo "installed: $(cd "$work/apps" && find . -type f -not -path './hello/lib/*' -not -path './greet/*' | sort | tr '\n' ' ')"
echo
echo "\$ apps/hello/bin/setup second-start   (the installed copy)"
(cd "$work" && timeout 60 apps/hello/bin/setup second-start 2>&1 | grep -v 'noverify were deprecated')
