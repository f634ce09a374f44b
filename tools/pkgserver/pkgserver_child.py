"""The package server as a child process, for tests and benchmarks: starts
pkgserver.py on a free loopback port, reads back its request log, stops it."""
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

PKGSERVER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "pkgserver.py")


class PkgServer:
    """pkgserver.py serving the package trees under `root`; extra command-line
    `flags` select misbehaviour (see pkgserver.py --help)."""

    def __init__(self, root, *flags):
        self.dir = tempfile.mkdtemp(prefix="pkgsrv-")
        port_file = os.path.join(self.dir, "port")
        self.log = os.path.join(self.dir, "requests.log")
        self.proc = subprocess.Popen([sys.executable, PKGSERVER, "--root", root, "--port-file", port_file,
                                      "--log", self.log] + list(flags),
                                     stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        deadline = time.time() + 15
        while not os.path.exists(port_file):
            if self.proc.poll() is not None or time.time() > deadline:
                raise RuntimeError("package server did not start: %s" % self.proc.stderr.read())
            time.sleep(0.02)
        with open(port_file) as f:
            self.port = int(f.read())

    def requests(self):
        """Paths asked for since the last call."""
        if not os.path.exists(self.log):
            return []
        with open(self.log) as f:
            lines = f.read().splitlines()
        open(self.log, "w").close()
        return [re.search(r'"GET (\S+) ', line).group(1) for line in lines]

    def stop(self):
        self.proc.send_signal(signal.SIGTERM)
        try:
            self.proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        self.proc.stderr.close()
        shutil.rmtree(self.dir, ignore_errors=True)
