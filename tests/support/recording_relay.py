#!/usr/bin/python3
"""A loopback relay that records every byte both ways, as one on the line sees them.

    recording_relay.py <folder> <name> <upstream port> <lifetime s>

Each connection to 127.0.0.1:<port> is forwarded to 127.0.0.1:<upstream port>;
the bytes of both directions are appended, as they pass, to <folder>/<name>.bytes,
and those the clients send to <folder>/<name>.sent as well.
While <folder>/<name>.strip-ssl exists, a new connection's first packet from
the server, a MySQL greeting, reaches the client without its CLIENT_SSL flag,
as an attacker on the line would pass it on.
Once it listens it writes its port to <folder>/<name>.port and its PID to
<folder>/<name>.pid. It ends by itself after the lifetime, should nobody stop it.
"""
import os
import socket
import sys
import threading

folder, name, upstream_port, lifetime = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
record = os.path.join(folder, name + ".bytes")
sent = os.path.join(folder, name + ".sent")
strip_flag = os.path.join(folder, name + ".strip-ssl")
CLIENT_SSL = 0x0800
GREETING_LIMIT = 1 << 16
lock = threading.Lock()


def pump(source, target, records):
    try:
        while True:
            data = source.recv(65536)
            if not data:
                break
            with lock:
                for path in records:
                    with open(path, "ab") as f:
                        f.write(data)
            target.sendall(data)
    except OSError:
        pass
    finally:
        for s in (source, target):
            try:
                s.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass


def without_ssl(greeting):
    """The greeting packet (header and payload) with CLIENT_SSL cleared in
    the lower capability flags, which follow the NUL-ended server version,
    the connection id, 8 bytes of nonce and a filler."""
    end = greeting.find(b"\0", 5)
    flags = end + 1 + 4 + 8 + 1
    if end < 0 or flags + 2 > len(greeting):
        return greeting
    low = greeting[flags] | greeting[flags + 1] << 8
    low &= ~CLIENT_SSL
    return greeting[:flags] + bytes([low & 0xFF, low >> 8]) + greeting[flags + 2:]


def strip_greeting(source, target):
    """Passes the server's first packet on without CLIENT_SSL; False when the
    connection ended first."""
    data = b""
    while len(data) < 4 or len(data) < 4 + (data[0] | data[1] << 8 | data[2] << 16):
        if len(data) > GREETING_LIMIT:
            return False
        chunk = source.recv(65536)
        if not chunk:
            return False
        data += chunk
    size = 4 + (data[0] | data[1] << 8 | data[2] << 16)
    data = without_ssl(data[:size]) + data[size:]
    with lock:
        with open(record, "ab") as f:
            f.write(data)
    target.sendall(data)
    return True


def pump_stripped(source, target, records):
    try:
        if not strip_greeting(source, target):
            source.close()
            target.close()
            return
    except OSError:
        return
    pump(source, target, records)


def main():
    for path in (record, sent):
        open(path, "wb").close()
    server = socket.socket()
    server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    server.bind(("127.0.0.1", 0))
    server.listen(8)
    with open(os.path.join(folder, name + ".pid"), "w") as f:
        f.write(str(os.getpid()))
    with open(os.path.join(folder, name + ".port.tmp"), "w") as f:
        f.write(str(server.getsockname()[1]))
    os.replace(os.path.join(folder, name + ".port.tmp"), os.path.join(folder, name + ".port"))
    threading.Timer(lifetime, lambda: os._exit(0)).start()
    while True:
        client, _ = server.accept()
        try:
            upstream = socket.create_connection(("127.0.0.1", upstream_port), timeout=30)
        except OSError:
            client.close()
            continue
        upstream.settimeout(None)
        threading.Thread(target=pump, args=(client, upstream, (record, sent)), daemon=True).start()
        back = pump_stripped if os.path.exists(strip_flag) else pump
        threading.Thread(target=back, args=(upstream, client, (record,)), daemon=True).start()


if __name__ == "__main__":
    main()
