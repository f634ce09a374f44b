#!/usr/bin/env python3
"""Load and fault run of mod_tarnwick (not part of the test suite).

A real Apache httpd 2.4 (event MPM) in front of three simulated back-ends,
each its own process; every 10 seconds one of them, in turn, is killed with
SIGKILL and started again on the same port. Sixteen clients keep their
connections to Apache alive and follow their sessions (two of them send
forged cookies naming a server outside the cluster, which counts what it
receives). Every answer is checked against the request that asked for it
(its id, its padding length, its body for POSTs), so a response that is
short, long or someone else's is caught even when HTTP framing says it is
whole.

Prints: requests, the share answered correctly, error pages, failures the
client could see as failures (aborted or incomplete), truncated or mis-sized
responses passed as complete, requests that reached a non-member, and Apache
child crashes.

Usage: soak.py --module build/lib/mod_tarnwick.so [--seconds 60]
               [--keepalive on|off] [--seed 1]"""
import argparse
import http.client
import json
import os
import random
import re
import signal
import subprocess
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
CLUSTER_DIR = os.path.join(HERE, "..", "..", "tools", "cluster")
sys.path.insert(0, CLUSTER_DIR)
import twapache  # noqa: E402
import twcluster  # noqa: E402

COOKIE = "TarnwickSession"
MEMBERS = ("A", "B", "C")
ERROR_PAGE = b"Failure of Tarnwick APACHE bridge"


class Backends:
    """The three members, one process each, so that SIGKILL is a real death."""

    def __init__(self, keepalive):
        self.ports = {n: twcluster.free_port() for n in MEMBERS}
        self.keepalive = keepalive
        self.procs = {}

    def start_all(self):
        """Starts every member. Each process must know all the ports before
        any listens, so the ports are picked here; when one was taken before
        its member's bind, all are picked again."""
        for attempt in range(5):
            if all(self.start(n) for n in MEMBERS):
                return
            self.stop()
            self.ports = {n: twcluster.free_port() for n in MEMBERS}
        raise RuntimeError("the back-ends did not start")

    def start(self, name):
        """Starts one member on its port; False when it did not listen."""
        args = [sys.executable, os.path.join(CLUSTER_DIR, "twcluster.py")]
        for n in MEMBERS:
            args += ["--backend", "%s=%d" % (n, self.ports[n])]
        args += ["--serve", name] + (["--keepalive"] if self.keepalive else [])
        p = subprocess.Popen(args, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self.procs[name] = p
        return p.stdout.readline().startswith("backend ")  # once it listens

    def kill(self, name):
        p = self.procs.pop(name)
        p.send_signal(signal.SIGKILL)
        p.wait()

    def stop(self):
        for name in list(self.procs):
            self.kill(name)


class Tally:
    def __init__(self):
        self.lock = threading.Lock()
        self.counts = {"requests": 0, "correct": 0, "error_page": 0, "visible_failure": 0,
                       "passed_as_complete_but_wrong": 0, "non_member": 0, "other": 0}
        self.samples = []

    def add(self, key, sample=None):
        with self.lock:
            self.counts["requests"] += 1
            self.counts[key] += 1
            if sample is not None and len(self.samples) < 5:
                self.samples.append(sample)


def client(cid, port, forged, deadline, tally, outsider_jvmid, seed):
    rnd = random.Random(seed * 1000 + cid)
    conn = None
    cookie = None
    if forged:
        cookie = "%s=forged-%d|%s|%s" % (COOKIE, cid, outsider_jvmid, outsider_jvmid)
    n = 0
    while time.time() < deadline:
        n += 1
        if conn is None:
            conn = http.client.HTTPConnection("127.0.0.1", port, timeout=60)
        rid = "c%d-%d" % (cid, n)
        pad = rnd.randrange(0, 20000)
        post = n % 5 == 0
        path = ("/tarnwick/login" if cookie is None else "/tarnwick/app") + \
            "?id=%s&pad=%d" % (rid, pad)
        body = (rid * 200).encode() if post else None
        headers = {"Cookie": cookie} if cookie else {}
        try:
            conn.request("POST" if post else "GET", path, body=body, headers=headers)
            r = conn.getresponse()
            data = r.read()
            status, set_cookies = r.status, r.msg.get_all("Set-Cookie") or []
        except (http.client.HTTPException, OSError):
            # Aborted or incomplete: the client knows the response failed.
            tally.add("visible_failure")
            conn.close()
            conn = None
            continue
        if ERROR_PAGE in data:
            tally.add("error_page", (rid, data[:200]))
            continue
        try:
            rec = json.loads(data)
            ok = (status == 200 and rec["request_line"].split()[1] == path[len("/tarnwick"):]
                  and len(rec.get("pad", "")) == pad
                  and (not post or rec["body"].encode("latin-1") == body))
        except (ValueError, KeyError, IndexError):
            ok = False
        if not ok:
            tally.add("passed_as_complete_but_wrong", (rid, status, data[:200]))
            continue
        if rec["server"] not in MEMBERS:
            tally.add("non_member", (rid, rec["server"]))
            continue
        tally.add("correct")
        if not forged:
            for c in set_cookies:
                if c.startswith(COOKIE + "="):
                    cookie = c.split(";", 1)[0]
    if conn is not None:
        conn.close()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--module", required=True)
    ap.add_argument("--seconds", type=int, default=60)
    ap.add_argument("--keepalive", default="on", choices=("on", "off"))
    ap.add_argument("--clients", type=int, default=16)
    ap.add_argument("--seed", type=int, default=1)
    args = ap.parse_args()

    backends = Backends(keepalive=args.keepalive == "on")
    outsider = twcluster.Cluster(["E"]).start()
    backends.start_all()
    cluster = ",".join("127.0.0.1:%d" % backends.ports[n] for n in MEMBERS)
    apache = twapache.Apache("""
TarnwickCluster %s
<Location /tarnwick>
  SetHandler tarnwick-handler
  ConnectRetrySecs 1
  TarnwickKeepAlive %s
</Location>
""" % (cluster, "On" if args.keepalive == "on" else "Off"), mpm="event", module=args.module,
        mpm_settings="StartServers 2\nServerLimit 2\nThreadsPerChild 16\nMaxRequestWorkers 32\n"
                     "MinSpareThreads 4\nMaxSpareThreads 32\nMaxConnectionsPerChild 0\n")
    tally = Tally()
    kills = []
    try:
        apache.start()
        start = time.time()
        deadline = start + args.seconds
        threads = [threading.Thread(target=client, args=(
            i, apache.port, i >= args.clients - 2, deadline, tally,
            "E/%d/1/%d" % (twcluster.ip_as_int("127.0.0.1"), outsider["E"].port), args.seed))
            for i in range(args.clients)]
        for t in threads:
            t.start()
        turn = 0
        while True:
            next_kill = start + 10 * (len(kills) + 1)
            if next_kill >= deadline:
                break
            time.sleep(max(0, next_kill - time.time()))
            victim = MEMBERS[turn % len(MEMBERS)]
            turn += 1
            backends.kill(victim)
            if not backends.start(victim):
                raise RuntimeError("member %s did not start again on its port" % victim)
            kills.append(victim)
        for t in threads:
            t.join()
    finally:
        apache.stop()
        log = apache.error_log()
        apache.cleanup()
        backends.stop()
        outsider.stop()
    crashes = [l for l in log.splitlines()
               if re.search(r"exit signal|Segmentation fault|AddressSanitizer|runtime error", l)]
    c = tally.counts
    total = c["requests"]
    print("soak: %d s, event MPM, %d clients (2 with forged cookies), TarnwickKeepAlive %s, "
          "kills %s" % (args.seconds, args.clients, args.keepalive, ",".join(kills)))
    print("requests                              %d" % total)
    print("answered correctly                    %d (%.3f %%)"
          % (c["correct"], 100.0 * c["correct"] / max(total, 1)))
    print("error pages                           %d" % c["error_page"])
    print("failures visible to the client        %d" % c["visible_failure"])
    print("truncated/mis-sized passed as complete %d" % c["passed_as_complete_but_wrong"])
    print("answered by a non-member              %d" % c["non_member"])
    print("requests that reached the non-member  %d" % len(outsider["E"].received))
    print("child crashes                         %d" % len(crashes))
    for s in tally.samples:
        print("  sample: %r" % (s,))
    for l in crashes[:5]:
        print("  " + l)
    good = (c["correct"] >= 0.999 * total and c["passed_as_complete_but_wrong"] == 0
            and c["non_member"] == 0 and not outsider["E"].received and not crashes)
    return 0 if good else 1


if __name__ == "__main__":
    sys.exit(main())
