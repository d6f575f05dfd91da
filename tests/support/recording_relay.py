#!/usr/bin/python3
"""A loopback relay that records every byte both ways, as one on the line sees them.

    recording_relay.py <folder> <name> <upstream port> <lifetime s> [<port>]

Each connection to 127.0.0.1:<port> (default: a free port) is forwarded to
127.0.0.1:<upstream port>; the bytes of both directions are appended, as they pass, to <folder>/<name>.bytes,
and those the clients send to <folder>/<name>.sent as well.
While <folder>/<name>.strip-ssl exists, a new connection's first packet from
the server, a MySQL greeting, reaches the client without its CLIENT_SSL flag,
as an attacker on the line would pass it on.
While <folder>/<name>.refuse-auth exists, a new connection's AUTH commands, FTP
ones, are answered "500 AUTH not understood" by the relay and not passed on,
as an attacker on the line answers them for a server that speaks TLS.
Once it listens it writes its port to <folder>/<name>.port and its PID to
<folder>/<name>.pid. It ends by itself after the lifetime, should nobody stop it.
"""
import os
import socket
import sys
import threading

folder, name, upstream_port, lifetime = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
listen_port = int(sys.argv[5]) if len(sys.argv) > 5 else 0
record = os.path.join(folder, name + ".bytes")
sent = os.path.join(folder, name + ".sent")
strip_flag = os.path.join(folder, name + ".strip-ssl")
refuse_auth_flag = os.path.join(folder, name + ".refuse-auth")
CLIENT_SSL = 0x0800
GREETING_LIMIT = 1 << 16
LINE_LIMIT = 4096
lock = threading.Lock()


def shut_down(*sockets):
    for s in sockets:
        try:
            s.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass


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
        shut_down(source, target)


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


def pump_refusing_auth(source, target, records):
    """The client's FTP commands passed on line by line, but AUTH answered
    with 500 in the server's place."""
    reader = source.makefile("rb")
    try:
        while True:
            line = reader.readline(LINE_LIMIT)
            if not line:
                break
            refused = line[:5].upper() in (b"AUTH ", b"AUTH\r")
            with lock:
                for path in records:
                    with open(path, "ab") as f:
                        f.write(line)
                if refused:
                    with open(record, "ab") as f:
                        f.write(b"500 AUTH not understood\r\n")
            if refused:
                source.sendall(b"500 AUTH not understood\r\n")
            else:
                target.sendall(line)
    except OSError:
        pass
    finally:
        shut_down(source, target)


def main():
    for path in (record, sent):
        open(path, "wb").close()
    server = socket.socket()
    server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    server.bind(("127.0.0.1", listen_port))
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
        forth = pump_refusing_auth if os.path.exists(refuse_auth_flag) else pump
        threading.Thread(target=forth, args=(client, upstream, (record, sent)), daemon=True).start()
        back = pump_stripped if os.path.exists(strip_flag) else pump
        threading.Thread(target=back, args=(upstream, client, (record,)), daemon=True).start()


if __name__ == "__main__":
    main()
