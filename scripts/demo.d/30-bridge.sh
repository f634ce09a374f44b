#!/usr/bin/env bash
# Demo of the web-server bridge: Apache httpd 2.4 with mod_tarnwick in front
# of a simulated two-server Tarnwick cluster. A session sticks to its primary
# server; when that server stops, the bridge fails over to the secondary.
set -euo pipefail
: "${TW_ROOT:?}" "${TW_BUILD:?}"
MODULE="$TW_BUILD/lib/mod_tarnwick.so"
if [ ! -f "$MODULE" ]; then
  echo "mod_tarnwick.so not built; skipping the bridge demo"
  exit 0
fi
timeout 60 python3 - "$TW_ROOT" "$MODULE" <<'PY'
import http.client, json, sys
sys.path.insert(0, sys.argv[1] + "/tools/cluster")
import twapache, twcluster

cluster = twcluster.Cluster(["alpha", "beta"]).start()
for b in cluster.backends:
    print("backend %-5s on 127.0.0.1:%d  JVMID %s" % (b.name, b.port, b.jvmid))
apache = twapache.Apache("""
TarnwickCluster %s
DebugConfigInfo ON
<Location /tarnwick>
  SetHandler tarnwick-handler
</Location>
""" % cluster.configured_list(), mpm="event", module=sys.argv[2])

def get(path, cookie=None):
    c = http.client.HTTPConnection("127.0.0.1", apache.port, timeout=30)
    c.request("GET", path, headers={"Cookie": cookie} if cookie else {})
    r = c.getresponse()
    body = r.read()
    c.close()
    return r, body

try:
    apache.start()
    print("Apache httpd 2.4 + mod_tarnwick on 127.0.0.1:%d (LoadModule tarnwick_module)\n" % apache.port)
    r, body = get("/tarnwick/login")
    cookie = r.getheader("Set-Cookie").split(";")[0]
    primary = json.loads(body)["server"]
    print("GET /tarnwick/login            -> served by %s, session cookie:" % primary)
    print("    %s" % cookie)
    for i in range(3):
        r, body = get("/tarnwick/cart?item=%d" % i, cookie)
        rec = json.loads(body)
        print("GET /tarnwick/cart?item=%d      -> served by %s as %s (sticky)" % (i, rec["server"], rec["request_line"]))
    cluster[primary].stop()
    print("\n*** backend %s stopped ***\n" % primary)
    r, body = get("/tarnwick/cart?item=3", cookie)
    rec = json.loads(body)
    force = [v for k, v in rec["headers"] if k.lower() == "x-tarnwick-force-cookie"]
    print("GET /tarnwick/cart?item=3      -> served by %s (failover to the secondary)" % rec["server"])
    print("    the bridge told it X-Tarnwick-Force-Cookie: %s; new cookie:" % (force[0] if force else "-"))
    cookie = r.getheader("Set-Cookie").split(";")[0]
    print("    %s" % cookie)
    r, body = get("/tarnwick/?__TarnwickBridgeConfig", cookie)
    print("\nStatus page (/tarnwick/?__TarnwickBridgeConfig, DebugConfigInfo ON), as text:")
    import re
    text = re.sub(r"<[^>]+>", "", body.decode()).replace("&#39;", "'")
    for line in text.splitlines():
        if line.strip():
            print("    " + line.strip())
finally:
    apache.stop()
    if apache.sanitizer_report():
        print("sanitizer report:\n" + apache.error_log())
    apache.cleanup()
    cluster.stop()
PY
