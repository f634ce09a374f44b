#!/usr/bin/env python3
"""Benchmark: Apache httpd 2.4 + mod_tarnwick against Apache + mod_proxy_http,
both in front of the same stock nginx serving a small static file, in one
Apache (same MPM, same settings), measured with wrk on loopback in
alternating rounds. Prints the median requests/s and latency of each and two
like-for-like ratios: the bridge without back-end connection reuse (its
default, one connection per request) against mod_proxy with reuse disabled,
and the bridge with TarnwickKeepAlive On against mod_proxy's default reuse.

Usage: run.py --module build/lib/mod_tarnwick.so [--rounds 3] [--seconds 5]
              [--connections 16] [--threads 2] [--mpm event]"""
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


def wrk(url, seconds, connections, threads):
    out = subprocess.run(["wrk", "-t%d" % threads, "-c%d" % connections, "-d%ds" % seconds,
                          "--latency", url], capture_output=True, text=True,
                         timeout=seconds + 30).stdout
    rps = float(re.search(r"Requests/sec:\s+([\d.]+)", out).group(1))
    m = re.search(r"Latency\s+([\d.]+)(us|ms|s)", out)
    lat = float(m.group(1)) * {"us": 0.001, "ms": 1.0, "s": 1000.0}[m.group(2)]
    errors = re.search(r"Non-2xx or 3xx responses: (\d+)", out)
    if errors or "Socket errors" in out:
        print("  note: %s" % " ".join(l.strip() for l in out.splitlines()
                                     if "errors" in l or "Non-2xx" in l))
    return rps, lat


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--module", required=True)
    ap.add_argument("--rounds", type=int, default=3)
    ap.add_argument("--seconds", type=int, default=5)
    ap.add_argument("--connections", type=int, default=16)
    ap.add_argument("--threads", type=int, default=2)
    ap.add_argument("--mpm", default="event", choices=sorted(MPM_BENCH))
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
    body = """
<Directory />
  AllowOverride None
</Directory>
TarnwickHost 127.0.0.1
TarnwickPort %(off)d
<Location /tw>
  SetHandler tarnwick-handler
  PathTrim tw
</Location>
<Location /twka>
  SetHandler tarnwick-handler
  PathTrim twka
  TarnwickKeepAlive On
</Location>
# Each ProxyPass gets its own backend URL so their worker settings stay apart.
ProxyPass /px-off/ http://127.0.0.1:%(off)d/ disablereuse=On
ProxyPass /px-on/ http://127.0.0.1:%(on)d/
""" % {"off": p_off, "on": p_on}
    apache = twapache.Apache(body, mpm=args.mpm, module=args.module,
                             modules=("proxy", "proxy_http"), mpm_settings=MPM_BENCH[args.mpm])
    paths = {"tarnwick": "/tw/file.html", "proxy-noreuse": "/px-off/file.html",
             "tarnwick-keepalive": "/twka/file.html", "proxy-default": "/px-on/file.html"}
    results = {k: [] for k in paths}
    try:
        apache.start()
        for name, path in paths.items():  # warm up, and check each answers the file
            out = subprocess.run(["curl", "-s", "-o", "/dev/null", "-w", "%{http_code} %{size_download}",
                                  apache.url(path)], capture_output=True, text=True).stdout
            if not out.startswith("200 "):
                raise RuntimeError("%s answers %s" % (path, out))
            wrk(apache.url(path), 1, args.connections, args.threads)
        for r in range(args.rounds):
            order = list(paths) if r % 2 == 0 else list(reversed(paths))
            for name in order:
                rps, lat = wrk(apache.url(paths[name]), args.seconds, args.connections, args.threads)
                results[name].append((rps, lat))
                print("round %d %-14s %9.0f req/s  %7.3f ms" % (r + 1, name, rps, lat), flush=True)
    finally:
        apache.stop()
        report = apache.sanitizer_report()
        apache.cleanup()
        nginx.send_signal(signal.SIGTERM)
        nginx.wait(timeout=10)
        shutil.rmtree(ndir, ignore_errors=True)
        shutil.rmtree(root, ignore_errors=True)
    if report:
        print("sanitizer report in the Apache error log:\n" + "\n".join(report))
        return 1
    med = {k: (statistics.median(x[0] for x in v), statistics.median(x[1] for x in v))
           for k, v in results.items()}
    print("mpm %s, %d rounds x %d s, wrk -t%d -c%d, 1 KB static file from nginx"
          % (args.mpm, args.rounds, args.seconds, args.threads, args.connections))
    for k, (rps, lat) in med.items():
        print("median %-14s %9.0f req/s  %7.3f ms" % (k, rps, lat))
    for ours, peer in (("tarnwick", "proxy-noreuse"), ("tarnwick-keepalive", "proxy-default")):
        print("ratio %s/%s throughput %.2f  latency %.2f"
              % (ours, peer, med[ours][0] / med[peer][0], med[ours][1] / med[peer][1]))
    return 0


if __name__ == "__main__":
    sys.exit(main())
