"""The demo of a bridge host in front of a simulated cluster: a session
sticks to its primary, then fails over to the secondary when the primary
stops; the status page closes it. Shared by the Linux and wine demos."""
import http.client
import json
import re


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
        print("GET %s/cart?item=%d    -> served by %s as %s (sticky)"
              % (prefix, i, rec["server"], rec["request_line"]))
    cluster[primary].stop()
    print("\n*** backend %s stopped ***\n" % primary)
    r, body = get(port, prefix + "/cart?item=2", cookie)
    rec = json.loads(body)
    force = [v for k, v in rec["headers"] if k.lower() == "x-tarnwick-force-cookie"]
    print("GET %s/cart?item=2    -> served by %s (failover), X-Tarnwick-Force-Cookie: %s"
          % (prefix, rec["server"], force[0] if force else "-"))
    cluster[primary].start()
    cookie = r.getheader("Set-Cookie").split(";")[0]
    r, body = get(port, prefix + "/?__TarnwickBridgeConfig", cookie)
    print("\nStatus page of %s (?__TarnwickBridgeConfig), as text:" % name)
    text = re.sub(r"<[^>]+>", "", body.decode()).replace("&#39;", "'")
    for line in text.splitlines():
        if line.strip():
            print("    " + line.strip())
