#!/usr/bin/env python3
"""Times neb updating a package of many small files against curl fetching
the same URLs from the same nginx, directly on 127.0.0.1 and through a
relay that delays every byte by a few milliseconds each way (delay_proxy.py).

Peers, all run in the same go, alternating, several rounds, medians:
  curl         one curl, one file at a time, HTTP/1.0 (a connection per file)
  curl -Z      curl --parallel --parallel-max 8 --http1.0 (a connection per file)
  curl -Z ka   curl --parallel --parallel-max 8 over HTTP/1.1 keep-alive
Figures:
  install  neb into an empty directory vs each curl fetching both documents
           and every file; throughput ratio curl time / neb time
           (goal >= 1.0 against curl -Z)
  no-op    neb with nothing changed vs curl fetching the two documents;
           ratio neb time / curl time (goal <= 1.3)
  signed   with --sign KEYGEN SIGN: neb installing the loopback package
           signed (neb.trust.key set: signature, SHA-256 of every file)
           vs the same package unsigned without a key; ratio signed time /
           unsigned time (goal <= 1.10)

Usage: bench_neb_update.py NEB NEB_INDEX [--files N] [--delayed-files N]
                           [--delay-ms MS] [--rounds R] [--quick]
                           [--sign NEB_KEYGEN NEB_SIGN]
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

HERE = os.path.dirname(os.path.abspath(__file__))

OSD = """<SOFTPKG NAME="big" VERSION="1.0" TARNWICK-PACKAGETYPE="Application">
  <IMPLEMENTATION><TARNWICK-MAINCLASS VALUE="demo.Main"/><TARNWICK-CLASSPATH VALUE="lib"/></IMPLEMENTATION>
</SOFTPKG>
"""


def make_package(pkg, count):
    """count files of 1 to 4 KiB in directories of 100, then the index."""
    os.makedirs(pkg)
    with open(os.path.join(pkg, "index.osd"), "w") as f:
        f.write(OSD.replace('"big"', '"%s"' % os.path.basename(pkg)))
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
    subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=900, **kw)
    return time.perf_counter() - start


class DelayProxy:
    def __init__(self, upstream_port, delay_ms, tmp):
        port_file = os.path.join(tmp, "proxy.port")
        self.proc = subprocess.Popen([sys.executable, os.path.join(HERE, "delay_proxy.py"), str(upstream_port),
                                      str(delay_ms), "--port-file", port_file])
        deadline = time.time() + 15
        while not os.path.exists(port_file):
            if self.proc.poll() is not None or time.time() > deadline:
                raise RuntimeError("delay proxy did not start")
            time.sleep(0.02)
        with open(port_file) as f:
            self.port = int(f.read())

    def stop(self):
        self.proc.terminate()
        self.proc.wait(timeout=10)


def bench(title, neb, curl, port, pkg, rels, rounds, tmp):
    """Runs every contender `rounds` times on one transport; prints medians and ratios."""
    base = "http://127.0.0.1:%d/drp-exports/%s/" % (port, pkg)
    docs = ["index.osd", "index.xml"]
    curl_all = os.path.join(tmp, "curl-all-%d.cfg" % port)
    curl_docs = os.path.join(tmp, "curl-docs-%d.cfg" % port)
    for path, names in ((curl_all, docs + rels), (curl_docs, docs)):
        with open(path, "w") as f:
            for rel in names:
                f.write('url = "%s%s"\noutput = "%s"\n' % (base, rel, rel))
    curls = {
        "curl": [curl, "-s", "--fail", "--http1.0", "--create-dirs", "-K"],
        "curl -Z": [curl, "-s", "--fail", "--http1.0", "--create-dirs", "-Z", "--parallel-max", "8", "-K"],
        "curl -Z ka": [curl, "-s", "--fail", "--http1.1", "--create-dirs", "-Z", "--parallel-max", "8", "-K"],
    }
    inst = os.path.join(tmp, "inst")
    neb_cmd = [neb, "-h", "127.0.0.1", "-p", str(port), "-n", pkg, "-d", inst, "-nq", "-nl", "-np"]
    out = os.path.join(tmp, "curl-out")
    contenders = ["neb"] + list(curls)
    times = {}
    for r in range(rounds):
        order = contenders if r % 2 == 0 else contenders[::-1]
        for what in order:
            if what == "neb":
                shutil.rmtree(inst, ignore_errors=True)
                times.setdefault("neb install", []).append(timed(neb_cmd))
                times.setdefault("neb no-op", []).append(timed(neb_cmd))
            else:
                shutil.rmtree(out, ignore_errors=True)
                os.makedirs(out)
                times.setdefault(what + " install", []).append(timed(curls[what] + [curl_all], cwd=out))
                times.setdefault(what + " no-op", []).append(timed(curls["curl"] + [curl_docs], cwd=out))
        print("  %s: round %d/%d done" % (title, r + 1, rounds), flush=True)
    # The install must really have happened.
    with open(os.path.join(inst, pkg, "update.log")) as f:
        log = f.read()
    assert "UPDATE_FILE_COUNT: 0\n" in log and "STATUS: 0\n" in log, log
    for rel in rels[:: max(1, len(rels) // 50)]:
        assert os.path.exists(os.path.join(inst, pkg, rel)), rel

    med = {k: statistics.median(v) for k, v in times.items()}
    print("\n%s: %d files, %d rounds, medians" % (title, len(rels), rounds))
    for k in ["neb install"] + [c + " install" for c in curls] + ["neb no-op", "curl no-op"]:
        print("  %-17s %8.3f s" % (k, med[k]))
    for c in curls:
        goal = "   (goal >= 1.0)" if c == "curl -Z" else ""
        print("  install throughput ratio neb/%-10s = %.2f%s" % (c, med[c + " install"] / med["neb install"], goal))
    print("  no-op time ratio neb/curl               = %.2f   (goal <= 1.3)"
          % (med["neb no-op"] / med["curl no-op"]))


def bench_signed(neb, keygen, sign, port, root, rounds, tmp):
    """neb installing the package "big" unsigned without a key vs its signed
    copy "bigsig" with the key, alternating; prints medians and the ratio."""
    shutil.copytree(os.path.join(root, "big"), os.path.join(root, "bigsig"))
    with open(os.path.join(root, "bigsig", "index.osd"), "w") as f:
        f.write(OSD.replace('"big"', '"bigsig"'))
    subprocess.run([NEB_INDEX, os.path.join(root, "bigsig"), "-o", os.path.join(root, "bigsig", "index.xml")],
                   check=True, timeout=300)
    keys = os.path.join(tmp, "publisher")
    subprocess.run([keygen, keys], check=True, stdout=subprocess.DEVNULL, timeout=60)
    subprocess.run([sign, os.path.join(root, "bigsig"), keys + ".key"], check=True, stdout=subprocess.DEVNULL,
                   timeout=600)
    with open(keys + ".pub") as f:
        pub = f.read().strip()
    inst = os.path.join(tmp, "inst-signed")
    cmds = {
        "unsigned": [neb, "-h", "127.0.0.1", "-p", str(port), "-n", "big", "-d", inst, "-nq", "-nl", "-np"],
        "signed": [neb, "-h", "127.0.0.1", "-p", str(port), "-n", "bigsig", "-d", inst, "-nq", "-nl", "-np",
                   "-Dneb.trust.key=" + pub],
    }
    times = {}
    for r in range(rounds):
        for what in (("unsigned", "signed") if r % 2 == 0 else ("signed", "unsigned")):
            shutil.rmtree(inst, ignore_errors=True)
            times.setdefault(what, []).append(timed(cmds[what]))
        print("  signed vs unsigned: round %d/%d done" % (r + 1, rounds), flush=True)
    # The signed install must really have happened, signature kept.
    assert os.path.exists(os.path.join(inst, "bigsig", "index.sig"))
    with open(os.path.join(inst, "bigsig", "update.log")) as f:
        assert "STATUS: 0\n" in f.read()
    med = {k: statistics.median(v) for k, v in times.items()}
    print("\nsigned vs unsigned install (nginx on 127.0.0.1), %d rounds, medians" % rounds)
    print("  %-17s %8.3f s" % ("neb unsigned", med["unsigned"]))
    print("  %-17s %8.3f s" % ("neb signed", med["signed"]))
    print("  install time ratio signed/unsigned      = %.2f   (goal <= 1.10)" % (med["signed"] / med["unsigned"]))


def main():
    global NEB_INDEX
    ap = argparse.ArgumentParser()
    ap.add_argument("neb")
    ap.add_argument("neb_index")
    ap.add_argument("--files", type=int, default=10000, help="files of the loopback package")
    ap.add_argument("--delayed-files", type=int, default=2000, help="files of the package behind the relay")
    ap.add_argument("--delay-ms", type=float, default=5.0, help="relay delay each way")
    ap.add_argument("--rounds", type=int, default=5)
    ap.add_argument("--quick", action="store_true", help="1000 and 300 files, 2 rounds")
    ap.add_argument("--sign", nargs=2, metavar=("NEB_KEYGEN", "NEB_SIGN"),
                    help="also time a signed install against an unsigned one")
    ap.add_argument("--only-signed", action="store_true", help="with --sign: only that figure")
    args = ap.parse_args()
    if args.quick:
        args.files, args.delayed_files, args.rounds = 1000, 300, 2
    neb = os.path.realpath(args.neb)
    NEB_INDEX = os.path.realpath(args.neb_index)
    curl = shutil.which("curl")
    if not os.path.exists(NGINX) or not curl:
        print("bench_neb_update: needs nginx and curl")
        return 1

    tmp = tempfile.mkdtemp(prefix="bench-neb-")
    nginx = proxy = None
    try:
        root = os.path.join(tmp, "exports")
        print("building packages of %d and %d files ..." % (args.files, args.delayed_files), flush=True)
        rels = make_package(os.path.join(root, "big"), args.files)
        far_rels = make_package(os.path.join(root, "far"), args.delayed_files)
        nginx = StaticNginx(root)
        proxy = DelayProxy(nginx.port, args.delay_ms, tmp)
        total = sum(os.path.getsize(os.path.join(root, "big", r)) for r in rels)
        print("loopback package: %.1f MiB; machine load %s" % (total / 1048576.0, os.getloadavg()), flush=True)
        if not args.only_signed:
            bench("loopback (nginx on 127.0.0.1)", neb, curl, nginx.port, "big", rels, args.rounds, tmp)
            bench("relay adding %g ms each way" % args.delay_ms, neb, curl, proxy.port, "far", far_rels,
                  args.rounds, tmp)
        if args.sign:
            bench_signed(neb, os.path.realpath(args.sign[0]), os.path.realpath(args.sign[1]), nginx.port, root,
                         max(args.rounds, 5), tmp)
        print("machine load after: %s" % (os.getloadavg(),))
        return 0
    finally:
        if proxy:
            proxy.stop()
        if nginx:
            nginx.stop()
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
