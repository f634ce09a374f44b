#!/usr/bin/env python3
"""Times neb-index against md5sum over one generated tree (see run.sh), and
shows how many processors each kept busy (user+sys CPU time / wall time)."""
import os
import random
import resource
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


def cpu_of_children():
    r = resource.getrusage(resource.RUSAGE_CHILDREN)
    return r.ru_utime + r.ru_stime


def timed(cmd, cwd, cpu=None):
    """Wall time of one run; its user+sys CPU time is appended to `cpu`."""
    cpu_before = cpu_of_children()
    start = time.perf_counter()
    subprocess.run(cmd, cwd=cwd, stdout=subprocess.DEVNULL, check=True, timeout=600)
    wall = time.perf_counter() - start
    if cpu is not None:
        cpu.append(cpu_of_children() - cpu_before)
    return wall


def main():
    tmp = tempfile.mkdtemp(prefix="neb-index-bench-")
    try:
        top = os.path.join(tmp, "pkg")
        paths = make_tree(top)
        ours_cmd = [NEB_INDEX, "."]
        peer_cmd = ["md5sum", "--"] + paths
        # The same program held to one processor: what the threads add.
        one_cmd = ["taskset", "-c", str(min(os.sched_getaffinity(0))), NEB_INDEX, "."]
        # Warm the page cache and check both tools read every file.
        timed(peer_cmd, top)
        timed(ours_cmd, top)
        ours, peer, one, ours_cpu, peer_cpu, one_cpu = [], [], [], [], [], []
        load_before = os.getloadavg()[0]
        for _ in range(ROUNDS):
            ours.append(timed(ours_cmd, top, ours_cpu))
            peer.append(timed(peer_cmd, top, peer_cpu))
            one.append(timed(one_cmd, top, one_cpu))
        load_after = os.getloadavg()[0]
        mib = TOTAL / (1024 * 1024)
        o, p, s = statistics.median(ours), statistics.median(peer), statistics.median(one)
        print("tree: %d files, %.0f MiB, %d rounds%s; %d processors, load average %.2f before, %.2f after"
              % (FILES, mib, ROUNDS, " (quick)" if QUICK else "", len(os.sched_getaffinity(0)),
                 load_before, load_after))
        print("neb-index median: %.3f s (%.0f MiB/s), CPU/wall %.2f"
              % (o, mib / o, sum(ours_cpu) / sum(ours)))
        print("md5sum    median: %.3f s (%.0f MiB/s), CPU/wall %.2f"
              % (p, mib / p, sum(peer_cpu) / sum(peer)))
        print("neb-index on one processor median: %.3f s (%.0f MiB/s), CPU/wall %.2f"
              % (s, mib / s, sum(one_cpu) / sum(one)))
        print("throughput ratio ours/md5sum: %.2f" % (p / o))
        print("throughput ratio ours/ours on one processor: %.2f" % (s / o))
    finally:
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    main()
