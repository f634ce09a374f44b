#!/usr/bin/env python3
"""The bridge's live figures, the same known traffic against every binding.

The binding is chosen by TW_BINDING as for test_bridge_conformance.py (its
fronts are used, with TarnwickStats added to a service's settings). Apache
runs several children that each serve at most two connections, so the
figures can only come out right when they are the whole server's.

Two services in front of the cluster A, B, C (E runs too, but is no member):
  /tw   TarnwickStats On
  /off  the switch not given: the figures query is forwarded as any other
  /ka   TarnwickStats and TarnwickKeepAlive On, in front of K alone (where
        the binding keeps connections)
"""
import time
import os
import signal
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import test_bridge_conformance as conf  # noqa: E402
from test_bridge_conformance import echo, raw_exchange, request, session_cookie  # noqa: E402

twapache = conf.twapache
twcluster = conf.twcluster

try:
    from prometheus_client.parser import text_string_to_metric_families
except ImportError:  # an interpreter beside Debian's own: its package is pure Python
    sys.path.append("/usr/lib/python3/dist-packages")
    from prometheus_client.parser import text_string_to_metric_families

BINDING = os.environ.get("TW_BINDING", "")
ROW = conf.BINDINGS.get(BINDING)

# Children that serve at most two connections each: a test's requests meet
# many processes, one after another and side by side.
twapache.MPM_SETTINGS = dict(twapache.MPM_SETTINGS, **{
    "prefork": "StartServers 3\nMinSpareServers 3\nMaxSpareServers 3\nServerLimit 3\n"
               "MaxRequestWorkers 3\nMaxConnectionsPerChild 2\n",
    "event": "StartServers 2\nServerLimit 2\nThreadsPerChild 4\nMaxRequestWorkers 8\n"
             "MinSpareThreads 1\nMaxSpareThreads 8\nMaxConnectionsPerChild 2\n",
})

_plain_common = conf._common


def _common(settings):
    out = _plain_common(settings)
    if settings.get("stats"):
        out["TarnwickStats"] = "On"
    return out


conf._common = _common


def scrape(port, prefix, html=False):
    st, hd, body = request(port, prefix + "/x?__TarnwickBridgeStats" + ("=html" if html else ""))
    return st, hd, body.decode("utf-8")


def parse(text):
    """{(metric sample name, server, class): value}; every family has HELP
    and a TYPE other than untyped."""
    out = {}
    for fam in text_string_to_metric_families(text):
        if not fam.documentation or fam.type not in ("counter", "gauge"):
            raise AssertionError("family %s lacks HELP or TYPE" % fam.name)
        for s in fam.samples:
            out[(s.name, s.labels.get("server"), s.labels.get("class"))] = s.value
    return out


@unittest.skipIf(ROW is None, "TW_BINDING names no binding")
class BridgeStats(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.cluster = twcluster.Cluster(["A", "B", "C"]).start()
        cls.outsider = twcluster.Cluster(["E"]).start()
        cls.kept = twcluster.Cluster(["K"], keepalive=True).start()
        listed = cls.cluster.configured_list()
        services = {"/tw": {"cluster": listed, "retry": 1, "stats": True},
                    "/off": {"cluster": listed, "retry": 1}}
        if ROW["keeps_connections"]:
            services["/ka"] = {"cluster": cls.kept.configured_list(), "keepalive": True,
                               "stats": True}
        cls.front = conf.FRONTS[ROW["kind"]](ROW, services)

    @classmethod
    def tearDownClass(cls):
        try:
            reports = cls.front.close()
        finally:
            cls.cluster.stop()
            cls.outsider.stop()
            cls.kept.stop()
        if reports:
            raise AssertionError("sanitizer report:\n" + "\n".join(reports))

    def test_known_traffic_gives_exactly_its_figures(self):
        port = self.front.port("/tw")
        # Other tests' traffic (and, in a host that serves every service in
        # one process, the other services' requests) is counted too.
        before = parse(scrape(port, "/tw")[2])
        st, hd, body = request(port, "/tw/login")
        self.assertEqual(st, 200)
        cookie, primary = session_cookie(hd), echo(body)["server"]
        second = self.cluster.secondary_of(self.cluster[primary]).name
        h = {"Cookie": cookie}
        for _ in range(5):
            self.assertEqual(echo(request(port, "/tw/app", headers=h)[2])["server"], primary)
        self.assertEqual(request(port, "/tw/notfound", headers=h)[0], 404)
        # An answer whose body ends early.
        raw = raw_exchange(port, ("GET /tw/bad/length?declared=100&sent=10 HTTP/1.0\r\n"
                                  "Cookie: %s\r\n\r\n" % cookie).encode())
        self.assertNotIn(b"\r\n\r\n" + b"x" * 100, raw)
        # A refusal (999), then a second run on the secondary.
        st, hd, body = request(port, "/tw/form?refuse=" + primary, "POST", h, b"x=1")
        self.assertEqual((st, echo(body)["server"]), (200, second))
        # Both refuse: an error page.
        st, hd, body = request(port, "/tw/form?refuse=%s,%s" % (primary, second), "POST", h,
                               b"x=1")
        self.assertRegex(body.decode("latin-1"), ROW["refused_page"][1])
        # A forged session naming a server outside the cluster.
        forged = "%s=x|%s" % (twcluster.COOKIE, self.outsider["E"].jvmid)
        st, hd, body = request(port, "/tw/app", headers={"Cookie": forged})
        self.assertEqual(st, 200)
        other = echo(body)["server"]
        self.assertNotEqual(other, "E")
        # The primary killed: its session goes on to the secondary.
        self.cluster[primary].stop()
        try:
            st, hd, body = request(port, "/tw/app", headers=h)
            self.assertEqual((st, echo(body)["server"]), (200, second))
            st, hd, text = scrape(port, "/tw")
        finally:
            self.cluster[primary].start()
        self.assertEqual(st, 200)
        self.assertEqual(conf.header(hd, "Content-Type")[0].split(";")[0:2],
                         ["text/plain", " version=0.0.4"])
        got = parse(text)

        def server(name):
            return "127.0.0.1:%d" % self.cluster[name].port

        expected = {
            ("tarnwick_bridge_requests_total", None, None): 12,
            ("tarnwick_bridge_error_pages_total", None, None): 1,
            ("tarnwick_bridge_non_member_refused_total", None, None): 1,
        }

        sent = {primary: 10, second: 3}
        ok = {primary: 7, second: 2}
        sent[other] = sent.get(other, 0) + 1
        ok[other] = ok.get(other, 0) + 1
        for name in sent:
            s = server(name)
            expected[("tarnwick_bridge_server_requests_total", s, None)] = sent[name]
            expected[("tarnwick_bridge_server_answers_total", s, "2xx")] = ok[name]
            # No keep-alive: every request went on a connection of its own.
            expected[("tarnwick_bridge_server_fresh_connects_total", s, None)] = sent[name]
            expected[("tarnwick_bridge_server_pool_reuses_total", s, None)] = 0
        p, q = server(primary), server(second)
        expected.update({
            ("tarnwick_bridge_server_answers_total", p, "4xx"): 1,
            ("tarnwick_bridge_server_answers_total", p, "5xx"): 0,
            ("tarnwick_bridge_server_refused_total", p, None): 2,
            ("tarnwick_bridge_server_refused_total", q, None): 1,
            ("tarnwick_bridge_server_truncated_total", p, None): 1,
            ("tarnwick_bridge_server_truncated_total", q, None): 0,
            ("tarnwick_bridge_server_connect_failures_total", p, None): 1,
            ("tarnwick_bridge_server_connect_failures_total", q, None): 0,
            ("tarnwick_bridge_server_failovers_total", p, None): 1,
            ("tarnwick_bridge_server_failovers_total", q, None): 0,
            ("tarnwick_bridge_server_sent_bytes_total", p, None): 6,
            ("tarnwick_bridge_server_sent_bytes_total", q, None): 6,
            ("tarnwick_bridge_server_up", p, None): 0,
            ("tarnwick_bridge_server_up", q, None): 1,
        })
        # Counters count on from what the other tests left.
        for k in expected:
            if k[0].endswith("_total"):
                expected[k] += before.get(k, 0)
        self.assertEqual({k: got.get(k) for k in expected}, expected, text)
        self.assertIn(("tarnwick_bridge_server_seconds_since_failure", p, None), got)
        self.assertNotIn(("tarnwick_bridge_server_seconds_since_failure", q, None), got)
        self.assertGreater(got[("tarnwick_bridge_requests_created", None, None)], 1e9)
        # The outsider never got a row: it was never sent anything.
        self.assertFalse([k for k in got if k[1] == server_of(self.outsider["E"])])

        st, hd, html = scrape(port, "/tw", html=True)
        self.assertEqual((st, conf.header(hd, "Content-Type")[0].split(";")[0]),
                         (200, "text/html"))
        self.assertIn("<td>%s</td>" % p, html)

    def test_kept_connections_reused_and_idle_ones_counted(self):
        if not ROW["keeps_connections"]:
            self.skipTest("the binding keeps no connections")
        port, k = self.front.port("/ka"), self.kept["K"]
        for _ in range(6):
            self.assertEqual(request(port, "/ka/app")[0], 200)
        s = server_of(k)
        # The idle figure is the whole server's: as many as K still holds
        # open (children that ended closed theirs).
        deadline = time.monotonic() + 20
        while True:
            got = parse(scrape(port, "/ka")[2])
            idle = got[("tarnwick_bridge_server_idle_connections", s, None)]
            if idle == len(k.open_sockets) or time.monotonic() > deadline:
                break
            time.sleep(0.1)
        self.assertEqual(idle, len(k.open_sockets))
        self.assertEqual(got[("tarnwick_bridge_server_requests_total", s, None)], 6)
        fresh = got[("tarnwick_bridge_server_fresh_connects_total", s, None)]
        reused = got[("tarnwick_bridge_server_pool_reuses_total", s, None)]
        self.assertEqual((fresh + reused, fresh), (6, k.connections))

    def test_counters_outlive_a_restart(self):
        if ROW["kind"] != "apache":
            self.skipTest("only Apache restarts without ending its process")
        port, apache = self.front.port("/tw"), self.front.apaches["/tw"]
        for _ in range(3):
            self.assertEqual(request(port, "/tw/app")[0], 200)
        before = parse(scrape(port, "/tw")[2])
        for how in (signal.SIGUSR1, signal.SIGHUP):  # graceful, then not
            log = apache.error_log()
            os.kill(apache.pid, how)
            deadline = time.monotonic() + 30
            while (apache.error_log().count("resuming normal operations") <=
                   log.count("resuming normal operations")):
                self.assertLess(time.monotonic(), deadline, apache.error_log())
                time.sleep(0.1)
            after = None
            while after is None:
                try:
                    after = parse(scrape(port, "/tw")[2])
                except OSError:  # the listener is being taken over
                    self.assertLess(time.monotonic(), deadline)
                    time.sleep(0.1)
            for k in ("tarnwick_bridge_requests_total", "tarnwick_bridge_requests_created"):
                self.assertEqual(after[(k, None, None)], before[(k, None, None)], how)

    def test_switch_off_forwards_the_query_as_today(self):
        port = self.front.port("/off")
        st, hd, body = request(port, "/off/x?__TarnwickBridgeStats")
        self.assertEqual(st, 200)
        self.assertIn("?__TarnwickBridgeStats", echo(body)["request_line"])
        # Switched on, only the exact queries are the figures'.
        st, hd, body = request(self.front.port("/tw"), "/tw/x?__TarnwickBridgeStatsX")
        self.assertIn("?__TarnwickBridgeStatsX", echo(body)["request_line"])
        # A scraper's empty parameter asks for the text form.
        st, hd, body = request(self.front.port("/tw"), "/tw/x?__TarnwickBridgeStats=")
        self.assertEqual(st, 200)
        self.assertIn(("tarnwick_bridge_requests_total", None, None), parse(body.decode()))


def server_of(backend):
    return "127.0.0.1:%d" % backend.port


if __name__ == "__main__":
    unittest.main()
