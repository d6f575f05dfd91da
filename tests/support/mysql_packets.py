"""MySQL packets on a socket, for the scripted servers of the tests: a
3-byte length, a sequence number and the payload; a packet longer than
LIMIT (no login packet is) ends the connection."""
import struct

LIMIT = 1 << 20


class Closed(Exception):
    pass


class Conn:
    def __init__(self, sock):
        self.sock = sock
        self.seq = 0  # the sequence number of the next packet written
        self.received_seq = 0  # that of the last packet read

    def recv_exact(self, n):
        data = b""
        while len(data) < n:
            chunk = self.sock.recv(n - len(data))
            if not chunk:
                raise Closed()
            data += chunk
        return data

    def read(self):
        header = self.recv_exact(4)
        length = header[0] | header[1] << 8 | header[2] << 16
        if length > LIMIT:
            raise Closed()
        self.received_seq = header[3]
        self.seq = (header[3] + 1) & 0xFF
        return self.recv_exact(length)

    def write(self, payload):
        self.sock.sendall(struct.pack("<I", len(payload))[:3] + bytes([self.seq]) + payload)
        self.seq = (self.seq + 1) & 0xFF
