#!/usr/bin/env python3
"""A scripted MySQL server that logs clients in through caching_sha2_password.

No MariaDB has that method, so the tests of the client's side of it talk to
this server. It checks the client's SHA-256 scramble itself and, for full
authentication, decrypts the RSA-sealed password with python3-cryptography
(an implementation independent of the client's) and compares it.

  sha2_server.py <folder> [--listen ADDRESS] [--port N] [--relay HOST:PORT]

It makes a fresh 2048-bit key, listens on ADDRESS (127.0.0.1 unless given)
and writes into <folder>:
  port         greeting names caching_sha2_password
  native_port  greeting names mysql_native_password; the server answers the
               client's first response with a switch to caching_sha2_password
Accounts (without --relay):
  fast_user / fast_pw    fast authentication (0x01 0x03, then OK)
  full_user / full_pw    full authentication (0x01 0x04, key, sealed password)
  empty_user / ""        the empty response, then OK
With --relay every login takes full authentication, and the password the
client sealed is the one this server logs in to the MariaDB at HOST:PORT with
(the same user and database, mysql_native_password); that server's answer goes
back to the client and then the session's bytes are relayed both ways. Each
relayed login writes "relay <user> ok" or "relay <user> refused" to stdout. So the
real server still decides which password is right; only the method differs.
After a login without --relay every command but COM_QUIT gets an OK packet.
"""
import argparse
import hashlib
import os
import socket
import struct
import sys
import threading

from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import padding, rsa

from mysql_packets import Closed, Conn

ACCOUNTS = {"fast_user": ("fast_pw", "fast"), "full_user": ("full_pw", "full"), "empty_user": ("", "fast")}
CLIENT_PROTOCOL_41 = 0x200
CLIENT_CONNECT_WITH_DB = 0x8
CLIENT_PLUGIN_AUTH = 0x80000
CLIENT_COMPRESS = 0x20
CLIENT_SSL = 0x800
# What MariaDB announces, without compression and SSL (this server has neither).
CAPABILITIES = (0xF7FF & ~CLIENT_COMPRESS & ~CLIENT_SSL) | 0x10000 | 0x20000 | CLIENT_PLUGIN_AUTH


def ok_packet():
    return b"\x00\x00\x00\x02\x00\x00\x00"


def err_packet(code, text):
    return b"\xff" + struct.pack("<H", code) + b"#28000" + text.encode()


def sha256(b):
    return hashlib.sha256(b).digest()


def sha2_scramble(password, nonce):
    s1 = sha256(password)
    return bytes(a ^ b for a, b in zip(s1, sha256(sha256(s1) + nonce)))


def native_scramble(password, nonce):
    s1 = hashlib.sha1(password).digest()
    s2 = hashlib.sha1(nonce + hashlib.sha1(s1).digest()).digest()
    return bytes(a ^ b for a, b in zip(s1, s2))


def greeting(nonce, plugin):
    return (b"\x0a8.0.36-scripted\x00" + struct.pack("<I", os.getpid() & 0xFFFF) + nonce[:8] + b"\x00" +
            struct.pack("<H", CAPABILITIES & 0xFFFF) + b"\x08" + struct.pack("<H", 2) +
            struct.pack("<H", CAPABILITIES >> 16) + b"\x15" + b"\x00" * 10 + nonce[8:] + b"\x00" + plugin + b"\x00")


def parse_response(payload):
    """(flags, user, token, database, plugin) of a 4.1 handshake response."""
    flags = struct.unpack_from("<I", payload, 0)[0]
    at = 32
    end = payload.index(b"\x00", at)
    user = payload[at:end].decode("latin-1")
    at = end + 1
    n = payload[at]
    token = payload[at + 1:at + 1 + n]
    at += 1 + n
    database = b""
    if flags & CLIENT_CONNECT_WITH_DB and at < len(payload):
        end = payload.index(b"\x00", at)
        database = payload[at:end]
        at = end + 1
    plugin = payload[at:payload.index(b"\x00", at)] if flags & CLIENT_PLUGIN_AUTH else b""
    return flags, user, token, database, plugin


def full_authentication(conn, key, pem, nonce):
    """The password the client seals under the key, or None."""
    conn.write(b"\x01\x04")
    if conn.read() != b"\x02":
        return None
    conn.write(b"\x01" + pem)
    sealed = conn.read()
    plain = key.decrypt(sealed, padding.OAEP(mgf=padding.MGF1(hashes.SHA1()), algorithm=hashes.SHA1(), label=None))
    plain = bytes(b ^ nonce[i % len(nonce)] for i, b in enumerate(plain))
    if not plain.endswith(b"\x00"):
        return None
    return plain[:-1]


def upstream_login(address, flags, user, password, database):
    """Logs in to the real server; (socket, its answer to the login)."""
    up = socket.create_connection(address, timeout=30)
    c = Conn(up)
    g = c.read()
    at = g.index(b"\x00", 1) + 1 + 4
    nonce = g[at:at + 8]
    at += 8 + 1 + 2 + 1 + 2 + 2 + 1 + 10
    nonce += g[at:at + 12]
    flags = (flags & ~CLIENT_PLUGIN_AUTH & ~CLIENT_COMPRESS & ~CLIENT_SSL) | CLIENT_PROTOCOL_41
    token = native_scramble(password, nonce) if password else b""
    payload = (struct.pack("<IIB", flags, 0x40000000, 8) + b"\x00" * 23 + user.encode("latin-1") + b"\x00" +
               bytes([len(token)]) + token)
    if flags & CLIENT_CONNECT_WITH_DB:
        payload += database + b"\x00"
    c.write(payload)
    return up, c.read()


def relay(a, b):
    def pump(src, dst):
        try:
            while True:
                data = src.recv(32768)
                if not data:
                    break
                dst.sendall(data)
        except OSError:
            pass
        for s in (src, dst):
            try:
                s.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
    t = threading.Thread(target=pump, args=(b, a), daemon=True)
    t.start()
    pump(a, b)
    t.join(60)


def serve(sock, key, pem, plugin, upstream):
    conn = Conn(sock)
    nonce = os.urandom(20).replace(b"\x00", b"\x01")
    conn.write(greeting(nonce, plugin))
    flags, user, token, database, named = parse_response(conn.read())
    if named != b"caching_sha2_password":
        # Whatever the client answered with, ask for this server's method.
        nonce = os.urandom(20).replace(b"\x00", b"\x01")
        conn.write(b"\xfecaching_sha2_password\x00" + nonce + b"\x00")
        token = conn.read()
    if upstream:
        password = full_authentication(conn, key, pem, nonce)
        if password is None or (password and token != sha2_scramble(password, nonce)):
            conn.write(err_packet(1045, "Access denied for user '%s'" % user))
            return
        up, answer = upstream_login(upstream, flags, user, password, database)
        print("relay %s %s" % (user, "ok" if answer[:1] == b"\x00" else "refused"), flush=True)
        conn.write(answer)
        if answer[:1] == b"\x00":
            relay(sock, up)
        up.close()
        return
    password, mode = ACCOUNTS.get(user, (None, None))
    expected = sha2_scramble(password.encode(), nonce) if password else b""
    if password is None or token != expected:
        conn.write(err_packet(1045, "Access denied for user '%s'" % user))
        return
    if mode == "full":
        if full_authentication(conn, key, pem, nonce) != password.encode():
            conn.write(err_packet(1045, "Access denied for user '%s' (sealed password)" % user))
            return
    elif password:
        conn.write(b"\x01\x03")
    conn.write(ok_packet())
    while True:
        conn.seq = 0
        command = conn.read()
        if command[:1] == b"\x01":
            return
        conn.seq = 1
        conn.write(ok_packet())


def accept_loop(listener, key, pem, plugin, upstream):
    while True:
        sock, _ = listener.accept()
        sock.settimeout(60)

        def run(s=sock):
            try:
                serve(s, key, pem, plugin, upstream)
            except (Closed, OSError, ValueError) as e:
                print("connection ended: %r" % (e,), file=sys.stderr, flush=True)
            finally:
                s.close()
        threading.Thread(target=run, daemon=True).start()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("folder")
    parser.add_argument("--listen", default="127.0.0.1")
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--relay")
    args = parser.parse_args()
    upstream = None
    if args.relay:
        host, port = args.relay.rsplit(":", 1)
        upstream = (host, int(port))
    key = rsa.generate_private_key(public_exponent=65537, key_size=2048)
    pem = key.public_key().public_bytes(serialization.Encoding.PEM, serialization.PublicFormat.SubjectPublicKeyInfo)
    os.makedirs(args.folder, exist_ok=True)
    threads = []
    for name, plugin, port in (("native_port", b"mysql_native_password", 0),
                               ("port", b"caching_sha2_password", args.port)):
        listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        listener.bind((args.listen, port))
        listener.listen(16)
        t = threading.Thread(target=accept_loop, args=(listener, key, pem, plugin, upstream), daemon=True)
        t.start()
        threads.append(t)
        tmp = os.path.join(args.folder, name + ".tmp")
        with open(tmp, "w") as f:
            f.write("%d\n" % listener.getsockname()[1])
        os.replace(tmp, os.path.join(args.folder, name))
    for t in threads:
        t.join()


if __name__ == "__main__":
    main()
