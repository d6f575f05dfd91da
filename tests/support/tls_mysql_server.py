#!/usr/bin/env python3
"""A scripted MySQL server that offers TLS, for what no real server here does.

MariaDB 11.4 proves a certificate no one can verify with the password: its
login's OK packet carries 0x01 and the upper-case hex of
SHA-256(SHA1(SHA1(password)) + scramble + SHA-256(DER of its certificate)).
The MariaDB of these tests is older, so this server computes that proof
itself (hashlib), right or wrong, and also covers caching_sha2_password's full
authentication inside TLS and a TLS handshake that breaks. The proof is no
proof to the client: every password it can send is built into it, so anyone
with a copy can make one, as the impostor here does.

  tls_mysql_server.py <folder> <certificate.pem> <key.pem> <impostor.pem> <impostor.key>

Every greeting offers CLIENT_SSL. The server insists on the client's sequence
numbers (SSL request 1, handshake response 2 inside TLS) and answers anything
else with an ERR packet. It writes one port per behaviour into <folder>:
  proof_port        mysql_native_password (checked), OK with the right proof
  wrong_proof_port  the same, OK with a proof made with another password
  sha2_port         caching_sha2_password: the scramble is not looked at, full
                    authentication asks for the password, which must arrive in
                    clear (NUL-terminated) inside TLS; OK with the right proof
  broken_port       answers the SSL request with bytes that are not TLS and
                    closes; a login without the SSL request is taken in clear
  early_port        sends a packet in clear right behind the greeting, where
                    one on the line would slip it in before the TLS handshake
  stall_port        as proof_port, but the first query's reply (one packet of
                    100 bytes) comes as a whole record with its first 50 bytes
                    and a record with the rest of which the last 20 bytes are
                    held back; then nothing, until the client closes
  impostor_port     one on the line with a self-signed certificate for another
                    name (impostor.pem): takes any user whose answer fits one of
                    the passwords a copy of the client holds (IMPOSTOR_PASSWORDS,
                    separated by spaces, besides tls_pw) and proves its
                    certificate with that password
Account: tls_user / tls_pw. Each connection appends one line to
<folder>/connections: "<behaviour> tls" or "<behaviour> clear", then " ok" or
" refused". After a login every command but COM_QUIT gets an OK packet.
"""
import hashlib
import os
import socket
import ssl
import struct
import sys
import threading

from mysql_packets import Closed, Conn

CLIENT_PROTOCOL_41 = 0x200
CLIENT_CONNECT_WITH_DB = 0x8
CLIENT_PLUGIN_AUTH = 0x80000
CLIENT_SSL = 0x800
CAPABILITIES = (0xF7FF & ~0x20) | CLIENT_SSL | 0x10000 | 0x20000 | CLIENT_PLUGIN_AUTH
USER, PASSWORD = "tls_user", b"tls_pw"
BEHAVIOURS = ("proof", "wrong_proof", "sha2", "broken", "early", "stall", "impostor")
KNOWN_PASSWORDS = [PASSWORD] + [p.encode() for p in os.environ.get("IMPOSTOR_PASSWORDS", "").split()]


class RecordTls:
    """TLS as a server over `sock` through memory BIOs, so that a record can
    be sent in part: recv and sendall as a socket's."""

    def __init__(self, sock, context):
        self.raw = sock
        self.incoming, self.outgoing = ssl.MemoryBIO(), ssl.MemoryBIO()
        self.tls = context.wrap_bio(self.incoming, self.outgoing, server_side=True)
        for _ in range(100):
            try:
                self.tls.do_handshake()
                break
            except ssl.SSLWantReadError:
                self.pump()
        self.flush()

    def flush(self):
        data = self.outgoing.read()
        if data:
            self.raw.sendall(data)

    def pump(self):
        self.flush()
        data = self.raw.recv(65536)
        if not data:
            raise Closed()
        self.incoming.write(data)

    def recv(self, n):
        for _ in range(10000):
            try:
                return self.tls.read(n)
            except ssl.SSLWantReadError:
                self.pump()
        raise Closed()

    def sendall(self, data):
        self.tls.write(data)
        self.flush()

    def send_cut(self, data, held_back):
        """`data` as one record whose last `held_back` bytes are not sent."""
        self.tls.write(data)
        self.raw.sendall(self.outgoing.read()[:-held_back])


def sha1(b):
    return hashlib.sha1(b).digest()


def sha256(b):
    return hashlib.sha256(b).digest()


def native_scramble(password, nonce):
    s1 = sha1(password)
    return bytes(a ^ b for a, b in zip(s1, sha1(nonce + sha1(s1))))


def proof(password, nonce, der):
    return b"\x01" + hashlib.sha256(sha1(sha1(password)) + nonce + sha256(der)).hexdigest().upper().encode()


def ok_packet(info=b""):
    # The info as servers store it: a length-coded string.
    return b"\x00\x00\x00\x02\x00\x00\x00" + (bytes([len(info)]) + info if info else b"")


def err_packet(code, text):
    return b"\xff" + struct.pack("<H", code) + b"#28000" + text.encode()


def greeting(nonce, plugin):
    return (b"\x0a11.4.0-scripted\x00" + struct.pack("<I", os.getpid() & 0xFFFF) + nonce[:8] + b"\x00" +
            struct.pack("<H", CAPABILITIES & 0xFFFF) + b"\x08" + struct.pack("<H", 2) +
            struct.pack("<H", CAPABILITIES >> 16) + b"\x15" + b"\x00" * 10 + nonce[8:] + b"\x00" + plugin + b"\x00")


def parse_response(payload):
    """(flags, user, token) of a 4.1 handshake response."""
    flags = struct.unpack_from("<I", payload, 0)[0]
    end = payload.index(b"\x00", 32)
    user = payload[32:end].decode("latin-1")
    n = payload[end + 1]
    return flags, user, payload[end + 2:end + 2 + n]


def serve(behaviour, sock, context, der, record):
    """`context` and `der`: the usual pair and the impostor's, in that order."""
    context, der = context[behaviour == "impostor"], der[behaviour == "impostor"]
    conn = Conn(sock)
    nonce = os.urandom(20).replace(b"\x00", b"\x01")
    plugin = b"caching_sha2_password" if behaviour == "sha2" else b"mysql_native_password"
    if behaviour == "early":
        # One segment: the client's first receive takes both.
        conn.sock.sendall(struct.pack("<I", len(greeting(nonce, plugin)))[:3] + b"\x00" + greeting(nonce, plugin) +
                          b"\x07\x00\x00\x02" + ok_packet())
        conn.seq = 1
    else:
        conn.write(greeting(nonce, plugin))
    payload = conn.read()
    kind = "clear"
    if len(payload) == 32:
        if conn.received_seq != 1 or not struct.unpack_from("<I", payload)[0] & CLIENT_SSL:
            conn.write(err_packet(1043, "Bad handshake"))
            return
        kind = "tls"
        if behaviour == "broken":
            sock.sendall(b"HTTP/1.0 400 Bad Request\r\n\r\n" + b"\x00" * 64)
            record(behaviour, kind, "refused")
            return
        conn.sock = RecordTls(sock, context) if behaviour == "stall" else context.wrap_socket(sock, server_side=True)
        payload = conn.read()
        if conn.received_seq != 2:
            conn.write(err_packet(1043, "Bad handshake"))
            record(behaviour, kind, "refused")
            return
    flags, user, token = parse_response(payload)
    accepted = user == USER
    if behaviour == "sha2":
        if accepted:
            conn.write(b"\x01\x04")
            accepted = kind == "tls" and conn.read() == PASSWORD + b"\x00"
    elif behaviour == "impostor":
        known = [p for p in KNOWN_PASSWORDS if token == native_scramble(p, nonce)]
        accepted = bool(known)
    else:
        accepted = accepted and token == native_scramble(PASSWORD, nonce)
    record(behaviour, kind, "ok" if accepted else "refused")
    if not accepted:
        conn.write(err_packet(1045, "Access denied for user '%s'" % user))
        return
    if kind == "clear":
        conn.write(ok_packet())
    else:
        password = PASSWORD
        if behaviour == "wrong_proof":
            password = b"another_pw"
        elif behaviour == "impostor":
            password = known[0]
        conn.write(ok_packet(proof(password, nonce, der)))
    if behaviour == "stall":
        conn.read()
        reply = struct.pack("<I", 100)[:3] + b"\x01" + b"\x01" * 100
        conn.sock.sendall(reply[:50])
        conn.sock.send_cut(reply[50:], 20)
        sock.recv(1)  # until the client closes (or the connection's time-out)
        return
    while True:
        command = conn.read()
        if not command or command[0] == 1:
            return
        conn.seq = 1
        conn.write(ok_packet())


def main():
    folder = sys.argv[1]
    context, der = [], []
    for certificate, key in (sys.argv[2:4], sys.argv[4:6]):
        context.append(ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER))
        context[-1].load_cert_chain(certificate, key)
        with open(certificate) as f:
            der.append(ssl.PEM_cert_to_DER_cert(f.read()))
    lock = threading.Lock()

    def record(behaviour, kind, outcome):
        with lock, open(os.path.join(folder, "connections"), "a") as f:
            f.write("%s %s %s\n" % (behaviour, kind, outcome))

    def connection(behaviour, sock):
        sock.settimeout(30)
        try:
            serve(behaviour, sock, context, der, record)
        except (Closed, OSError, ssl.SSLError, ValueError, IndexError):
            pass
        finally:
            sock.close()

    def listen(behaviour, server):
        while True:
            sock, _ = server.accept()
            threading.Thread(target=connection, args=(behaviour, sock), daemon=True).start()

    servers = []
    for behaviour in BEHAVIOURS:
        server = socket.socket()
        server.bind(("127.0.0.1", 0))
        server.listen(8)
        servers.append(server)
        threading.Thread(target=listen, args=(behaviour, server), daemon=True).start()
    for behaviour, server in zip(BEHAVIOURS, servers):
        with open(os.path.join(folder, behaviour + "_port.tmp"), "w") as f:
            f.write(str(server.getsockname()[1]))
        os.replace(os.path.join(folder, behaviour + "_port.tmp"), os.path.join(folder, behaviour + "_port"))
    threading.Event().wait()


if __name__ == "__main__":
    main()
