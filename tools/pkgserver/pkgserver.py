#!/usr/bin/env python3
"""A small package server for the neb launcher.

Exports every package tree below ROOT at "/drp-exports/<name>/" over HTTP/1.0,
one request per connection, always with Content-Length unless told otherwise.
A package directory needs its "index.osd"; its "index.xml" is served from the
tree when present and otherwise generated from the files on every request.

For tests it can be told to misbehave (no Content-Length, a dropped
connection mid-body, an error status, a slow trickle, a chosen content type,
a connection that stalls).
It listens on 127.0.0.1 on a port chosen by the system unless --port is
given, and reports the port on standard output ("PORT <n>") and, with
--port-file, in that file (written only once the server is listening).
"""

import argparse
import fnmatch
import http.server
import os
import socketserver
import sys
import threading
import time
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import pkgindex  # noqa: E402

PREFIX = "/drp-exports/"
DOCUMENTS = ("index.osd", "index.xml")


class Faults:
    """What the server does wrong, and on which requests."""

    def __init__(self, args):
        self.no_length = args.no_length
        self.status = args.status
        self.content_type = args.content_type
        self.trickle = args.trickle
        self.drop = args.drop
        self.match = args.match
        self.stall = args.stall
        self.lock = threading.Lock()
        self.file_count = 0  # requests for package files (not the two documents)

    def applies(self, rel):
        return self.match is None or fnmatch.fnmatch(rel, self.match)

    def next_file_number(self):
        with self.lock:
            self.file_count += 1
            return self.file_count


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.0"
    server_version = "tw-pkgserver/1.0"

    def log_message(self, fmt, *args):
        log = self.server.request_log
        if log is not None:
            with self.server.log_lock:
                log.write("%s\n" % (fmt % args))
                log.flush()

    def do_GET(self):
        path = urllib.parse.urlsplit(self.path).path
        if path.startswith("http://"):  # a proxy-form request line
            path = urllib.parse.urlsplit(path).path
        path = urllib.parse.unquote_plus(path)
        if not path.startswith(PREFIX):
            return self.answer(404, b"not found\n")
        rel = path[len(PREFIX):]
        parts = [p for p in rel.split("/") if p]
        if not parts or any(p in (".", "..") or "\\" in p for p in parts):
            return self.answer(404, b"not found\n")
        pkg_dir = os.path.join(self.server.root, parts[0])
        target = os.path.join(pkg_dir, *parts[1:])
        name = parts[-1] if len(parts) > 1 else ""
        if not os.path.isdir(pkg_dir):
            return self.answer(404, b"no such package\n")
        if len(parts) == 2 and name == "index.xml" and not os.path.exists(target):
            body = pkgindex.index_text(pkg_dir).encode()
        elif os.path.isfile(target):
            with open(target, "rb") as f:
                body = f.read()
        else:
            return self.answer(404, b"not found\n")
        self.answer(200, body, rel="/".join(parts[1:]), document=len(parts) == 2 and name in DOCUMENTS)

    def answer(self, code, body, rel="", document=False):
        faults = self.server.faults
        hit = code == 200 and faults.applies(rel)
        number = faults.next_file_number() if code == 200 and not document else 0
        if hit and faults.stall:
            return self.stall(faults.stall, body)
        if hit and faults.status:
            code, body = faults.status, b"refused by request\n"
        ctype = "text/xml" if rel.endswith((".xml", ".osd")) else "application/octet-stream"
        if hit and faults.content_type is not None:
            ctype = faults.content_type
        self.send_response(code)
        if ctype:
            self.send_header("Content-Type", ctype)
        if not (hit and faults.no_length):
            self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        limit = len(body)
        if hit and faults.drop and number == faults.drop[0]:
            limit = min(limit, faults.drop[1])
        if hit and faults.trickle:
            step, pause = faults.trickle
            for i in range(0, limit, step):
                self.wfile.write(body[i:min(i + step, limit)])
                self.wfile.flush()
                time.sleep(pause)
        else:
            self.wfile.write(body[:limit])
        self.wfile.flush()
        if limit < len(body):
            # Cut the connection hard so the client sees a short body.
            self.close_connection = True


    def stall(self, where, body):
        """Sends the answer up to `where` and then nothing more, keeping the
        connection open until the client gives up (or a minute passes)."""
        if where == "header":
            self.wfile.write(b"HTTP/1.0 200 OK\r\nContent-Le")
        elif where == "body":
            self.wfile.write(b"HTTP/1.0 200 OK\r\nContent-Length: %d\r\n\r\n" % len(body))
            self.wfile.write(body[:len(body) // 2])
        self.wfile.flush()
        self.connection.settimeout(60)
        try:
            while self.connection.recv(4096):
                pass
        except OSError:
            pass
        self.close_connection = True


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True
    request_queue_size = 128


def parse_pair(text, kinds):
    a, _, b = text.partition(":")
    return (kinds[0](a), kinds[1](b))


def main(argv=None):
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--root", required=True, help="directory holding one directory per package")
    p.add_argument("--bind", default="127.0.0.1")
    p.add_argument("--port", type=int, default=0, help="0 (default): any free port")
    p.add_argument("--port-file", help="write the port here once listening")
    p.add_argument("--log", help="append one line per request to this file")
    p.add_argument("--match", help="misbehave only for package paths matching this glob "
                   "(relative to the package, e.g. 'lib/*.jar')")
    p.add_argument("--no-length", action="store_true", help="omit Content-Length")
    p.add_argument("--status", type=int, help="answer with this status instead of 200")
    p.add_argument("--content-type", help="send this Content-Type ('' sends none)")
    p.add_argument("--trickle", type=lambda t: parse_pair(t, (int, float)),
                   metavar="BYTES:SECONDS", help="send bodies in pieces with a pause between")
    p.add_argument("--drop", type=lambda t: parse_pair(t, (int, int)), metavar="N:BYTES",
                   help="on the Nth file request (documents not counted) send only BYTES of "
                   "the body, then close the connection")
    p.add_argument("--stall", choices=("start", "header", "body"),
                   help="send nothing ('start'), part of the header block ('header') or the "
                   "header block and half the body ('body'), then hold the connection open")
    args = p.parse_args(argv)

    server = Server((args.bind, args.port), Handler)
    server.root = os.path.abspath(args.root)
    server.faults = Faults(args)
    server.log_lock = threading.Lock()
    server.request_log = open(args.log, "a") if args.log else None
    port = server.server_address[1]
    if args.port_file:
        tmp = args.port_file + ".tmp"
        with open(tmp, "w") as f:
            f.write("%d\n" % port)
        os.replace(tmp, args.port_file)
    print("PORT %d" % port, flush=True)
    try:
        server.serve_forever(poll_interval=0.1)
    except KeyboardInterrupt:
        pass
    return 0


if __name__ == "__main__":
    sys.exit(main())
