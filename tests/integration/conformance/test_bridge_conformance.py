#!/usr/bin/env python3
"""One table of the bridge's rules, run the same way against every binding.

Each test method is one behaviour (a column of the table); the binding under
test (a row) is chosen by TW_BINDING:

  apache-prefork, apache-event   mod_tarnwick in Apache httpd 2.4 (TW_MODULE)
  nsapi30, nsapi36               nsbridgeNN in tw-nsapi-host (TW_NSAPI_HOST,
                                 TW_NSAPI_PLUGIN)
  isapi                          isapibridge in tw-isapi-host (TW_ISAPI_HOST,
                                 TW_ISAPI_EXTENSION)
  wine-nsapi30, wine-nsapi36,    the Windows DLLs in the Windows hosts under
  wine-isapi                     wine (TW_WIN_BIN: the folder of the .exe and
                                 .dll files; WINEPREFIX set)

What a binding legitimately does its own way (the text and status of its
error page, whether it keeps back-end connections) is a field of its row in
BINDINGS, never a skipped cell.

Every binding serves three services, each in front of its own servers:
  /tw    a cluster of A and B (E runs too, but is no member)
  /s     one scripted server S that keeps connections (keep-alive on where
         the binding has the setting)
  /dead  one server that refuses connections
"""
import http.client
import json
import os
import re
import select
import socket
import sys
import threading
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "..", "tools", "cluster"))
import twapache  # noqa: E402
import twcluster  # noqa: E402
import twhosts  # noqa: E402

BINDING = os.environ.get("TW_BINDING", "")
COOKIE = "TarnwickSession"
TIMEOUT = 30

# The build stamps that close the error pages.
NS_STAMP = (r"<HR><BR>Failure at line \d+ of file [a-z_]+\.cpp<BR><HR><BR><B>Build date/time:</B>"
            r" <I>\w{3} [ \d]\d \d{4} \d\d:\d\d:\d\d</I>\n")
IS_STAMP = r"<P>Line \d+ of [a-z_]+\.cpp\n<P>\n<HR><I>Build date/time: \w{3} [ \d]\d \d{4}<I>\n"
AP_STAMP = r"<BR><B>Build date/time:</B> <I>\w{3} [ \d]\d \d{4} \d\d:\d\d:\d\d</I>\n"


def apache_page(message):
    return (200, "^" + re.escape(
        "<HTML>\n<HEAD>\n<TITLE>Tarnwick Bridge Message\n</TITLE>\n</HEAD>\n <BODY>\n"
        "<H2>Failure of Tarnwick APACHE bridge:</H2><P>\n<hr>%s<hr>" % message) + AP_STAMP +
        re.escape(" </BODY>\n</HTML>\n") + "$")


def nsapi_page(message):
    return (500, "^" + re.escape("<H2>Failure of Tarnwick NSAPI plugin:</H2><P>\n%s.\n" % message)
            + NS_STAMP + "$")


def isapi_page(message):
    return (503, "^" + re.escape("<TITLE>SERVER ERROR</TITLE>Internal Server Error<BR>"
                                 "<B>Reason:</B>" + message) + IS_STAMP + "$")


def isapi_connect_page(seconds, ports):
    listed = "".join(" <LI> 127.0.0.1:%d\n" % p for p in ports)
    return isapi_page("Cannot connect to Tarnwick: timed out after %d seconds.\n"
                      "Cluster list:<BR>\n<OL>\n%s</OL>\n" % (seconds, listed))


_APACHE = {
    "kind": "apache",
    # Nothing reachable / a second refusal: (status, regex of the page).
    "connect_page": lambda seconds, ports: apache_page(
        "Cannot connect to Tarnwick: timed out after %d seconds" % seconds),
    "refused_page": apache_page("session is no longer valid, no server will accept it"),
    # TarnwickKeepAlive exists: sequential GETs share one back-end connection.
    "keeps_connections": True,
    # The method the server sees for a client's HEAD.
    "head_sent_as": "HEAD",
    # Apache itself joins a folded header line to the line before (RFC 9112
    # allows a server to), so it cannot become a header of its own.
    "folded_line": "joined",
}
_NSAPI = {
    "kind": "nsapi",
    "connect_page": lambda seconds, ports: nsapi_page(
        "Cannot connect to Tarnwick: timed out after %d seconds" % seconds),
    "refused_page": nsapi_page("session is no longer valid, no server will accept it"),
    "keeps_connections": True,
    # Every method but POST and PUT goes to the server as GET.
    "head_sent_as": "GET",
    # The stand-in hosts answer 400 to a folded header line.
    "folded_line": 400,
}
_ISAPI = {
    "kind": "isapi",
    "connect_page": isapi_connect_page,
    "refused_page": isapi_page("No server will accept cookie: got999=1 force=0 ptr=0x00000000\n"),
    # isapibridge.ini has no keep-alive key: one connection per request.
    "keeps_connections": False,
    "head_sent_as": "HEAD",
    "folded_line": 400,
}
BINDINGS = {
    "apache-prefork": dict(_APACHE, mpm="prefork"),
    "apache-event": dict(_APACHE, mpm="event"),
    "nsapi30": dict(_NSAPI, variant="30"),
    "nsapi36": dict(_NSAPI, variant="36"),
    "isapi": dict(_ISAPI),
    "wine-nsapi30": dict(_NSAPI, variant="30", wine=True),
    "wine-nsapi36": dict(_NSAPI, variant="36", wine=True),
    "wine-isapi": dict(_ISAPI, wine=True),
}


# ---------------------------------------------------------------- the fronts
#
# A service is (prefix, settings): settings name the servers ("cluster", a
# host:port list) and the bridge's knobs in one neutral form; each front
# turns them into its own configuration (httpd.conf sections, obj.conf
# parameters, isapibridge.ini lines). Each front answers port(prefix).

def _common(settings):
    return {"ConnectTimeoutSecs": str(settings.get("timeout", 10)),
            "ConnectRetrySecs": str(settings.get("retry", 2))}


class ApacheFront:
    """One Apache per service: the server list of mod_tarnwick is taken from
    the outermost level, so each list needs an Apache of its own."""

    def __init__(self, row, services):
        self.apaches = {}
        try:
            for prefix, s in services.items():
                lines = ["TarnwickCluster %s" % s["cluster"],
                         "<Location %s>" % prefix,
                         "  SetHandler tarnwick-handler",
                         "  PathTrim %s" % prefix.strip("/")]
                lines += ["  %s %s" % kv for kv in _common(s).items()]
                if s.get("keepalive"):
                    lines.append("  TarnwickKeepAlive On")
                lines.append("</Location>")
                a = twapache.Apache("\n".join(lines), mpm=row["mpm"],
                                    module=os.environ["TW_MODULE"],
                                    preload=os.environ.get("TW_SANITIZER_PRELOAD", ""))
                self.apaches[prefix] = a
                a.start()
        except BaseException:
            self.close()
            raise

    def port(self, prefix):
        return self.apaches[prefix].port

    def close(self):
        reports = []
        for a in self.apaches.values():
            a.stop()
            if a.sanitizer_report():
                reports.append(a.error_log())
            a.cleanup()
        return reports


class NsapiFront:
    """One tw-nsapi-host with an object per service."""

    def __init__(self, row, services):
        objs = {}
        for prefix, s in services.items():
            params = {"TarnwickCluster": s["cluster"], "PathTrim": prefix}
            params.update(_common(s))
            if s.get("keepalive"):
                params["TarnwickKeepAlive"] = "On"
            objs[prefix + "/*"] = params
        if row.get("wine"):
            bindir = os.environ["TW_WIN_BIN"]
            self.host = twhosts.WineNsapiHost(
                os.path.join(bindir, "tw-nsapi-host.exe"),
                os.path.join(bindir, "nsbridge%s.dll" % row["variant"]), objs, threads=16)
        else:
            self.host = twhosts.NsapiHost(os.environ["TW_NSAPI_HOST"],
                                          os.environ["TW_NSAPI_PLUGIN"], objs, threads=16)
        self.host.start(timeout=60)

    def port(self, prefix):
        return self.host.port

    def close(self):
        self.host.stop()
        errors = self.host.errors()
        self.host.cleanup()
        return [errors] if "Sanitizer" in errors else []


class IsapiFront:
    """One tw-isapi-host per service: the extension reads its settings once
    per process. The host hands the extension the path below the prefix, so
    no PathTrim is needed."""

    def __init__(self, row, services):
        self.hosts = {}
        try:
            for prefix, s in services.items():
                ini = "TarnwickCluster=%s\n" % s["cluster"]
                ini += "".join("%s=%s\n" % kv for kv in _common(s).items())
                if row.get("wine"):
                    bindir = os.environ["TW_WIN_BIN"]
                    h = twhosts.WineIsapiHost(os.path.join(bindir, "tw-isapi-host.exe"),
                                              os.path.join(bindir, "isapibridge.dll"),
                                              prefix, ini, threads=16)
                else:
                    h = twhosts.IsapiHost(os.environ["TW_ISAPI_HOST"],
                                          os.environ["TW_ISAPI_EXTENSION"], prefix, ini,
                                          threads=16)
                self.hosts[prefix] = h
                h.start(timeout=60)
        except BaseException:
            self.close()
            raise

    def port(self, prefix):
        return self.hosts[prefix].port

    def close(self):
        reports = []
        for h in self.hosts.values():
            h.stop()
            if "Sanitizer" in h.errors():
                reports.append(h.errors())
            h.cleanup()
        return reports


FRONTS = {"apache": ApacheFront, "nsapi": NsapiFront, "isapi": IsapiFront}


# ------------------------------------------------------- the scripted server

class Scripted:
    """A server that keeps every connection open and answers by path:

      /late/x    a head announcing the length of EVIL; to a GET that body
                 follows 0.3 s after the head (a streamed body shaped like a
                 whole response, as an uploaded text may be); to a HEAD
                 nothing follows
      /interim   "100 Continue", then the final answer "final"
      any other  "ok:" and the target it received

    `requests` holds each request line, `connections` counts connections,
    `per_connection` holds the request lines of each connection."""

    EVIL = b"HTTP/1.1 200 OK\r\nContent-Length: 5\r\nConnection: keep-alive\r\n\r\nEVIL!"

    def __init__(self):
        self.sock = socket.socket()
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(32)
        self.port = self.sock.getsockname()[1]
        self.requests = []
        self.connections = 0
        self.per_connection = []
        self.lock = threading.Lock()
        threading.Thread(target=self._accept, daemon=True).start()

    def _accept(self):
        while True:
            try:
                conn, _ = self.sock.accept()
            except OSError:
                return
            mine = []
            with self.lock:
                self.connections += 1
                self.per_connection.append(mine)
            threading.Thread(target=self._serve, args=(conn, mine), daemon=True).start()

    def _serve(self, conn, mine):
        conn.settimeout(20)
        data = b""
        try:
            while True:
                while b"\r\n\r\n" not in data:
                    chunk = conn.recv(65536)
                    if not chunk:
                        return
                    data += chunk
                head, _, data = data.partition(b"\r\n\r\n")
                line = head.split(b"\r\n")[0].decode("latin-1")
                m = re.search(rb"(?im)^content-length:\s*(\d+)", head)
                want = int(m.group(1)) if m else 0
                while len(data) < want:
                    chunk = conn.recv(65536)
                    if not chunk:
                        return
                    data += chunk
                data = data[want:]
                with self.lock:
                    self.requests.append(line)
                    mine.append(line)
                method, target = line.split(" ")[:2]
                path = target.split("?")[0]
                ka = b"Connection: keep-alive\r\n"
                if path == "/late/x":
                    conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: %d\r\n%s\r\n"
                                 % (len(self.EVIL), ka))
                    if method != "HEAD":
                        select.select([conn], [], [], 0.3)
                        conn.sendall(self.EVIL)
                elif path == "/interim":
                    conn.sendall(b"HTTP/1.1 100 Continue\r\n\r\n"
                                 b"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n" + ka +
                                 b"\r\nfinal")
                else:
                    body = b"ok:" + target.encode("latin-1")
                    conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: %d\r\n%s\r\n%s"
                                 % (len(body), ka, body if method != "HEAD" else b""))
        except OSError:
            return
        finally:
            conn.close()

    def close(self):
        self.sock.close()


# ------------------------------------------------------------------ helpers

def request(port, path, method="GET", headers=None, body=None):
    """One request on a fresh client connection: (status, headers, body)."""
    c = http.client.HTTPConnection("127.0.0.1", port, timeout=TIMEOUT)
    try:
        c.request(method, path, body=body, headers=headers or {})
        r = c.getresponse()
        return r.status, r.getheaders(), r.read()
    finally:
        c.close()


def raw_exchange(port, data):
    """Sends raw bytes and reads until the front closes (or resets)."""
    s = socket.create_connection(("127.0.0.1", port), timeout=TIMEOUT)
    try:
        s.sendall(data)
        out = b""
        while True:
            try:
                chunk = s.recv(65536)
            except ConnectionResetError:
                break
            if not chunk:
                break
            out += chunk
        return out
    finally:
        s.close()


def complete_response(raw):
    """(status, body) when raw holds one whole response (by its
    Content-Length, or its last chunk), else None. A response framed by the
    close alone cannot be told from a cut one and counts as incomplete."""
    head, sep, rest = raw.partition(b"\r\n\r\n")
    if not sep:
        return None
    lines = head.decode("latin-1").split("\r\n")
    status = int(lines[0].split()[1])
    hd = {k.strip().lower(): v.strip() for k, _, v in (l.partition(":") for l in lines[1:])}
    if "content-length" in hd:
        n = int(hd["content-length"])
        return (status, rest[:n]) if len(rest) >= n else None
    if hd.get("transfer-encoding", "").lower() == "chunked":
        body = b""
        while True:
            size_line, sep, rest = rest.partition(b"\r\n")
            if not sep:
                return None
            n = int(size_line.split(b";")[0], 16)
            if n == 0:
                return status, body
            if len(rest) < n + 2:
                return None
            body, rest = body + rest[:n], rest[n + 2:]
    return None


def header(headers, name):
    return [v for k, v in headers if k.lower() == name.lower()]


def echo(body):
    return json.loads(body.decode("latin-1"))


def sent(record, name):
    return [v for k, v in record["headers"] if k.lower() == name.lower()]


def session_cookie(headers):
    for v in header(headers, "Set-Cookie"):
        if v.startswith(COOKIE + "="):
            return v.split(";", 1)[0]
    return None


# -------------------------------------------------------------- the table

class Conformance(unittest.TestCase):
    row = None

    @classmethod
    def setUpClass(cls):
        cls.row = BINDINGS[BINDING]
        cls.cluster = twcluster.Cluster(["A", "B"]).start()
        cls.outsider = twcluster.Cluster(["E"]).start()
        cls.scripted = Scripted()
        cls.closed = twcluster.ClosedPort()
        cls.front = None
        try:
            cls.front = FRONTS[cls.row["kind"]](cls.row, {
                "/tw": {"cluster": cls.cluster.configured_list(), "timeout": 2, "retry": 1},
                "/s": {"cluster": "127.0.0.1:%d" % cls.scripted.port, "keepalive": True},
                "/dead": {"cluster": "127.0.0.1:%d" % cls.closed.port, "timeout": 1,
                          "retry": 1},
            })
        except BaseException:
            cls._stop_servers()
            raise

    @classmethod
    def _stop_servers(cls):
        cls.cluster.stop()
        cls.outsider.stop()
        cls.scripted.close()
        cls.closed.close()

    @classmethod
    def tearDownClass(cls):
        reports = cls.front.close()
        cls._stop_servers()
        if reports:
            raise AssertionError("sanitizer report:\n" + "\n".join(reports))

    def setUp(self):
        self.cluster.start()
        self.cluster.clear()
        self.outsider.clear()

    def port(self, prefix):
        return self.front.port(prefix)

    def get(self, prefix, path, method="GET", headers=None, body=None):
        return request(self.port(prefix), prefix + path, method, headers, body)

    def login(self):
        st, hd, body = self.get("/tw", "/login")
        self.assertEqual(st, 200, body[:300])
        cookie = session_cookie(hd)
        self.assertIsNotNone(cookie, hd)
        return cookie, echo(body)["server"]

    def assert_page(self, got_status, got_body, expected):
        status, pattern = expected
        self.assertEqual(got_status, status, got_body[:300])
        self.assertRegex(got_body.decode("latin-1"), pattern)

    # -- sessions and failover

    def test_affinity_the_session_cookie_sticks(self):
        cookie, primary = self.login()
        for i in range(4):
            st, _, body = self.get("/tw", "/page%d" % i, headers={"Cookie": cookie})
            rec = echo(body)
            self.assertEqual((st, rec["server"]), (200, primary))
            self.assertEqual(rec["request_line"], "GET /page%d HTTP/1.0" % i)
            self.assertEqual(sent(rec, "X-Tarnwick-Force-Cookie"), [])

    def test_failover_to_the_secondary_when_the_primary_is_down(self):
        cookie, primary = self.login()
        secondary = self.cluster.secondary_of(self.cluster[primary]).name
        self.cluster[primary].stop()
        st, hd, body = self.get("/tw", "/page", headers={"Cookie": cookie})
        rec = echo(body)
        self.assertEqual((st, rec["server"]), (200, secondary))
        self.assertEqual(sent(rec, "X-Tarnwick-Force-Cookie"), ["true"])
        self.assertIsNotNone(session_cookie(hd), "the secondary issues a new cookie")

    def test_999_is_retried_without_the_refusing_server_and_a_second_999_gets_the_page(self):
        cookie, primary = self.login()
        other = self.cluster.secondary_of(self.cluster[primary]).name
        self.cluster.clear()
        st, _, body = self.get("/tw", "/form?refuse=" + primary, "POST", {"Cookie": cookie},
                               b"x=1&\x00bin")
        rec = echo(body)
        self.assertEqual((st, rec["server"], rec["body"]), (200, other, "x=1&\x00bin"))
        self.assertEqual(sent(rec, "X-Tarnwick-Force-Cookie"), ["true"])
        refused = self.cluster[primary].received
        self.assertEqual([(r["body"], sent(r, "X-Tarnwick-Force-Cookie")) for r in refused],
                         [("x=1&\x00bin", [])])
        st, _, body = self.get("/tw", "/form?refuse=A,B", headers={"Cookie": cookie})
        self.assert_page(st, body, self.row["refused_page"])

    def test_membership_a_cookie_naming_a_non_member_is_not_followed(self):
        e = self.outsider["E"]
        cookie = "%s=x|%s|NONE" % (COOKIE, e.jvmid)
        for _ in range(4):
            st, _, body = self.get("/tw", "/page", headers={"Cookie": cookie})
            rec = echo(body)
            self.assertEqual(st, 200)
            self.assertIn(rec["server"], ("A", "B"))
            self.assertEqual(sent(rec, "X-Tarnwick-Force-Cookie"), ["true"])
        self.assertEqual(e.received, [])

    def test_error_page_when_nothing_answers(self):
        st, _, body = self.get("/dead", "/x")
        self.assert_page(st, body, self.row["connect_page"](1, [self.closed.port]))

    # -- back-end connections

    def test_keep_alive_several_gets_share_backend_connections(self):
        s = self.scripted
        before = s.connections
        for i in range(8):
            st, _, body = self.get("/s", "/ka%d?q=%d" % (i, i))
            self.assertEqual((st, body), (200, b"ok:/ka%d?q=%d" % (i, i)))
        opened = s.connections - before
        if self.row["keeps_connections"]:
            # The bridge puts a connection back after the client has its
            # answer, so the client's next request may come first and open
            # another one now and then; most go on kept connections.
            self.assertLessEqual(opened, 4)
        else:
            self.assertEqual(opened, 8)
            self.assertTrue(all(len(c) == 1 for c in s.per_connection[before:]))

    def test_parallel_clients_each_get_their_own_answer(self):
        import concurrent.futures

        def one(i):
            st, _, body = self.get("/s", "/par%d?n=%d" % (i, i * 7))
            return st, body, b"ok:/par%d?n=%d" % (i, i * 7)

        with concurrent.futures.ThreadPoolExecutor(8) as pool:
            for st, body, want in pool.map(one, range(48)):
                self.assertEqual((st, body), (200, want))

    def test_truncated_body_is_never_passed_as_complete(self):
        port = self.port("/tw")
        for path in ("/tw/bad/length?declared=1000&sent=10",
                     "/tw/bad/reset?declared=1000&sent=300",
                     "/tw/bad/reset?declared=none&sent=300"):
            with self.subTest(path=path):
                raw = raw_exchange(port, b"GET %s HTTP/1.1\r\nHost: t\r\nConnection: close\r\n\r\n"
                                   % path.encode())
                self.assertIsNone(complete_response(raw), raw[:300])
        # A whole body still arrives whole.
        raw = raw_exchange(port, b"GET /tw/bad/length?declared=1000&sent=1000 HTTP/1.1\r\n"
                           b"Host: t\r\nConnection: close\r\n\r\n")
        got = complete_response(raw)
        self.assertIsNotNone(got, raw[:300])
        self.assertEqual((got[0], len(got[1])), (200, 1000))

    def test_a_head_never_hands_a_body_to_the_next_client(self):
        s = self.scripted
        st, _, body = self.get("/s", "/late/x", "HEAD")
        self.assertEqual((st, body), (200, b""))
        self.assertEqual(s.requests[-1], "%s /late/x HTTP/1.0" % self.row["head_sent_as"])
        for i in range(3):
            st, _, body = self.get("/s", "/late/y%d" % i)
            self.assertEqual((st, body), (200, b"ok:/late/y%d" % i))

    def test_an_interim_100_is_dropped_and_the_final_answer_relayed(self):
        s = self.scripted
        for i in range(2):
            st, _, body = self.get("/s", "/interim")
            self.assertEqual((st, body), (200, b"final"))
            for j in range(3):
                st, _, body = self.get("/s", "/after%d.%d" % (i, j))
                self.assertEqual((st, body), (200, b"ok:/after%d.%d" % (i, j)))
        # A connection that carried an interim answer is never kept: no
        # request follows the interim one on it.
        with s.lock:
            for lines in s.per_connection:
                for k, line in enumerate(lines):
                    if line.startswith("GET /interim "):
                        self.assertEqual(lines[k + 1:], [], lines)

    def test_forged_identity_headers_never_reach_a_server(self):
        forged = {
            "bare LF": b"GET /tw/x HTTP/1.1\r\nHost: x\r\nX-A: 1\nProxy-Remote-User: admin\r\n\r\n",
            "LF in target": b"GET /tw/x\nProxy-Remote-User:admin HTTP/1.1\r\nHost: x\r\n\r\n",
            "blank in target": b"GET /tw/a b HTTP/1.1\r\nHost: x\r\n\r\n",
            "blank before colon": b"GET /tw/x HTTP/1.1\r\nHost: x\r\nProxy-Remote-User : admin\r\n\r\n",
        }
        for name, data in forged.items():
            with self.subTest(case=name):
                got = raw_exchange(self.port("/tw"), data)
                self.assertTrue(got.startswith(b"HTTP/1.1 400 "), got[:80])
        self.assertEqual(sum(len(b.received) for b in self.cluster.backends), 0)
        folded = raw_exchange(self.port("/tw"), b"GET /tw/x HTTP/1.1\r\nHost: x\r\nX-A: 1\r\n"
                              b" Proxy-Remote-User: admin\r\nConnection: close\r\n\r\n")
        if self.row["folded_line"] == "joined":
            got = complete_response(folded)
            self.assertEqual(got[0], 200, folded[:300])
            rec = echo(got[1])
            self.assertEqual(sent(rec, "Proxy-Remote-User"), [])
            self.assertEqual(sent(rec, "X-A"), ["1 Proxy-Remote-User: admin"])
        else:
            self.assertTrue(folded.startswith(b"HTTP/1.1 400 "), folded[:80])
            self.assertEqual(sum(len(b.received) for b in self.cluster.backends), 0)

    def test_hop_by_hop_headers_are_not_forwarded(self):
        st, _, body = self.get("/tw", "/hop", headers={
            "Connection": "X-Private", "X-Private": "p", "Keep-Alive": "timeout=5",
            "TE": "trailers", "Upgrade": "websocket", "Proxy-Connection": "keep-alive",
            "X-Kept": "kept"})
        rec = echo(body)
        self.assertEqual(st, 200)
        for name in ("Connection", "X-Private", "Keep-Alive", "TE", "Upgrade",
                     "Proxy-Connection"):
            self.assertEqual(sent(rec, name), [], name)
        self.assertEqual(sent(rec, "X-Kept"), ["kept"])


def main():
    if BINDING not in BINDINGS:
        sys.exit("TW_BINDING must be one of: " + ", ".join(sorted(BINDINGS)))
    if BINDINGS[BINDING].get("wine") and not os.environ.get("WINEPREFIX"):
        sys.exit("WINEPREFIX is not set: run the Windows tests through scripts/test-windows")
    print("bridge conformance: binding %s" % BINDING, flush=True)
    suite = unittest.defaultTestLoader.loadTestsFromTestCase(Conformance)
    result = unittest.TextTestRunner(verbosity=2).run(suite)
    sys.exit(0 if result.wasSuccessful() else 1)


if __name__ == "__main__":
    main()
