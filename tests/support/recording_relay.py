#!/usr/bin/python3
"""A loopback relay that records every byte both ways, as one on the line sees them.

    recording_relay.py <folder> <name> <upstream port> <lifetime s>

Each connection to 127.0.0.1:<port> is forwarded to 127.0.0.1:<upstream port>;
the bytes of both directions are appended, as they pass, to <folder>/<name>.bytes,
and those the clients send to <folder>/<name>.sent as well.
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
        threading.Thread(target=pump, args=(upstream, client, (record,)), daemon=True).start()


if __name__ == "__main__":
    main()
