#!/usr/bin/env python3
"""A TCP proxy on loopback that delays every byte by a fixed time in each
direction, so that a client and a server on the same machine are a chosen
round trip apart. Order is kept; throughput is not limited.

    delay_proxy.py <listen port file> <target port> <one-way delay ms> [ftp|tcp] [listen port]

It listens on a free loopback port (or the one given, for a client whose
port is fixed), writes that port to the file, and
forwards each connection to 127.0.0.1:<target port> (the target may be
"<loopback address>:<port>" instead). With "ftp" the server's
227/229 passive replies are rewritten to a new delayed listener of its own, so
that the data connections are delayed too. Stops when its parent kills it.
"""
import asyncio
import re
import sys
import time

PASV = re.compile(rb"^227 .*?\((\d+),(\d+),(\d+),(\d+),(\d+),(\d+)\)")
EPSV = re.compile(rb"^229 .*?\(\|\|\|(\d+)\|\)")


async def pump(reader, writer, delay, rewrite=None):
    queue = asyncio.Queue()

    async def deliver():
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

    sender = asyncio.ensure_future(deliver())
    try:
        if rewrite is None:
            while True:
                data = await reader.read(262144)
                if not data:
                    break
                await queue.put((time.monotonic() + delay, data))
        else:
            while True:
                line = await reader.readline()
                if not line:
                    break
                await queue.put((time.monotonic() + delay, await rewrite(line)))
    except (ConnectionError, OSError):
        pass
    await queue.put((0, None))
    try:
        await sender
    except (ConnectionError, OSError):
        pass
    writer.close()


async def serve(target_port, delay, ftp, port_file=None, listen_port=0, target_host="127.0.0.1"):
    async def handle(client_reader, client_writer):
        try:
            server_reader, server_writer = await asyncio.open_connection(target_host, target_port)
        except OSError:
            client_writer.close()
            return
        rewrite = None
        if ftp:
            async def rewrite(line):
                m = PASV.match(line)
                if m:
                    port = int(m.group(5)) * 256 + int(m.group(6))
                    mine = await serve(port, delay, False)
                    return b"227 Entering Passive Mode (127,0,0,1,%d,%d)\r\n" % (mine // 256, mine % 256)
                m = EPSV.match(line)
                if m:
                    mine = await serve(int(m.group(1)), delay, False)
                    return b"229 Entering Extended Passive Mode (|||%d|)\r\n" % mine
                return line
        await asyncio.gather(pump(client_reader, server_writer, delay),
                             pump(server_reader, client_writer, delay, rewrite))

    server = await asyncio.start_server(handle, "127.0.0.1", listen_port)
    port = server.sockets[0].getsockname()[1]
    if port_file:
        with open(port_file + ".tmp", "w") as f:
            f.write(str(port))
        import os
        os.replace(port_file + ".tmp", port_file)
    return port


def main():
    if len(sys.argv) not in (4, 5, 6):
        sys.exit(__doc__)
    port_file, delay_ms = sys.argv[1], float(sys.argv[3])
    host, _, target = sys.argv[2].rpartition(":")
    host, target = host or "127.0.0.1", int(target)
    ftp = len(sys.argv) >= 5 and sys.argv[4] == "ftp"
    listen = int(sys.argv[5]) if len(sys.argv) == 6 else 0
    loop = asyncio.new_event_loop()
    loop.run_until_complete(serve(target, delay_ms / 1000.0, ftp, port_file, listen, host))
    loop.run_forever()


if __name__ == "__main__":
    main()
