#!/usr/bin/env python3
"""Benchmark: Apache httpd 2.4 + mod_tarnwick against Apache + mod_proxy_http,
all in front of the same stock nginx (one worker) serving a 1 KB static
file. Each configuration runs in an Apache of its own (same MPM, same
settings: by default event, 2 processes x 32 threads), measured with wrk on
loopback in alternating rounds after a warm-up. Prints the median
requests/s and latency of each and two like-for-like ratios: the bridge
without back-end connection reuse (its default, one connection per request)
against mod_proxy with reuse disabled, and the bridge with TarnwickKeepAlive
On against mod_proxy's default reuse; and the cost of counting the live
figures: the bridge with keep-alive and TarnwickStats On against the same
without the figures (printed with the load average). Beside requests/s and latency it
prints the Apache children's CPU time per request (user + system), which a
busy shared machine disturbs far less than the rates.

Usage: run.py --module build/lib/mod_tarnwick.so [--rounds 3] [--seconds 5]
              [--connections 16] [--threads 2] [--mpm event]
              [--only tarnwick-keepalive,proxy-default]
              [--perf SECONDS]   (also: perf record one Apache per
                                  configuration under wrk, then report)"""
import argparse
import os
import re
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tools", "cluster"))
import twapache  # noqa: E402

MPM_BENCH = {
    "event": "StartServers 2\nServerLimit 2\nThreadsPerChild 32\nMaxRequestWorkers 64\n"
             "MinSpareThreads 8\nMaxSpareThreads 64\nMaxConnectionsPerChild 0\n",
    "prefork": "StartServers 16\nMinSpareServers 16\nMaxSpareServers 32\nServerLimit 64\n"
               "MaxRequestWorkers 64\nMaxConnectionsPerChild 0\n",
}


def start_nginx(root, count):
    """nginx serving root on `count` loopback ports; returns (process, dir,
    ports). nginx cannot bind port 0 and report the numbers: free ports are
    picked, and picked again when someone took one before nginx's bind."""
    d = tempfile.mkdtemp(prefix="tw-nginx-", dir="/tmp")
    os.chmod(d, 0o755)
    conf = os.path.join(d, "nginx.conf")
    error_log = os.path.join(d, "error.log")
    for attempt in range(5):
        ports = [twapache.free_port() for _ in range(count)]
        listens = "\n".join("    listen 127.0.0.1:%d;" % p for p in ports)
        with open(conf, "w") as f:
            f.write("""worker_processes 1;
pid %(d)s/nginx.pid;
error_log %(d)s/error.log;
events { worker_connections 1024; }
http {
  access_log off;
  client_body_temp_path %(d)s;
  proxy_temp_path %(d)s;
  fastcgi_temp_path %(d)s;
  uwsgi_temp_path %(d)s;
  scgi_temp_path %(d)s;
  server {
%(listens)s
    root %(root)s;
  }
}
""" % {"d": d, "listens": listens, "root": root})
        open(error_log, "w").close()
        proc = subprocess.Popen(["/usr/sbin/nginx", "-p", d, "-c", conf, "-e", error_log,
                                 "-g", "daemon off;"])
        # nginx binds before it writes its pid file; a failed bind ends it.
        deadline = time.time() + 15
        while proc.poll() is None and not os.path.exists(os.path.join(d, "nginx.pid")) \
                and time.time() < deadline:
            time.sleep(0.02)
        if proc.poll() is None:
            return proc, d, ports
        with open(error_log) as f:
            if "Address already in use" not in f.read() or attempt == 4:
                raise RuntimeError("nginx did not start; see " + error_log)
    raise AssertionError("unreachable")


def wrk(url, seconds, connections, threads, requests=None):
    out = subprocess.run(["wrk", "-t%d" % threads, "-c%d" % connections, "-d%ds" % seconds,
                          "--latency", url], capture_output=True, text=True,
                         timeout=seconds + 30).stdout
    rps = float(re.search(r"Requests/sec:\s+([\d.]+)", out).group(1))
    if requests is not None:
        requests.append(int(re.search(r"(\d+) requests in", out).group(1)))
    m = re.search(r"Latency\s+([\d.]+)(us|ms|s)", out)
    lat = float(m.group(1)) * {"us": 0.001, "ms": 1.0, "s": 1000.0}[m.group(2)]
    errors = re.search(r"Non-2xx or 3xx responses: (\d+)", out)
    if errors or "Socket errors" in out:
        print("  note: %s" % " ".join(l.strip() for l in out.splitlines()
                                     if "errors" in l or "Non-2xx" in l))
    return rps, lat


def apache_children(parent):
    """The pids of an Apache's child processes."""
    kids = []
    for d in os.listdir("/proc"):
        if d.isdigit():
            try:
                with open("/proc/%s/stat" % d) as f:
                    if int(f.read().rsplit(")", 1)[1].split()[1]) == parent:
                        kids.append(int(d))
            except (OSError, ValueError, IndexError):
                pass
    return kids


def cpu_ticks(pids):
    """User plus system time of the processes, in clock ticks."""
    total = 0
    for p in pids:
        try:
            with open("/proc/%d/stat" % p) as f:
                fields = f.read().rsplit(")", 1)[1].split()
            total += int(fields[11]) + int(fields[12])
        except (OSError, ValueError, IndexError):
            pass
    return total


def profile(name, apache, url, args):
    """perf record of one configuration's Apache children under wrk; prints
    the top of the report (self time by symbol)."""
    data = os.path.join(tempfile.gettempdir(), "tw-perf-%s.data" % name)
    pids = ",".join(str(p) for p in apache_children(apache.pid))
    rec = subprocess.Popen(["perf", "record", "-q", "-g", "-o", data, "-p", pids, "--",
                            "sleep", str(args.perf)],
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    wrk(url, args.perf, args.connections, args.threads)
    rec.wait()
    out = subprocess.run(["perf", "report", "-i", data, "--no-children", "--stdio",
                          "--percent-limit", "0.7", "-g", "none", "--sort", "dso,symbol"],
                         capture_output=True, text=True).stdout
    print("perf %s (self time, %d s under wrk):" % (name, args.perf))
    for line in out.splitlines():
        if line.strip() and not line.startswith("#"):
            print("  " + line.strip())
    os.remove(data)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--module", required=True)
    ap.add_argument("--rounds", type=int, default=3)
    ap.add_argument("--seconds", type=int, default=5)
    ap.add_argument("--connections", type=int, default=16)
    ap.add_argument("--threads", type=int, default=2)
    ap.add_argument("--mpm", default="event", choices=sorted(MPM_BENCH))
    ap.add_argument("--only", default="", help="comma-separated configurations to run")
    ap.add_argument("--perf", type=int, default=0, metavar="SECONDS",
                    help="first profile each configuration's Apache with perf for this long")
    args = ap.parse_args()

    root = tempfile.mkdtemp(prefix="tw-bench-root-", dir="/tmp")
    os.chmod(root, 0o755)
    with open(os.path.join(root, "file.html"), "w") as f:
        f.write("<html><body>%s</body></html>\n" % ("x" * 1000))
    os.chmod(os.path.join(root, "file.html"), 0o644)
    nginx, ndir, (p_off, p_on) = start_nginx(root, 2)
    # As in Debian's stock apache2.conf: no .htaccess lookups. A handler
    # assigned with SetHandler goes through Apache's directory walk (a
    # ProxyPass does not), and without this every request tries to open an
    # .htaccess file in each directory above the document root.
    common = """
<Directory />
  AllowOverride None
</Directory>
"""
    tw = common + """
TarnwickHost 127.0.0.1
TarnwickPort %d
<Location /tw>
  SetHandler tarnwick-handler
  PathTrim tw
  TarnwickKeepAlive %s
  TarnwickStats %s
</Location>
"""
    # Each mod_proxy peer gets the other nginx port too, so that its worker
    # settings never meet the other's even if both were in one server.
    configs = {
        "tarnwick": (tw % (p_off, "Off", "Off"), ()),
        "proxy-noreuse": (common + "ProxyPass /tw/ http://127.0.0.1:%d/ disablereuse=On\n" % p_off,
                          ("proxy", "proxy_http")),
        "tarnwick-keepalive": (tw % (p_on, "On", "Off"), ()),
        "tarnwick-ka-stats": (tw % (p_on, "On", "On"), ()),
        "proxy-default": (common + "ProxyPass /tw/ http://127.0.0.1:%d/\n" % p_on,
                          ("proxy", "proxy_http")),
    }
    names = [n for n in configs if not args.only or n in args.only.split(",")]
    apaches = {}
    results = {k: [] for k in names}
    report = []
    try:
        for name in names:
            body, modules = configs[name]
            a = twapache.Apache(body, mpm=args.mpm,
                                module=args.module if name.startswith("tarnwick") else None,
                                modules=modules,
                                mpm_settings=MPM_BENCH[args.mpm])
            apaches[name] = a
            a.start()
        url = {n: apaches[n].url("/tw/file.html") for n in names}
        for name in names:  # warm up, and check each answers the file
            out = subprocess.run(["curl", "-s", "-o", "/dev/null", "-w",
                                  "%{http_code} %{size_download}", url[name]],
                                 capture_output=True, text=True).stdout
            if not out.startswith("200 "):
                raise RuntimeError("%s answers %s" % (name, out))
            wrk(url[name], 2, args.connections, args.threads)
        if args.perf:
            for name in names:
                profile(name, apaches[name], url[name], args)
        for r in range(args.rounds):
            order = list(names) if r % 2 == 0 else list(reversed(names))
            for name in order:
                kids = apache_children(apaches[name].pid)
                before, count = cpu_ticks(kids), []
                rps, lat = wrk(url[name], args.seconds, args.connections, args.threads, count)
                # Apache's own CPU time per request: what the module and its
                # peer cost, whatever else the shared machine is doing.
                us = (cpu_ticks(kids) - before) * 1e6 / os.sysconf("SC_CLK_TCK") / max(count[0], 1)
                results[name].append((rps, lat, us))
                print("round %d %-18s %9.0f req/s  %7.3f ms  %6.1f us CPU/request"
                      % (r + 1, name, rps, lat, us), flush=True)
    finally:
        for a in apaches.values():
            a.stop()
            report += a.sanitizer_report()
            a.cleanup()
        nginx.send_signal(signal.SIGTERM)
        nginx.wait(timeout=10)
        shutil.rmtree(ndir, ignore_errors=True)
        shutil.rmtree(root, ignore_errors=True)
    if report:
        print("sanitizer report in the Apache error log:\n" + "\n".join(report))
        return 1
    if not args.rounds:
        return 0
    med = {k: tuple(statistics.median(x[i] for x in v) for i in range(3))
           for k, v in results.items()}
    print("mpm %s, each in its own Apache, %d rounds x %d s, wrk -t%d -c%d, "
          "1 KB static file from nginx (1 worker)"
          % (args.mpm, args.rounds, args.seconds, args.threads, args.connections))
    for k, (rps, lat, us) in med.items():
        print("median %-18s %9.0f req/s  %7.3f ms  %6.1f us Apache CPU/request" % (k, rps, lat, us))
    print("load average %.2f %.2f %.2f" % os.getloadavg())
    for ours, peer in (("tarnwick", "proxy-noreuse"), ("tarnwick-keepalive", "proxy-default"),
                       ("tarnwick-ka-stats", "tarnwick-keepalive")):
        if ours in med and peer in med:
            print("ratio %s/%s throughput %.2f  latency %.2f  Apache CPU/request %.2f"
                  % (ours, peer, med[ours][0] / med[peer][0], med[ours][1] / med[peer][1],
                     med[ours][2] / med[peer][2]))
    return 0


if __name__ == "__main__":
    sys.exit(main())
