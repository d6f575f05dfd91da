#!/usr/bin/env python3
"""TLS servers that misbehave in ways no real server does on purpose, on loopback:
  tls-cut      completes the handshake, sends CUT_BYTES bytes, then closes the
               TCP connection without close_notify (a cut line)
  tls-garbage  answers the ClientHello with an FTP greeting instead of TLS
  tls-silent   accepts and never sends a byte
  tls-hangup   reads the ClientHello and closes the connection
  tls-deaf     completes the handshake, sends a few bytes, then reads nothing
               more (the client's writes fill the line)
Each writes its port to <state>/<name>/port.
  tls_misbehaving_server.py <test-state folder> <certificates folder>
"""
import os
import socket
import ssl
import sys
import threading
import time

CUT_BYTES = 100000
MAX_CONNECTIONS = 200
IDLE_SECONDS = 120

state, certs = sys.argv[1], sys.argv[2]
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.maximum_version = ssl.TLSVersion.TLSv1_2
context.load_cert_chain(os.path.join(certs, "server.pem"), os.path.join(certs, "server.key"))


def cut(conn):
    tls = context.wrap_socket(conn, server_side=True)
    tls.sendall(bytes(i % 251 for i in range(CUT_BYTES)))
    # Closing the wrapped socket sends no close_notify: only unwrap() would.
    tls.close()


def garbage(conn):
    conn.recv(65536)
    conn.sendall(b"220 Servidor FTP pronto\r\n" * 4)
    drain(conn)


def deaf(conn):
    tls = context.wrap_socket(conn, server_side=True)
    tls.sendall(b"bytes the client has not asked for\n")
    time.sleep(IDLE_SECONDS)
    tls.close()


def hangup(conn):
    conn.recv(65536)
    conn.close()


def silent(conn):
    drain(conn)


def drain(conn):
    while conn.recv(65536):
        pass
    conn.close()


def serve(name, handler):
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(8)
    folder = os.path.join(state, name)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "port.tmp"), "w") as f:
        f.write(str(listener.getsockname()[1]))
    os.rename(os.path.join(folder, "port.tmp"), os.path.join(folder, "port"))
    for _ in range(MAX_CONNECTIONS):
        conn, _ = listener.accept()
        conn.settimeout(IDLE_SECONDS)
        threading.Thread(target=guarded, args=(handler, conn), daemon=True).start()


def guarded(handler, conn):
    try:
        handler(conn)
    except (OSError, ssl.SSLError):
        conn.close()


threads = [threading.Thread(target=serve, args=item) for item in
           (("tls-cut", cut), ("tls-garbage", garbage), ("tls-hangup", hangup), ("tls-silent", silent),
            ("tls-deaf", deaf))]
for thread in threads:
    thread.start()
for thread in threads:
    thread.join()
