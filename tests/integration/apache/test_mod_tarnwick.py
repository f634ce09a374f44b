#!/usr/bin/env python3
"""mod_tarnwick in a real Apache httpd 2.4 in front of a simulated cluster.

Environment: TW_MODULE (path of mod_tarnwick.so), TW_MPM (prefork or event),
TW_SANITIZER_PRELOAD (runtime to preload into apache2 in a sanitizer build).
Every Apache started here is stopped at the end and its error log must hold
no sanitizer report."""
import http.client
import json
import os
import sys
import unittest
import urllib.parse

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "..", "tools", "cluster"))
import twapache  # noqa: E402
import twcluster  # noqa: E402

MODULE = os.environ.get("TW_MODULE", "")
MPM = os.environ.get("TW_MPM", "event")
PRELOAD = os.environ.get("TW_SANITIZER_PRELOAD", "")
COOKIE = "TarnwickSession"


def start_apache(body):
    a = twapache.Apache(body, mpm=MPM, module=MODULE, preload=PRELOAD)
    try:
        a.start()
    except Exception:
        a.cleanup()
        raise
    return a


def finish_apache(a):
    a.stop()
    report = a.sanitizer_report()
    log = a.error_log()
    a.cleanup()
    if report:
        raise AssertionError("sanitizer report in the Apache error log:\n" + log)


def request(apache, path, method="GET", headers=None, body=None):
    """One request on a fresh connection: (status, [(name, value)], body)."""
    c = http.client.HTTPConnection("127.0.0.1", apache.port, timeout=30)
    try:
        c.request(method, path, body=body, headers=headers or {})
        r = c.getresponse()
        data = r.read()
        return r.status, r.getheaders(), data
    finally:
        c.close()


def raw_exchange(port, data, timeout=30, tls=None):
    """Sends raw request bytes and reads until the server closes: the bytes."""
    import socket
    sock = socket.create_connection(("127.0.0.1", port), timeout=timeout)
    if tls is not None:
        sock = tls.wrap_socket(sock)
    try:
        sock.sendall(data)
        out = b""
        while True:
            try:
                chunk = sock.recv(65536)
            except ConnectionResetError:
                break
            if not chunk:
                break
            out += chunk
        return out
    finally:
        sock.close()


def complete_response(raw):
    """(status, headers, body) when raw holds one whole HTTP/1.1 response
    (by its Content-Length or its last chunk), else None."""
    head, sep, rest = raw.partition(b"\r\n\r\n")
    if not sep:
        return None
    lines = head.decode("latin-1").split("\r\n")
    status = int(lines[0].split()[1])
    hd = [tuple(x.strip() for x in l.split(":", 1)) for l in lines[1:]]
    cl = header(hd, "Content-Length")
    if cl:
        return (status, hd, rest[:int(cl[0])]) if len(rest) >= int(cl[0]) else None
    if header(hd, "Transfer-Encoding") == ["chunked"]:
        body = b""
        while True:
            size_line, sep, rest = rest.partition(b"\r\n")
            if not sep:
                return None
            n = int(size_line.split(b";")[0], 16)
            if n == 0:
                return status, hd, body
            if len(rest) < n + 2:
                return None
            body, rest = body + rest[:n], rest[n + 2:]
    return status, hd, rest  # ends with the connection


def header(headers, name):
    return [v for k, v in headers if k.lower() == name.lower()]


def echo(body):
    return json.loads(body)


def echo_header(rec, name):
    return [v for k, v in rec["headers"] if k.lower() == name.lower()]


def session_cookie(headers):
    for v in header(headers, "Set-Cookie"):
        if v.startswith(COOKIE + "="):
            return v.split(";", 1)[0]
    return None


class ClusterMode(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.cluster = twcluster.Cluster(["A", "B", "C"]).start()
        cls.outsider = twcluster.Cluster(["E"]).start()
        cls.apache = start_apache("""
TarnwickCluster %s
DebugConfigInfo ON
AllowEncodedSlashes NoDecode
<Location /tarnwick>
  SetHandler tarnwick-handler
  ConnectRetrySecs 1
</Location>
<Location /TARNWICK>
  SetHandler tarnwick-handler
</Location>
<Location /tarnwickfoo>
  SetHandler tarnwick-handler
</Location>
<Location /ctx>
  SetHandler tarnwick-handler
  PathTrim /ctx
  PathPrepend app
  ConnectRetrySecs 1
</Location>
<Location /nest>
  SetHandler tarnwick-handler
  PathTrim nest
  TarnwickHost 10.255.255.1
  TarnwickPort 9
  CookieName Other
  DebugConfigInfo OFF
  ErrorPage http://127.0.0.1/nest-sorry
  ConnectRetrySecs 1
</Location>
<Location /nest/deep>
  PathPrepend deep
</Location>
""" % cls.cluster.configured_list())

    @classmethod
    def tearDownClass(cls):
        try:
            finish_apache(cls.apache)
        finally:
            cls.cluster.stop()
            cls.outsider.stop()

    def setUp(self):
        self.cluster.start()
        self.cluster.clear()

    def login(self):
        st, hd, body = request(self.apache, "/tarnwick/login")
        self.assertEqual(st, 200)
        cookie = session_cookie(hd)
        self.assertIsNotNone(cookie)
        return cookie, echo(body)["server"]

    def test_sticky_session_then_failover_to_secondary(self):
        cookie, primary = self.login()
        secondary = self.cluster.secondary_of(self.cluster[primary]).name
        for _ in range(4):
            st, hd, body = request(self.apache, "/tarnwick/app", headers={"Cookie": cookie})
            rec = echo(body)
            self.assertEqual((st, rec["server"]), (200, primary))
            self.assertEqual(echo_header(rec, "X-Tarnwick-Force-Cookie"), [])
        # The same session given as a query-string parameter sticks too.
        value = cookie.split("=", 1)[1]
        st, hd, body = request(self.apache, "/tarnwick/app?%s=%s" % (COOKIE, value))
        self.assertEqual(echo(body)["server"], primary)

        self.cluster[primary].stop()
        st, hd, body = request(self.apache, "/tarnwick/app", headers={"Cookie": cookie})
        rec = echo(body)
        self.assertEqual((st, rec["server"]), (200, secondary))
        self.assertEqual(echo_header(rec, "X-Tarnwick-Force-Cookie"), ["true"])
        self.assertIsNotNone(session_cookie(hd), "the secondary issues a fresh cookie")

    def test_999_sends_the_post_again_to_the_secondary(self):
        cookie, primary = self.login()
        secondary = self.cluster.secondary_of(self.cluster[primary]).name
        self.cluster.clear()
        payload = b"name=value&" + bytes(range(256)) * 40
        st, hd, body = request(self.apache, "/tarnwick/form?refuse=" + primary, "POST",
                                  {"Cookie": cookie, "X-Custom": "kept"}, payload)
        rec = echo(body)
        self.assertEqual((st, rec["server"]), (200, secondary))
        self.assertEqual(rec["body"].encode("latin-1"), payload)
        self.assertEqual(echo_header(rec, "X-Tarnwick-Force-Cookie"), ["true"])
        self.assertEqual(echo_header(rec, "X-Custom"), ["kept"])
        first = self.cluster[primary].received
        self.assertEqual(len(first), 1)
        self.assertEqual(first[0]["body"].encode("latin-1"), payload)
        self.assertEqual(echo_header(first[0], "X-Tarnwick-Force-Cookie"), [])

        st, hd, body = request(self.apache, "/tarnwick/form?refuse=%s,%s" % (primary, secondary),
                                  "POST", {"Cookie": cookie}, b"x=1")
        self.assertEqual(st, 200)
        self.assertIn(b"<hr>session is no longer valid, no server will accept it<hr>", body)
        self.assertIn(b"Failure of Tarnwick APACHE bridge", body)

    def test_round_robin_passes_over_a_down_server_ten_times(self):
        b = self.cluster["B"]
        served = []

        def one():
            st, hd, body = request(self.apache, "/tarnwick/rr")
            self.assertEqual(st, 200)
            served.append(echo(body)["server"])

        # Bring the round-robin position just past B: its next turn is the
        # third request from here.
        for _ in range(4):
            one()
            if served[-1] == "B":
                break
        self.assertEqual(served[-1], "B", served)
        b.stop()
        for _ in range(3):
            one()  # C, A, then B's turn: the attempt fails and C serves
        self.assertEqual(served[-3:], ["C", "A", "C"])
        # B is back, but passed over on each of its next ten turns (a turn
        # of the list serves A and C) and tried again on the eleventh.
        b.start()
        b.received.clear()
        for _ in range(21):
            one()
        self.assertEqual(b.received, [], served)
        self.assertEqual(served[-21:], ["A", "C"] * 10 + ["A"])
        one()
        self.assertEqual(served[-1], "B")
        self.assertEqual(len(b.received), 1)

    def test_cluster_list_from_a_response_is_used_next(self):
        try:
            st, hd, body = request(self.apache, "/tarnwick/cluster?list=A,C&hash=h-ac")
            self.assertEqual(st, 200)
            for name in ("x-tarnwick-cluster-list", "x-tarnwick-cluster-hash", "x-tarnwick-load"):
                self.assertEqual(header(hd, name), [], name)
            servers = set()
            for _ in range(6):
                st, hd, body = request(self.apache, "/tarnwick/after")
                rec = echo(body)
                servers.add(rec["server"])
                self.assertEqual(echo_header(rec, "x-tarnwick-cluster-hash"), ["h-ac"])
            self.assertEqual(servers, {"A", "C"})

            # Texts that reach the status page from a server's list or the
            # client's cookie are escaped there.
            odd = "x/<b>odd<b>/1/81"
            listed = "%s|%s" % (self.cluster["A"].jvmid, odd)
            st, hd, body = request(self.apache, "/tarnwick/cluster?hash=h-odd&raw=" +
                                      urllib.parse.quote(listed))
            self.assertEqual(st, 200)
            st, hd, body = request(self.apache, "/tarnwick/?__TarnwickBridgeConfig",
                                      headers={"Cookie": "%s=s|%s|NONE" % (COOKIE, odd)})
            page = body.decode()
            self.assertIn("<LI> Host: '&lt;b&gt;odd&lt;b&gt;' Port: 81 <font", page)
            self.assertIn("<LI> Host: '&lt;b&gt;odd&lt;b&gt;' Port: 81\n", page)
            self.assertNotIn("<b>odd", page)
        finally:
            request(self.apache, "/tarnwick/cluster?list=A,B,C&hash=h-abc")

    def test_path_trim_and_prepend(self):
        cases = [
            ("/tarnwick/app/x?y=1", "GET /app/x?y=1 HTTP/1.0"),
            ("/tarnwick", "GET / HTTP/1.0"),
            ("/TARNWICK/a", "GET /a HTTP/1.0"),
            ("/tarnwickfoo/a", "GET foo/a HTTP/1.0"),
            ("/tarnwick/%7Euser/a%20b", "GET /~user/a%20b HTTP/1.0"),
            ("/ctx/a?b=1", "GET /app/a?b=1 HTTP/1.0"),
            ("/nest/x", "GET /x HTTP/1.0"),
        ]
        for path, line in cases:
            with self.subTest(path=path):
                st, hd, body = request(self.apache, path)
                self.assertEqual(st, 200)
                self.assertEqual(echo(body)["request_line"], line)

    def test_the_path_apache_routed_is_forwarded_not_the_raw_target(self):
        # Trimming and prepending apply to the path Apache matched the
        # section by (dot-segments resolved, slashes merged, decoded and
        # escaped again); the query string follows as the client sent it.
        cases = [
            # The raw target would climb out of PathPrepend at the server.
            (b"/ctx/a/../../ctx/b", "GET /app/b HTTP/1.0"),
            (b"/ctx/./x/%2e%2e/y?q=../z", "GET /app/y?q=../z HTTP/1.0"),
            # The query is not part of what PathTrim removes.
            (b"/tarnwick?x", "GET /?x HTTP/1.0"),
            (b"/tarnwick?", "GET /? HTTP/1.0"),
            (b"/tarnwick//a", "GET /a HTTP/1.0"),
            # Decoded characters that would change the meaning of the
            # target are escaped again.
            (b"/tarnwick/x%3Fy%23z%25?a=%3F", "GET /x%3fy%23z%25?a=%3F HTTP/1.0"),
            # Encoded slashes Apache keeps (AllowEncodedSlashes NoDecode)
            # stay encoded.
            (b"/tarnwick/a%2Fb%2fc", "GET /a%2Fb%2fc HTTP/1.0"),
            # An absolute-form target is routed by its path too.
            (b"http://127.0.0.1/tarnwick/admin?z", "GET /admin?z HTTP/1.0"),
            (b"http://127.0.0.1/TARNWICK", "GET / HTTP/1.0"),
        ]
        for target, line in cases:
            with self.subTest(target=target):
                raw = raw_exchange(self.apache.port, b"GET %s HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                   b"Connection: close\r\n\r\n" % target)
                st, hd, body = complete_response(raw)
                self.assertEqual(st, 200, raw[:300])
                self.assertEqual(echo(body)["request_line"], line)

    def test_response_relay(self):
        st, hd, body = request(self.apache, "/tarnwick/redirect")
        self.assertEqual(st, 302)
        self.assertEqual(header(hd, "Location"), ["http://127.0.0.1/elsewhere"])
        self.assertEqual(header(hd, "X-Served-By"), [])
        self.assertIn(b"302 Found", body)

        st, hd, body = request(self.apache, "/tarnwick/two-cookies")
        self.assertEqual(st, 200)
        cookies = header(hd, "Set-Cookie")
        self.assertIn("a=1; Path=/", cookies)
        self.assertIn("b=2; Path=/", cookies)

        st, hd, body = request(self.apache, "/tarnwick/notfound")
        self.assertEqual((st, body), (404, b"<html>no such page</html>"))
        self.assertEqual(header(hd, "Content-Type"), ["text/html"])

        # Outside the handler's sections Apache serves the request itself.
        self.cluster.clear()
        st, hd, body = request(self.apache, "/elsewhere/x")
        self.assertEqual(st, 404)
        self.assertEqual([b.received for b in self.cluster.backends], [[], [], []])

        st, hd, body = request(self.apache, "/tarnwick/tight")
        self.assertEqual(header(hd, "X-Tight"), ["tight-value"])
        self.assertEqual(header(hd, "x-tarnwick-load"), [])
        self.assertEqual(header(hd, "Content-Type"), ["application/json"])

    def test_request_headers_forwarded_dropped_and_added(self):
        st, hd, body = request(self.apache, "/tarnwick/h", headers={
            "If-Modified-Since": "Sat, 29 Oct 1994 19:43:31 GMT",
            "Connection": "keep-alive",
            "Proxy-Client-IP": "6.6.6.6",
            "proxy-remote-user": "mallory",
            "PROXY-AUTH-TYPE": "Forged",
            "TW-Proxy-Client-Cert": "forged",
            "Proxy-Path-Translated": "/etc",
            "Proxy-Path-Translated-Base": "/",
            "X-Custom": "kept",
            "Proxy-Other": "kept too",
        })
        rec = echo(body)
        names = [k.lower() for k, _ in rec["headers"]]
        self.assertNotIn("if-modified-since", names)
        self.assertNotIn("connection", names)
        self.assertEqual(echo_header(rec, "Proxy-Client-IP"), ["127.0.0.1"])
        for n in ("Proxy-Remote-User", "Proxy-Auth-Type", "TW-Proxy-Client-Cert",
                  "Proxy-Path-Translated", "Proxy-Path-Translated-Base"):
            self.assertEqual(echo_header(rec, n), [], n)
        self.assertEqual(echo_header(rec, "X-Custom"), ["kept"])
        self.assertEqual(echo_header(rec, "Proxy-Other"), ["kept too"])

    def test_session_naming_a_host_outside_the_cluster_is_not_followed(self):
        e = self.outsider["E"]
        self.outsider.clear()
        forged = "%s=x|%s|%s" % (COOKIE, e.jvmid, e.jvmid)
        st, hd, body = request(self.apache, "/tarnwick/steal", headers={"Cookie": forged})
        rec = echo(body)
        self.assertIn(rec["server"], ("A", "B", "C"))
        self.assertEqual(e.received, [])
        self.assertEqual(echo_header(rec, "X-Tarnwick-Force-Cookie"), ["true"])

    def test_request_bodies_of_every_method_are_forwarded_with_their_length(self):
        payload = b"field=" + bytes(range(256)) * 50
        for method, chunked in [("PATCH", False), ("DELETE", False), ("OPTIONS", False),
                                ("POST", True), ("PATCH", True)]:
            with self.subTest(method=method, chunked=chunked):
                self.cluster.clear()
                c = http.client.HTTPConnection("127.0.0.1", self.apache.port, timeout=30)
                try:
                    c.putrequest(method, "/tarnwick/body")
                    if chunked:
                        c.putheader("Transfer-Encoding", "chunked")
                        c.endheaders()
                        for i in range(0, len(payload), 5000):
                            part = payload[i:i + 5000]
                            c.send(b"%x\r\n%s\r\n" % (len(part), part))
                        c.send(b"0\r\n\r\n")
                    else:
                        c.putheader("Content-Length", str(len(payload)))
                        c.endheaders()
                        c.send(payload)
                    r = c.getresponse()
                    st, body = r.status, r.read()
                finally:
                    c.close()
                self.assertEqual(st, 200)
                rec = echo(body)
                self.assertEqual(rec["request_line"], "%s /body HTTP/1.0" % method)
                self.assertEqual(rec["body"].encode("latin-1"), payload)
                self.assertEqual(echo_header(rec, "Content-Length"), [str(len(payload))])
                self.assertEqual(echo_header(rec, "Transfer-Encoding"), [])

    def test_post_without_a_body_is_refused(self):
        raw = raw_exchange(self.apache.port, b"POST /tarnwick/nobody HTTP/1.0\r\n\r\n")
        self.assertIn(b"<PRE>Internal Server failure, APACHE plugin.  Cannot continue.</PRE>", raw)
        self.assertEqual([b.received for b in self.cluster.backends], [[], [], []])

    def test_list_without_a_usable_server_does_not_strand_the_bridge(self):
        cookie, primary = self.login()
        try:
            for listed in ("NONE", "NONE|NONE", "garbage"):
                with self.subTest(listed=listed):
                    st, hd, body = request(self.apache, "/tarnwick/cluster?hash=h-none&raw=" +
                                              urllib.parse.quote(listed))
                    self.assertEqual(st, 200)
                    st, hd, body = request(self.apache, "/tarnwick/app",
                                              headers={"Cookie": cookie})
                    rec = echo(body)
                    self.assertEqual((st, rec["server"]), (200, primary))
                    # The refused list's hash is not taken either, so the
                    # servers go on offering their list.
                    self.assertNotEqual(echo_header(rec, "x-tarnwick-cluster-hash"), ["h-none"])
                    servers = {echo(request(self.apache, "/tarnwick/rr")[2])["server"]
                               for _ in range(6)}
                    self.assertEqual(servers, {"A", "B", "C"})
        finally:
            request(self.apache, "/tarnwick/cluster?list=A,B,C&hash=h-abc")

    def test_parallel_requests_share_the_cluster_state(self):
        import concurrent.futures
        cookie, primary = self.login()

        def one(i):
            st, hd, body = request(self.apache, "/tarnwick/p%d" % i,
                                      headers={"Cookie": cookie} if i % 2 else {})
            return st, echo(body)["server"], i

        with concurrent.futures.ThreadPoolExecutor(8) as pool:
            results = list(pool.map(one, range(80)))
        for st, server, i in results:
            self.assertEqual(st, 200)
            if i % 2:
                self.assertEqual(server, primary)
        self.assertEqual({s for _, s, i in results if i % 2 == 0}, {"A", "B", "C"})

    def test_status_page_and_nested_sections(self):
        cookie, primary = self.login()
        self.cluster.clear()
        st, hd, body = request(self.apache, "/tarnwick/x?__TarnwickBridgeConfigXYZ",
                                  headers={"Cookie": cookie})
        self.assertEqual(st, 200)
        page = body.decode()
        # Nothing was forwarded.
        self.assertEqual([b.received for b in self.cluster.backends], [[], [], []])
        self.assertIn("<TITLE>Tarnwick APACHE bridge config information\n", page)
        p = self.cluster[primary].port
        s = self.cluster.secondary_of(self.cluster[primary]).port
        self.assertIn("<LI> Host: '127.0.0.1' Port: %d <font color=#0000FF>*Primary*</font>" % p, page)
        self.assertIn("<LI> Host: '127.0.0.1' Port: %d <font color=#0000FF>*Secondary*</font>" % s,
                      page)
        for b in self.cluster.backends:
            self.assertIn("<LI> Host: '127.0.0.1' Port: %d\n" % b.port, page)
        self.assertIn("<B>PathTrim:</B> 'tarnwick'<BR>", page)
        self.assertIn("<B>ConnectRetrySecs:</B> '1'<BR>", page)
        self.assertNotIn("ErrorPage", page)

        # Nested: the section's own PathPrepend and its defaults, the
        # enclosing ErrorPage, and the outermost level's cluster, cookie
        # name and DebugConfigInfo (the nested values are ignored).
        st, hd, body = request(self.apache, "/nest/deep/x?__BriselBridgeConfig")
        page = body.decode()
        self.assertIn("config information", page)
        self.assertIn("<B>PathTrim:</B> 'tarnwick'<BR>", page)
        self.assertIn("<B>PathPrepend:</B> 'deep'<BR>", page)
        self.assertIn("<B>ConnectRetrySecs:</B> '2'<BR>", page)
        self.assertIn("<B>CookieName:</B> TarnwickSession<BR>", page)
        self.assertIn("<B>ErrorPage:</B> 'http://127.0.0.1/nest-sorry'<BR>", page)
        self.assertIn("Port: %d\n" % self.cluster["A"].port, page)



INTERNAL_FAILURE = b"<PRE>Internal Server failure, APACHE plugin.  Cannot continue.</PRE>"


class StorageWalk(unittest.TestCase):
    """Requests the module routes by its <Location> skip Apache's walk of the
    filesystem only where no <Directory>/<Files> section, Options or
    .htaccess could apply; the access rules an administrator wrote always
    hold."""

    @classmethod
    def setUpClass(cls):
        import tempfile
        cls.cluster = twcluster.Cluster(["S"]).start()
        cls.docroot = tempfile.mkdtemp(prefix="tw-docroot-", dir="/tmp")
        os.chmod(cls.docroot, 0o755)
        routes = """
TarnwickCluster %s
LogLevel warn tarnwick:trace1
DocumentRoot "%s"
<Location /tarnwick>
  SetHandler tarnwick-handler
</Location>
<Location /tarnwick/closed>
  Require all denied
</Location>
""" % (cls.cluster.configured_list(), cls.docroot)
        # Only "AllowOverride None" (the default) in a <Directory>: nothing
        # the walk could apply.
        cls.inert = start_apache(routes + """
<Directory />
  AllowOverride None
</Directory>
""")
        # A <Directory> rule over the document root the paths map into.
        cls.guarded = start_apache(routes + """
<Directory "%s">
  Require all denied
</Directory>
""" % cls.docroot)

    @classmethod
    def tearDownClass(cls):
        import shutil
        try:
            finish_apache(cls.inert)
            finish_apache(cls.guarded)
        finally:
            cls.cluster.stop()
            shutil.rmtree(cls.docroot, ignore_errors=True)

    def setUp(self):
        self.cluster.clear()

    def test_location_rule_holds_where_the_walk_is_skipped(self):
        st, _, body = request(self.inert, "/tarnwick/app")
        self.assertEqual((st, echo(body)["server"]), (200, "S"))
        self.assertIn("no filesystem walk", self.inert.error_log())
        st, _, _ = request(self.inert, "/tarnwick/closed/app")
        self.assertEqual(st, 403)
        self.assertEqual(len(self.cluster["S"].received), 1)

    def test_directory_rule_keeps_the_walk_and_holds(self):
        for path in ("/tarnwick/app", "/tarnwick/closed/app"):
            st, _, _ = request(self.guarded, path)
            self.assertEqual(st, 403, path)
        self.assertEqual(self.cluster["S"].received, [])
        self.assertNotIn("no filesystem walk", self.guarded.error_log())

    def test_anything_the_walk_could_apply_keeps_it(self):
        base = """
TarnwickCluster %s
LogLevel warn tarnwick:trace1
<Location /tarnwick>
  SetHandler tarnwick-handler
</Location>
""" % self.cluster.configured_list()
        for extra in ("Options -FollowSymLinks",
                      "<Directory />\n  AllowOverride All\n</Directory>",
                      "<Files nothing>\n  Require all denied\n</Files>",
                      "<VirtualHost 127.0.0.2:80>\n  <DirectoryMatch x>\n"
                      "    AllowOverride None\n    Require all denied\n"
                      "  </DirectoryMatch>\n</VirtualHost>",
                      "<Location /other>\n  SetHandler %{ENV:H}\n</Location>"):
            a = start_apache(base + extra + "\n")
            try:
                st, _, body = request(a, "/tarnwick/app")
                self.assertEqual((st, echo(body)["server"]), (200, "S"), extra)
                self.assertNotIn("no filesystem walk", a.error_log(), extra)
            finally:
                finish_apache(a)


class MisbehavingBackend(unittest.TestCase):
    """A back-end that sends too much, too little or nonsense."""

    @classmethod
    def setUpClass(cls):
        cls.cluster = twcluster.Cluster(["D"]).start()
        cls.apache = start_apache("""
TarnwickHost 127.0.0.1
TarnwickPort %d
<Location /tarnwick>
  SetHandler tarnwick-handler
</Location>
""" % cls.cluster["D"].port)

    @classmethod
    def tearDownClass(cls):
        try:
            finish_apache(cls.apache)
        finally:
            cls.cluster.stop()

    def get_raw(self, path):
        return raw_exchange(self.apache.port, b"GET %s HTTP/1.1\r\nHost: t\r\n"
                            b"Connection: close\r\n\r\n" % path.encode())

    def test_header_block_is_bounded(self):
        # Endless short lines, and a block of long lines: both are cut off
        # and answered with the internal-failure page.
        for query in ("lines=400000&size=8", "lines=200&size=8000"):
            with self.subTest(query=query):
                st, hd, body = request(self.apache, "/tarnwick/bad/headers?" + query)
                self.assertEqual(st, 200)
                self.assertIn(INTERNAL_FAILURE, body)
        # A large but sane block still passes.
        st, hd, body = request(self.apache, "/tarnwick/bad/headers?lines=90&size=2000")
        self.assertEqual((st, body), (200, b"ok"))
        self.assertEqual(len(header(hd, "X-Junk-89")[0]), 2000)

    def test_body_beyond_its_length_never_reaches_the_client(self):
        c = http.client.HTTPConnection("127.0.0.1", self.apache.port, timeout=30)
        try:
            c.request("GET", "/tarnwick/bad/length?declared=10&sent=20000")
            r = c.getresponse()
            self.assertEqual((r.status, r.getheader("Content-Length")), (200, "10"))
            self.assertEqual(r.read(), b"000000000\n")
            # The same client connection goes on with a proper second answer.
            c.request("GET", "/tarnwick/after")
            r = c.getresponse()
            self.assertEqual(r.status, 200)
            self.assertEqual(echo(r.read())["request_line"], "GET /after HTTP/1.0")
        finally:
            c.close()

    def test_malformed_or_negative_length_is_refused(self):
        for declared in ("-5", "12abc", "0x10", "", "99999999999999999999999"):
            with self.subTest(declared=declared):
                st, hd, body = request(self.apache, "/tarnwick/bad/length?sent=5&declared=" +
                                          urllib.parse.quote(declared))
                self.assertIn(INTERNAL_FAILURE, body)
                self.assertNotIn(declared, header(hd, "Content-Length"))

    def test_body_that_ends_early_is_never_passed_as_complete(self):
        for path in ("/tarnwick/bad/length?declared=1000&sent=10",
                     "/tarnwick/bad/length?declared=300000&sent=100000",
                     "/tarnwick/bad/reset?declared=1000&sent=300",
                     "/tarnwick/bad/reset?declared=none&sent=300"):
            with self.subTest(path=path):
                raw = self.get_raw(path)
                self.assertIsNone(complete_response(raw), raw[:300])
        log = self.apache.error_log()
        self.assertIn("1000 body bytes announced by 127.0.0.1:%d, 10 received"
                      % self.cluster["D"].port, log)
        self.assertIn("body from 127.0.0.1:%d ended by a read error" % self.cluster["D"].port, log)
        # A whole body still arrives whole.
        full = complete_response(self.get_raw("/tarnwick/bad/length?declared=1000&sent=1000"))
        self.assertEqual(len(full[2]), 1000)


class ClientCertificates(unittest.TestCase):
    """TW-Proxy-Client-Cert carries only a certificate mod_ssl verified."""

    @classmethod
    def setUpClass(cls):
        import ssl
        import subprocess
        import tempfile
        cls.cluster = twcluster.Cluster(["D"]).start()
        cls.tmp = tempfile.mkdtemp(prefix="tw-certs-")
        d = cls.tmp

        def run(*args):
            subprocess.run(("openssl",) + args, check=True, capture_output=True, cwd=d)

        ec = ("-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes")
        run("req", "-x509", *ec, "-keyout", "ca.key", "-out", "ca.pem", "-days", "2",
            "-subj", "/CN=Test CA")
        for name, cn in (("server", "127.0.0.1"), ("client", "Verified Client")):
            run("req", *ec, "-keyout", name + ".key", "-out", name + ".csr", "-subj", "/CN=" + cn)
            run("x509", "-req", "-in", name + ".csr", "-CA", "ca.pem", "-CAkey", "ca.key",
                "-CAcreateserial", "-out", name + ".pem", "-days", "2")
        run("req", "-x509", *ec, "-keyout", "self.key", "-out", "self.pem", "-days", "2",
            "-subj", "/CN=Self Signed")
        a = twapache.Apache("""
SSLEngine on
SSLCertificateFile %(d)s/server.pem
SSLCertificateKeyFile %(d)s/server.key
SSLCACertificateFile %(d)s/ca.pem
SSLVerifyClient optional_no_ca
SSLOptions +ExportCertData
TarnwickHost 127.0.0.1
TarnwickPort %(port)d
<Location /tarnwick>
  SetHandler tarnwick-handler
</Location>
""" % {"d": d, "port": cls.cluster["D"].port}, mpm=MPM, module=MODULE, preload=PRELOAD,
            modules=("ssl",))
        a.start()
        cls.apache = a

    @classmethod
    def tearDownClass(cls):
        import shutil
        try:
            finish_apache(cls.apache)
        finally:
            cls.cluster.stop()
            shutil.rmtree(cls.tmp, ignore_errors=True)

    def forwarded_cert(self, cert):
        import ssl
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
        ctx.check_hostname = False
        ctx.verify_mode = ssl.CERT_NONE
        if cert:
            ctx.load_cert_chain(os.path.join(self.tmp, cert + ".pem"),
                                os.path.join(self.tmp, cert + ".key"))
        raw = raw_exchange(self.apache.port, b"GET /tarnwick/cert HTTP/1.1\r\nHost: t\r\n"
                           b"Connection: close\r\n\r\n", tls=ctx)
        st, hd, body = complete_response(raw)
        self.assertEqual(st, 200)
        return echo_header(echo(body), "TW-Proxy-Client-Cert")

    def test_only_a_verified_certificate_is_forwarded(self):
        self.assertEqual(self.forwarded_cert(None), [])
        self.assertEqual(self.forwarded_cert("self"), [])
        with open(os.path.join(self.tmp, "client.pem")) as f:
            pem = f.read().replace("\r", "").replace("\n", "")
        self.assertEqual(self.forwarded_cert("client"), [pem])



class KeepAlive(unittest.TestCase):
    """TarnwickKeepAlive: kept back-end connections, and exact wire bytes
    without it."""

    @classmethod
    def setUpClass(cls):
        import socket
        import threading
        cls.cluster = twcluster.Cluster(["K"], keepalive=True).start()
        # W records the exact bytes of each request and answers once per
        # connection.
        cls.wire = []
        cls.listener = socket.socket()
        cls.listener.bind(("127.0.0.1", 0))
        cls.listener.listen(8)
        wport = cls.listener.getsockname()[1]

        def serve():
            while True:
                try:
                    conn, _ = cls.listener.accept()
                except OSError:
                    return
                with conn:
                    data = b""
                    while b"\r\n\r\n" not in data:
                        chunk = conn.recv(65536)
                        if not chunk:
                            break
                        data += chunk
                    cls.wire.append(data)
                    conn.sendall(b"HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok")
        threading.Thread(target=serve, daemon=True).start()
        cls.w_jvmid = "W/%d/1/%d" % (twcluster.ip_as_int("127.0.0.1"), wport)
        cls.apache = start_apache("""
TarnwickCluster 127.0.0.1:%d,127.0.0.1:%d
<Location /tarnwick>
  SetHandler tarnwick-handler
</Location>
<Location /ka>
  SetHandler tarnwick-handler
  PathTrim ka
  TarnwickKeepAlive On
</Location>
""" % (cls.cluster["K"].port, wport))

    @classmethod
    def tearDownClass(cls):
        try:
            finish_apache(cls.apache)
        finally:
            cls.cluster.stop()
            cls.listener.close()

    def setUp(self):
        self.cluster.clear()
        self.k_cookie = "%s=s|%s|NONE" % (COOKIE, self.cluster["K"].jvmid)

    def test_off_sends_exactly_todays_bytes_and_on_asks_to_keep(self):
        request_bytes = (b"GET %s?a=1 HTTP/1.0\r\nCookie: " + ("%s=s|%s|NONE" % (
            COOKIE, self.w_jvmid)).encode() + b"\r\nX-A: 1\r\n\r\n")
        expected = (b"GET /wire?a=1 HTTP/1.0\r\nCookie: " + ("%s=s|%s|NONE" % (
            COOKIE, self.w_jvmid)).encode() + b"\r\nX-A: 1\r\nProxy-Client-IP: 127.0.0.1\r\n")
        del self.wire[:]
        for prefix, extra in ((b"/tarnwick", b""), (b"/ka", b"Connection: keep-alive\r\n")):
            raw = raw_exchange(self.apache.port, request_bytes % (prefix + b"/wire"))
            self.assertEqual(complete_response(raw)[2], b"ok")
            self.assertEqual(self.wire[-1], expected + extra + b"\r\n")

    def test_connections_are_kept_and_reused(self):
        payload = b"p=" + b"x" * 5000
        for i in range(6):
            st, hd, body = request(self.apache, "/ka/r%d" % i, "POST" if i % 2 else "GET",
                                      {"Cookie": self.k_cookie}, payload if i % 2 else None)
            rec = echo(body)
            self.assertEqual((st, rec["request_line"].split()[1]), (200, "/r%d" % i))
            # The back-end's connection headers stay between it and the bridge.
            self.assertEqual(header(hd, "Connection") + header(hd, "Keep-Alive"), [])
            if i % 2:
                self.assertEqual(rec["body"].encode(), payload)
        # The GETs share one new connection at most (an earlier test may have
        # left one kept); a POST never travels on a kept one: each of the
        # three opens its own.
        kept = self.cluster["K"].connections
        self.assertLessEqual(kept, 4)
        # Without the directive each request has its own connection.
        for i in range(3):
            request(self.apache, "/tarnwick/n%d" % i, headers={"Cookie": self.k_cookie})
        self.assertEqual(self.cluster["K"].connections, kept + 3)

    def test_a_kept_connection_found_closed_is_retried_only_for_safe_methods(self):
        k = self.cluster["K"]
        st, hd, body = request(self.apache, "/ka/first", headers={"Cookie": self.k_cookie})
        self.assertEqual(st, 200)
        # K reads the request on the kept connection and closes it unanswered:
        # a GET goes once more, on a new connection.
        st, hd, body = request(self.apache, "/ka/second?drop=1", headers={"Cookie": self.k_cookie})
        self.assertEqual((st, echo(body)["request_line"]), (200, "GET /second?drop=1 HTTP/1.0"))
        self.assertEqual(k.connections, 2)
        self.assertEqual([r["request_line"] for r in k.received[1:]],
                         ["GET /second?drop=1 HTTP/1.0"] * 2)
        # A POST never travels on a kept connection, so it is never sent twice.
        payload = b"body-" + bytes(range(256)) * 20
        st, hd, body = request(self.apache, "/ka/third?drop=1", "POST",
                                  {"Cookie": self.k_cookie}, payload)
        rec = echo(body)
        self.assertEqual((st, rec["request_line"]), (200, "POST /third?drop=1 HTTP/1.0"))
        self.assertEqual(rec["body"].encode("latin-1"), payload)
        self.assertEqual(k.connections, 3)
        self.assertEqual(len(k.received), 4)
        # A kept connection the back-end closed while idle is not used at all.
        k.stop()
        k.start()
        st, hd, body = request(self.apache, "/ka/fourth", headers={"Cookie": self.k_cookie})
        self.assertEqual((st, echo(body)["request_line"]), (200, "GET /fourth HTTP/1.0"))
        self.assertEqual(len(k.received), 5)

    def test_a_redirect_is_drained_and_its_connection_serves_the_next_request(self):
        k = self.cluster["K"]
        for i in range(3):
            st, hd, body = request(self.apache, "/ka/r%d/redirect" % i,
                                   headers={"Cookie": self.k_cookie})
            self.assertEqual((st, header(hd, "Location")), (302, ["http://127.0.0.1/elsewhere"]))
            self.assertNotIn(b"request_line", body)  # Apache's page, not the server's body
            st, hd, body = request(self.apache, "/ka/after%d" % i,
                                   headers={"Cookie": self.k_cookie})
            self.assertEqual((st, echo(body)["request_line"]), (200, "GET /after%d HTTP/1.0" % i))
        # Six requests, one after the other: at most one new connection (an
        # earlier test may have left one kept).
        self.assertLessEqual(k.connections, 1)
        self.assertEqual(len(k.received), 6)

    def test_idle_connections_close_on_time_without_traffic(self):
        import concurrent.futures
        import time
        k = self.cluster["K"]

        def one(i):
            return request(self.apache, "/ka/idle%d" % i, headers={"Cookie": self.k_cookie})[0]

        with concurrent.futures.ThreadPoolExecutor(4) as pool:
            self.assertEqual(list(pool.map(one, range(8))), [200] * 8)
        self.assertGreater(len(k.open_sockets), 0, "the connections are kept")
        # Kept at most 10 seconds, checked once a second: all are gone well
        # within 30 seconds although no request comes by.
        deadline = time.time() + 30
        while k.open_sockets and time.time() < deadline:
            time.sleep(0.2)
        self.assertEqual(len(k.open_sockets), 0, "idle connections still open")

    def test_parallel_requests_never_share_a_connection(self):
        import concurrent.futures

        def one(i):
            st, hd, body = request(self.apache, "/ka/p%d?pad=%d" % (i, i * 37),
                                      headers={"Cookie": self.k_cookie})
            rec = echo(body)
            return st, rec["request_line"], len(rec.get("pad", "")), i

        with concurrent.futures.ThreadPoolExecutor(8) as pool:
            results = list(pool.map(one, range(64)))
        for st, line, pad, i in results:
            self.assertEqual((st, line, pad), (200, "GET /p%d?pad=%d HTTP/1.0" % (i, i * 37), i * 37))
        self.assertLessEqual(self.cluster["K"].connections, 9 if MPM == "event" else 1)


class CannedBackend:
    """A back-end that answers each connection with fixed bytes chosen by
    the request path (`answers`: path -> bytes), then closes."""

    def __init__(self, answers):
        import socket
        import threading
        self.answers = answers
        self.requests = []
        self.listener = socket.socket()
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(16)
        self.port = self.listener.getsockname()[1]
        threading.Thread(target=self._serve, daemon=True).start()

    def _serve(self):
        while True:
            try:
                conn, _ = self.listener.accept()
            except OSError:
                return
            with conn:
                data = b""
                while b"\r\n\r\n" not in data:
                    chunk = conn.recv(65536)
                    if not chunk:
                        break
                    data += chunk
                self.requests.append(data)
                path = data.split(b" ", 2)[1].split(b"?")[0] if b" " in data else b""
                conn.sendall(self.answers.get(path.decode("latin-1"),
                                              b"HTTP/1.0 404 Not Found\r\n\r\n"))

    def close(self):
        self.listener.close()


class RedirectRelay(unittest.TestCase):
    """A server's redirect: Apache answers with its own 302 to the same
    place, carrying every Set-Cookie of the server's answer."""

    ANSWER = (b"HTTP/1.0 302 Found\r\n"
              b"Set-Cookie: a=1; Path=/\r\n"
              b"X-Before: 1\r\n"
              b"Location: http://127.0.0.1/elsewhere\r\n"
              b"Set-Cookie: " + COOKIE.encode() + b"=s1|x|NONE; Path=/\r\n"
              b"set-cookie: c=3\r\n"
              b"X-After: 2\r\n"
              b"Content-Type: text/plain\r\n"
              b"Content-Length: 7\r\n\r\nmoved!\n")

    @classmethod
    def setUpClass(cls):
        cls.backend = CannedBackend({
            "/login": cls.ANSWER,
            "/plain": b"HTTP/1.0 302 Found\r\nLocation: /there\r\nContent-Length: 0\r\n\r\n",
            "/short": b"HTTP/1.0 302 Found\r\nLocation: /there\r\nSet-Cookie: s=1\r\n"
                      b"Content-Length: 100\r\n\r\nonly this",
        })
        cls.apache = start_apache("""
TarnwickHost 127.0.0.1
TarnwickPort %d
<Location /tarnwick>
  SetHandler tarnwick-handler
</Location>
<Location /ka>
  SetHandler tarnwick-handler
  PathTrim ka
  TarnwickKeepAlive On
</Location>
""" % cls.backend.port)

    @classmethod
    def tearDownClass(cls):
        try:
            finish_apache(cls.apache)
        finally:
            cls.backend.close()

    def test_every_set_cookie_of_a_redirect_reaches_the_client(self):
        for prefix in ("/tarnwick", "/ka"):
            for method in ("GET", "HEAD"):
                with self.subTest(prefix=prefix, method=method):
                    st, hd, body = request(self.apache, prefix + "/login", method)
                    self.assertEqual(st, 302)
                    self.assertEqual(header(hd, "Location"), ["http://127.0.0.1/elsewhere"])
                    self.assertEqual(header(hd, "Set-Cookie"),
                                     ["a=1; Path=/", COOKIE + "=s1|x|NONE; Path=/", "c=3"])
                    # Nothing else of the server's answer: Apache's own page.
                    self.assertEqual(header(hd, "X-Before") + header(hd, "X-After"), [])
                    self.assertNotIn(b"moved!", body)
                    if method == "GET":
                        self.assertIn(b"302 Found", body)
        st, hd, body = request(self.apache, "/tarnwick/plain")
        self.assertEqual((st, header(hd, "Location"), header(hd, "Set-Cookie")),
                         (302, ["/there"], []))

    def test_a_redirect_whose_body_ends_early_is_still_a_whole_redirect(self):
        # The server's body never reaches the client, so its end does not
        # matter to the client: Apache's redirect goes out whole.
        for prefix in ("/tarnwick", "/ka"):
            with self.subTest(prefix=prefix):
                raw = raw_exchange(self.apache.port, b"GET %s/short HTTP/1.1\r\nHost: t\r\n"
                                   b"Connection: close\r\n\r\n" % prefix.encode())
                st, hd, body = complete_response(raw)
                self.assertEqual((st, header(hd, "Location"), header(hd, "Set-Cookie")),
                                 (302, ["/there"], ["s=1"]))
                self.assertIn(b"302 Found", body)


class StatusPageEscaping(unittest.TestCase):
    """The settings an .htaccess file may give reach the status page as
    text, never as markup."""

    def test_settings_are_escaped_and_plain_ones_unchanged(self):
        import shutil
        import tempfile
        docs = tempfile.mkdtemp(prefix="tw-docs-")
        os.chmod(docs, 0o755)
        os.mkdir(os.path.join(docs, "esc"))
        os.chmod(os.path.join(docs, "esc"), 0o755)
        with open(os.path.join(docs, "esc", ".htaccess"), "w") as f:
            f.write('SetHandler tarnwick-handler\n'
                    'PathTrim "<script>t</script>"\n'
                    'PathPrepend "<img src=x onerror=alert(1)>"\n'
                    'ErrorPage "http://x/?a=<b>&c=\'d\'"\n')
        os.chmod(os.path.join(docs, "esc", ".htaccess"), 0o644)
        a = start_apache("""
TarnwickHost 127.0.0.1
TarnwickPort 9
DebugConfigInfo ON
CookieName "S<i>\\"q\\""
DocumentRoot "%(d)s"
<Directory "%(d)s">
  AllowOverride Options FileInfo
  Require all granted
</Directory>
<Location /plain>
  SetHandler tarnwick-handler
  PathTrim plain
  PathPrepend /pre
  ErrorPage http://127.0.0.1/sorry
</Location>
""" % {"d": docs})
        try:
            st, hd, body = request(a, "/esc/?__TarnwickBridgeConfig")
            page = body.decode()
            self.assertEqual(st, 200, page)
            for line in ("<B>PathTrim:</B> '&lt;script&gt;t&lt;/script&gt;'<BR>\n",
                         "<B>PathPrepend:</B> '&lt;img src=x onerror=alert(1)&gt;'<BR>\n",
                         "<B>CookieName:</B> S&lt;i&gt;&quot;q&quot;<BR>\n",
                         "<B>ErrorPage:</B> 'http://x/?a=&lt;b&gt;&amp;c=&#39;d&#39;'<BR>\n"):
                self.assertIn(line, page)
            for markup in ("<script>", "<img", "<i>", "<b>"):
                self.assertNotIn(markup, page)
            # Plain values: the page as it always was.
            st, hd, body = request(a, "/plain/x?__TarnwickBridgeConfig")
            page = body.decode()
            head, _, tail = page.partition("<P><HR><B>Build date/time:</B>")
            self.assertEqual(head, (
                "<HTML>\n<HEAD>\n<TITLE>Tarnwick APACHE bridge config information\n</TITLE>\n"
                "</HEAD>\n <BODY>\n<B>Tarnwick Apache Bridge Configuration parameters:\n</B><OL>"
                "<B>Tarnwick Cluster List:</B><OL>"
                "<LI> Host: '127.0.0.1' Port: 9 <font color=#0000FF>*Primary*</font>\n</OL>\n"
                "<B>General Server List:</B><OL></OL>\n"
                "<B>PathTrim:</B> 'plain'<BR>\n<B>PathPrepend:</B> '/pre'<BR>\n"
                "<B>ConnectTimeoutSecs:</B> '10'<BR>\n<B>ConnectRetrySecs:</B> '2'<BR>\n"
                "<B>StatPath:</B> false<BR>\n<B>CookieName:</B> S&lt;i&gt;&quot;q&quot;<BR>\n"
                "<B>ErrorPage:</B> 'http://127.0.0.1/sorry'<BR>\n"))
            self.assertRegex(tail, r"^ <I>\w{3} [ \d]\d \d{4} \d\d:\d\d:\d\d</I>\n"
                                   r" </BODY>\n</HTML>\n$")
        finally:
            finish_apache(a)
            shutil.rmtree(docs, ignore_errors=True)


class SingleServerMode(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.cluster = twcluster.Cluster(["D", "E"]).start()
        cls.apache = start_apache("""
TarnwickHost 127.0.0.1
TarnwickPort %d
DebugConfigInfo OFF
<Location /tarnwick>
  SetHandler tarnwick-handler
</Location>
<Location /errpage>
  SetHandler tarnwick-handler
  PathTrim errpage
  ErrorPage http://127.0.0.1/sorry.html
</Location>
""" % cls.cluster["D"].port)

    @classmethod
    def tearDownClass(cls):
        try:
            finish_apache(cls.apache)
        finally:
            cls.cluster.stop()

    def setUp(self):
        self.cluster.start()

    def test_forwards_to_the_one_server_and_ignores_the_session(self):
        e = self.cluster["E"]
        cookie = "%s=x|%s|NONE" % (COOKIE, e.jvmid)
        st, hd, body = request(self.apache, "/tarnwick/x?__TarnwickBridgeConfig",
                                  headers={"Cookie": cookie})
        rec = echo(body)
        self.assertEqual((st, rec["server"]), (200, "D"))
        self.assertEqual(rec["request_line"], "GET /x?__TarnwickBridgeConfig HTTP/1.0")

    def test_error_page_and_redirect_to_error_page(self):
        self.cluster["D"].stop()
        failed = "cannot connect to 127.0.0.1:%d" % self.cluster["D"].port
        before = self.apache.error_log().count(failed)
        st, hd, body = request(self.apache, "/tarnwick/x")
        self.assertEqual(st, 200)
        self.assertEqual(self.apache.error_log().count(failed) - before, 1, "one attempt")
        self.assertTrue(body.startswith(b"<HTML>\n<HEAD>\n<TITLE>Tarnwick Bridge Message\n"))
        self.assertIn(b"<H2>Failure of Tarnwick APACHE bridge:</H2><P>\n"
                      b"<hr>Cannot connect to Tarnwick: timed out after 10 seconds<hr>", body)
        self.assertIn(b"<BR><B>Build date/time:</B> <I>", body)
        st, hd, body = request(self.apache, "/errpage/x")
        self.assertEqual(st, 302)
        self.assertEqual(header(hd, "Location"), ["http://127.0.0.1/sorry.html"])


class Misconfigured(unittest.TestCase):
    def run_config(self, body, path):
        a = start_apache(body)
        try:
            return request(a, path)
        finally:
            finish_apache(a)

    def test_no_host_and_no_port(self):
        backend = twcluster.Cluster(["D"]).start()
        try:
            port = backend["D"].port
            # A server named only in a section is ignored: the outermost
            # level decides.
            st, hd, body = self.run_config("""
<Location /tarnwick>
  SetHandler tarnwick-handler
  TarnwickHost 127.0.0.1
  TarnwickPort %d
</Location>""" % port, "/tarnwick/x")
            self.assertEqual(st, 200)
            self.assertEqual(body.count(b"Neither TarnwickCluster nor TarnwickHost parameter was "
                                        b"specified in httpd.conf.  Cannot continue."), 1)
            st, hd, body = self.run_config("""
TarnwickHost 127.0.0.1
<Location /tarnwick>
  SetHandler tarnwick-handler
</Location>""", "/tarnwick/x")
            self.assertIn(b"Neither TarnwickCluster nor TarnwickPort parameter was specified", body)
            self.assertEqual(backend["D"].received, [])
        finally:
            backend.stop()

    def test_every_directive_is_taken_and_a_bad_keepalive_is_refused(self):
        backend = twcluster.Cluster(["D"]).start()
        try:
            st, hd, body = self.run_config("""
CookieName JSESS
TarnwickHost 127.0.0.1
TarnwickPort %d
DebugConfigInfo on
TarnwickKeepAlive Off
<Location /tarnwick>
  SetHandler tarnwick-handler
  PathTrim /tarnwick
  PathPrepend /pre
  ConnectTimeoutSecs 1001
  ConnectRetrySecs 3
  StatPath true
  ErrorPage http://127.0.0.1/sorry
</Location>""" % backend["D"].port, "/tarnwick/x?__TarnwickBridgeConfig")
            page = body.decode()
            for line in ("<B>PathTrim:</B> 'tarnwick'<BR>", "<B>PathPrepend:</B> '/pre'<BR>",
                         "<B>ConnectTimeoutSecs:</B> '10'<BR>", "<B>ConnectRetrySecs:</B> '3'<BR>",
                         "<B>StatPath:</B> true<BR>", "<B>CookieName:</B> JSESS<BR>",
                         "<B>ErrorPage:</B> 'http://127.0.0.1/sorry'<BR>",
                         "<LI> Host: '127.0.0.1' Port: %d <font" % backend["D"].port):
                self.assertIn(line, page)
            a = twapache.Apache("TarnwickKeepAlive sometimes\n", mpm=MPM, module=MODULE,
                                preload=PRELOAD)
            try:
                with self.assertRaises(RuntimeError) as ctx:
                    a.start()
                self.assertIn("TarnwickKeepAlive takes On or Off", str(ctx.exception))
            finally:
                a.stop()
                a.cleanup()
        finally:
            backend.stop()

    def test_a_port_outside_the_range_is_refused_when_apache_starts(self):
        # Read once, with the configuration: a port that would wrap to
        # another one stops Apache instead of failing every request.
        for port in ("70001", "65536", "-1"):
            a = twapache.Apache("TarnwickHost 127.0.0.1\nTarnwickPort %s\n" % port, mpm=MPM,
                                module=MODULE, preload=PRELOAD)
            try:
                with self.assertRaises(RuntimeError) as ctx:
                    a.start()
                self.assertIn("TarnwickPort takes a port number from 1 to 65535",
                              str(ctx.exception), port)
            finally:
                a.stop()
                a.cleanup()


if __name__ == "__main__":
    if not MODULE or not os.path.exists(MODULE):
        print("TW_MODULE must name mod_tarnwick.so")
        sys.exit(2)
    unittest.main(verbosity=2)
