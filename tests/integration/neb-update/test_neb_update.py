#!/usr/bin/env python3
"""The launcher tool bringing packages up to date from a live package server
on 127.0.0.1: first install, a run that fetches nothing, a server that is
down, -nu, a connection broken in the middle of an update, refused
downloads and hostile indexes, dependencies, the progress line on a
terminal, and a package served as static files by nginx.

Usage: test_neb_update.py NEB NEB_INDEX PKGSERVER [TestCaseName ...]
"""
import os
import pty
import re
import fcntl
import select
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "tools", "pkgserver"))
from child_servers import NGINX, ClosedPort, PkgServer, StaticNginx  # noqa: E402
import pkgfiles  # noqa: E402
from pkgfiles import read, write  # noqa: E402

NEB = NEB_INDEX = PKGSERVER = None
NO_LAUNCH = "Download complete, not launching package as specified\nin configuration.\n"


def osd(name, deps=(), ptype="Application"):
    return pkgfiles.osd(name, ptype, main="demo.Main", classpath="lib/%s.jar" % name, deps=deps,
                        version="1.0")


def publish(pkg_dir, files, description):
    pkgfiles.publish(NEB_INDEX, pkg_dir, files, description)


class UpdateCase(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="neb-update-")
        self.root = os.path.join(self.tmp, "exports")
        self.inst = os.path.join(self.tmp, "inst")
        self.servers = []

    def tearDown(self):
        for s in self.servers:
            s.stop()
        shutil.rmtree(self.tmp, ignore_errors=True)

    def serve(self, *flags):
        s = PkgServer(self.root, *flags)
        self.servers.append(s)
        return s

    def closed_port(self):
        """A port where connections are refused until the test ends."""
        c = ClosedPort()
        self.addCleanup(c.close)
        return c.port

    def restart(self, server, *flags):
        server.stop()
        self.servers.remove(server)
        return self.serve(*flags)

    def neb(self, port, name="app", *extra):
        p = subprocess.run([NEB, "-h", "127.0.0.1", "-p", str(port), "-n", name, "-d", self.inst, "-nq", "-nl"]
                           + list(extra), capture_output=True, timeout=60)
        return p.returncode, p.stdout.decode(), p.stderr.decode()

    def installed(self, rel):
        return read(os.path.join(self.inst, "app", rel))

    def log(self, name="app"):
        with open(os.path.join(self.inst, name, "update.log")) as f:
            return f.read()

    def assertInstalled(self, files, name="app"):
        for rel, data in files.items():
            want = data if isinstance(data, bytes) else data.encode()
            self.assertEqual(read(os.path.join(self.inst, name, rel)), want, rel)


FIVE = {"lib/app.jar": os.urandom(30000), "lib/util.jar": os.urandom(20000), "conf/app.properties": "a=1\n",
        "README": "version 1\n", "bin/start.sh": "#!/bin/sh\necho start\n"}


class Install(UpdateCase):
    def test_first_install_then_nothing_to_fetch(self):
        publish(os.path.join(self.root, "app"), FIVE, osd("app"))
        srv = self.serve()
        self.assertEqual(self.neb(srv.port), (0, "", NO_LAUNCH))
        self.assertInstalled(FIVE)
        log = self.log()
        self.assertTrue(log.startswith("NEB_HOST: 127.0.0.1\nNEB_PORT: %d\n" % srv.port), log)
        fetched = re.findall(r"^UPDATE_FILE: (.*)$", log, re.M)
        self.assertEqual(sorted(fetched), sorted(list(FIVE) + ["index.osd"]))
        size = sum(len(d) for d in FIVE.values()) + os.path.getsize(os.path.join(self.root, "app", "index.osd"))
        self.assertTrue(log.endswith("STATUS: 0\nUPDATE_FILE_COUNT: 6\nUPDATE_BYTE_COUNT: %d\n" % size), log)
        self.assertFalse(os.path.exists(os.path.join(self.inst, "app", ".neb-staging")))
        # The saved index lists the server's files.
        saved = self.installed("index.xml").decode()
        for rel in FIVE:
            self.assertIn('PATH="%s"' % os.path.basename(rel), saved)
        srv.requests()

        self.assertEqual(self.neb(srv.port), (0, "", NO_LAUNCH))
        self.assertEqual(srv.requests(), ["/drp-exports/app/index.osd", "/drp-exports/app/index.xml"])
        self.assertEqual(self.log(), "NEB_HOST: 127.0.0.1\nNEB_PORT: %d\nSTATUS: 0\nUPDATE_FILE_COUNT: 0\n"
                                     "UPDATE_BYTE_COUNT: 0\n" % srv.port)

        # One changed file is the only one fetched.
        write(os.path.join(self.root, "app", "README"), "version 2\n")
        publish(os.path.join(self.root, "app"), {}, osd("app"))
        self.assertEqual(self.neb(srv.port), (0, "", NO_LAUNCH))
        self.assertEqual(srv.requests(), ["/drp-exports/app/index.osd", "/drp-exports/app/index.xml",
                                          "/drp-exports/app/README"])
        self.assertEqual(self.installed("README"), b"version 2\n")

    def test_server_down_falls_back_and_noupdate_loads_installed(self):
        publish(os.path.join(self.root, "app"), FIVE, osd("app"))
        srv = self.serve()
        self.assertEqual(self.neb(srv.port)[0], 0)
        port = self.closed_port()
        status, out, err = self.neb(port)
        self.assertEqual((status, out), (0, ""))
        self.assertRegex(err, r"\ANEB Update error occurred: 'cannot connect to Brisel host/port "
                              r"127\.0\.0\.1/%d line \d+ of drp'\.  Continuing with previous version\n%s\Z"
                         % (port, re.escape(NO_LAUNCH)))
        self.assertEqual(self.log(), "NEB_HOST: 127.0.0.1\nNEB_PORT: %d\nUPDATE_FILE_COUNT: 0\n"
                                     "UPDATE_BYTE_COUNT: 0\nSTATUS: 1\nFAILURE_REASON: java.net.ConnectException\n"
                         % port)
        self.assertInstalled(FIVE)

        srv.requests()
        self.assertEqual(self.neb(srv.port, "app", "-nu"), (0, "", NO_LAUNCH))
        self.assertEqual(srv.requests(), [])
        self.assertTrue(self.log().endswith("STATUS: 2\n"))

    def test_nothing_installed_and_no_server(self):
        status, out, err = self.neb(self.closed_port())
        self.assertEqual((status, out), (1, ""))
        self.assertTrue(err.endswith("Local NEB loading error: 'cannot load local OSD file: %s/app/index.osd'"
                                     " - cannot continue" % self.inst), err)

    def test_dependencies_install_beside_the_package(self):
        srv = self.serve()
        base = "http://127.0.0.1:%d/drp-exports/" % srv.port
        publish(os.path.join(self.root, "app"), {"lib/app.jar": "app"},
                osd("app", [base + "first", base + "second/"]))
        publish(os.path.join(self.root, "first"), {"lib/first.jar": "first"},
                osd("first", [base + "second", base + "app"], "Library"))
        publish(os.path.join(self.root, "second"), {"lib/second.jar": "second"}, osd("second", (), "Library"))
        self.assertEqual(self.neb(srv.port), (0, "", NO_LAUNCH))
        for name in ("app", "first", "second"):
            self.assertEqual(read(os.path.join(self.inst, name, "lib", name + ".jar")), name.encode())
            self.assertIn("STATUS: 0\n", self.log(name))
        # second is fetched once (under first), app is not fetched again.
        osds = [r for r in srv.requests() if r.endswith("index.osd") and "lib" not in r]
        self.assertEqual(osds.count("/drp-exports/second/index.osd"), 2)  # document and indexed file
        self.assertEqual(osds.count("/drp-exports/app/index.osd"), 2)


class BrokenUpdates(UpdateCase):
    def setUp(self):
        super().setUp()
        self.pkg = os.path.join(self.root, "app")
        publish(self.pkg, FIVE, osd("app"))
        srv = self.serve()
        self.assertEqual(self.neb(srv.port), (0, "", NO_LAUNCH))
        srv.stop()
        self.servers.remove(srv)
        self.index1 = self.installed("index.xml")

    def assertOldVersionRemains(self, err, reason):
        self.assertRegex(err, r"\ANEB Update error occurred: '%s.*'\.  Continuing with previous version\n%s\Z"
                         % (reason, re.escape(NO_LAUNCH)))
        self.assertInstalled(FIVE)
        self.assertEqual(self.installed("index.xml"), self.index1)
        self.assertFalse(os.path.exists(os.path.join(self.inst, "app", ".neb-staging")))

    def test_connection_broken_in_the_third_of_five_changed_files(self):
        v2 = {rel: (data if isinstance(data, bytes) else data.encode()) + b" and version 2"
              for rel, data in FIVE.items()}
        publish(self.pkg, v2, osd("app"))
        # One connection: the update stops at the broken file.
        srv = self.serve("--drop", "3:10")
        status, out, err = self.neb(srv.port, "app", "-Dneb.connections=1")
        self.assertEqual((status, out), (0, ""))
        self.assertOldVersionRemains(err, "network read failure, GetFile\\(\\): read only 10 of expected")
        self.assertEqual(len([r for r in srv.requests() if "index" not in r]), 3)
        # Several at once (the default): the same outcome.
        srv = self.restart(srv, "--drop", "3:10")
        status, out, err = self.neb(srv.port)
        self.assertEqual((status, out), (0, ""))
        self.assertOldVersionRemains(err, "network read failure, GetFile\\(\\): read only 10 of expected")
        srv = self.restart(srv)
        self.assertEqual(self.neb(srv.port), (0, "", NO_LAUNCH))
        self.assertInstalled(v2)

    def test_refused_downloads(self):
        # The index promises one content, the server holds another of the
        # same size: a stale index or a corrupted transfer.
        publish(self.pkg, {"README": "version 2\n"}, osd("app"))
        write(os.path.join(self.pkg, "README"), "VERSION 2\n")
        srv = self.serve()
        status, out, err = self.neb(srv.port)
        self.assertEqual(status, 0)
        self.assertOldVersionRemains(err, "getFile\\(\\) digest mismatch for README")
        # A different size.
        write(os.path.join(self.pkg, "README"), "version 2 grown\n")
        self.assertOldVersionRemains(self.neb(srv.port)[2], "getFile\\(\\) size mismatch for README")
        # No Content-Length, and an error status.
        publish(self.pkg, {"README": "version 3\n"}, osd("app"))
        for flags, reason in ((["--no-length", "--match", "README"], "getFile\\(\\) error: HTTP Content-Length"),
                              (["--status", "500", "--match", "README"], "getFile\\(\\) HTTP status failure \\(500\\)"),
                              (["--status", "404", "--match", "index.xml"], "Non-OK HTTP status: 404")):
            srv = self.restart(srv, *flags)
            self.assertOldVersionRemains(self.neb(srv.port)[2], reason)

    def test_hostile_index_paths(self):
        outside = os.path.join(self.tmp, "evil")
        entries = [
            '<FILE PATH="../../evil" SIZE="4" ID="urn:md5:AAAAAAAAAAAAAAAAAAAA"/>',
            '<FILE PATH="%s" SIZE="4" ID="urn:md5:AAAAAAAAAAAAAAAAAAAA"/>' % outside,
            '<DIR PATH="../.."><FILE PATH="evil" SIZE="4" ID="urn:md5:AAAAAAAAAAAAAAAAAAAA"/></DIR>',
            '<DIR PATH="lib\\..\\.."><FILE PATH="evil" SIZE="4" ID="urn:md5:AAAAAAAAAAAAAAAAAAAA"/></DIR>',
        ]
        srv = self.serve()
        for entry in entries:
            with self.subTest(entry=entry):
                write(os.path.join(self.pkg, "index.xml"), "<INDEX>%s</INDEX>\n" % entry)
                status, out, err = self.neb(srv.port)
                self.assertEqual(status, 0)
                self.assertOldVersionRemains(err, "refusing unsafe path in the index of ")
                self.assertFalse(os.path.exists(outside))
        # A dependency whose directory would be the install directory's parent.
        publish(self.pkg, {}, osd("app", ["http://127.0.0.1:%d/drp-exports/.." % srv.port]))
        status, out, err = self.neb(srv.port)
        self.assertIn("NEB Update error occurred: 'refusing DEPENDENCY url", err)


    def test_unusable_description_keeps_the_installed_one(self):
        osd1 = self.installed("index.osd")
        srv = self.serve()
        cases = [
            ("<HTML><BODY><H1>Down for maintenance</H1></BODY></HTML>\n", "cannot find 'SOFTPKG' tag in "),
            ('<SOFTPKG NAME="app" VERSION="2.0" TARNWICK-PACKAGETYPE="Application"></SOFTPKG>\n',
             "cannot find 'IMPLEMENTATION' tag in "),
            (osd("app", ["http://127.0.0.1:%d/drp-exports/.." % srv.port]), "refusing DEPENDENCY url"),
            # A dependency whose own description is unusable.
            (osd("app", ["http://127.0.0.1:%d/drp-exports/broken" % srv.port]), "cannot find 'SOFTPKG' tag in "),
        ]
        publish(os.path.join(self.root, "broken"), {"lib/b.jar": "b"}, "<HTML>maintenance</HTML>\n")
        for text, reason in cases:
            with self.subTest(reason=reason):
                publish(self.pkg, {}, text)
                status, out, err = self.neb(srv.port)
                self.assertEqual((status, out), (0, ""))
                self.assertOldVersionRemains(err, reason)
                self.assertEqual(self.installed("index.osd"), osd1)
                self.assertFalse(os.path.exists(os.path.join(self.inst, "broken")))
                # The installed version still starts, also without a server.
                self.assertEqual(self.neb(self.closed_port(), "app", "-nu"), (0, "", NO_LAUNCH))
                self.assertEqual(self.neb(self.closed_port())[0], 0)

    def test_stalled_server_times_out_and_the_installed_version_starts(self):
        publish(self.pkg, {"README": "version 2\n"}, osd("app"))
        cases = [("start", "index.osd", "cannot parse HTTP headers"),
                 ("header", "index.xml", "cannot parse HTTP headers"),
                 ("body", "index.xml", "HTTP IO error"),
                 ("body", "README", "network read failure, GetFile\\(\\): read only 5 of expected 10")]
        for where, match, reason in cases:
            with self.subTest(where=where, match=match):
                srv = self.serve("--stall", where, "--match", match)
                # The hang guard of self.neb (60 s) is far above the 1 s read time-out.
                status, out, err = self.neb(srv.port, "app", "-Dneb.timeout.read=1")
                self.assertEqual((status, out), (0, ""))
                self.assertOldVersionRemains(err, reason)
                self.assertIn("STATUS: 1\n", self.log())
                srv.stop()
                self.servers.remove(srv)

    def test_second_launcher_waits_for_the_update_lock_then_runs_the_installed_version(self):
        v2 = {"README": "version 2\n"}
        publish(self.pkg, v2, osd("app"))
        srv = self.serve()
        with open(os.path.join(self.inst, "app", ".neb-update.lock"), "a") as held:
            fcntl.flock(held, fcntl.LOCK_EX)  # another launcher's update in progress
            status, out, err = self.neb(srv.port, "app", "-Dneb.timeout.lock=1")
            self.assertEqual((status, out), (0, ""))
            self.assertOldVersionRemains(err, "another launcher is updating ")
            self.assertEqual([r for r in srv.requests() if "index" not in r], [])
        # Released: the next run updates.
        self.assertEqual(self.neb(srv.port), (0, "", NO_LAUNCH))
        self.assertInstalled(v2)

    def test_two_launchers_at_once_install_one_whole_version(self):
        v2 = {rel: (data if isinstance(data, bytes) else data.encode()) + b" and version 2"
              for rel, data in FIVE.items()}
        publish(self.pkg, v2, osd("app"))
        srv = self.serve("--trickle", "4096:0.005")
        argv = [NEB, "-h", "127.0.0.1", "-p", str(srv.port), "-n", "app", "-d", self.inst, "-nq", "-nl"]
        procs = [subprocess.Popen(argv, stdout=subprocess.PIPE, stderr=subprocess.PIPE) for _ in range(2)]
        results = [p.communicate(timeout=60) for p in procs]
        for p, (out, err) in zip(procs, results):
            self.assertEqual((p.returncode, out, err.decode()), (0, b"", NO_LAUNCH))
        self.assertInstalled(v2)
        self.assertFalse(os.path.exists(os.path.join(self.inst, "app", ".neb-staging")))
        # The saved documents describe the files in place: nothing left to fetch.
        srv.requests()
        self.assertEqual(self.neb(srv.port), (0, "", NO_LAUNCH))
        self.assertEqual(srv.requests(), ["/drp-exports/app/index.osd", "/drp-exports/app/index.xml"])


class Serving(UpdateCase):
    def test_content_types_and_slow_trickle(self):
        files = {"lib/app.jar": os.urandom(3000)}
        publish(os.path.join(self.root, "app"), files, osd("app"))
        srv = self.serve("--content-type", "text/plain", "--trickle", "700:0.01")
        self.assertEqual(self.neb(srv.port), (0, "", NO_LAUNCH))
        self.assertInstalled(files)
        shutil.rmtree(self.inst)
        srv = self.restart(srv, "--content-type", "")
        self.assertEqual(self.neb(srv.port), (0, "", NO_LAUNCH))
        self.assertInstalled(files)

    def on_terminal(self, port, *extra):
        """Runs neb with a terminal as standard error; (status, what it showed)."""
        pid, fd = pty.fork()
        if pid == 0:
            os.execv(NEB, [NEB, "-h", "127.0.0.1", "-p", str(port), "-n", "app", "-d", self.inst, "-nq", "-nl"]
                     + list(extra))
        out = b""
        deadline = time.time() + 30
        while time.time() < deadline:
            ready, _, _ = select.select([fd], [], [], 1)
            if not ready:
                continue
            try:
                chunk = os.read(fd, 4096)
            except OSError:
                break
            if not chunk:
                break
            out += chunk
        _, status = os.waitpid(pid, 0)
        os.close(fd)
        return os.waitstatus_to_exitcode(status), out.decode(errors="replace")

    def test_progress_line_only_on_a_terminal(self):
        files = {"lib/app.jar": os.urandom(50000)}
        publish(os.path.join(self.root, "app"), files, osd("app"))
        srv = self.serve()
        status, text = self.on_terminal(srv.port)
        self.assertEqual(status, 0)
        self.assertIn("\rapp: ", text)
        self.assertIn("(100%)", text)
        self.assertIn("Download complete", text)
        # -np on a terminal, and a pipe without -np: no progress line.
        shutil.rmtree(self.inst)
        status, text = self.on_terminal(srv.port, "-np")
        self.assertEqual(status, 0)
        self.assertNotIn("\r", text.replace("\r\n", "\n"))
        self.assertInstalled(files)
        shutil.rmtree(self.inst)
        self.assertEqual(self.neb(srv.port), (0, "", NO_LAUNCH))


class KillDuringUpdate(UpdateCase):
    """SIGKILL at random moments of an update in which every file changes:
    afterwards the install is exactly one version, both for a run with -nu
    and for a run against a server that serves the old version."""

    FILES = 300
    KILLS = 30

    def version_files(self, v):
        # Every file differs between the versions, in content and mostly in size.
        return {"d%02d/f%03d.dat" % (i % 17, i): ("v%d %d " % (v, i)) * (20 + (i * 7 + v * 13) % 90)
                for i in range(self.FILES)}

    def setUp(self):
        super().setUp()
        self.files = {v: self.version_files(v) for v in (1, 2)}
        self.servers_by_version = {}
        for v in (1, 2):
            root = os.path.join(self.tmp, "exports%d" % v)
            publish(os.path.join(root, "app"), self.files[v],
                    pkgfiles.osd("app", "Application", main="demo.Main", classpath="d00", version="%d.0" % v))
            if os.path.exists(NGINX):
                srv = StaticNginx(root)
                self.addCleanup(srv.stop)
            else:
                srv = self.serve_root(root)
            self.servers_by_version[v] = srv.port
        # The saved documents of a clean install of each version.
        self.saved = {}
        for v in (1, 2):
            ref = os.path.join(self.tmp, "ref%d" % v)
            self.run_neb(self.servers_by_version[v], ref)
            self.saved[v] = (self.installed_at(ref, "index.osd"), self.installed_at(ref, "index.xml"))

    def serve_root(self, root):
        s = PkgServer(root)
        self.servers.append(s)
        return s

    @staticmethod
    def installed_at(inst, rel):
        return read(os.path.join(inst, "app", rel))

    def run_neb(self, port, inst, *extra):
        p = subprocess.run([NEB, "-h", "127.0.0.1", "-p", str(port), "-n", "app", "-d", inst, "-nq", "-nl"]
                           + list(extra), capture_output=True, timeout=120)
        self.assertEqual(p.returncode, 0, p.stderr)
        return p.stderr.decode()

    def whole_version(self):
        """The version installed, or a text saying how it is mixed."""
        docs = (self.installed_at(self.inst, "index.osd"), self.installed_at(self.inst, "index.xml"))
        versions = [v for v in (1, 2) if docs == self.saved[v]]
        if not versions:
            return "saved documents of neither version"
        v = versions[0]
        wrong = [rel for rel, data in self.files[v].items()
                 if not os.path.exists(os.path.join(self.inst, "app", rel))
                 or self.installed_at(self.inst, rel) != data.encode()]
        if wrong:
            return "documents of version %d, %d files not of it (%s ...)" % (v, len(wrong), wrong[0])
        return v

    def staged_count(self):
        n = 0
        for _, _, files in os.walk(os.path.join(self.inst, "app", ".neb-staging", "new")):
            n += len(files)
        return n

    def start_update(self):
        return subprocess.Popen([NEB, "-h", "127.0.0.1", "-p", str(self.servers_by_version[2]), "-n", "app",
                                 "-d", self.inst, "-nq", "-nl"],
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def test_random_kills_leave_one_whole_version(self):
        import random
        rng = random.Random(25)
        old = self.servers_by_version[1]
        self.run_neb(old, self.inst)
        self.assertEqual(self.whole_version(), 1)

        # How long an update takes, and how long its end after the last file
        # has arrived: the kills land anywhere in the first, or in the second.
        start = time.monotonic()
        p = self.start_update()
        staged_at = None
        while p.poll() is None:
            if staged_at is None and self.staged_count() >= self.FILES:
                staged_at = time.monotonic()
            time.sleep(0.0005)
        end = time.monotonic()
        self.assertEqual(p.returncode, 0)
        self.assertEqual(self.whole_version(), 2)
        whole = end - start
        tail = end - staged_at if staged_at else whole / 4

        mixed = []
        recorded = 0  # kills that landed in a recorded commit
        for kill in range(self.KILLS):
            self.run_neb(old, self.inst)
            self.assertEqual(self.whole_version(), 1)
            p = self.start_update()
            if kill % 2 == 0:
                try:
                    p.wait(timeout=rng.uniform(0, whole))
                except subprocess.TimeoutExpired:
                    pass
            else:
                # Wait for the last file to arrive (the update may have ended
                # already when polling missed that moment).
                while p.poll() is None and self.staged_count() < self.FILES:
                    time.sleep(0.0002)
                try:
                    p.wait(timeout=rng.uniform(0, tail))
                except subprocess.TimeoutExpired:
                    pass
            p.kill()
            p.wait()

            if os.path.exists(os.path.join(self.inst, "app", ".neb-staging", "commit")):
                recorded += 1
            self.run_neb(old, self.inst, "-nu")
            after_nu = self.whole_version()
            self.run_neb(old, self.inst)
            after_old = self.whole_version()
            if after_nu not in (1, 2) or after_old != 1:
                mixed.append("kill %d: after -nu: %s; after a run against version 1: %s"
                             % (kill, after_nu, after_old))
                shutil.rmtree(os.path.join(self.inst, "app"))
        sys.stderr.write("%d of %d kills landed in a recorded commit\n" % (recorded, self.KILLS))
        self.maxDiff = None
        self.assertEqual(mixed, [], "%d of %d kills left a mixed install" % (len(mixed), self.KILLS))
        self.assertFalse(os.path.exists(os.path.join(self.inst, "app", ".neb-staging")))


class StaticWebServer(UpdateCase):
    def test_package_served_by_nginx(self):
        if not os.path.exists(NGINX):
            self.skipTest("nginx is not installed")
        files = {"lib/app.jar": os.urandom(40000), "lib/ext/plugin.jar": os.urandom(500), "README": "static\n"}
        publish(os.path.join(self.root, "app"), files, osd("app"))
        nginx = StaticNginx(self.root)
        try:
            self.assertEqual(self.neb(nginx.port), (0, "", NO_LAUNCH))
            self.assertInstalled(files)
            self.assertEqual(self.neb(nginx.port), (0, "", NO_LAUNCH))
            self.assertIn("UPDATE_FILE_COUNT: 0\n", self.log())
        finally:
            error_log = nginx.stop()
        self.assertNotRegex(error_log, r"\[(alert|crit|emerg)\]")


if __name__ == "__main__":
    NEB, NEB_INDEX, PKGSERVER = (os.path.realpath(p) for p in sys.argv[1:4])
    unittest.main(argv=[sys.argv[0], "-v"] + sys.argv[4:])
