#!/usr/bin/env bash
# Demo of the Windows builds of the NSAPI and ISAPI bridges: nsbridge36.dll
# in tw-nsapi-host.exe and isapibridge.dll in tw-isapi-host.exe, cross-built
# with mingw-w64 and run under wine, in front of a simulated two-server
# cluster (Linux processes on 127.0.0.1). The same sticky session and
# failover as the Linux demo. TW_WIN_BUILD names the Windows build folder
# (default: build-win beside the sources).
set -euo pipefail
: "${TW_ROOT:?}"
win=${TW_WIN_BUILD:-$TW_ROOT/build-win}
cmake -S "$TW_ROOT" -B "$win" -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE="$TW_ROOT/cmake/mingw-w64-x86_64.cmake" >/dev/null
cmake --build "$win" --target nsbridge36 isapibridge tw-nsapi-host tw-isapi-host >/dev/null
prefix=$win/demo-wineprefix
"$TW_ROOT/scripts/wine-prefix" "$prefix" >/dev/null
trap '"$TW_ROOT/scripts/wine-prefix" --stop "$prefix"' EXIT
export WINEPREFIX=$(realpath "$prefix") WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" WINEARCH=win64
timeout 300 python3 - "$TW_ROOT" "$win/bin" <<'PY'
import sys
sys.path.insert(0, sys.argv[1] + "/tools/cluster")
import twcluster, twhosts
from twbridgedemo import show
bin = sys.argv[2]

cluster = twcluster.Cluster(["alpha", "beta"]).start()
hosts = []
try:
    for b in cluster.backends:
        print("backend %-5s on 127.0.0.1:%d  JVMID %s" % (b.name, b.port, b.jvmid))
    ns = twhosts.WineNsapiHost(bin + "/tw-nsapi-host.exe", bin + "/nsbridge36.dll", {
        "/tarnwick/*": {"TarnwickCluster": cluster.configured_list(), "PathTrim": "/tarnwick",
                        "DebugConfigInfo": "ON"}}, threads=8)
    hosts.append(ns)
    ns.start(timeout=60)
    print("\n--- wine tw-nsapi-host.exe + nsbridge36.dll on 127.0.0.1:%d" % ns.port)
    show("nsbridge36.dll", ns.port, "/tarnwick", cluster)

    iis = twhosts.WineIsapiHost(bin + "/tw-isapi-host.exe", bin + "/isapibridge.dll", "/tarnwick",
                                "TarnwickCluster=%s\n" % cluster.configured_list(), threads=8)
    hosts.append(iis)
    iis.start(timeout=60)
    print("\n--- wine tw-isapi-host.exe + isapibridge.dll on 127.0.0.1:%d (prefix /tarnwick)"
          % iis.port)
    show("isapibridge.dll", iis.port, "/tarnwick", cluster)
finally:
    for h in hosts:
        h.cleanup()
    cluster.stop()
PY
