#!/usr/bin/python3
"""A loopback relay that cuts each connection a given number of bytes into
what the server sends, as a bad line does.

    cutting_relay.py <upstream port> <bytes> <state file> <lifetime s>

Each connection to 127.0.0.1:<port> is forwarded to 127.0.0.1:<upstream port>;
once <bytes> bytes came from the server on it, both sides are closed. Once it
listens it writes "PID PORT" to the state file. It ends by itself after the
lifetime, should nobody stop it.
"""
import os
import socket
import sys
import threading

from loopback import announced_listener, close

upstream_port, cut_after, state_file, lifetime = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3], int(sys.argv[4])


def upward(client, server):
    try:
        while True:
            data = client.recv(65536)
            if not data:
                break
            server.sendall(data)
    except OSError:
        pass
    close(client, server)


def downward(client, server):
    left = cut_after
    try:
        while left > 0:
            data = server.recv(min(65536, left))
            if not data:
                break
            client.sendall(data)
            left -= len(data)
    except OSError:
        pass
    close(client, server)


def main():
    listener = announced_listener(state_file)
    threading.Timer(lifetime, lambda: os._exit(0)).start()
    while True:
        client, _ = listener.accept()
        server = socket.create_connection(("127.0.0.1", upstream_port))
        threading.Thread(target=upward, args=(client, server), daemon=True).start()
        threading.Thread(target=downward, args=(client, server), daemon=True).start()


if __name__ == "__main__":
    main()
