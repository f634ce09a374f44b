#!/usr/bin/env python3
"""nsbridge30 / nsbridge36 in tw-nsapi-host in front of a simulated cluster.

Environment: TW_NSAPI_HOST (the host program), TW_NSAPI_PLUGIN (the plug-in),
TW_NSAPI_VARIANT ("30" or "36")."""
import http.client
import json
import os
import re
import socket
import sys
import threading
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "..", "tools", "cluster"))
import twcluster  # noqa: E402
import twhosts  # noqa: E402

HOST_BIN = os.environ.get("TW_NSAPI_HOST", "")
PLUGIN = os.environ.get("TW_NSAPI_PLUGIN", "")
VARIANT = os.environ.get("TW_NSAPI_VARIANT", "36")
COOKIE = "TarnwickSession"
PRE = "<H2>Failure of Tarnwick NSAPI plugin:</H2><P>\n"
STAMP = r"<HR><BR>Failure at line \d+ of file [a-z_]+\.cpp<BR><HR><BR><B>Build date/time:</B> <I>\w{3} [ \d]\d \d{4} \d\d:\d\d:\d\d</I>\n"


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


class Dropper:
    """A server that reads a request and closes without answering."""

    def __init__(self):
        self.sock = socket.socket()
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(16)
        self.port = self.sock.getsockname()[1]
        self.jvmid = "D/%d/1/%d" % (twcluster.ip_as_int("127.0.0.1"), self.port)
        self.received = []
        threading.Thread(target=self._run, daemon=True).start()

    def _run(self):
        while True:
            try:
                conn, _ = self.sock.accept()
            except OSError:
                return
            conn.settimeout(10)
            data = b""
            try:
                while b"\r\n\r\n" not in data:
                    chunk = conn.recv(65536)
                    if not chunk:
                        break
                    data += chunk
                head, _, rest = data.partition(b"\r\n\r\n")
                m = re.search(rb"(?i)content-length: (\d+)", head)
                want = int(m.group(1)) if m else 0
                while len(rest) < want:
                    chunk = conn.recv(65536)
                    if not chunk:
                        break
                    rest += chunk
                self.received.append(rest)
            finally:
                conn.close()

    def close(self):
        self.sock.close()


class LateBody:
    """A keep-alive server whose answer to the first request of a connection
    sends its head, then its body only once the bridge has moved on (or
    after 300 ms); the body is shaped like a response. Later requests on a
    connection get "good"."""

    EVIL = b"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nEVIL!"

    def __init__(self):
        self.sock = socket.socket()
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(16)
        self.port = self.sock.getsockname()[1]
        self.requests = []
        threading.Thread(target=self._run, daemon=True).start()

    def _run(self):
        while True:
            try:
                conn, _ = self.sock.accept()
            except OSError:
                return
            threading.Thread(target=self._serve, args=(conn,), daemon=True).start()

    def _serve(self, conn):
        import select
        conn.settimeout(10)
        data = b""
        served = 0
        try:
            while True:
                while b"\r\n\r\n" not in data:
                    chunk = conn.recv(65536)
                    if not chunk:
                        return
                    data += chunk
                head, _, data = data.partition(b"\r\n\r\n")
                self.requests.append(head.split(b"\r\n")[0])
                if served == 0 and head.startswith(b"GET /late/x "):
                    conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: %d\r\n"
                                 b"Connection: keep-alive\r\n\r\n" % len(self.EVIL))
                    select.select([conn], [], [], 0.3)
                    conn.sendall(self.EVIL)
                else:
                    conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 4\r\n"
                                 b"Connection: keep-alive\r\n\r\ngood")
                served += 1
        except OSError:
            return
        finally:
            conn.close()

    def close(self):
        self.sock.close()


class NsapiBridgeTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.cluster = twcluster.Cluster(["A", "B", "C"]).start()
        cls.dropper = Dropper()
        cls.late = LateBody()
        cl = cls.cluster
        cls.closed = twcluster.ClosedPort()  # refuses connections while the class runs
        dead = cls.closed.port
        cls.dead_port = dead
        services = {
            "/tw/*": {"TarnwickCluster": cl.configured_list(["A", "B"]), "PathTrim": "/tw",
                      "DebugConfigInfo": "ON"},
            "/same/*": {"TarnwickCluster": cl.configured_list(["A", "B"]), "PathTrim": "/same"},
            "/spaced/*": {"TarnwickCluster": cl.configured_list(["A", "B"]) + " ",
                          "PathTrim": "/spaced", "DebugConfigInfo": "on"},
            "/drop/*": {"TarnwickCluster": "127.0.0.1:%d,%s" % (cls.dropper.port,
                                                               cl.configured_list(["B"]))},
            "/single/*": {"TarnwickHost": "127.0.0.1", "TarnwickPort": str(cl["C"].port),
                          "PathTrim": "/single", "PathPrepend": "/app",
                          "DebugConfigInfo": "ON"},
            "/brisel/*": {"BriselHost": "127.0.0.1", "BriselPort": str(cl["C"].port)},
            "/dead/*": {"TarnwickHost": "127.0.0.1", "TarnwickPort": str(dead),
                        "ConnectTimeoutSecs": "2", "ConnectRetrySecs": "1"},
            "/retry0/*": {"TarnwickHost": "127.0.0.1", "TarnwickPort": str(dead),
                          "ConnectTimeoutSecs": "1", "ConnectRetrySecs": "0"},
            "/errpage/*": {"TarnwickHost": "127.0.0.1", "TarnwickPort": str(dead),
                           "ConnectTimeoutSecs": "1", "ConnectRetrySecs": "1",
                           "ErrorPage": "http://127.0.0.1/sorry.html"},
            "/late/*": {"TarnwickHost": "127.0.0.1", "TarnwickPort": str(cls.late.port),
                        "TarnwickKeepAlive": "On"},
            "/nohost/*": {"TarnwickPort": "7001"},
            "/noport/*": {"TarnwickHost": "127.0.0.1"},
            "/bigport/*": {"TarnwickHost": "127.0.0.1",
                           "TarnwickPort": str(cl["C"].port + 65536)},
            "/stat/*": {"TarnwickHost": "127.0.0.1", "TarnwickPort": str(cl["C"].port),
                        "StatPath": "true"},
        }
        cls.host = twhosts.NsapiHost(HOST_BIN, PLUGIN, services, threads=64).start()
        cls.port = cls.host.port

    @classmethod
    def tearDownClass(cls):
        cls.host.stop()
        errors = cls.host.errors()
        cls.host.cleanup()
        cls.cluster.stop()
        cls.dropper.close()
        cls.late.close()
        cls.closed.close()
        if "Sanitizer" in errors:
            raise AssertionError("sanitizer report:\n" + errors)

    def setUp(self):
        self.cluster.clear()
        for b in self.cluster.backends:
            b.start()

    def login(self, prefix="/tw"):
        status, headers, body = request(self.port, prefix + "/login")
        self.assertEqual(status, 200)
        cookie = header(headers, "set-cookie").split(";")[0]
        return echo(body)["server"], cookie

    def test_session_follows_primary_then_secondary(self):
        first, cookie = self.login()
        for _ in range(3):
            status, _, body = request(self.port, "/tw/page", headers={"Cookie": cookie})
            rec = echo(body)
            self.assertEqual((status, rec["server"]), (200, first))
            self.assertEqual(sent_header(rec, "X-Tarnwick-Force-Cookie"), [])
            self.assertEqual(rec["request_line"], "GET /page HTTP/1.0")
        self.cluster[first].stop()
        other = "B" if first == "A" else "A"
        status, headers, body = request(self.port, "/tw/page", headers={"Cookie": cookie})
        rec = echo(body)
        self.assertEqual((status, rec["server"]), (200, other))
        self.assertEqual(sent_header(rec, "X-Tarnwick-Force-Cookie"), ["true"])

    def test_cookie_naming_a_server_outside_the_cluster_is_not_followed(self):
        c = self.cluster["C"]  # running, but not in /tw's list
        cookie = "%s=x|%s|NONE" % (COOKIE, c.jvmid)
        for _ in range(4):
            status, _, body = request(self.port, "/tw/page", headers={"Cookie": cookie})
            self.assertIn(echo(body)["server"], ("A", "B"))
        self.assertEqual(c.received, [])

    def test_server_failing_while_answering_is_retried_with_the_body(self):
        cookie = "%s=x|%s|%s" % (COOKIE, self.dropper.jvmid, self.cluster["B"].jvmid)
        status, _, body = request(self.port, "/drop/form", "POST", {"Cookie": cookie},
                                  b"payload=1")
        rec = echo(body)
        self.assertEqual((status, rec["server"], rec["body"]), (200, "B", "payload=1"))
        self.assertIn(b"payload=1", self.dropper.received)
        self.assertIn("Error reading Tarnwick Response from 127.0.0.1:%d" % self.dropper.port,
                      self.host.errors())

    def test_refusal_then_second_refusal(self):
        first, cookie = self.login()
        other = "B" if first == "A" else "A"
        status, _, body = request(self.port, "/tw/p?refuse=" + first, headers={"Cookie": cookie})
        rec = echo(body)
        self.assertEqual((status, rec["server"]), (200, other))
        self.assertEqual(sent_header(rec, "X-Tarnwick-Force-Cookie"), ["true"])
        status, _, body = request(self.port, "/tw/p?refuse=A,B", headers={"Cookie": cookie})
        self.assertEqual(status, 500)
        self.assertRegex(body.decode(), "^" + re.escape(
            PRE + "session is no longer valid, no server will accept it.\n") + STAMP + "$")

    def test_single_server_mode(self):
        status, headers, body = request(self.port, "/single/x/cluster?list=A&hash=h1")
        rec = echo(body)
        self.assertEqual(rec["server"], "C")
        self.assertEqual(rec["request_line"], "GET /app/x/cluster?list=A&hash=h1 HTTP/1.0")
        # Not cluster aware: the cluster headers reach the client.
        self.assertEqual(header(headers, "x-tarnwick-cluster-hash"), "h1")
        self.assertIsNotNone(header(headers, "x-tarnwick-cluster-list"))
        self.assertIsNone(header(headers, "x-tarnwick-load"))
        status, _, body = request(self.port, "/brisel/y")
        self.assertEqual((status, echo(body)["server"]), (200, "C"))

    def test_single_server_gets_every_attempt_then_the_page(self):
        before = self.host.errors().count("cannot connect to 127.0.0.1:%d" % self.dead_port)
        status, _, body = request(self.port, "/dead/x")
        self.assertEqual(status, 500)
        self.assertRegex(body.decode(), "^" + re.escape(
            PRE + "Cannot connect to Tarnwick: timed out after 2 seconds.\n") + STAMP + "$")
        after = self.host.errors().count("cannot connect to 127.0.0.1:%d" % self.dead_port)
        self.assertEqual(after - before, 2)  # 2 seconds / 1 second apart
        # ConnectRetrySecs 0 counts as 2, never as a division by zero.
        status, _, body = request(self.port, "/retry0/x")
        self.assertEqual(status, 500)
        self.assertIn(b"Cannot connect to Tarnwick: timed out after 1 seconds.\n", body)

    def test_error_pages(self):
        status, headers, body = request(self.port, "/errpage/x")
        self.assertEqual(status, 302)
        self.assertEqual(header(headers, "Location"), "http://127.0.0.1/sorry.html")
        self.assertEqual(body, b'<TITLE>Page Unavailable</TITLE>Please go to '
                               b'<A HREF="http://127.0.0.1/sorry.html">http://127.0.0.1/sorry.html'
                               b'</A>, and try again later.\n')
        for path, what in (("/nohost/x", "TarnwickHost"), ("/noport/x", "TarnwickPort")):
            status, headers, body = request(self.port, path)
            self.assertEqual((status, header(headers, "content-type")), (500, "text/html"))
            self.assertRegex(body.decode(), "^" + re.escape(
                PRE + "<PRE>Neither TarnwickCluster nor %s parameter was specified in obj.conf.  "
                "Cannot continue.</PRE><P>\n" % what) + STAMP + "$")
        self.assertIn("Neither 'TarnwickCluster' nor 'TarnwickHost' specified in parameters",
                      self.host.errors())

    def test_status_page(self):
        first, cookie = self.login()
        status, _, body = request(self.port, "/tw/x?__TarnwickBridgeConfig<b>",
                                  headers={"Cookie": cookie})
        self.assertEqual(status, 200)
        a, b = self.cluster["A"].port, self.cluster["B"].port
        prim = self.cluster[first].port
        # The session's secondary is shown only as a member of this cluster.
        second = self.cluster.secondary_of(self.cluster[first])
        secondary = ("<LI> Host: '127.0.0.1' Port: %d <font color=#0000FF>*Secondary*</font>\n"
                     % second.port) if second.name in ("A", "B") else ""
        expected = (
            "<TITLE>Tarnwick NSAPI proxy config information</TITLE>\n"
            "<B>Query String:</B> '__TarnwickBridgeConfig&lt;b&gt;'<BR>\n"
            "This entry <B>is</B> cluster aware.<BR>\n"
            "<B>ClusterID (from obj.conf):</B> \"127.0.0.1:%d,127.0.0.1:%d\"<BR>\n"
            "<B>Tarnwick Cluster List:</B><OL>\n"
            "<LI> Host: '127.0.0.1' Port: %d <font color=#0000FF>*Primary*</font>\n"
            "%s"
            "</OL>\n"
            "General Server List:<OL>\n<LI> Host: '127.0.0.1' Port: %d\n"
            "<LI> Host: '127.0.0.1' Port: %d\n</OL>\n"
            "<B>PathTrim:</B> '/tw'<BR>\n<B>PathPrepend:</B> ''<BR>\n"
            "<B>ConnectTimeoutSecs:</B> '10'<BR>\n<B>ConnectRetrySecs:</B> '2'<BR>\n"
            "<B>StatPath:</B> false<BR>\n<B>CookieName:</B> TarnwickSession<BR>\n"
            "<B>ErrorPage:</B> ''<BR>\n" % (a, b, prim, secondary, a, b))
        text = body.decode()
        self.assertTrue(text.startswith(expected), text)
        self.assertRegex(text[len(expected):],
                         r"^<P><HR><B>Build date/time:</B> <I>\w{3} [ \d]\d \d{4} \d\d:\d\d:\d\d</I>\n$")
        # Without DebugConfigInfo the query goes to the server.
        status, _, body = request(self.port, "/same/x?__TarnwickBridgeConfig")
        self.assertIn(echo(body)["server"], ("A", "B"))
        # Single-server entries say so.
        status, _, body = request(self.port, "/single/x?__BriselBridgeConfig")
        self.assertIn("This entry <B>is not</B> cluster aware.<BR>\n<B>Single Tarnwick Server:</B><OL>\n</OL>\n",
                      body.decode())
        closes = self.host.errors().count("the plug-in closed the client connection")
        self.assertEqual(closes > 0, VARIANT == "30")

    def test_same_cluster_text_shares_one_record_spacing_does_not(self):
        # A list update through /same reaches /tw (same text) but not /spaced.
        status, _, _ = request(self.port, "/same/cluster?list=B&hash=hh")
        self.assertEqual(status, 200)
        try:
            _, _, body = request(self.port, "/tw/x?__TarnwickBridgeConfig")
            general = body.decode().split("General Server List:")[1]
            self.assertEqual(general.count("<LI>"), 1)
            self.assertIn("Port: %d\n" % self.cluster["B"].port, general)
            _, _, body = request(self.port, "/spaced/x?__TarnwickBridgeConfig")
            self.assertEqual(body.decode().split("General Server List:")[1].count("<LI>"), 2)
            # The hash goes along with the next request of that cluster.
            _, _, body = request(self.port, "/tw/x")
            self.assertEqual(sent_header(echo(body), "x-tarnwick-cluster-hash"), ["hh"])
        finally:
            request(self.port, "/same/cluster?list=A,B&hash=hh2")

    def test_forwarded_headers_and_methods(self):
        status, headers, body = request(self.port, "/tw/x", "DELETE", {
            "Proxy-Client-IP": "6.6.6.6", "Proxy-Remote-User": "root",
            "Proxy-Path-Translated": "/etc/passwd", "TW-Proxy-Client-Cert": "forged",
            "If-Modified-Since": "Sat, 01 Jan 2000 00:00:00 GMT", "Connection": "close"})
        rec = echo(body)
        self.assertTrue(rec["request_line"].startswith("GET /x "))  # every other method is GET
        self.assertEqual(sent_header(rec, "Proxy-Client-IP"), ["127.0.0.1"])
        self.assertEqual(sent_header(rec, "Proxy-Remote-User"), [])
        self.assertEqual(sent_header(rec, "TW-Proxy-Client-Cert"), [])
        self.assertEqual(sent_header(rec, "Proxy-Path-Translated"),
                         [self.host.docroot + "/tw/x"])
        self.assertEqual(sent_header(rec, "Proxy-Path-Translated-Base"), [self.host.docroot])
        self.assertEqual(sent_header(rec, "if-modified-since"), ["Sat, 01 Jan 2000 00:00:00 GMT"])
        self.assertEqual(sent_header(rec, "connection"), [])
        status, headers, body = request(self.port, "/tw/x", "HEAD")
        self.assertEqual((status, body), (200, b""))
        self.assertIsNotNone(header(headers, "content-length"))
        # POST without a length cannot be had from http.client; PUT with one:
        status, _, body = request(self.port, "/tw/x", "PUT", body=b"a" * 100000)
        rec = echo(body)
        self.assertEqual((rec["request_line"][:6], len(rec["body"])), ("PUT /x", 100000))
        status, headers, _ = request(self.port, "/tw/two-cookies")
        self.assertEqual([v for k, v in headers if k.lower() == "set-cookie"
                          and not v.startswith(COOKIE)], ["a=1; Path=/", "b=2; Path=/"])
        status, headers, _ = request(self.port, "/tw/redirect")
        self.assertEqual((status, header(headers, "location")), (302, "http://127.0.0.1/elsewhere"))
        status, _, _ = request(self.port, "/tw/notfound")
        self.assertEqual(status, 404)

    def test_stat_path(self):
        status, _, body = request(self.port, "/stat/missing.html")
        self.assertEqual(status, 404)
        self.assertEqual(self.cluster["C"].received, [])
        self.assertIn("was stat'd, does not exist", self.host.errors())
        os.makedirs(os.path.join(self.host.docroot, "stat"), exist_ok=True)
        open(os.path.join(self.host.docroot, "stat", "there.html"), "w").close()
        status, _, body = request(self.port, "/stat/there.html")
        self.assertEqual((status, echo(body)["server"]), (200, "C"))

    def test_post_without_a_length_is_refused(self):
        s = socket.create_connection(("127.0.0.1", self.port), timeout=30)
        s.sendall(b"POST /tw/x HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")
        data = b""
        while True:
            chunk = s.recv(65536)
            if not chunk:
                break
            data += chunk
        s.close()
        head, _, body = data.partition(b"\r\n\r\n")
        self.assertTrue(head.startswith(b"HTTP/1.1 500 "), head)
        self.assertRegex(body.decode(), "^" + re.escape(
            PRE + "<PRE>Internal Server failure, NSAPI plugin.  Cannot continue.</PRE>\n") + STAMP + "$")
        self.assertIn("POST and PUT requests *must* contain a Content-Length", self.host.errors())
        self.assertEqual(sum(len(b.received) for b in self.cluster.backends), 0)

    def raw(self, data):
        s = socket.create_connection(("127.0.0.1", self.port), timeout=30)
        s.sendall(data)
        got = b""
        while True:
            chunk = s.recv(65536)
            if not chunk:
                break
            got += chunk
        s.close()
        return got

    def test_heads_a_server_could_read_otherwise_get_400(self):
        forged = [
            b"GET /tw/x HTTP/1.1\r\nHost: x\r\nX-A: 1\nProxy-Remote-User: admin\r\n\r\n",
            b"GET /tw/x\nProxy-Remote-User:admin HTTP/1.1\r\nHost: x\r\n\r\n",
            b"GET /tw/a b HTTP/1.1\r\nHost: x\r\n\r\n",
            b"GET /tw/x HTTP/1.1\r\nHost: x\r\nProxy-Remote-User : admin\r\n\r\n",
            b"GET /tw/x HTTP/1.1\r\nHost: x\r\nX-A: 1\r\n Proxy-Remote-User: admin\r\n\r\n",
            b"GET /tw/x HTTP/1.1\r\nHost: x\r\nX-A: 1\rProxy-Remote-User: admin\r\n\r\n",
            b"GET /tw/x HTTP/1.1\nHost: x\n\n",
        ]
        for data in forged:
            got = self.raw(data)
            self.assertTrue(got.startswith(b"HTTP/1.1 400 "), (data, got[:60]))
        self.assertEqual(sum(len(b.received) for b in self.cluster.backends), 0)
        # Hop-by-hop headers stay with the client's connection.
        status, _, body = request(self.port, "/tw/x", headers={
            "Connection": "X-Private", "X-Private": "p", "Keep-Alive": "1", "TE": "trailers",
            "Upgrade": "h2c", "Proxy-Connection": "keep-alive", "Expect": "100-continue"})
        rec = echo(body)
        for name in ("X-Private", "Keep-Alive", "TE", "Upgrade", "Proxy-Connection", "Expect"):
            self.assertEqual(sent_header(rec, name), [], name)

    def test_binary_bodies_arrive_whole(self):
        payload = bytes(range(256)) * 40 + b"\x00\x00end"
        for method in ("POST", "PUT"):
            status, _, body = request(self.port, "/tw/upload", method, body=payload)
            rec = echo(body)
            self.assertEqual(status, 200, body[:200])
            self.assertEqual(rec["body"].encode("latin-1"), payload, method)

    def test_head_with_keep_alive_never_hands_its_body_to_the_next_client(self):
        # HEAD goes to the server as GET; the body that follows the head
        # late must not wait on a kept connection for the next client.
        status, _, body = request(self.port, "/late/x", "HEAD")
        self.assertEqual((status, body), (200, b""))
        for _ in range(3):
            status, _, body = request(self.port, "/late/y")
            self.assertEqual((status, body), (200, b"good"))

    def test_port_outside_the_range_is_a_configuration_error(self):
        status, _, body = request(self.port, "/bigport/x")
        self.assertEqual(status, 500)
        self.assertIn("Neither TarnwickCluster nor TarnwickPort parameter", body.decode())
        self.assertEqual(self.cluster["C"].received, [])

    def test_truncated_body_fails_the_client_response(self):
        c = http.client.HTTPConnection("127.0.0.1", self.port, timeout=30)
        c.request("GET", "/tw/bad/length?declared=1000&sent=10")
        r = c.getresponse()
        with self.assertRaises(http.client.IncompleteRead):
            r.read()
        c.close()


if __name__ == "__main__":
    unittest.main(verbosity=2)
