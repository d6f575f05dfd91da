#!/usr/bin/python3
"""A loopback FTP proxy that breaks transfers, as a bad line does.

    cutting_proxy.py <upstream port> <state file> <bytes> <cuts> <lifetime s> [<port>]

Each control connection is forwarded to the FTP server on 127.0.0.1:<upstream
port>, and each 227 reply is rewritten so that the data connection comes
through the proxy as well. The first <cuts> data connections that carry more
than <bytes> bytes are closed after exactly <bytes> bytes. The client's
commands are written to <state file>.commands, one a line. The proxy listens
on 127.0.0.1:<port> (default: a free port); once it listens, it writes
"PID PORT" to the state file. It ends by itself after the lifetime, should
nobody stop it.
"""
import os
import re
import socket
import sys
import threading

from loopback import announced_listener, close

upstream_port = int(sys.argv[1])
state_file = sys.argv[2]
cut_after, cuts_left = int(sys.argv[3]), int(sys.argv[4])
lifetime = int(sys.argv[5])
listen_port = int(sys.argv[6]) if len(sys.argv) > 6 else 0
lock = threading.Lock()


def relay_data(listener, port):
    """One data connection: the server's bytes to the client, cut when due."""
    global cuts_left
    listener.settimeout(10)
    try:
        client = listener.accept()[0]
    except OSError:
        return
    finally:
        listener.close()
    server = socket.create_connection(("127.0.0.1", port), timeout=10)
    sent = 0
    try:
        while True:
            data = server.recv(32768)
            if not data:
                break
            if sent + len(data) > cut_after:
                with lock:
                    cut = cuts_left > 0
                    if cut:
                        cuts_left -= 1
                if cut:
                    client.sendall(data[:cut_after - sent])
                    break
            client.sendall(data)
            sent += len(data)
    except OSError:
        pass
    close(client, server)


def from_client(client, server, commands):
    reader = client.makefile("rb")
    try:
        for line in reader:
            with lock:
                commands.write(line.rstrip(b"\r\n").decode("latin-1") + "\n")
                commands.flush()
            server.sendall(line)
    except OSError:
        pass
    close(server)


def from_server(server, client):
    reader = server.makefile("rb")
    try:
        for line in reader:
            numbers = re.search(rb"\((\d+),(\d+),(\d+),(\d+),(\d+),(\d+)\)", line)
            if line.startswith(b"227 ") and numbers:
                port = int(numbers.group(5)) * 256 + int(numbers.group(6))
                listener = socket.socket()
                listener.bind(("127.0.0.1", 0))
                listener.listen(1)
                mine = listener.getsockname()[1]
                threading.Thread(target=relay_data, args=(listener, port), daemon=True).start()
                line = b"227 Entering Passive Mode (127,0,0,1,%d,%d)\r\n" % (mine // 256, mine % 256)
            client.sendall(line)
    except OSError:
        pass
    close(client)


def main():
    commands = open(state_file + ".commands", "w")
    listener = announced_listener(state_file, listen_port)
    listener.settimeout(lifetime)
    while True:
        try:
            client = listener.accept()[0]
        except OSError:
            return
        server = socket.create_connection(("127.0.0.1", upstream_port), timeout=30)
        threading.Thread(target=from_client, args=(client, server, commands), daemon=True).start()
        threading.Thread(target=from_server, args=(server, client), daemon=True).start()


if __name__ == "__main__":
    main()
