#!/usr/bin/env python3
"""A TCP relay on 127.0.0.1 that holds every chunk of bytes for a fixed
delay in each direction before passing it on, so that a loopback server
looks like one a few milliseconds away. Throughput is not limited: chunks
are queued with their due time and sent in order.

Usage: delay_proxy.py UPSTREAM_PORT DELAY_MS [--port-file FILE]
"""
import argparse
import asyncio
import os
import time


async def pump(reader, writer, delay):
    queue = asyncio.Queue()

    async def send():
        while True:
            due, data = await queue.get()
            if data is None:
                break
            wait = due - time.monotonic()
            if wait > 0:
                await asyncio.sleep(wait)
            writer.write(data)
            await writer.drain()
        try:
            writer.write_eof()
        except OSError:
            pass

    sender = asyncio.ensure_future(send())
    try:
        while True:
            data = await reader.read(65536)
            if not data:
                break
            queue.put_nowait((time.monotonic() + delay, data))
    except OSError:
        pass
    queue.put_nowait((time.monotonic() + delay, None))
    try:
        await sender
    except OSError:
        pass


async def relay(client_reader, client_writer, upstream_port, delay):
    try:
        up_reader, up_writer = await asyncio.open_connection("127.0.0.1", upstream_port)
    except OSError:
        client_writer.close()
        return
    await asyncio.gather(pump(client_reader, up_writer, delay), pump(up_reader, client_writer, delay),
                         return_exceptions=True)
    for w in (client_writer, up_writer):
        w.close()


async def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("upstream_port", type=int)
    ap.add_argument("delay_ms", type=float)
    ap.add_argument("--port-file")
    args = ap.parse_args()
    delay = args.delay_ms / 1000.0
    server = await asyncio.start_server(lambda r, w: relay(r, w, args.upstream_port, delay), "127.0.0.1", 0,
                                        backlog=512)
    port = server.sockets[0].getsockname()[1]
    if args.port_file:
        tmp = args.port_file + ".tmp"
        with open(tmp, "w") as f:
            f.write("%d\n" % port)
        os.replace(tmp, args.port_file)
    async with server:
        await server.serve_forever()


if __name__ == "__main__":
    try:
        asyncio.run(main())
    except KeyboardInterrupt:
        pass
