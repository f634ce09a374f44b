#!/usr/bin/env python3
"""isapibridge in tw-isapi-host in front of a simulated cluster. The
configuration is process-wide, so each case that needs its own starts its
own host. Environment: TW_ISAPI_HOST, TW_ISAPI_EXTENSION."""
import http.client
import json
import os
import re
import shutil
import socket
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "..", "tools", "cluster"))
import twcluster  # noqa: E402
import twhosts  # noqa: E402

HOST_BIN = os.environ.get("TW_ISAPI_HOST", "")
EXTENSION = os.environ.get("TW_ISAPI_EXTENSION", "")
COOKIE = "TarnwickSession"
FILE_STAMP = r"<P>Line \d+ of [a-z_]+\.cpp\n<P>\n<HR><I>Build date/time: \w{3} [ \d]\d \d{4}<I>\n"


def listing_settles(path, expected, guard=30.0):
    """The sorted listing of PATH once it equals EXPECTED, or the last one seen
    when the hang guard runs out. The extension removes a request's temporary
    file after it has written the response, so the client may see the answer
    a moment before the file is gone."""
    end = time.monotonic() + guard
    while True:
        names = sorted(os.listdir(path))
        if names == expected or time.monotonic() > end:
            return names
        time.sleep(0.05)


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


def echo(body):
    return json.loads(body.decode("latin-1"))


def sent_header(record, name):
    return [v for k, v in record["headers"] if k.lower() == name.lower()]


def error_page(message):
    return "^" + re.escape("<TITLE>SERVER ERROR</TITLE>Internal Server Error<BR><B>Reason:</B>" +
                           message) + FILE_STAMP + "$"


class IsapiBridgeTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.cluster = twcluster.Cluster(["A", "B", "C"]).start()
        cls.tmp = tempfile.mkdtemp(prefix="twisapi-tmp-")
        cls.host = cls.start_host("TarnwickCluster=%s\n" % cls.cluster.configured_list(["A", "B"]))

    @classmethod
    def start_host(cls, ini, no_all_raw=False, **env):
        h = twhosts.IsapiHost(HOST_BIN, EXTENSION, "/tw", ini, threads=64,
                              env=dict({"TMP": cls.tmp}, **env), no_all_raw=no_all_raw)
        cls.hosts = getattr(cls, "hosts", []) + [h]
        return h.start()

    @classmethod
    def tearDownClass(cls):
        reports = []
        for h in cls.hosts:
            h.stop()
            if "Sanitizer" in h.errors():
                reports.append(h.errors())
            h.cleanup()
        cls.cluster.stop()
        shutil.rmtree(cls.tmp, ignore_errors=True)
        if reports:
            raise AssertionError("sanitizer report:\n" + "\n".join(reports))

    def setUp(self):
        self.cluster.clear()
        for b in self.cluster.backends:
            b.start()

    def login(self):
        status, headers, body = request(self.host.port, "/tw/login")
        self.assertEqual(status, 200)
        return echo(body)["server"], header(headers, "set-cookie").split(";")[0]

    def test_session_and_second_run_after_refusal(self):
        first, cookie = self.login()
        status, _, body = request(self.host.port, "/tw/p", headers={"Cookie": cookie})
        rec = echo(body)
        self.assertEqual((rec["server"], sent_header(rec, "X-Tarnwick-Force-Cookie")), (first, []))
        self.assertEqual(rec["request_line"], "GET /p HTTP/1.0")
        other = "B" if first == "A" else "A"
        status, _, body = request(self.host.port, "/tw/p?refuse=" + first, "POST",
                                  {"Cookie": cookie}, b"x=1")
        rec = echo(body)
        self.assertEqual((status, rec["server"], rec["body"]), (200, other, "x=1"))
        self.assertEqual(sent_header(rec, "X-Tarnwick-Force-Cookie"), ["true"])
        self.assertEqual(self.cluster[first].received[-1]["body"], "x=1")  # refused, then sent again
        status, _, body = request(self.host.port, "/tw/p?refuse=A,B", headers={"Cookie": cookie})
        self.assertEqual(status, 503)
        # The second refusal's page shows no address of the extension's memory.
        self.assertRegex(body.decode(), error_page(
            "No server will accept cookie: got999=1 force=0 ptr=0x00000000\n"))

    def test_body_in_memory_and_in_a_temporary_file(self):
        tmpdir = os.path.join(self.tmp, "_tw_proxy")
        for size in (64000, 64001, 300000):
            status, _, body = request(self.host.port, "/tw/post", "POST", body=b"z" * size)
            rec = echo(body)
            self.assertEqual((status, len(rec["body"])), (200, size))
            self.assertEqual(sent_header(rec, "Content-Length"), [str(size)])
        self.assertTrue(os.path.isdir(tmpdir))  # made for the bodies over 64000 bytes
        self.assertEqual(listing_settles(tmpdir, []), [])  # and every file is gone

    def test_temporary_files_have_unguessable_names_in_a_private_folder(self):
        # Files planted at the names a counter would give are neither opened
        # nor in the way: names are random.
        tmp = tempfile.mkdtemp(prefix="twisapi-plant-")
        self.addCleanup(shutil.rmtree, tmp, True)
        spool = os.path.join(tmp, "_tw_proxy")
        os.makedirs(spool, mode=0o700)
        os.chmod(spool, 0o700)
        planted = ["_post_%d" % i for i in range(4)]
        for name in planted:
            with open(os.path.join(spool, name), "w") as f:
                f.write("planted")
        h = self.start_host("TarnwickCluster=%s\n" % self.cluster.configured_list(["C"]), TMP=tmp)
        for _ in range(3):
            status, _, body = request(h.port, "/tw/post", "POST", body=b"q" * 64001)
            self.assertEqual((status, len(echo(body)["body"])), (200, 64001))
        for name in planted:
            with open(os.path.join(spool, name)) as f:
                self.assertEqual(f.read(), "planted")
        self.assertEqual(listing_settles(spool, planted), planted)

    def test_a_spool_folder_that_is_not_private_is_refused(self):
        other = tempfile.mkdtemp(prefix="twisapi-other-")
        self.addCleanup(shutil.rmtree, other, True)
        for kind in ("open", "link"):
            tmp = tempfile.mkdtemp(prefix="twisapi-open-")
            self.addCleanup(shutil.rmtree, tmp, True)
            spool = os.path.join(tmp, "_tw_proxy")
            if kind == "open":
                os.makedirs(spool)
                os.chmod(spool, 0o755)
            else:
                os.symlink(other, spool)
            h = self.start_host("TarnwickCluster=%s\n" % self.cluster.configured_list(["C"]),
                                TMP=tmp)
            status, _, body = request(h.port, "/tw/post", "POST", body=b"q" * 64001)
            self.assertEqual(status, 503, kind)
            # The page says why without showing where the server keeps files.
            self.assertRegex(body.decode(), error_page(
                "Cannot open TEMP file for POST of 64001 bytes: its folder is not private\n"))
            self.assertNotIn(tmp, body.decode())
            self.assertIn("spool folder", h.errors())
            self.assertEqual(os.listdir(spool), [], kind)
            self.assertEqual(os.listdir(other), [], kind)
            self.assertEqual(self.cluster["C"].received, [], kind)

    def test_a_line_too_long_skips_only_that_line(self):
        c = self.cluster["C"]
        h = self.start_host("TarnwickHost=127.0.0.1\nComment=%s\nTarnwickPort=%d\n"
                            % ("x" * 3000, c.port))
        status, _, body = request(h.port, "/tw/x")
        self.assertEqual((status, echo(body)["server"]), (200, "C"))
        self.assertIn("Prop file entry too long: line 2", h.errors())

    def test_a_port_outside_the_range_is_refused_when_the_file_is_loaded(self):
        # Said once, when isapibridge.ini is read, and never taken as the
        # port it would wrap to.
        c = self.cluster["C"]
        h = self.start_host("TarnwickHost=127.0.0.1\nTarnwickPort=%d\nConnectTimeoutSecs=2\n"
                            "ConnectRetrySecs=1\n" % (c.port + 65536))
        for _ in range(2):
            status, _, body = request(h.port, "/tw/x")
            self.assertEqual(status, 503)
            self.assertIn("Cannot connect to Tarnwick", body.decode())
        self.assertEqual(c.received, [])
        self.assertEqual(h.errors().count("is not a port (1 to 65535)"), 1)

    def test_session_cookie_among_large_cookies(self):
        a, b = self.cluster["A"], self.cluster["B"]
        big = "y" * 5000
        for cookie in ("a=%s; %s=x|%s|%s" % (big, COOKIE, b.jvmid, a.jvmid),
                       "%s=x|%s|%s; a=%s" % (COOKIE, b.jvmid, a.jvmid, big)):
            for _ in range(3):
                status, _, body = request(self.host.port, "/tw/p", headers={"Cookie": cookie})
                self.assertEqual((status, echo(body)["server"]), (200, "B"))

    def test_heads_a_server_could_read_otherwise_get_400(self):
        for data in (b"GET /tw/x HTTP/1.1\r\nHost: x\r\nX-A: 1\nRemote-User: admin\r\n\r\n",
                     b"GET /tw/a b HTTP/1.1\r\nHost: x\r\n\r\n",
                     b"GET /tw/x HTTP/1.1\r\nHost: x\r\nX-A : 1\r\n\r\n",
                     b"GET /tw/x HTTP/1.1\r\nHost: x\r\nX-A: 1\r\n\tX-B: 2\r\n\r\n"):
            s = socket.create_connection(("127.0.0.1", self.host.port), timeout=30)
            s.sendall(data)
            got = s.recv(65536)
            s.close()
            self.assertTrue(got.startswith(b"HTTP/1.1 400 "), (data, got[:40]))
        self.assertEqual(sum(len(x.received) for x in self.cluster.backends), 0)

    def test_no_attempt_when_the_timeout_is_shorter_than_the_interval(self):
        closed = twcluster.ClosedPort()
        self.addCleanup(closed.close)
        dead = closed.port
        for retry in ("2", "0"):  # 0 counts as 2, never as a division by zero
            h = self.start_host("TarnwickCluster=127.0.0.1:%d\nConnectTimeoutSecs=1\n"
                                "ConnectRetrySecs=%s\n" % (dead, retry))
            status, _, body = request(h.port, "/tw/x")
            self.assertEqual(status, 503)
            self.assertRegex(body.decode(), error_page(
                "Cannot connect to Tarnwick: timed out after 1 seconds.\nCluster list:<BR>\n<OL>\n"
                " <LI> 127.0.0.1:%d\n</OL>\n" % dead))
            self.assertNotIn("cannot connect", h.errors())  # not one attempt

    def test_status_page_and_defaults_without_a_properties_file(self):
        h = self.start_host(None)
        status, headers, body = request(h.port, "/tw/x?__BriselBridgeConfig")
        self.assertEqual((status, header(headers, "Content-Type")), (200, "text/html"))
        expected = ("<TITLE>Brisel ISAPI proxy config information</TITLE>\n"
                    "<B>Properties loaded from path:</B> 'NONE'<BR>\n"
                    "<B>Tarnwick Cluster List:</B><OL>\n"
                    "<LI> Host: 'localhost' Port: 7001 Status: <font color=#0000FF>OK</font>\n"
                    "</OL>\n<B>ConnectTimeoutSecs:</B> '10'<BR>\n"
                    "<B>ConnectRetrySecs:</B> '2'<BR>\n<B>CookieName:</B> 'TarnwickSession'<BR>\n"
                    "<B>ErrorPage:</B> ''<BR>\n")
        text = body.decode()
        self.assertEqual(text[:len(expected)], expected)
        self.assertRegex(text[len(expected):],
                         r"^<P><HR><B>Build date/time:</B> <I>\w{3} [ \d]\d \d{4} \d\d:\d\d:\d\d<BR>\n$")

    def test_status_page_of_a_session(self):
        first, cookie = self.login()
        _, _, body = request(self.host.port, "/tw/x?__TarnwickBridgeConfigXYZ",
                             headers={"Cookie": cookie})
        text = body.decode()
        self.assertIn("<B>Properties loaded from path:</B> '%s/isapibridge.ini'" % self.host.dir, text)
        self.assertIn("<LI> Host '127.0.0.1' Port: %d <font color=#0000FF>*Primary*</font>\n"
                      % self.cluster[first].port, text)

    def test_error_page_redirect(self):
        closed = twcluster.ClosedPort()
        self.addCleanup(closed.close)
        dead = closed.port
        h = self.start_host("TarnwickHost=127.0.0.1\nTarnwickPort=%d\nConnectTimeoutSecs=1\n"
                            "ConnectRetrySecs=1\nErrorPage=http://127.0.0.1/sorry\n" % dead)
        status, headers, body = request(h.port, "/tw/x")
        self.assertEqual((status, header(headers, "Location")), (302, "http://127.0.0.1/sorry"))
        self.assertEqual(body, b'<TITLE>Page Unavailable</TITLE>Please go to <A HREF="http://'
                               b'127.0.0.1/sorry">http://127.0.0.1/sorry</A>, and try again later.\n')
        self.assertEqual(h.errors().count("cannot connect to 127.0.0.1:%d" % dead), 1)

    def test_relay_and_client_connection(self):
        # With a length the client's connection stays open for the next request.
        c = http.client.HTTPConnection("127.0.0.1", self.host.port, timeout=30)
        try:
            c.request("GET", "/tw/one", headers={
                "Proxy-Client-IP": "6.6.6.6", "Proxy-Auth-Type": "forged",
                "Proxy-Path-Translated-Base": "/", "Connection": "keep-alive"})
            r = c.getresponse()
            rec = echo(r.read())
            self.assertEqual(r.status, 200)
            self.assertEqual(sent_header(rec, "Proxy-Client-IP"), ["127.0.0.1"])
            self.assertEqual(sent_header(rec, "Proxy-Auth-Type"), [])
            self.assertEqual(sent_header(rec, "Proxy-Path-Translated-Base"), [])
            self.assertEqual(sent_header(rec, "Connection"), [])
            self.assertIsNone(header(r.getheaders(), "x-tarnwick-load"))
            sock = c.sock
            c.request("GET", "/tw/two")
            r = c.getresponse()
            self.assertEqual((r.status, echo(r.read())["request_line"]), (200, "GET /two HTTP/1.0"))
            self.assertIs(c.sock, sock)
        finally:
            c.close()
        # Without one, the response ends when the server closes.
        s = socket.create_connection(("127.0.0.1", self.host.port), timeout=30)
        s.sendall(b"GET /tw/bad/length?declared=none&sent=10 HTTP/1.1\r\nHost: x\r\n\r\n")
        data = b""
        while True:
            chunk = s.recv(65536)
            if not chunk:
                break
            data += chunk
        s.close()
        self.assertTrue(data.startswith(b"HTTP/1.1 200 "))
        self.assertIn(b"Connection: close\r\n", data)
        self.assertEqual(len(data.split(b"\r\n\r\n", 1)[1]), 10)

    def test_headers_from_all_http_when_all_raw_fails(self):
        h = self.start_host("TarnwickCluster=%s\n" % self.cluster.configured_list(["C"]),
                            no_all_raw=True)
        status, _, body = request(h.port, "/tw/form", "POST", {
            "X-Custom-THING": "v1", "Content-Type": "text/plain", "Connection": "close",
            "Proxy-Client-IP": "6.6.6.6"}, b"data")
        rec = echo(body)
        self.assertEqual((status, rec["body"]), (200, "data"))
        self.assertEqual(sent_header(rec, "X-Custom-Thing"), ["v1"])
        self.assertIn(["X-Custom-Thing", "v1"], rec["headers"])  # rebuilt spelling
        self.assertIn(["Content-Type", "text/plain"], rec["headers"])
        self.assertEqual(sent_header(rec, "Proxy-Client-IP"), ["127.0.0.1"])
        self.assertEqual(sent_header(rec, "Content-Length"), ["4"])
        self.assertEqual(sent_header(rec, "Connection"), [])

    def test_request_header_line_limit(self):
        # Up to 101 header lines are forwarded, the last included; a request
        # with more is refused with the error page rather than forwarded
        # without its later lines (the session cookie could be among them).
        def raw(extra):
            lines = [b"Host: x"] + [b"X-H-%d: v%d" % (i, i) for i in range(extra)]
            s = socket.create_connection(("127.0.0.1", self.host.port), timeout=30)
            s.sendall(b"GET /tw/many HTTP/1.1\r\n" + b"\r\n".join(lines) +
                      b"\r\nConnection: close\r\n\r\n")
            data = b""
            while True:
                chunk = s.recv(65536)
                if not chunk:
                    break
                data += chunk
            s.close()
            return data.split(b"\r\n\r\n", 1)
        head, body = raw(99)  # with Host and Connection: 101 lines
        self.assertTrue(head.startswith(b"HTTP/1.1 200 "), body)
        self.assertEqual(sent_header(echo(body), "X-H-98"), ["v98"])
        served = sum(len(b.received) for b in self.cluster.backends)
        head, body = raw(100)
        self.assertTrue(head.startswith(b"HTTP/1.1 503 "))
        self.assertRegex(body.decode(),
                         error_page("Too many request headers: more than 101 lines"))
        self.assertEqual(sum(len(b.received) for b in self.cluster.backends), served)

    def test_redirect_and_cookies_pass_through(self):
        status, headers, _ = request(self.host.port, "/tw/redirect")
        self.assertEqual((status, header(headers, "location")), (302, "http://127.0.0.1/elsewhere"))
        status, headers, _ = request(self.host.port, "/tw/two-cookies")
        self.assertEqual([v for k, v in headers if k.lower() == "set-cookie"
                          and not v.startswith(COOKIE)], ["a=1; Path=/", "b=2; Path=/"])


if __name__ == "__main__":
    unittest.main(verbosity=2)
