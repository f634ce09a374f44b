#!/usr/bin/env python3
"""A simulated Tarnwick cluster for tests and the demo.

Each backend listens on 127.0.0.1, has a JVMID "<name>/<ip as int>/1/<port>",
answers HTTP/1.0 and closes, and echoes what it received (request line,
headers, body) as JSON. It hands out the session cookie
"<id>|<own JVMID>|<next backend's JVMID>" on /login and whenever the bridge
says "X-Tarnwick-Force-Cookie: true". The request itself steers the special
answers, so tests need no side channel:

  ...?refuse=A,B          backends A and B answer status 999
  .../redirect            302 with a Location
  .../two-cookies         two Set-Cookie headers
  .../notfound            404 with a page
  .../cluster?list=A,C&hash=h   x-tarnwick-cluster-list / -hash headers
  .../cluster?raw=TEXT&hash=h   the same with a list text given verbatim
  .../tight               a header written without a blank after the colon
  ...?pad=N               N bytes of padding in the echo (bodies of many sizes)

Misbehaving answers, for the bridge's defences (the backend closes after
each):

  .../bad/headers?lines=N&size=S   N header lines of S bytes each, then "ok"
  .../bad/length?declared=D&sent=S Content-Length D (verbatim; "none": no
                                   header) and S body bytes
  .../bad/reset?declared=D&sent=S  the same, then the connection is reset

Every answer carries "x-tarnwick-load". A backend made with keepalive=True
keeps the connection open for a request that asks with "Connection:
keep-alive" (and says so in its answer); `connections` counts the
connections each backend accepted. A backend without a given port binds
port 0 itself, so the number it reports is one it holds. Between a stop and
the next start it keeps the port bound but not listening: connections are
refused and nothing else can take the port. Run as a program it serves the
named backends until killed (see --help).
"""
import argparse
import http.client
import json
import os
import socket
import struct
import sys
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

# Python's HTTP server refuses requests with more than 100 header lines; a
# Tarnwick server takes more, and the bridges' tests send them.
http.client._MAXHEADERS = max(http.client._MAXHEADERS, 1000)

COOKIE = "TarnwickSession"


def ip_as_int(dotted):
    a, b, c, d = (int(x) for x in dotted.split("."))
    v = (a << 24) | (b << 16) | (c << 8) | d
    return v - (1 << 32) if v >= (1 << 31) else v


def free_port():
    """A loopback port nothing listened on when asked. Racy: someone else may
    take it before the caller binds it. Kept for callers that must hand a
    number to a program that cannot report its own; a Cluster made without
    ports needs none of this."""
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class ClosedPort:
    """A loopback port where connections are refused for as long as this
    object lives: the socket is bound but never listens, so nothing else can
    take the port meanwhile. Use as a context manager or close()."""

    def __init__(self):
        self._sock = socket.socket()
        self._sock.bind(("127.0.0.1", 0))
        self.port = self._sock.getsockname()[1]

    def close(self):
        self._sock.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


def _bound_socket(port):
    """A TCP socket bound to 127.0.0.1:port (0: the kernel's pick), not
    listening. A port that lingers after a stop is retried for a while."""
    for _ in range(50):
        s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        try:
            s.bind(("127.0.0.1", port))
            return s
        except OSError:
            s.close()
            time.sleep(0.1)
    raise RuntimeError("cannot bind 127.0.0.1:%d" % port)


class _Server(ThreadingHTTPServer):
    allow_reuse_address = True
    daemon_threads = True


class _Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.0"
    server_version = "TarnwickSim/1.0"
    # Header and body are separate writes: with Nagle's algorithm the body
    # of an answer on a kept connection would wait for the bridge's delayed
    # acknowledgement of the header.
    disable_nagle_algorithm = True

    def log_message(self, *args):  # quiet
        pass

    def finish(self):
        super().finish()
        self.server.backend.open_sockets.discard(self.connection)

    def setup(self):
        super().setup()
        backend = self.server.backend
        backend.connections += 1
        backend.open_sockets.add(self.connection)
        if backend.keepalive:
            # An HTTP/1.0 request asking for keep-alive keeps the connection
            # only when the handler speaks HTTP/1.1.
            self.protocol_version = "HTTP/1.1"

    def _misbehave(self, path, query):
        """The answers of a broken or hostile backend; True when one was sent."""
        def q(name, default):
            return query.get(name, [default])[0]
        self.close_connection = True
        if path.endswith("/bad/headers"):
            lines, size = int(q("lines", "100")), int(q("size", "10"))
            self.wfile.write(b"HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n")
            value = b"v" * size
            batch = b"".join(b"X-Junk-%d: %s\r\n" % (i, value) for i in range(256))
            sent = 0
            try:
                while sent < lines:
                    n = min(256, lines - sent)
                    self.wfile.write(batch if n == 256 else
                                     b"".join(b"X-Junk-%d: %s\r\n" % (i, value) for i in range(n)))
                    sent += n
                self.wfile.write(b"Content-Length: 2\r\n\r\nok")
            except OSError:
                pass  # the bridge gave up reading: that is the point
            return True
        if path.endswith("/bad/length") or path.endswith("/bad/reset"):
            sent = int(q("sent", "10"))
            declared = q("declared", "10")
            length = b"" if declared == "none" else b"Content-Length: %s\r\n" % declared.encode()
            self.wfile.write(b"HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n%s\r\n" % length)
            try:
                self.wfile.write(b"".join(b"%09d\n" % i for i in range(sent // 10 + 1))[:sent])
                self.wfile.flush()
            except OSError:
                return True
            if path.endswith("/bad/reset"):
                time.sleep(0.05)  # the bytes go out before the reset does
                self.connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER,
                                           struct.pack("ii", 1, 0))
                self.connection.close()  # a reset, with no end of stream before it
            return True
        return False

    def _handle(self):
        backend = self.server.backend
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length > 0 else b""
        url = urllib.parse.urlsplit(self.path)
        query = urllib.parse.parse_qs(url.query, keep_blank_values=True)
        record = {
            "server": backend.name,
            "jvmid": backend.jvmid,
            "request_line": self.requestline,
            "headers": [[k, v] for k, v in self.headers.items()],
            "body": body.decode("latin-1"),
        }
        backend.received.append(record)
        self.served = getattr(self, "served", 0) + 1
        if self.served > 1 and query.get("drop", [""])[0] == "1":
            # A kept connection that the backend gives up on: the request was
            # read, no answer comes.
            self.close_connection = True
            return
        if "/bad/" in url.path and self._misbehave(url.path, query):
            return
        pad = int(query.get("pad", ["0"])[0] or 0)
        if pad > 0:
            record = dict(record, pad="p" * pad)

        refused = query.get("refuse", [""])[0].split(",")
        if backend.name in refused:
            self.send_response(999, "Session refused")
            self.send_header("Content-Length", "0")
            self.end_headers()
            return

        status, extra, page = 200, [], None
        path = url.path
        if path.endswith("/redirect"):
            status, extra = 302, [("Location", "http://127.0.0.1/elsewhere")]
        elif path.endswith("/two-cookies"):
            extra = [("Set-Cookie", "a=1; Path=/"), ("Set-Cookie", "b=2; Path=/")]
        elif path.endswith("/notfound"):
            status, page = 404, b"<html>no such page</html>"
        elif path.endswith("/cluster"):
            names = query.get("list", [""])[0].split(",")
            listed = query.get("raw", [None])[0] or backend.cluster.jvmid_list(names)
            extra = [("x-tarnwick-cluster-list", listed),
                     ("x-tarnwick-cluster-hash", query.get("hash", ["h"])[0])]
        force = (self.headers.get("X-Tarnwick-Force-Cookie") or "").lower() == "true"
        if path.endswith("/login") or force:
            extra.append(("Set-Cookie", "%s=%s; Path=/" % (COOKIE, backend.session_value())))

        payload = page if page is not None else json.dumps(record).encode()
        self.send_response(status)
        self.send_header("Content-Type", "text/html" if page else "application/json")
        self.send_header("Content-Length", str(len(payload)))
        self.send_header("x-tarnwick-load", "5")
        self.send_header("X-Served-By", backend.name)
        for k, v in extra:
            self.send_header(k, v)
        if path.endswith("/tight"):
            self._headers_buffer.append(b"X-Tight:tight-value\r\n")
        if not self.close_connection:
            self.send_header("Connection", "keep-alive")
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(payload)

    do_GET = do_POST = do_PUT = do_HEAD = do_DELETE = do_PATCH = do_OPTIONS = _handle


class Backend:
    def __init__(self, cluster, name, port=0, keepalive=False, local=True):
        # A member that another process serves is known only by its port.
        self._sock = _bound_socket(port or 0) if local else None
        port = self._sock.getsockname()[1] if local else port
        self.cluster, self.name, self.port = cluster, name, port
        self.keepalive = keepalive
        self.jvmid = "%s/%d/1/%d" % (name, ip_as_int("127.0.0.1"), port)
        self.received = []
        self.connections = 0
        self.open_sockets = set()
        self._server = None
        self._sessions = 0

    def session_value(self):
        self._sessions += 1
        peer = self.cluster.secondary_of(self)
        return "%s-%d|%s|%s" % (self.name, self._sessions, self.jvmid,
                                peer.jvmid if peer else "NONE")

    def start(self):
        if self._server:
            return
        # The server takes over the socket this backend holds, so the port
        # never passes through an unbound moment here.
        server = _Server(("127.0.0.1", self.port), _Handler, bind_and_activate=False)
        server.socket.close()
        server.socket, self._sock = self._sock, None
        server.server_address = server.socket.getsockname()
        server.server_activate()
        self._server = server
        self._server.backend = self
        threading.Thread(target=self._server.serve_forever, daemon=True).start()

    def stop(self):
        if self._server:
            self._server.shutdown()
            self._server.server_close()
            self._server = None
            # Held again at once (a listening socket cannot stop listening
            # and stay bound): only this process could have raced for it.
            self._sock = _bound_socket(self.port)
        # Kept connections end with the server, as they would with its process.
        for s in list(self.open_sockets):
            try:
                s.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
        self.open_sockets.clear()


class Cluster:
    """Backends by name; the secondary of each is the next one in order."""

    def __init__(self, names, ports=None, keepalive=False, served=None):
        """served: the names this process serves (default: all); the others
        are members elsewhere, for their JVMIDs and the cluster list."""
        ports = ports or [0 for _ in names]
        self.backends = [Backend(self, n, p, keepalive, local=served is None or n in served)
                         for n, p in zip(names, ports)]
        self.by_name = {b.name: b for b in self.backends}

    def __getitem__(self, name):
        return self.by_name[name]

    def secondary_of(self, backend):
        if len(self.backends) < 2:
            return None
        i = self.backends.index(backend)
        return self.backends[(i + 1) % len(self.backends)]

    def jvmid_list(self, names):
        return "|".join(self.by_name[n].jvmid for n in names if n in self.by_name)

    def configured_list(self, names=None):
        names = names or [b.name for b in self.backends]
        return ",".join("127.0.0.1:%d" % self.by_name[n].port for n in names)

    def start(self):
        for b in self.backends:
            b.start()
        return self

    def stop(self):
        for b in self.backends:
            b.stop()

    def clear(self):
        for b in self.backends:
            b.received.clear()
            b.connections = 0


def main():
    ap = argparse.ArgumentParser(description="Serve a simulated Tarnwick cluster.")
    ap.add_argument("--backend", action="append", required=True, metavar="NAME[=PORT]",
                    help="a member of the cluster (repeat); all are known for JVMIDs. "
                         "Without a port (or with 0) the backend picks its own")
    ap.add_argument("--serve", action="append", metavar="NAME",
                    help="serve only these members here (default: all)")
    ap.add_argument("--keepalive", action="store_true",
                    help="keep connections open for requests that ask for it")
    ap.add_argument("--port-file", metavar="FILE",
                    help="once all served members listen, write NAME=PORT lines for every "
                         "member to FILE (written whole, then renamed into place)")
    args = ap.parse_args()
    pairs = [b.partition("=")[::2] for b in args.backend]
    cluster = Cluster([n for n, _ in pairs], [int(p or 0) for _, p in pairs], args.keepalive,
                      served=args.serve)
    for b in cluster.backends:
        if args.serve and b.name not in args.serve:
            continue
        b.start()
        print("backend %s on 127.0.0.1:%d JVMID %s" % (b.name, b.port, b.jvmid), flush=True)
    if args.port_file:
        tmp = args.port_file + ".tmp"
        with open(tmp, "w") as f:
            f.writelines("%s=%d\n" % (b.name, b.port) for b in cluster.backends)
        os.replace(tmp, args.port_file)
    try:
        while True:
            time.sleep(3600)
    except KeyboardInterrupt:
        pass
    return 0


if __name__ == "__main__":
    sys.exit(main())
