#!/usr/bin/env python3
"""The Windows builds of the NSAPI and ISAPI bridges in their Windows hosts,
run under wine in front of a simulated cluster on 127.0.0.1.

Usage: test_wine_bridges.py nsapi30|nsapi36|isapi|exports BINDIR [OBJDUMP]
BINDIR holds the .exe and .dll files; OBJDUMP reads their export tables.
The wine runs need WINEPREFIX (a prefix prepared by scripts/wine-prefix)."""
import http.client
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "..", "tools", "cluster"))
import twcluster  # noqa: E402
import twhosts  # noqa: E402

MODE = sys.argv[1] if len(sys.argv) > 2 else ""
BIN = sys.argv[2] if len(sys.argv) > 2 else ""
OBJDUMP = sys.argv[3] if len(sys.argv) > 3 else "x86_64-w64-mingw32-objdump"
COOKIE = "TarnwickSession"
RELEASES_KEY = r"HKLM\Software\Corvandel\Tarnwick"


def wine(*args):
    return subprocess.run(["wine"] + list(args), stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT, timeout=60)


def wine_temp_dir():
    """The temporary directory of Windows programs in the prefix, as
    (Windows path, Unix path). Wine sets TMP and TEMP from the prefix's own
    settings, whatever the Unix environment holds."""
    out = wine("cmd", "/c", "echo %TMP%").stdout.decode().strip()
    drive, rest = out.split(":", 1)
    unix = os.path.join(os.environ["WINEPREFIX"], "dosdevices", drive.lower() + ":",
                        *[p for p in rest.split("\\") if p])
    return out, unix


def request(port, path, method="GET", headers=None, body=None):
    c = http.client.HTTPConnection("127.0.0.1", port, timeout=60)
    try:
        c.request(method, path, body=body, headers=headers or {})
        r = c.getresponse()
        return r.status, r.getheaders(), r.read()
    finally:
        c.close()


def header(headers, name):
    for k, v in headers:
        if k.lower() == name.lower():
            return v
    return None


def sent_header(record, name):
    return [v for k, v in record["headers"] if k.lower() == name.lower()]


def settled_listing(path, expected, guard=20.0):
    """The sorted listing of PATH once it equals EXPECTED, or the last one
    seen when the guard runs out (a request's temporary file is closed, and
    so removed, just after its response is written)."""
    end = time.monotonic() + guard
    while True:
        names = sorted(os.listdir(path))
        if names == expected or time.monotonic() > end:
            return names
        time.sleep(0.05)


class ClusterCase(unittest.TestCase):
    """A three-server cluster; each test starts with every server up."""

    @classmethod
    def setUpClass(cls):
        cls.cluster = twcluster.Cluster(["A", "B", "C"]).start()
        cls.hosts = []

    @classmethod
    def tearDownClass(cls):
        for h in cls.hosts:
            h.cleanup()
        cls.cluster.stop()

    @classmethod
    def started(cls, host):
        cls.hosts.append(host)
        return host.start(timeout=60)

    def setUp(self):
        self.cluster.clear()
        for b in self.cluster.backends:
            b.start()

    def check_sticky_session_and_failover(self, port, prefix):
        status, headers, body = request(port, prefix + "/login")
        self.assertEqual(status, 200, body)
        first = json.loads(body)["server"]
        cookie = header(headers, "set-cookie").split(";")[0]
        for _ in range(4):
            status, _, body = request(port, prefix + "/p", headers={"Cookie": cookie})
            rec = json.loads(body)
            self.assertEqual((status, rec["server"]), (200, first))
            self.assertEqual(sent_header(rec, "X-Tarnwick-Force-Cookie"), [])
        # The primary goes down: its secondary (the next server) takes the
        # session and is asked to issue a new cookie.
        secondary = self.cluster.secondary_of(self.cluster[first]).name
        self.cluster[first].stop()
        status, headers, body = request(port, prefix + "/p", "POST", {"Cookie": cookie}, b"a=1")
        rec = json.loads(body)
        self.assertEqual((status, rec["server"], rec["body"]), (200, secondary, "a=1"))
        self.assertEqual(sent_header(rec, "X-Tarnwick-Force-Cookie"), ["true"])
        self.assertIn("|", header(headers, "set-cookie"))
        return first


class NsapiUnderWine(ClusterCase):
    def test_sticky_session_and_failover(self):
        variant = MODE[len("nsapi"):]
        plugin = os.path.join(BIN, "nsbridge%s.dll" % variant)
        host = self.started(twhosts.WineNsapiHost(
            os.path.join(BIN, "tw-nsapi-host.exe"), plugin,
            {"/tw/*": {"TarnwickCluster": self.cluster.configured_list(), "PathTrim": "/tw"}},
            threads=8))
        self.check_sticky_session_and_failover(host.port, "/tw")
        # A body of any bytes, zeros included, arrives whole.
        payload = bytes(range(256)) * 40 + b"\x00\x00end"
        status, _, body = request(host.port, "/tw/upload", "POST", body=payload)
        self.assertEqual(status, 200, body[:200])
        self.assertEqual(json.loads(body)["body"].encode("latin-1"), payload)


class IsapiUnderWine(ClusterCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.wintmp, tmp = wine_temp_dir()
        cls.tmpdir = os.path.join(tmp, "_tw_proxy")
        shutil.rmtree(cls.tmpdir, ignore_errors=True)
        # Files planted where a counter would put the first body files: the
        # extension's names are random, so they are never in the way.
        os.makedirs(cls.tmpdir)
        os.chmod(cls.tmpdir, 0o700)
        cls.planted = os.path.join(cls.tmpdir, "_post_0")
        with open(cls.planted, "w") as f:
            f.write("planted")
        cls.host = cls.started(twhosts.WineIsapiHost(
            os.path.join(BIN, "tw-isapi-host.exe"), os.path.join(BIN, "isapibridge.dll"), "/tw",
            "TarnwickCluster=%s\n" % cls.cluster.configured_list(), threads=8))

    @classmethod
    def tearDownClass(cls):
        super().tearDownClass()
        shutil.rmtree(cls.tmpdir, ignore_errors=True)

    def test_sticky_session_and_failover(self):
        self.check_sticky_session_and_failover(self.host.port, "/tw")

    def test_large_bodies_go_through_an_exclusive_temporary_file(self):
        status, _, body = request(self.host.port, "/tw/post", "POST", body=b"m" * 64000)
        self.assertEqual((status, len(json.loads(body)["body"])), (200, 64000))  # in memory
        for size in (64001, 64001, 300000):
            status, _, body = request(self.host.port, "/tw/post", "POST", body=b"f" * size)
            rec = json.loads(body)
            self.assertEqual((status, len(rec["body"]), sent_header(rec, "Content-Length")),
                             (200, size, [str(size)]))
            self.assertEqual(rec["body"], "f" * size)
        # The planted file is neither opened nor changed; every file the
        # extension made is gone.
        with open(self.planted) as f:
            self.assertEqual(f.read(), "planted")
        self.assertEqual(settled_listing(self.tmpdir, ["_post_0"]), ["_post_0"])

    def test_properties_from_the_registry(self):
        # No isapibridge.ini beside this copy of the extension: the installed
        # releases in the registry are searched, the last name first. The
        # chosen release's home is a REG_EXPAND_SZ naming a variable.
        homes = tempfile.mkdtemp(prefix="twisapi-homes-")
        try:
            for release, server in (("2.0", "B"), ("10.0", "C")):
                os.makedirs(os.path.join(homes, release))
                with open(os.path.join(homes, release, "isapibridge.ini"), "w") as f:
                    f.write("TarnwickCluster=%s\nCookieName=%s\n"
                            % (self.cluster.configured_list([server]), COOKIE))
                if release == "2.0":
                    value = ["/t", "REG_EXPAND_SZ", "/d", "%TW_HOMES%\\2.0\\"]
                else:
                    value = ["/d", twhosts.winpath(os.path.join(homes, release))]
                self.assertEqual(wine("reg", "add", RELEASES_KEY + "\\" + release, "/v",
                                      "TARNWICK_HOME", *value, "/f").returncode, 0)
            host = self.started(twhosts.WineIsapiHost(
                os.path.join(BIN, "tw-isapi-host.exe"), os.path.join(BIN, "isapibridge.dll"),
                "/reg", None, threads=4, env={"TW_HOMES": twhosts.winpath(homes)}))
            status, _, body = request(host.port, "/reg/x?__TarnwickBridgeConfig")
            # "2.0" sorts after "10.0" byte by byte; its home ends with "\".
            self.assertIn("<B>Properties loaded from path:</B> '%s'<BR>\n"
                          % (twhosts.winpath(os.path.join(homes, "2.0")) + "\\isapibridge.ini"),
                          body.decode())
            status, _, body = request(host.port, "/reg/p")
            self.assertEqual((status, json.loads(body)["server"]), (200, "B"))
        finally:
            wine("reg", "delete", RELEASES_KEY, "/f")
            shutil.rmtree(homes, ignore_errors=True)


class Exports(unittest.TestCase):
    """Each DLL exports exactly its entry points, under their plain names,
    and needs no runtime DLL of the compiler."""

    def pe(self, name):
        out = subprocess.run([OBJDUMP, "-p", os.path.join(BIN, name)], check=True,
                             stdout=subprocess.PIPE, universal_newlines=True).stdout
        names, imports, in_table = [], [], False
        for line in out.splitlines():
            if line.startswith("[Ordinal/Name Pointer] Table"):
                in_table = True
            elif in_table and line.strip().startswith("["):
                names.append(line.split("]", 1)[1].strip())
            elif in_table:
                in_table = False
            if "DLL Name:" in line:
                imports.append(line.split("DLL Name:")[1].strip().lower())
        return sorted(names), imports

    def test_exports(self):
        cases = [("nsbridge30.dll", ["tw_init", "tw_proxy"]),
                 ("nsbridge36.dll", ["tw_init", "tw_proxy"]),
                 ("isapibridge.dll",
                  ["GetExtensionVersion", "HttpExtensionProc", "TerminateExtension"])]
        for dll, want in cases:
            with self.subTest(dll=dll):
                names, imports = self.pe(dll)
                self.assertEqual(names, want)
                runtime = [i for i in imports
                           if i.startswith(("libstdc++", "libgcc", "libwinpthread"))]
                self.assertEqual(runtime, [])
        # The NSAPI functions come from the server program that loads the plug-in.
        self.assertIn("tw-nsapi-host.exe", self.pe("nsbridge36.dll")[1])


if __name__ == "__main__":
    suites = {"nsapi30": NsapiUnderWine, "nsapi36": NsapiUnderWine, "isapi": IsapiUnderWine,
              "exports": Exports}
    if MODE not in suites:
        sys.exit(__doc__)
    if MODE != "exports" and not os.environ.get("WINEPREFIX"):
        sys.exit("WINEPREFIX is not set: run the Windows tests through scripts/test-windows")
    # The wine hosts' lines end with CR LF and their error output is kept in
    # each host's log; only this runner writes to the terminal.
    suite = unittest.defaultTestLoader.loadTestsFromTestCase(suites[MODE])
    result = unittest.TextTestRunner(verbosity=2).run(suite)
    sys.exit(0 if result.wasSuccessful() else 1)
