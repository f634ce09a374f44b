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

Prints, per run: requests, the share answered correctly, error pages,
aborted bodies (failures the client could see as failures: a connection
ended or reset before the whole answer), truncated or mis-sized responses
passed as complete, requests that reached a non-member, Apache child
crashes, and each Apache child's memory (resident set) 10 seconds in and at
the end, with the growth between them.

Usage: soak.py --module build/lib/mod_tarnwick.so [--seconds 60]
               [--keepalive on|off|both] [--seed 1]
The exit status is 0 when every run met the goals: at least 99.97 % correct,
no truncated answer passed as complete, nothing sent to a non-member, no
crash, and no child grown by more than 5 % between 10 s and the end."""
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
            if sample is not None and len(self.samples) < 8:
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
            tally.add("visible_failure", (rid, "POST" if post else "GET", "aborted"))
            conn.close()
            conn = None
            continue
        if ERROR_PAGE in data:
            tally.add("error_page", (rid, "POST" if post else "GET", data[150:190]))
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


def children(parent):
    """pid -> resident set in KiB, for each child process of `parent`."""
    out = {}
    for d in os.listdir("/proc"):
        if not d.isdigit():
            continue
        try:
            with open("/proc/%s/status" % d) as f:
                fields = dict(l.split(":", 1) for l in f if ":" in l)
            if int(fields["PPid"]) == parent:
                out[int(d)] = int(fields["VmRSS"].split()[0])
        except (OSError, KeyError, ValueError):
            pass
    return out


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--module", required=True)
    ap.add_argument("--seconds", type=int, default=60)
    ap.add_argument("--keepalive", default="both", choices=("on", "off", "both"))
    ap.add_argument("--clients", type=int, default=16)
    ap.add_argument("--seed", type=int, default=1)
    args = ap.parse_args()
    ok = True
    for mode in (("off", "on") if args.keepalive == "both" else (args.keepalive,)):
        ok = soak(args, mode) and ok
    return 0 if ok else 1


def soak(args, keepalive):
    backends = Backends(keepalive=keepalive == "on")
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
""" % (cluster, "On" if keepalive == "on" else "Off"), mpm="event", module=args.module,
        mpm_settings="StartServers 2\nServerLimit 2\nThreadsPerChild 16\nMaxRequestWorkers 32\n"
                     "MinSpareThreads 4\nMaxSpareThreads 32\nMaxConnectionsPerChild 0\n")
    tally = Tally()
    kills = []
    mem_early = mem_late = {}
    series = {}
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
        # A kill every 10 s; the children's memory once they have warmed up
        # (10 s in, before the first kill; halfway in a shorter run) is the
        # base the end is compared with.
        events = [(start + min(10, args.seconds / 2), "memory")]
        events += [(start + 10 * i, "kill") for i in range(1, (args.seconds - 1) // 10 + 1)]
        # The children's memory just before each later kill too: a leak grows
        # all along, a warm-up levels off.
        events += [(start + 10 * i - 0.5, "sample") for i in range(2, (args.seconds - 1) // 10 + 1)]
        turn = 0
        for at, what in sorted(events):
            time.sleep(max(0, at - time.time()))
            if what in ("memory", "sample"):
                now = children(apache.pid)
                for pid, kib in now.items():
                    series.setdefault(pid, []).append(kib)
                if what == "memory":
                    mem_early = now
                continue
            victim = MEMBERS[turn % len(MEMBERS)]
            turn += 1
            backends.kill(victim)
            if not backends.start(victim):
                raise RuntimeError("member %s did not start again on its port" % victim)
            kills.append(victim)
        time.sleep(max(0, deadline - time.time()))
        mem_late = children(apache.pid)
        for pid, kib in mem_late.items():
            series.setdefault(pid, []).append(kib)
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
    growth = {}
    for pid, late in sorted(mem_late.items()):
        if pid in mem_early:
            growth[pid] = 100.0 * (late - mem_early[pid]) / mem_early[pid]
    print("soak: %d s, event MPM, %d clients (2 with forged cookies), TarnwickKeepAlive %s, "
          "kills %s" % (args.seconds, args.clients, keepalive.capitalize(), ",".join(kills)))
    print("requests                               %d" % total)
    print("answered correctly                     %d (%.3f %%)"
          % (c["correct"], 100.0 * c["correct"] / max(total, 1)))
    print("error pages                            %d" % c["error_page"])
    print("aborted bodies (seen by the client)    %d" % c["visible_failure"])
    print("truncated/mis-sized passed as complete %d" % c["passed_as_complete_but_wrong"])
    print("answered by a non-member               %d" % c["non_member"])
    print("requests that reached the non-member   %d" % len(outsider["E"].received))
    print("child crashes                          %d" % len(crashes))
    for pid in sorted(set(mem_early) | set(mem_late)):
        early, late = mem_early.get(pid), mem_late.get(pid)
        print("child %-7d memory at %d s %s, at %d s %s%s"
              % (pid, min(10, args.seconds // 2), "%d KiB" % early if early else "(not there)",
                 args.seconds,
                 "%d KiB" % late if late else "(gone)",
                 " (%+.1f %%)" % growth[pid] if pid in growth else ""))
    for pid in sorted(series):
        print("child %-7d memory every 10 s (KiB): %s" % (pid, " ".join(str(k) for k in series[pid])))
    # What the bridge logged, by kind (numbers and addresses folded), so the
    # causes of error pages and aborted bodies can be told apart.
    kinds = {}
    for l in log.splitlines():
        m = re.search(r"(Tarnwick bridge: .*|Error reading Tarnwick Response.*)", l)
        if m:
            kind = re.sub(r"\d+(\.\d+)*", "N", m.group(1))[:140]
            kinds.setdefault(kind, []).append(m.group(1)[:160])
    for kind, lines in sorted(kinds.items(), key=lambda kv: -len(kv[1]))[:12]:
        print("  log %6d  %s" % (len(lines), kind))
        for l in lines[:3]:
            print("             e.g. %s" % l)
    for s in tally.samples:
        print("  sample: %r" % (s,))
    for l in crashes[:5]:
        print("  " + l)
    good = (c["correct"] >= 0.9997 * total and c["passed_as_complete_but_wrong"] == 0
            and c["non_member"] == 0 and not outsider["E"].received and not crashes
            and all(g <= 5.0 for g in growth.values()) and len(growth) == len(mem_early) > 0)
    print("goals %s" % ("met" if good else "NOT met"), flush=True)
    return good


if __name__ == "__main__":
    sys.exit(main())
