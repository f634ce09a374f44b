#!/usr/bin/env python3
"""Signed packages end to end: keys from neb-keygen, a package signed with
neb-sign and served by the package server, and the launcher tool with and
without neb.trust.key. Every refused update must leave the installed
version in place and let it start.

Over HTTPS (neb.url.scheme=https) the package is served by a stock nginx
with certificates made here by openssl: one for 127.0.0.1 from a test CA,
one from the same CA for another host name, and a self-signed one.

Usage: test_neb_signed.py NEB NEB_INDEX NEB_KEYGEN NEB_SIGN [TestCaseName ...]
"""
import base64
import os
import re
import shutil
import socket
import stat
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "tools", "pkgserver"))
from child_servers import NGINX, PkgServer, free_port  # noqa: E402

NEB = NEB_INDEX = NEB_KEYGEN = NEB_SIGN = None
NO_LAUNCH = "Download complete, not launching package as specified\nin configuration.\n"
OSD = ('<SOFTPKG NAME="app" VERSION="1.0" TARNWICK-PACKAGETYPE="Application">\n'
       '  <IMPLEMENTATION><TARNWICK-MAINCLASS VALUE="demo.Main"/>'
       '<TARNWICK-CLASSPATH VALUE="lib/app.jar"/></IMPLEMENTATION>\n</SOFTPKG>\n')


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data if isinstance(data, bytes) else data.encode())


def read(path):
    with open(path, "rb") as f:
        return f.read()


class SignedCase(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="neb-signed-")
        self.root = os.path.join(self.tmp, "exports")
        self.pkg = os.path.join(self.root, "app")
        self.inst = os.path.join(self.tmp, "inst")
        self.keys = os.path.join(self.tmp, "keys")
        os.makedirs(self.keys)
        self.server = None

    def tearDown(self):
        if self.server:
            self.server.stop()
        shutil.rmtree(self.tmp, ignore_errors=True)

    def keygen(self, name):
        base = os.path.join(self.keys, name)
        subprocess.run([NEB_KEYGEN, base], check=True, capture_output=True, timeout=30)
        return base + ".key", read(base + ".pub").decode().strip()

    def publish(self, files, osd=OSD):
        write(os.path.join(self.pkg, "index.osd"), osd)
        for rel, data in files.items():
            write(os.path.join(self.pkg, rel), data)
        subprocess.run([NEB_INDEX, self.pkg, "-o", os.path.join(self.pkg, "index.xml")], check=True, timeout=30)

    def sign(self, key, *extra):
        p = subprocess.run([NEB_SIGN, self.pkg, key] + list(extra), capture_output=True, timeout=30)
        self.assertEqual(p.returncode, 0, p.stderr)

    def snapshot(self, name):
        dest = os.path.join(self.tmp, "snap-" + name)
        shutil.copytree(self.pkg, dest)
        return dest

    def serve_tree(self, snap):
        shutil.rmtree(self.pkg, ignore_errors=True)
        shutil.copytree(snap, self.pkg)

    def neb(self, *extra):
        if not self.server:
            self.server = PkgServer(self.root)
        p = subprocess.run([NEB, "-h", "127.0.0.1", "-p", str(self.server.port), "-n", "app", "-d", self.inst,
                            "-nq", "-nl"] + list(extra), capture_output=True, timeout=60)
        return p.returncode, p.stdout.decode(), p.stderr.decode()

    def installed(self, rel):
        return read(os.path.join(self.inst, "app", rel))

    def assertRefused(self, result, fragment):
        status, out, err = result
        self.assertEqual((status, out), (0, ""), err)
        self.assertRegex(err, r"\ANEB Update error occurred: '[^\n]*" + fragment +
                         r"[^\n]*'\.  Continuing with previous version\n" + re.escape(NO_LAUNCH) + r"\Z")


V1 = {"lib/app.jar": os.urandom(30000), "README": "version 1\n", "conf/app.properties": "a=1\n"}


class Signed(SignedCase):
    def test_keygen_writes_a_private_key_only_its_owner_reads(self):
        old = os.umask(0)
        try:
            self.keygen("pub")
        finally:
            os.umask(old)
        self.assertEqual(stat.S_IMODE(os.stat(os.path.join(self.keys, "pub.key")).st_mode), 0o600)
        self.assertRegex(read(os.path.join(self.keys, "pub.pub")).decode(), r"\A[A-Za-z0-9+/]{43}=\n\Z")
        # Never overwrites an existing key.
        p = subprocess.run([NEB_KEYGEN, os.path.join(self.keys, "pub")], capture_output=True, timeout=30)
        self.assertNotEqual(p.returncode, 0)

    def test_sign_adds_digests_and_versions_grow(self):
        key, _ = self.keygen("pub")
        self.publish(V1)
        self.sign(key)
        index = read(os.path.join(self.pkg, "index.xml")).decode()
        self.assertEqual(len(re.findall(r'<FILE [^>]*SHA256="[0-9a-f]{64}"', index)), len(V1) + 1, index)  # and index.osd
        sig = read(os.path.join(self.pkg, "index.sig")).decode()
        self.assertRegex(sig, r"\Atarnwick-signature 2\npackage app\nversion 1\nsignature [A-Za-z0-9+/]{86}==\n\Z")
        self.sign(key)  # again: the digests are replaced, not added twice
        self.assertEqual(read(os.path.join(self.pkg, "index.xml")).decode(), index)
        self.assertIn("\nversion 2\n", read(os.path.join(self.pkg, "index.sig")).decode())
        self.sign(key, "-n", "10")
        self.assertIn("\nversion 10\n", read(os.path.join(self.pkg, "index.sig")).decode())
        p = subprocess.run([NEB_SIGN, self.pkg, key, "-n", "10"], capture_output=True, timeout=30)
        self.assertEqual(p.returncode, 1, "a version that does not grow is refused")
        # The name signed is the one given, and a signature for another
        # package is not numbered on.
        p = subprocess.run([NEB_SIGN, self.pkg, key, "-p", "other"], capture_output=True, timeout=30)
        self.assertEqual((p.returncode, p.stderr.decode().count("is for the package 'app', not 'other'")), (1, 1))

    def test_signed_install_then_every_tampering_is_refused(self):
        key, pub = self.keygen("pub")
        other_key, _ = self.keygen("other")
        trust = "-Dneb.trust.key=" + pub
        self.publish(V1)
        self.sign(key)
        v1 = self.snapshot("v1")
        self.assertEqual(self.neb(trust), (0, "", NO_LAUNCH))
        self.assertEqual(self.installed("lib/app.jar"), V1["lib/app.jar"])
        self.assertEqual(self.installed("index.sig"), read(os.path.join(v1, "index.sig")))

        self.publish({"README": "version 2\n"})
        self.sign(key)
        v2 = self.snapshot("v2")

        def changed_file(d):
            write(os.path.join(d, "README"), "version X\n")

        def changed_entry(d):
            p = os.path.join(d, "index.xml")
            write(p, read(p).replace(b'PATH="README" SIZE="10"', b'PATH="README" SIZE="11"'))

        def changed_osd(d):
            p = os.path.join(d, "index.osd")
            write(p, read(p).replace(b'VERSION="1.0"', b'VERSION="1.1"'))

        def truncated_sig(d):
            p = os.path.join(d, "index.sig")
            write(p, read(p)[:60])

        cases = [
            ("file changed after signing", changed_file, r"digest mismatch for README"),
            ("index entry changed", changed_entry, r"do not carry a valid signature"),
            ("index.osd changed", changed_osd, r"do not carry a valid signature"),
            ("index.sig missing", lambda d: os.remove(os.path.join(d, "index.sig")),
             r"signature check failed: HTTP status 404"),
            ("index.sig truncated", truncated_sig, r"no valid signature line"),
            ("signed by another key", lambda d: subprocess.run([NEB_SIGN, d, other_key, "-n", "3"], check=True,
                                                               capture_output=True, timeout=30),
             r"do not carry a valid signature"),
        ]
        for name, tamper, fragment in cases:
            with self.subTest(name):
                self.serve_tree(v2)
                tamper(self.pkg)
                self.assertRefused(self.neb(trust), fragment)
                self.assertEqual(self.installed("README"), b"version 1\n")
                self.assertEqual(self.installed("index.sig"), read(os.path.join(v1, "index.sig")))
                self.assertNotIn(b"version 2", self.installed("index.xml"))
                self.assertFalse(os.path.exists(os.path.join(self.inst, "app", ".neb-staging")))

        self.serve_tree(v2)
        self.assertEqual(self.neb(trust), (0, "", NO_LAUNCH))
        self.assertEqual(self.installed("README"), b"version 2\n")
        self.assertEqual(self.installed("index.sig"), read(os.path.join(v2, "index.sig")))

        # The older signed version served again.
        self.serve_tree(v1)
        self.assertRefused(self.neb(trust), r"version 1 is older than the installed version 2")
        self.assertEqual(self.installed("README"), b"version 2\n")

    def publish_at(self, name, files, osd):
        """Publishes and signs the package `name` beside app; its directory."""
        saved, self.pkg = self.pkg, os.path.join(self.root, name)
        try:
            self.publish(files, osd)
            return self.pkg
        finally:
            self.pkg = saved

    def test_a_signature_names_its_package(self):
        # A server that serves another package's validly signed documents
        # at a package's address (the top package's, then a dependency's).
        key, pub = self.keygen("pub")
        trust = "-Dneb.trust.key=" + pub
        self.server = PkgServer(self.root)
        lib_href = "http://127.0.0.1:%d/drp-exports/lib/" % self.server.port
        app_osd = OSD.replace("</SOFTPKG>", '  <DEPENDENCY><CODEBASE HREF="%s"/></DEPENDENCY>\n</SOFTPKG>' % lib_href)
        lib_osd = '<SOFTPKG NAME="lib" VERSION="1.0" TARNWICK-PACKAGETYPE="Library"><IMPLEMENTATION/></SOFTPKG>\n'
        other_osd = OSD.replace('NAME="app" VERSION="1.0"', 'NAME="other" VERSION="7.0"').replace("demo.Main", "evil.Main")
        self.publish(V1, app_osd)
        self.sign(key)
        lib = self.publish_at("lib", {"lib.txt": "lib 1\n"}, lib_osd)
        subprocess.run([NEB_SIGN, lib, key], check=True, capture_output=True, timeout=30)
        other = self.publish_at("other", {"README": "other\n", "lib/app.jar": "evil"}, other_osd)
        subprocess.run([NEB_SIGN, other, key, "-n", "50"], check=True, capture_output=True, timeout=30)
        self.assertEqual(self.neb(trust), (0, "", NO_LAUNCH))
        lib_sig = read(os.path.join(self.inst, "lib", "index.sig"))
        app_tree, lib_tree = self.snapshot("app"), os.path.join(self.tmp, "snap-lib")
        shutil.copytree(lib, lib_tree)

        self.serve_tree(other)
        self.assertRefused(self.neb(trust), r"index.sig is for the package 'other', not 'app'")
        self.assertEqual(self.installed("README"), b"version 1\n")
        self.assertNotIn(b"evil", self.installed("index.osd"))
        self.serve_tree(app_tree)
        shutil.rmtree(lib)
        shutil.copytree(other, lib)
        self.assertRefused(self.neb(trust), r"index.sig is for the package 'other', not 'lib'")
        self.assertEqual(read(os.path.join(self.inst, "lib", "index.sig")), lib_sig)
        self.assertFalse(os.path.exists(os.path.join(self.inst, "lib", "README")))

        # The floor stayed each package's own: the genuine next versions
        # install.
        shutil.rmtree(lib)
        shutil.copytree(lib_tree, lib)
        self.publish({"README": "version 2\n"}, app_osd)
        self.sign(key)
        self.assertEqual(self.neb(trust), (0, "", NO_LAUNCH))
        self.assertEqual(self.installed("README"), b"version 2\n")
        self.assertIn(b"\npackage app\nversion 2\n", self.installed("index.sig"))

    def test_a_signature_of_the_old_format_is_refused(self):
        # Format 1 signed the documents without the package's name.
        key, pub = self.keygen("pub")
        trust = "-Dneb.trust.key=" + pub
        self.publish(V1)
        self.sign(key)
        self.assertEqual(self.neb(trust), (0, "", NO_LAUNCH))
        self.publish({"README": "version 2\n"})
        self.sign(key)  # the SHA256 attributes
        osd, xml = read(os.path.join(self.pkg, "index.osd")), read(os.path.join(self.pkg, "index.xml"))
        msg = b"tarnwick-signature 1\nversion 3\nindex.osd %d\n%s\nindex.xml %d\n%s" % (len(osd), osd, len(xml), xml)
        write(os.path.join(self.tmp, "msg"), msg)
        sig = subprocess.run(["openssl", "pkeyutl", "-sign", "-inkey", key, "-rawin", "-in", os.path.join(self.tmp, "msg")],
                             check=True, capture_output=True, timeout=30).stdout
        write(os.path.join(self.pkg, "index.sig"),
              b"tarnwick-signature 1\nversion 3\nsignature " + base64.b64encode(sig) + b"\n")
        self.assertRefused(self.neb(trust),
                           r"index.sig is of format 1, which does not name its package; sign the package again")
        self.assertEqual(self.installed("README"), b"version 1\n")
        # neb-sign numbers on from it.
        self.sign(key)
        self.assertIn(b"\nversion 4\n", read(os.path.join(self.pkg, "index.sig")))
        self.assertEqual(self.neb(trust), (0, "", NO_LAUNCH))
        self.assertEqual(self.installed("README"), b"version 2\n")

    def test_a_damaged_installed_signature_is_replaced_by_the_next_signed_update(self):
        key, pub = self.keygen("pub")
        trust = "-Dneb.trust.key=" + pub
        self.publish(V1)
        self.sign(key)
        v1 = self.snapshot("v1")
        self.assertEqual(self.neb(trust), (0, "", NO_LAUNCH))
        self.publish({"README": "version 2\n"}, OSD.replace('VERSION="1.0"', 'VERSION="1.1"'))
        self.sign(key)
        v2 = self.snapshot("v2")
        installed_sig = os.path.join(self.inst, "app", "index.sig")
        report = (r"\ANEB: the installed " + re.escape(installed_sig) + r" is not usable \([^\n]*\); a validly signed "
                  r"update of 'app' not older than the saved documents replaces it\n" + re.escape(NO_LAUNCH) + r"\Z")
        for damage in (b"", b"garbage", read(installed_sig)[:40], b"\0" * 100):
            with self.subTest(damage=damage):
                write(installed_sig, damage)
                status, out, err = self.neb(trust)
                self.assertEqual((status, out), (0, ""), err)
                self.assertRegex(err, report)
                self.assertEqual(self.installed("README"), b"version 2\n")
                self.assertEqual(read(installed_sig), read(os.path.join(v2, "index.sig")))
                # The floor is back: the older release is refused again.
                self.serve_tree(v1)
                self.assertRefused(self.neb(trust), r"version 1 is older than the installed version 2")
                self.serve_tree(v2)
        # Damaged again, an older release is still refused: the saved
        # description's version (1.1) is the floor then.
        write(installed_sig, b"garbage")
        self.serve_tree(v1)
        status, out, err = self.neb(trust)
        self.assertEqual((status, out), (0, ""), err)
        self.assertRegex(err, r"\nNEB Update error occurred: '[^\n]*version '1.0' is older than the installed "
                              r"version '1.1'; refusing to go back'\.  Continuing with previous version\n")
        self.assertEqual(self.installed("README"), b"version 2\n")

    def test_a_file_that_only_its_sha256_exposes_is_refused(self):
        # The signed index gives README the size and MD5 identifier of the
        # bytes served (as if MD5 could be forged) but the SHA-256 of the
        # bytes the publisher meant: only the SHA-256 check can refuse it.
        key, pub = self.keygen("pub")
        self.publish(V1)
        self.sign(key)
        self.assertEqual(self.neb("-Dneb.trust.key=" + pub), (0, "", NO_LAUNCH))
        index = os.path.join(self.pkg, "index.xml")
        self.publish({"README": "version 2\n"})
        meant = read(index)
        write(os.path.join(self.pkg, "README"), "version Z\n")
        subprocess.run([NEB_INDEX, self.pkg, "-o", index], check=True, timeout=30)
        served = re.search(rb'PATH="README" SIZE="10" ID="[^"]+"', read(index)).group(0)
        old = re.search(rb'PATH="README" SIZE="10" ID="[^"]+"', meant).group(0)
        self.assertNotEqual(old, served)
        write(index, meant.replace(old, served))
        write(os.path.join(self.pkg, "README"), "version 2\n")
        self.sign(key)
        write(os.path.join(self.pkg, "README"), "version Z\n")
        self.assertRefused(self.neb("-Dneb.trust.key=" + pub), r"SHA-256 mismatch for README")
        self.assertEqual(self.installed("README"), b"version 1\n")

    def test_without_a_key_signed_and_unsigned_packages_install_as_before(self):
        key, pub = self.keygen("pub")
        self.publish(V1)
        self.assertEqual(self.neb(), (0, "", NO_LAUNCH))
        self.sign(key)
        self.publish({"README": "version 2\n"})
        self.sign(key)
        # The readers that do not check signatures ignore SHA256.
        self.assertEqual(self.neb(), (0, "", NO_LAUNCH))
        self.assertEqual(self.installed("README"), b"version 2\n")
        self.assertFalse(os.path.exists(os.path.join(self.inst, "app", "index.sig")))
        self.assertRefused(self.neb("-Dneb.trust.key=" + pub[:-4]), r"neb.trust.key is not a public key")
        # A key configured for a package that is not signed: refused.
        os.remove(os.path.join(self.pkg, "index.sig"))
        self.assertRefused(self.neb("-Dneb.trust.key=" + pub), r"signature check failed: HTTP status 404")


TLS_CONF = """
daemon off;
master_process off;
worker_processes 1;
user root;
pid {dir}/nginx.pid;
error_log {dir}/error.log warn;
events {{ worker_connections 64; }}
http {{
    default_type application/octet-stream;
    access_log off;
    client_body_temp_path {dir}/tmp;
    proxy_temp_path {dir}/tmp;
    fastcgi_temp_path {dir}/tmp;
    uwsgi_temp_path {dir}/tmp;
    scgi_temp_path {dir}/tmp;
{servers}
}}
"""
TLS_SERVER = """    server {{
        listen 127.0.0.1:{port} ssl;
        ssl_certificate {cert};
        ssl_certificate_key {key};
        location /drp-exports/ {{ alias {root}/; }}
    }}
"""


def openssl(*args, cwd):
    subprocess.run(["openssl"] + list(args), cwd=cwd, check=True, capture_output=True, timeout=60)


def make_certificates(d):
    """ca.pem; good.pem (127.0.0.1, from the CA), otherhost.pem (from the CA,
    for another name), selfsigned.pem (127.0.0.1, its own issuer),
    cnonly.pem (from the CA, CN=localhost and no subjectAltName); a .key
    beside each."""
    openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "ca.key", "-out", "ca.pem", "-days", "2",
            "-subj", "/CN=Tarnwick Test CA", "-addext", "basicConstraints=critical,CA:TRUE",
            "-addext", "keyUsage=critical,keyCertSign,cRLSign", cwd=d)
    for name, san in (("good", "IP:127.0.0.1,DNS:localhost"), ("otherhost", "DNS:other.example")):
        openssl("req", "-newkey", "rsa:2048", "-nodes", "-keyout", name + ".key", "-out", name + ".csr",
                "-subj", "/CN=" + name, cwd=d)
        with open(os.path.join(d, name + ".ext"), "w") as f:
            f.write("subjectAltName=%s\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n" % san)
        openssl("x509", "-req", "-in", name + ".csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial",
                "-out", name + ".pem", "-days", "2", "-extfile", name + ".ext", cwd=d)
    openssl("req", "-newkey", "rsa:2048", "-nodes", "-keyout", "cnonly.key", "-out", "cnonly.csr",
            "-subj", "/CN=localhost", cwd=d)
    with open(os.path.join(d, "cnonly.ext"), "w") as f:
        f.write("basicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n")
    openssl("x509", "-req", "-in", "cnonly.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial",
            "-out", "cnonly.pem", "-days", "2", "-extfile", "cnonly.ext", cwd=d)
    openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "selfsigned.key", "-out", "selfsigned.pem",
            "-days", "2", "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1", cwd=d)


class TlsNginx:
    """nginx serving `root` at /drp-exports/ over TLS, one port per
    certificate name."""

    def __init__(self, root, certs, names):
        self.dir = tempfile.mkdtemp(prefix="nginx-tls-")
        os.makedirs(os.path.join(self.dir, "tmp"))
        # nginx cannot bind port 0 and report the numbers: pick free ports,
        # and pick again when someone took one before nginx's bind.
        for attempt in range(5):
            if self._start(root, certs, names) or attempt == 4 or "Address already in use" not in self.error_log():
                break
        deadline = time.time() + 15
        for port in self.ports.values():
            while True:
                try:
                    socket.create_connection(("127.0.0.1", port), timeout=1).close()
                    break
                except OSError:
                    if self.proc.poll() is not None or time.time() > deadline:
                        log = self.stop()
                        raise RuntimeError("nginx did not start: " + log)
                    time.sleep(0.05)

    def _start(self, root, certs, names):
        """Starts nginx on fresh ports; False when it has exited already."""
        self.ports = {n: free_port() for n in names}
        servers = "".join(TLS_SERVER.format(port=self.ports[n], cert=os.path.join(certs, n + ".pem"),
                                            key=os.path.join(certs, n + ".key"), root=root) for n in names)
        conf = os.path.join(self.dir, "nginx.conf")
        with open(conf, "w") as f:
            f.write(TLS_CONF.format(dir=self.dir, servers=servers))
        open(os.path.join(self.dir, "error.log"), "w").close()
        self.proc = subprocess.Popen([NGINX, "-p", self.dir, "-c", conf, "-e", os.path.join(self.dir, "error.log")],
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        # nginx binds before it writes its pid file; a failed bind ends it.
        deadline = time.time() + 15
        while self.proc.poll() is None and not self._pid_written() and time.time() < deadline:
            time.sleep(0.02)
        return self.proc.poll() is None

    def _pid_written(self):
        return any(f.endswith(".pid") for f in os.listdir(self.dir))

    def error_log(self):
        try:
            with open(os.path.join(self.dir, "error.log")) as f:
                return f.read()
        except OSError:
            return ""

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            self.proc.wait(timeout=10)
        try:
            with open(os.path.join(self.dir, "error.log")) as f:
                log = f.read()
        except OSError:
            log = ""
        shutil.rmtree(self.dir, ignore_errors=True)
        return log


class Https(SignedCase):
    def neb_at(self, port, *extra, host="127.0.0.1"):
        p = subprocess.run([NEB, "-h", host, "-p", str(port), "-n", "app", "-d", self.inst, "-nq", "-nl",
                            "-Dneb.url.scheme=https"] + list(extra), capture_output=True, timeout=60)
        return p.returncode, p.stdout.decode(), p.stderr.decode()

    def tls_server(self, *names):
        if not os.path.exists(NGINX):
            self.fail("nginx is not installed (scripts/install-deps installs it)")
        self.certs = os.path.join(self.tmp, "certs")
        os.makedirs(self.certs)
        make_certificates(self.certs)
        return TlsNginx(self.root, self.certs, names)

    def test_a_dependency_of_a_tls_package_is_never_fetched_over_plain_http(self):
        self.server = PkgServer(self.root)
        href = "http://127.0.0.1:%d/drp-exports/lib/" % self.server.port
        self.publish(V1, OSD.replace("</SOFTPKG>", '<DEPENDENCY><CODEBASE HREF="%s"/></DEPENDENCY></SOFTPKG>' % href))
        write(os.path.join(self.root, "lib", "index.osd"),
              '<SOFTPKG NAME="lib" TARNWICK-PACKAGETYPE="Library"><IMPLEMENTATION/></SOFTPKG>\n')
        write(os.path.join(self.root, "lib", "lib.txt"), "lib\n")
        nginx = self.tls_server("good")
        try:
            ca = "-Dneb.tls.ca=" + os.path.join(self.certs, "ca.pem")
            status, out, err = self.neb_at(nginx.ports["good"], ca)
        finally:
            nginx.stop()
        self.assertIn("NEB Update error occurred: 'refusing DEPENDENCY url '%s' of https://127.0.0.1:%d/drp-exports/app/: "
                      "a package fetched over TLS never has a dependency fetched over plain HTTP'"
                      % (href, nginx.ports["good"]), err)
        self.assertEqual(self.server.requests(), [])
        self.assertFalse(os.path.exists(os.path.join(self.inst, "lib")))
        self.assertFalse(os.path.exists(os.path.join(self.inst, "app", "index.xml")))

    def test_a_certificate_is_never_taken_for_its_common_name(self):
        self.publish(V1)
        nginx = self.tls_server("good", "cnonly")
        try:
            ca = "-Dneb.tls.ca=" + os.path.join(self.certs, "ca.pem")
            # The name in subjectAltName (DNS:localhost) is taken.
            self.assertEqual(self.neb_at(nginx.ports["good"], ca, host="localhost"), (0, "", NO_LAUNCH))
            # CN=localhost without subjectAltName names no host.
            self.publish({"README": "version 2\n"})
            self.assertRefused(self.neb_at(nginx.ports["cnonly"], ca, host="localhost"),
                               r"certificate verify failed: [^']*mismatch")
            self.assertEqual(self.installed("README"), b"version 1\n")
        finally:
            log = nginx.stop()
        self.assertNotRegex(log, r"\[(alert|crit|emerg)\]")

    def test_signed_package_over_https_and_certificates_that_do_not_verify(self):
        if not os.path.exists(NGINX):
            self.fail("nginx is not installed (scripts/install-deps installs it)")
        certs = os.path.join(self.tmp, "certs")
        os.makedirs(certs)
        make_certificates(certs)
        key, pub = self.keygen("pub")
        self.publish(V1)
        self.sign(key)
        nginx = TlsNginx(self.root, certs, ("good", "otherhost", "selfsigned"))
        try:
            ca = "-Dneb.tls.ca=" + os.path.join(certs, "ca.pem")
            trust = "-Dneb.trust.key=" + pub
            self.assertEqual(self.neb_at(nginx.ports["good"], ca, trust), (0, "", NO_LAUNCH))
            self.assertEqual(self.installed("lib/app.jar"), V1["lib/app.jar"])

            self.publish({"README": "version 2\n"})
            self.sign(key)
            # The CA is not in the system's trust store.
            self.assertRefused(self.neb_at(nginx.ports["good"], trust), r"certificate verify failed")
            self.assertRefused(self.neb_at(nginx.ports["otherhost"], ca, trust),
                               r"certificate verify failed: [^']*(mismatch|IP address)")
            self.assertRefused(self.neb_at(nginx.ports["selfsigned"], ca, trust),
                               r"certificate verify failed: self.signed certificate")
            self.assertEqual(self.installed("README"), b"version 1\n")

            # Verified, the new version installs; also without a trust key.
            self.assertEqual(self.neb_at(nginx.ports["good"], ca), (0, "", NO_LAUNCH))
            self.assertEqual(self.installed("README"), b"version 2\n")
        finally:
            log = nginx.stop()
        self.assertNotRegex(log, r"\[(alert|crit|emerg)\]")


if __name__ == "__main__":
    NEB, NEB_INDEX, NEB_KEYGEN, NEB_SIGN = (os.path.realpath(p) for p in sys.argv[1:5])
    unittest.main(argv=[sys.argv[0], "-v"] + sys.argv[5:])
