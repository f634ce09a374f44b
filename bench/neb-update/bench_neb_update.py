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
  changed  neb updating an installed package of --changed-files files to a
           version in which every file changed; with --baseline OTHER_NEB
           the same with that launcher, alternating; ratio neb / baseline
           (goal <= 1.0 against the launcher before the commit record)
  kills    --kills N: the same update killed (SIGKILL) N times at random
           moments (fixed seed), half of them after the last file arrived;
           after each, a run with -nu and a run against the old version
           must find one whole version (goal: 0 mixed)
  index    --index-entries N: neb comparing a server index of N entries
           with a saved one that differs in one entry (one file fetched);
           peak RSS (/usr/bin/time) and time, against curl fetching the two
           documents (goal for 1,000,000 entries: <= 400 MB, <= 5 s)
  signed   with --sign KEYGEN SIGN: neb installing the loopback package
           signed (neb.trust.key set: signature, SHA-256 of every file)
           vs the same package unsigned without a key; ratio signed time /
           unsigned time (goal <= 1.10)

Usage: bench_neb_update.py NEB NEB_INDEX [--files N] [--delayed-files N]
                           [--delay-ms MS] [--rounds R] [--quick]
                           [--sign NEB_KEYGEN NEB_SIGN] [--changed-files N]
                           [--baseline OTHER_NEB] [--kills N] [--only-changed]
"""
import argparse
import base64
import hashlib
import os
import random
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

    # A no-op update of the signed package (the signature is checked again)
    # against curl fetching the three documents.
    curl_docs = os.path.join(tmp, "curl-signed-docs.cfg")
    base = "http://127.0.0.1:%d/drp-exports/bigsig/" % port
    with open(curl_docs, "w") as f:
        for rel in ("index.osd", "index.xml", "index.sig"):
            f.write('url = "%s%s"\noutput = "%s"\n' % (base, rel, rel))
    out = os.path.join(tmp, "curl-signed-out")
    os.makedirs(out, exist_ok=True)
    curl = [shutil.which("curl"), "-s", "--fail", "--http1.0", "-K", curl_docs]
    noop = {}
    for r in range(rounds):
        for what in (("neb", "curl") if r % 2 == 0 else ("curl", "neb")):
            noop.setdefault(what, []).append(timed(cmds["signed"]) if what == "neb" else timed(curl, cwd=out))
    with open(os.path.join(inst, "bigsig", "update.log")) as f:
        log = f.read()
    assert "STATUS: 0\nUPDATE_FILE_COUNT: 0\n" in log, log
    med = {k: statistics.median(v) for k, v in noop.items()}
    print("  %-17s %8.3f s" % ("neb signed no-op", med["neb"]))
    print("  %-17s %8.3f s" % ("curl 3 documents", med["curl"]))
    print("  signed no-op time ratio neb/curl        = %.2f   (goal <= 1.3)" % (med["neb"] / med["curl"]))


def make_versions(root, count):
    """Package "chg" in root/v1 and root/v2: every file differs between them."""
    roots = []
    for v in (1, 2):
        pkg = os.path.join(root, "v%d" % v, "chg")
        os.makedirs(pkg)
        with open(os.path.join(pkg, "index.osd"), "w") as f:
            f.write(OSD.replace('"big"', '"chg"').replace('"1.0"', '"%d.0"' % v))
        for i in range(count):
            path = os.path.join(pkg, "d%03d/f%05d.bin" % (i // 100, i))
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "wb") as f:
                f.write(b"v%d" % v + os.urandom(1024 + (i * 37 + v) % 3072))
        subprocess.run([NEB_INDEX, pkg, "-o", os.path.join(pkg, "index.xml")], check=True, timeout=300)
        roots.append(os.path.dirname(pkg))
    return roots


def tree_digest(pkg_dir):
    """{relative path: bytes} of a package directory, its own files left out."""
    out = {}
    for d, dirs, files in os.walk(pkg_dir):
        dirs[:] = [x for x in dirs if x != ".neb-staging"]
        for name in files:
            rel = os.path.relpath(os.path.join(d, name), pkg_dir)
            if rel not in ("update.log", ".neb-update.lock"):
                with open(os.path.join(d, name), "rb") as f:
                    out[rel] = f.read()
    return out


def bench_changed(neb, baseline, ports, count, rounds, kills, tmp):
    inst = os.path.join(tmp, "inst-chg")

    def cmd(binary, port, *extra):
        return [binary, "-h", "127.0.0.1", "-p", str(port), "-n", "chg", "-d", inst, "-nq", "-nl", "-np"] + list(extra)

    def install_v1(binary):
        shutil.rmtree(inst, ignore_errors=True)
        subprocess.run(cmd(binary, ports[0]), check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    # The whole versions, as a clean install leaves them.
    whole = []
    for port in ports:
        shutil.rmtree(inst, ignore_errors=True)
        subprocess.run(cmd(neb, port), check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        whole.append(tree_digest(os.path.join(inst, "chg")))

    contenders = [("neb", neb)] + ([("baseline", baseline)] if baseline else [])
    times = {}
    for r in range(rounds):
        for name, binary in (contenders if r % 2 == 0 else contenders[::-1]):
            install_v1(binary)
            times.setdefault(name, []).append(timed(cmd(binary, ports[1])))
            assert tree_digest(os.path.join(inst, "chg")) == whole[1], name
        print("  changed files: round %d/%d done" % (r + 1, rounds), flush=True)
    med = {k: statistics.median(v) for k, v in times.items()}
    print("\nupdate of %d changed files (nginx on 127.0.0.1), %d rounds, medians" % (count, rounds))
    for k in med:
        print("  %-17s %8.3f s" % (k, med[k]))
    if baseline:
        print("  update time ratio neb/baseline          = %.2f   (goal <= 1.0)" % (med["neb"] / med["baseline"]))

    if not kills:
        return
    rng = random.Random(25)
    mixed = 0
    span = med["neb"]
    for k in range(kills):
        install_v1(neb)
        p = subprocess.Popen(cmd(neb, ports[1]), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if k % 2 == 1:
            staged = os.path.join(inst, "chg", ".neb-staging", "new")
            while p.poll() is None and sum(len(f) for _, _, f in os.walk(staged)) < count:
                time.sleep(0.001)
            span_k = span / 2
        else:
            span_k = span
        try:
            p.wait(timeout=rng.uniform(0, span_k))
        except subprocess.TimeoutExpired:
            pass
        p.kill()
        p.wait()
        subprocess.run(cmd(neb, ports[0], "-nu"), check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        after_nu = tree_digest(os.path.join(inst, "chg"))
        subprocess.run(cmd(neb, ports[0]), check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        after_old = tree_digest(os.path.join(inst, "chg"))
        if after_nu not in whole or after_old != whole[0]:
            mixed += 1
    print("  kills during the update: %d, mixed installs after them: %d   (goal 0)" % (kills, mixed))


def bench_index(neb, entries, rounds, tmp):
    """A saved index and a server index of `entries` files that differ in
    one entry only; the files themselves are not there (nothing else is
    fetched)."""
    root = os.path.join(tmp, "idx-exports")
    pkg = os.path.join(root, "app")
    inst = os.path.join(tmp, "idx-inst")
    os.makedirs(pkg)
    os.makedirs(os.path.join(inst, "app"))
    body = b"the one changed file\n"
    changed_id = "urn:md5:" + base64.b64encode(hashlib.md5(body).digest()[:15]).decode()
    os.makedirs(os.path.join(pkg, "d0"))
    with open(os.path.join(pkg, "d0", "0"), "wb") as f:
        f.write(body)

    def index_text(first_id, first_size, saved_form):
        # Short names, so that a million entries stay below the 64 MiB a
        # served document may have; the saved form is what neb writes.
        ind, nl = (("  ", "    "), "\n") if saved_form else (("", ""), "")
        parts = ["<!-- Tarnwick DRP Index -->\n" if not saved_form else "", "<INDEX>\n"]
        for i in range(entries):
            if i % 1000 == 0:
                if i:
                    parts.append(ind[0] + "</DIR>\n")
                parts.append('%s<DIR PATH="d%d">\n' % (ind[0], i // 1000))
            if i == 0:
                parts.append('%s<FILE PATH="0" SIZE="%d" ID="%s"/>%s' % (ind[1], first_size, first_id, nl))
            else:
                parts.append('%s<FILE PATH="%d" SIZE="%d" ID="urn:md5:%020d"/>%s'
                             % (ind[1], i % 1000, i % 100, i, nl))
        parts.append(ind[0] + "</DIR>\n</INDEX>\n")
        return "".join(parts)

    osd = OSD.replace('"big"', '"app"')
    with open(os.path.join(pkg, "index.osd"), "w") as f:
        f.write(osd)
    with open(os.path.join(pkg, "index.xml"), "w") as f:
        f.write(index_text(changed_id, len(body), False))
    nginx = StaticNginx(root)
    try:
        url = "http://127.0.0.1:%d/drp-exports/app/" % nginx.port
        # The saved documents, in the form neb saves them.
        with open(os.path.join(inst, "app", "index.osd"), "w") as f:
            f.write(osd)
        saved = index_text("urn:md5:%020d" % 0, 7, True)
        runs = []
        curl_times = []
        for r in range(rounds):
            with open(os.path.join(inst, "app", "index.xml"), "w") as f:
                f.write(saved)
            p = subprocess.run(["/usr/bin/time", "-f", "%M %e %U %S", neb, "-h", "127.0.0.1", "-p", str(nginx.port),
                                "-n", "app", "-d", inst, "-nq", "-nl", "-np"],
                               stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True, timeout=900)
            kib, secs, user, system = p.stderr.strip().splitlines()[-1].split()
            with open(os.path.join(inst, "app", "update.log")) as f:
                log = f.read()
            assert "STATUS: 0\nUPDATE_FILE_COUNT: 1\n" in log, (p.stderr, log)
            runs.append((int(kib) / 1024.0, float(secs), float(user) + float(system)))
            curl_times.append(timed([shutil.which("curl"), "-s", "--fail", "--http1.0", "-o", "/dev/null",
                                     url + "index.osd", "-o", "/dev/null", url + "index.xml"]))
            print("  index of %d entries: round %d/%d done" % (entries, r + 1, rounds), flush=True)
        print("\nindex of %d entries against a saved one differing in one entry, %d rounds, medians"
              % (entries, rounds))
        print("  neb peak RSS      %8.1f MiB   (goal <= %.0f MiB for 1,000,000 entries)"
              % (statistics.median(r[0] for r in runs), 400e6 / 1048576))
        print("  neb time          %8.3f s     (goal <= 5 s for 1,000,000 entries)"
              % statistics.median(r[1] for r in runs))
        print("  neb CPU time      %8.3f s     (user + system; the wall time above includes waiting"
              " for a busy machine's CPUs)" % statistics.median(r[2] for r in runs))
        print("  curl fetching the two documents %8.3f s" % statistics.median(curl_times))
    finally:
        nginx.stop()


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
    ap.add_argument("--no-relay", action="store_true", help="leave out the package behind the relay")
    ap.add_argument("--changed-files", type=int, default=2000, help="files of the changed-files update")
    ap.add_argument("--baseline", help="another neb to time the changed-files update against")
    ap.add_argument("--kills", type=int, default=0, help="kills of the changed-files update")
    ap.add_argument("--only-changed", action="store_true", help="only the changed-files figures")
    ap.add_argument("--index-entries", type=int, default=0,
                    help="time comparing an index of this many entries (alone)")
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
    if args.index_entries:
        try:
            bench_index(neb, args.index_entries, args.rounds, tmp)
            return 0
        finally:
            shutil.rmtree(tmp, ignore_errors=True)
    if args.only_changed:
        servers = []
        try:
            roots = make_versions(os.path.join(tmp, "chg"), args.changed_files)
            servers = [StaticNginx(r) for r in roots]
            bench_changed(neb, os.path.realpath(args.baseline) if args.baseline else None,
                          [s.port for s in servers], args.changed_files, args.rounds, args.kills, tmp)
            return 0
        finally:
            for s in servers:
                s.stop()
            shutil.rmtree(tmp, ignore_errors=True)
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
            if not args.no_relay:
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
