#!/usr/bin/python3
"""A loopback relay that records what a client sends, byte for byte.

    recording_relay.py <upstream port> <state file> <lifetime s>

Each connection to the relay is forwarded to 127.0.0.1:<upstream port>, both
ways, unchanged; every byte the clients send is appended to <state file>.bytes.
Once it listens on a free loopback port it writes "PID PORT" to the state
file. It ends by itself after the lifetime, should nobody stop it.
"""
import os
import socket
import sys
import threading

upstream_port = int(sys.argv[1])
state_file = sys.argv[2]
lifetime = int(sys.argv[3])
lock = threading.Lock()


def pump(source, target, record):
    try:
        while True:
            data = source.recv(65536)
            if not data:
                break
            if record is not None:
                with lock:
                    record.write(data)
                    record.flush()
            target.sendall(data)
    except OSError:
        pass
    try:
        target.shutdown(socket.SHUT_WR)
    except OSError:
        pass


def main():
    record = open(state_file + ".bytes", "wb")
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(8)
    with open(state_file + ".tmp", "w") as out:
        out.write("%d %d\n" % (os.getpid(), listener.getsockname()[1]))
    os.replace(state_file + ".tmp", state_file)
    listener.settimeout(lifetime)
    while True:
        try:
            client = listener.accept()[0]
        except OSError:
            return
        server = socket.create_connection(("127.0.0.1", upstream_port), timeout=lifetime)
        threading.Thread(target=pump, args=(client, server, record), daemon=True).start()
        threading.Thread(target=pump, args=(server, client, None), daemon=True).start()


if __name__ == "__main__":
    main()
