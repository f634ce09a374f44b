#!/usr/bin/env python3
"""Runs a private Apache httpd 2.4 on a loopback port for tests, the
benchmark and the demo: generated configuration in a temporary directory
readable by www-data, start, wait until it listens, stop by the pid in its
PidFile (also when the caller fails), and a scan of its error log for
sanitizer reports. Apache cannot bind port 0 and report the number, so the
port is picked here and, when Apache finds it taken meanwhile, picked again."""
import os
import re
import shutil
import signal
import socket
import subprocess
import tempfile
import time

from twcluster import free_port

APACHE = "/usr/sbin/apache2"
MODDIR = "/usr/lib/apache2/modules"
SANITIZER_MARKS = re.compile(r"AddressSanitizer|UndefinedBehaviorSanitizer|LeakSanitizer|"
                             r"runtime error:|Segmentation fault|exit signal")


MPM_SETTINGS = {
    # One child process, so the bridge's process-wide state is one state.
    "prefork": "StartServers 1\nMinSpareServers 1\nMaxSpareServers 1\n"
               "ServerLimit 1\nMaxRequestWorkers 1\nMaxConnectionsPerChild 0\n",
    "event": "StartServers 1\nServerLimit 1\nThreadsPerChild 8\nMaxRequestWorkers 8\n"
             "MinSpareThreads 1\nMaxSpareThreads 8\nMaxConnectionsPerChild 0\n",
}


class Apache:
    def __init__(self, body, mpm="event", module=None, modules=(), mpm_settings=None,
                 preload="", sanitizer_env=()):
        self.port = free_port()
        self.dir = tempfile.mkdtemp(prefix="tw-apache-", dir="/tmp")
        os.chmod(self.dir, 0o755)
        self.mpm = mpm
        lines = [
            'ServerRoot "%s"' % self.dir,
            "Listen 127.0.0.1:{port}",
            "ServerName 127.0.0.1",
            'PidFile "%s/httpd.pid"' % self.dir,
            'ErrorLog "%s/error.log"' % self.dir,
            'DefaultRuntimeDir "%s"' % self.dir,
            "Mutex file:%s default" % self.dir,
            "User www-data",
            "Group www-data",
            "LogLevel warn",
            "Timeout 30",
            "LoadModule mpm_%s_module %s/mod_mpm_%s.so" % (mpm, MODDIR, mpm),
            mpm_settings if mpm_settings is not None else MPM_SETTINGS[mpm],
            "LoadModule authz_core_module %s/mod_authz_core.so" % MODDIR,
        ]
        for name in modules:
            lines.append("LoadModule %s_module %s/mod_%s.so" % (name, MODDIR, name))
        if module:
            # Copied beside the configuration so www-data can read it.
            copy = os.path.join(self.dir, "mod_tarnwick.so")
            shutil.copy(module, copy)
            os.chmod(copy, 0o755)
            lines.append("LoadModule tarnwick_module %s" % copy)
        lines.append(body)
        self._conf_text = "\n".join(lines) + "\n"
        self.conf = os.path.join(self.dir, "httpd.conf")
        self._write_conf()
        self.env = dict(os.environ)
        if preload:
            self.env["LD_PRELOAD"] = preload
        for kv in sanitizer_env:
            k, _, v = kv.partition("=")
            self.env[k] = v
        self.pid = None

    def _write_conf(self):
        # Only the Listen line is formatted: the body is the caller's verbatim.
        with open(self.conf, "w") as f:
            f.write(self._conf_text.replace("{port}", str(self.port), 1))
        os.chmod(self.conf, 0o644)

    def url(self, path):
        return "http://127.0.0.1:%d%s" % (self.port, path)

    def start(self, timeout=15, port_tries=5):
        for attempt in range(port_tries):
            r = subprocess.run([APACHE, "-f", self.conf, "-k", "start"], env=self.env,
                               capture_output=True, text=True, timeout=timeout)
            if r.returncode == 0 or attempt + 1 == port_tries or not self._port_taken(r):
                break
            # Someone took the port between our pick and Apache's bind.
            self.stop(timeout=5)
            open(os.path.join(self.dir, "error.log"), "w").close()
            self.port = free_port()
            self._write_conf()
        if r.returncode != 0:
            # The server may be up even so (a report at the launcher's exit).
            self.stop(timeout=5)
            raise RuntimeError("apache2 failed to start: %s%s\n%s" %
                               (r.stdout, r.stderr, self.error_log()))
        deadline = time.time() + timeout
        while time.time() < deadline:
            try:
                with socket.create_connection(("127.0.0.1", self.port), timeout=1):
                    break
            except OSError:
                time.sleep(0.05)
        else:
            self.stop()
            raise RuntimeError("apache2 does not listen:\n" + self.error_log())
        self.pid = self._read_pid()
        return self

    def _port_taken(self, run):
        text = run.stdout + run.stderr + self.error_log()
        return "Address already in use" in text and (":%d" % self.port) in text

    def _read_pid(self, tries=100):
        for _ in range(tries):
            try:
                with open(os.path.join(self.dir, "httpd.pid")) as f:
                    return int(f.read().strip())
            except (OSError, ValueError):
                time.sleep(0.05)
        return None

    def stop(self, timeout=10):
        pid = self.pid or self._read_pid(tries=20)
        if pid:
            try:
                os.kill(pid, signal.SIGTERM)
            except ProcessLookupError:
                pid = None
        deadline = time.time() + timeout
        while pid and time.time() < deadline:
            try:
                os.kill(pid, 0)
                time.sleep(0.05)
            except ProcessLookupError:
                pid = None
        if pid:
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        self.pid = None

    def error_log(self):
        try:
            with open(os.path.join(self.dir, "error.log"), errors="replace") as f:
                return f.read()
        except OSError:
            return ""

    def sanitizer_report(self):
        return [l for l in self.error_log().splitlines() if SANITIZER_MARKS.search(l)]

    def cleanup(self):
        shutil.rmtree(self.dir, ignore_errors=True)

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()
