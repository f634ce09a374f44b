#!/usr/bin/env bash
# Demo of the NSAPI and ISAPI bridges: nsbridge36 in tw-nsapi-host and
# isapibridge in tw-isapi-host (our stand-ins for Netscape Enterprise Server
# and IIS), each in front of a simulated two-server Tarnwick cluster. A
# session sticks to its primary; when that server stops, the bridge fails
# over to the secondary.
set -euo pipefail
: "${TW_ROOT:?}" "${TW_BUILD:?}"
timeout 120 python3 - "$TW_ROOT" "$TW_BUILD" <<'PY'
import sys
sys.path.insert(0, sys.argv[1] + "/tools/cluster")
import twcluster, twhosts
from twbridgedemo import show
build = sys.argv[2]

cluster = twcluster.Cluster(["alpha", "beta"]).start()
hosts = []
try:
    for b in cluster.backends:
        print("backend %-5s on 127.0.0.1:%d  JVMID %s" % (b.name, b.port, b.jvmid))
    ns = twhosts.NsapiHost(build + "/bin/tw-nsapi-host", build + "/lib/libnsbridge36.so", {
        "/tarnwick/*": {"TarnwickCluster": cluster.configured_list(), "PathTrim": "/tarnwick",
                        "DebugConfigInfo": "ON"}})
    hosts.append(ns)
    ns.start()
    print("\n--- tw-nsapi-host + nsbridge36 on 127.0.0.1:%d, obj.conf:" % ns.port)
    print(open(ns.dir + "/obj.conf").read())
    show("nsbridge36", ns.port, "/tarnwick", cluster)

    iis = twhosts.IsapiHost(build + "/bin/tw-isapi-host", build + "/lib/libisapibridge.so",
                            "/tarnwick", "TarnwickCluster=%s\n" % cluster.configured_list())
    hosts.append(iis)
    iis.start()
    print("\n--- tw-isapi-host + isapibridge on 127.0.0.1:%d (prefix /tarnwick), isapibridge.ini:" % iis.port)
    print("    TarnwickCluster=%s\n" % cluster.configured_list())
    show("isapibridge", iis.port, "/tarnwick", cluster)
finally:
    for h in hosts:
        h.cleanup()
    cluster.stop()
PY
