"""Package servers as child processes, for tests and benchmarks: our
pkgserver.py (with its request log and misbehaviour switches) and a stock
nginx serving the same package trees as static files, each on a loopback
port of its own: pkgserver.py binds port 0 and reports the number; nginx
cannot, so its port is picked here and picked again when nginx finds it
taken."""
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "cluster"))
# free_port is racy: only for servers that retry, as StaticNginx does.
from twcluster import ClosedPort, free_port  # noqa: E402,F401  (ClosedPort: for the tests)

PKGSERVER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "pkgserver.py")
NGINX = shutil.which("nginx") or "/usr/sbin/nginx"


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


NGINX_CONF = """
daemon off;
master_process off;
worker_processes 1;
user root;
pid {dir}/nginx.pid;
error_log {dir}/error.log warn;
events {{ worker_connections 512; }}
http {{
    types {{ text/xml xml osd; application/java-archive jar; }}
    default_type application/octet-stream;
    access_log off;
    client_body_temp_path {dir}/tmp;
    proxy_temp_path {dir}/tmp;
    fastcgi_temp_path {dir}/tmp;
    uwsgi_temp_path {dir}/tmp;
    scgi_temp_path {dir}/tmp;
    server {{
        listen 127.0.0.1:{port} backlog=1024;
        location /drp-exports/ {{ alias {root}/; }}
    }}
}}
"""


class StaticNginx:
    """nginx serving the package trees under `root` at /drp-exports/ as
    static files. Raises RuntimeError with its error log if it does not
    start listening."""

    PORT_TRIES = 5

    def __init__(self, root):
        self.dir = tempfile.mkdtemp(prefix="nginx-")
        os.makedirs(os.path.join(self.dir, "tmp"))
        for attempt in range(self.PORT_TRIES):
            if self._start(root) or attempt + 1 == self.PORT_TRIES or not self._port_taken():
                break
            # Someone took the port between our pick and nginx's bind.
            open(self.error_log_path(), "w").close()
        self._wait_listening()

    def _start(self, root, port=None):
        """Starts nginx on a fresh port; False when it has exited already."""
        self.port = port or free_port()
        conf = os.path.join(self.dir, "nginx.conf")
        with open(conf, "w") as f:
            f.write(NGINX_CONF.format(dir=self.dir, port=self.port, root=root))
        self.proc = subprocess.Popen([NGINX, "-p", self.dir, "-c", conf, "-e", self.error_log_path()],
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        # nginx binds before it writes its pid file; a failed bind ends it.
        pid_file = os.path.join(self.dir, "nginx.pid")
        deadline = time.time() + 15
        while self.proc.poll() is None and not os.path.exists(pid_file) and time.time() < deadline:
            time.sleep(0.02)
        return self.proc.poll() is None

    def _port_taken(self):
        return "Address already in use" in self.error_log()

    def _wait_listening(self):
        deadline = time.time() + 15
        while True:
            try:
                socket.create_connection(("127.0.0.1", self.port), timeout=1).close()
                return
            except OSError:
                if self.proc.poll() is not None or time.time() > deadline:
                    log = self.error_log()
                    self.stop()
                    raise RuntimeError("nginx did not start: " + log)
                time.sleep(0.05)

    def error_log_path(self):
        return os.path.join(self.dir, "error.log")

    def error_log(self):
        try:
            with open(self.error_log_path()) as f:
                return f.read()
        except OSError:
            return ""

    def stop(self):
        """Stops nginx and returns its error log."""
        if self.proc.poll() is None:
            self.proc.terminate()
            self.proc.wait(timeout=10)
        log = self.error_log()
        shutil.rmtree(self.dir, ignore_errors=True)
        return log
