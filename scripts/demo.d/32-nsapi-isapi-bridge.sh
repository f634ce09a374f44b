#!/usr/bin/env bash
# Demo of the NSAPI and ISAPI bridges: nsbridge36 in tw-nsapi-host and
# isapibridge in tw-isapi-host (our stand-ins for Netscape Enterprise Server
# and IIS), each in front of a simulated two-server Tarnwick cluster. A
# session sticks to its primary; when that server stops, the bridge fails
# over to the secondary.
set -euo pipefail
: "${TW_ROOT:?}" "${TW_BUILD:?}"
timeout 120 python3 - "$TW_ROOT" "$TW_BUILD" <<'PY'
import http.client, json, re, sys
sys.path.insert(0, sys.argv[1] + "/tools/cluster")
import twcluster, twhosts
build = sys.argv[2]


def get(port, path, cookie=None):
    c = http.client.HTTPConnection("127.0.0.1", port, timeout=30)
    c.request("GET", path, headers={"Cookie": cookie} if cookie else {})
    r = c.getresponse()
    body = r.read()
    c.close()
    return r, body


def show(name, port, prefix, cluster):
    r, body = get(port, prefix + "/login")
    cookie = r.getheader("Set-Cookie").split(";")[0]
    primary = json.loads(body)["server"]
    print("GET %s/login          -> served by %s, session cookie:" % (prefix, primary))
    print("    %s" % cookie)
    for i in range(2):
        rec = json.loads(get(port, "%s/cart?item=%d" % (prefix, i), cookie)[1])
        print("GET %s/cart?item=%d    -> served by %s as %s (sticky)" % (prefix, i, rec["server"], rec["request_line"]))
    cluster[primary].stop()
    print("\n*** backend %s stopped ***\n" % primary)
    r, body = get(port, prefix + "/cart?item=2", cookie)
    rec = json.loads(body)
    force = [v for k, v in rec["headers"] if k.lower() == "x-tarnwick-force-cookie"]
    print("GET %s/cart?item=2    -> served by %s (failover), X-Tarnwick-Force-Cookie: %s"
          % (prefix, rec["server"], force[0] if force else "-"))
    cluster[primary].start()
    r, body = get(port, prefix + "/?__TarnwickBridgeConfig", r.getheader("Set-Cookie").split(";")[0])
    print("\nStatus page of %s (?__TarnwickBridgeConfig), as text:" % name)
    text = re.sub(r"<[^>]+>", "", body.decode()).replace("&#39;", "'")
    for line in text.splitlines():
        if line.strip():
            print("    " + line.strip())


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
