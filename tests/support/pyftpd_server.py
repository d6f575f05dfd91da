#!/usr/bin/python3
"""The pyftpdlib server the FTP client's and the updater's tests log in to.

    pyftpd_server.py <root folder> <port file> <first passive port> <passive port count> <lifetime s>
                     [--port N] [--address A] [--behaviour FILE]

One account, kolde418 / qe4816vr, may list and read below the root folder.
The server listens on a loopback address (A, else 127.0.0.1), on port N or
else on a free port it picks itself, and writes the port to the port file
once it listens; it ends by itself after the lifetime, should nobody stop it.

The behaviour file, read afresh at each command it concerns, makes the server
misbehave the way some real servers do; one rule a line:
    refuse-login          PASS is answered 530
    refuse-size           SIZE is answered 550
    cut NAME BYTES        RETR NAME breaks off at byte BYTES of the file with a
                          426, on every attempt (also one resumed with REST)
    cut-once NAME BYTES   the same for the next RETR NAME only: the rule is
                          then removed from the file
    slow NAME             RETR NAME sends 1 KiB every 50 ms (a long download
                          to interrupt)
    hold-greeting-once S  the next connection waits S seconds for its greeting
                          (the whole server waits with it); the rule is then
                          removed from the file
"""
import errno
import logging
import os
import signal
import sys
import time

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.filesystems import AbstractedFS
from pyftpdlib.handlers import FTPHandler
from pyftpdlib.servers import FTPServer

behaviour_file = None


def rules():
    """The behaviour file's rules, as lists of words."""
    if behaviour_file is None or not os.path.exists(behaviour_file):
        return []
    with open(behaviour_file) as f:
        return [line.split() for line in f if line.strip()]


def drop_rule(rule):
    """Removes the first line holding `rule` from the behaviour file."""
    with open(behaviour_file) as f:
        lines = f.readlines()
    for i, line in enumerate(lines):
        if line.split() == rule:
            del lines[i]
            break
    with open(behaviour_file + ".tmp", "w") as out:
        out.writelines(lines)
    os.replace(behaviour_file + ".tmp", behaviour_file)


class CutFile:
    """A file that fails to read past byte `limit`, wherever reading starts."""

    def __init__(self, file, limit):
        self._file = file
        self._limit = limit
        self._left = limit
        self.name = file.name
        self.closed = False

    def read(self, size=-1):
        if self._left <= 0:
            raise OSError(errno.EIO, "transfer cut by the test")
        data = self._file.read(min(size, self._left) if size >= 0 else self._left)
        self._left -= len(data)
        return data

    def seek(self, offset, whence=0):
        position = self._file.seek(offset, whence)
        self._left = self._limit - position
        return position

    def close(self):
        self.closed = True
        self._file.close()


class SlowFile:
    """A file read 1 KiB at a time, 50 ms apart."""

    def __init__(self, file):
        self._file = file
        self.name = file.name
        self.closed = False

    def read(self, size=-1):
        time.sleep(0.05)
        return self._file.read(1024)

    def seek(self, offset, whence=0):
        return self._file.seek(offset, whence)

    def close(self):
        self.closed = True
        self._file.close()


class BehavingFS(AbstractedFS):
    def open(self, filename, mode):
        file = super().open(filename, mode)
        for rule in rules():
            if rule[0] in ("cut", "cut-once") and len(rule) == 3 and os.path.basename(filename) == rule[1]:
                if rule[0] == "cut-once":
                    drop_rule(rule)
                return CutFile(file, int(rule[2]))
            if rule == ["slow", os.path.basename(filename)]:
                return SlowFile(file)
        return file


class BehavingHandler(FTPHandler):
    abstracted_fs = BehavingFS

    def handle(self):
        for rule in rules():
            if rule[0] == "hold-greeting-once" and len(rule) == 2:
                drop_rule(rule)
                time.sleep(float(rule[1]))
                break
        return super().handle()

    def ftp_PASS(self, line):
        if ["refuse-login"] in rules():
            self.respond("530 Authentication failed.")
            return
        return super().ftp_PASS(line)

    def ftp_SIZE(self, path):
        if ["refuse-size"] in rules():
            self.respond("550 SIZE not allowed.")
            return
        return super().ftp_SIZE(path)


def main():
    global behaviour_file
    root, port_file, first, count, lifetime = sys.argv[1:6]
    options = dict(zip(sys.argv[6::2], sys.argv[7::2]))
    first, count, lifetime = int(first), int(count), int(lifetime)
    listen_port = int(options.get("--port", "0"))
    listen_address = options.get("--address", "127.0.0.1")
    behaviour_file = options.get("--behaviour")
    logging.basicConfig(level=logging.INFO, stream=sys.stderr)

    authorizer = DummyAuthorizer()
    authorizer.add_user("kolde418", "qe4816vr", root, perm="elr")
    handler = BehavingHandler
    handler.authorizer = authorizer
    handler.passive_ports = list(range(first, first + count))
    # Refused logins are answered at once; the tests try some on purpose.
    handler.auth_failed_timeout = 0

    server = FTPServer((listen_address, listen_port), handler)
    port = server.socket.getsockname()[1]
    # Readers see the whole number or no file at all.
    with open(port_file + ".tmp", "w") as out:
        out.write("%d\n" % port)
    os.replace(port_file + ".tmp", port_file)

    signal.alarm(lifetime)
    server.serve_forever()


if __name__ == "__main__":
    main()
