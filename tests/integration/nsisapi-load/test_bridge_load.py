#!/usr/bin/env python3
"""Many clients at once through tw-nsapi-host (nsbridge36) and tw-isapi-host
(isapibridge), each with 64 threads, in front of a three-server cluster
whose servers are stopped and started again while the requests run.

Every response must be whole: a server's answer, or the bridge's own error
page; the host must survive. Environment: TW_NSAPI_HOST, TW_NSAPI_PLUGIN,
TW_ISAPI_HOST, TW_ISAPI_EXTENSION, TW_LOAD_REQUESTS (per host, default 600)."""
import http.client
import json
import os
import sys
import threading
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "..", "tools", "cluster"))
import twcluster  # noqa: E402
import twhosts  # noqa: E402

REQUESTS = int(os.environ.get("TW_LOAD_REQUESTS", "600"))
CLIENTS = 32


def run_load(test, port, prefix, error_status):
    cluster = test.cluster
    results, failures = [], []
    lock = threading.Lock()
    counter = iter(range(REQUESTS))
    done = threading.Event()

    def client(n):
        cookie = None
        while True:
            with lock:
                i = next(counter, None)
            if i is None:
                return
            c = http.client.HTTPConnection("127.0.0.1", port, timeout=60)
            try:
                headers = {"Cookie": cookie} if cookie and n % 2 else {}
                path = prefix + ("/login" if i % 7 == 0 else "/item/%d" % i)
                if i % 5 == 0:
                    c.request("POST", path, body=b"b" * (i * 37 % 70000), headers=headers)
                else:
                    c.request("GET", path, headers=headers)
                r = c.getresponse()
                body = r.read()
                if r.status == 200:
                    rec = json.loads(body)
                    sc = r.getheader("Set-Cookie")
                    if sc and sc.startswith("TarnwickSession="):
                        cookie = sc.split(";")[0]
                    with lock:
                        results.append(rec["server"])
                elif r.status == error_status and (b"Cannot connect" in body or b"Internal" in body):
                    with lock:
                        results.append("error-page")
                else:
                    with lock:
                        failures.append((r.status, body[:200]))
            except http.client.IncompleteRead:
                # A server stopped while sending its body: the bridge must
                # fail the client's response (and says so in its log).
                with lock:
                    results.append("aborted")
            except Exception as e:  # a malformed response, or none
                with lock:
                    failures.append(repr(e))
            finally:
                c.close()

    def chaos():
        names = ["A", "B", "C"]
        k = 0
        while not done.is_set():
            victim = cluster[names[k % 3]]
            victim.stop()
            done.wait(0.3)
            victim.start()
            done.wait(0.3)
            k += 1

    chaos_thread = threading.Thread(target=chaos)
    chaos_thread.start()
    clients = [threading.Thread(target=client, args=(n,)) for n in range(CLIENTS)]
    for t in clients:
        t.start()
    for t in clients:
        t.join(600)
    done.set()
    chaos_thread.join(30)
    for b in cluster.backends:
        b.start()
    return results, failures


class BridgeLoadTest(unittest.TestCase):
    def setUp(self):
        self.cluster = twcluster.Cluster(["A", "B", "C"]).start()

    def tearDown(self):
        self.cluster.stop()

    def check(self, host, prefix, error_status):
        try:
            results, failures = run_load(self, host.port, prefix, error_status)
            alive = host.alive()
        finally:
            host.stop()
            errors = host.errors()
            host.cleanup()
        self.assertNotIn("Sanitizer", errors)
        self.assertTrue(alive, errors)
        self.assertEqual(failures, [])
        self.assertEqual(len(results), REQUESTS)
        served = {s for s in results if s not in ("error-page", "aborted")}
        self.assertEqual(served, {"A", "B", "C"})
        # One server is down at a time: failover serves nearly everything.
        self.assertLess(results.count("error-page") + results.count("aborted"), REQUESTS // 10)
        # Every response cut short is one the bridge aborted on purpose.
        self.assertLessEqual(results.count("aborted"),
                             errors.count("the response to the client is aborted"))
        print("%s: %d served, %d error pages, %d aborted" % (
            prefix, len(results) - results.count("error-page") - results.count("aborted"),
            results.count("error-page"), results.count("aborted")), file=sys.stderr)

    def test_nsapi_host(self):
        host = twhosts.NsapiHost(os.environ["TW_NSAPI_HOST"], os.environ["TW_NSAPI_PLUGIN"], {
            "/tw/*": {"TarnwickCluster": self.cluster.configured_list(), "PathTrim": "/tw",
                      "ConnectRetrySecs": "1", "ConnectTimeoutSecs": "3"}}, threads=64).start()
        self.check(host, "/tw", 500)

    def test_isapi_host(self):
        host = twhosts.IsapiHost(os.environ["TW_ISAPI_HOST"], os.environ["TW_ISAPI_EXTENSION"],
                                 "/tw", "TarnwickCluster=%s\nConnectRetrySecs=1\nConnectTimeoutSecs=3\n"
                                 % self.cluster.configured_list(), threads=64).start()
        self.check(host, "/tw", 503)


if __name__ == "__main__":
    unittest.main(verbosity=2)
