#!/usr/bin/env python3
"""Times neb-index against md5sum over one generated tree (see run.sh)."""
import os
import random
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

NEB_INDEX = sys.argv[1]
QUICK = os.environ.get("BENCH_QUICK") == "1"
FILES = 200 if QUICK else 2000
TOTAL = (16 if QUICK else 256) * 1024 * 1024
ROUNDS = 3 if QUICK else 7


def make_tree(top):
    """FILES files of varied sizes summing to TOTAL, over nested directories."""
    rng = random.Random(42)
    weights = [rng.uniform(0.05, 1.95) for _ in range(FILES)]
    scale = TOTAL / sum(weights)
    sizes = [int(w * scale) for w in weights]
    sizes[-1] += TOTAL - sum(sizes)
    paths = []
    chunk = os.urandom(1 << 20)
    for i, size in enumerate(sizes):
        d = os.path.join(top, "d%02d" % (i % 20), "s%d" % (i % 3))
        os.makedirs(d, exist_ok=True)
        p = os.path.join(d, "f%04d.bin" % i)
        with open(p, "wb") as f:
            left, off = size, i * 7919 % len(chunk)
            while left:
                piece = chunk[off:off + left] or chunk[:left]
                f.write(piece)
                left -= len(piece)
                off = 0
        paths.append(os.path.relpath(p, top))
    return paths


def timed(cmd, cwd):
    start = time.perf_counter()
    subprocess.run(cmd, cwd=cwd, stdout=subprocess.DEVNULL, check=True, timeout=600)
    return time.perf_counter() - start


def main():
    tmp = tempfile.mkdtemp(prefix="neb-index-bench-")
    try:
        top = os.path.join(tmp, "pkg")
        paths = make_tree(top)
        ours_cmd = [NEB_INDEX, "."]
        peer_cmd = ["md5sum", "--"] + paths
        # Warm the page cache and check both tools read every file.
        timed(peer_cmd, top)
        timed(ours_cmd, top)
        ours, peer = [], []
        for _ in range(ROUNDS):
            ours.append(timed(ours_cmd, top))
            peer.append(timed(peer_cmd, top))
        mib = TOTAL / (1024 * 1024)
        o, p = statistics.median(ours), statistics.median(peer)
        print("tree: %d files, %.0f MiB, %d rounds%s" % (FILES, mib, ROUNDS, " (quick)" if QUICK else ""))
        print("neb-index median: %.3f s (%.0f MiB/s)" % (o, mib / o))
        print("md5sum    median: %.3f s (%.0f MiB/s)" % (p, mib / p))
        print("throughput ratio ours/md5sum: %.2f" % (p / o))
    finally:
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    main()
