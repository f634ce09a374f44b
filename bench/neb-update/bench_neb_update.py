#!/usr/bin/env python3
"""Times neb updating a package of many small files against one curl process
fetching the same URLs over HTTP/1.0 (one connection per file, as the
launcher does) from the same nginx on 127.0.0.1.

Two figures, each the median of several alternating rounds:
  install  neb into an empty directory vs curl fetching both documents and
           every file; throughput ratio curl time / neb time (goal >= 0.8)
  no-op    neb with nothing changed vs curl fetching the two documents;
           ratio neb time / curl time (goal <= 1.5)

Usage: bench_neb_update.py NEB NEB_INDEX [--files N] [--rounds R] [--quick]
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools", "pkgserver"))
from child_servers import NGINX, StaticNginx  # noqa: E402

OSD = """<SOFTPKG NAME="big" VERSION="1.0" TARNWICK-PACKAGETYPE="Application">
  <IMPLEMENTATION><TARNWICK-MAINCLASS VALUE="demo.Main"/><TARNWICK-CLASSPATH VALUE="lib"/></IMPLEMENTATION>
</SOFTPKG>
"""


def make_package(pkg, count):
    """count files of 1 to 4 KiB in directories of 100, then the index."""
    os.makedirs(pkg)
    with open(os.path.join(pkg, "index.osd"), "w") as f:
        f.write(OSD)
    rels = []
    for i in range(count):
        rel = "d%03d/f%05d.bin" % (i // 100, i)
        path = os.path.join(pkg, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(os.urandom(1024 + (i * 37) % 3072))
        rels.append(rel)
    subprocess.run([NEB_INDEX, pkg, "-o", os.path.join(pkg, "index.xml")], check=True, timeout=300)
    return rels


def timed(cmd, **kw):
    start = time.perf_counter()
    subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=600, **kw)
    return time.perf_counter() - start


def main():
    global NEB_INDEX
    ap = argparse.ArgumentParser()
    ap.add_argument("neb")
    ap.add_argument("neb_index")
    ap.add_argument("--files", type=int, default=10000)
    ap.add_argument("--rounds", type=int, default=5)
    ap.add_argument("--quick", action="store_true", help="2000 files, 2 rounds")
    args = ap.parse_args()
    if args.quick:
        args.files, args.rounds = 2000, 2
    neb = os.path.realpath(args.neb)
    NEB_INDEX = os.path.realpath(args.neb_index)
    curl = shutil.which("curl")
    if not os.path.exists(NGINX) or not curl:
        print("bench_neb_update: needs nginx and curl")
        return 1

    tmp = tempfile.mkdtemp(prefix="bench-neb-")
    nginx = None
    try:
        root = os.path.join(tmp, "exports")
        print("building a package of %d files ..." % args.files, flush=True)
        rels = make_package(os.path.join(root, "big"), args.files)
        nginx = StaticNginx(root)
        port = nginx.port

        base = "http://127.0.0.1:%d/drp-exports/big/" % port
        docs = ["index.osd", "index.xml"]
        curl_all = os.path.join(tmp, "curl-all.cfg")
        curl_docs = os.path.join(tmp, "curl-docs.cfg")
        for path, names in ((curl_all, docs + rels), (curl_docs, docs)):
            with open(path, "w") as f:
                for rel in names:
                    f.write('url = "%s%s"\noutput = "%s"\n' % (base, rel, rel))
        curl_cmd = [curl, "-s", "--fail", "--http1.0", "--create-dirs", "-K"]
        inst = os.path.join(tmp, "inst")
        neb_cmd = [neb, "-h", "127.0.0.1", "-p", str(port), "-n", "big", "-d", inst, "-nq", "-nl", "-np"]
        out = os.path.join(tmp, "curl-out")

        times = {"neb install": [], "curl install": [], "neb no-op": [], "curl no-op": []}
        for r in range(args.rounds):
            for what in ("neb", "curl") if r % 2 == 0 else ("curl", "neb"):
                if what == "neb":
                    shutil.rmtree(inst, ignore_errors=True)
                    times["neb install"].append(timed(neb_cmd))
                    times["neb no-op"].append(timed(neb_cmd))
                else:
                    shutil.rmtree(out, ignore_errors=True)
                    os.makedirs(out)
                    times["curl install"].append(timed(curl_cmd + [curl_all], cwd=out))
                    times["curl no-op"].append(timed(curl_cmd + [curl_docs], cwd=out))
            print("round %d/%d done" % (r + 1, args.rounds), flush=True)

        # The install must really have happened.
        with open(os.path.join(inst, "big", "update.log")) as f:
            log = f.read()
        assert "UPDATE_FILE_COUNT: 0\n" in log and "STATUS: 0\n" in log, log

        med = {k: statistics.median(v) for k, v in times.items()}
        total = sum(os.path.getsize(os.path.join(root, "big", r)) for r in rels)
        print("\npackage: %d files, %.1f MiB; nginx on 127.0.0.1; %d rounds, medians"
              % (args.files, total / 1048576.0, args.rounds))
        for k in ("neb install", "curl install", "neb no-op", "curl no-op"):
            print("  %-13s %8.3f s" % (k, med[k]))
        print("install throughput ratio neb/curl = %.2f   (goal >= 0.8)" % (med["curl install"] / med["neb install"]))
        print("no-op time ratio neb/curl         = %.2f   (goal <= 1.5)" % (med["neb no-op"] / med["curl no-op"]))
        return 0
    finally:
        if nginx:
            nginx.stop()
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
