#!/usr/bin/python3
"""The pyftpdlib server the FTP client's tests log in to.

    pyftpd_server.py <root folder> <port file> <first passive port> <passive port count> <lifetime s>

One account, kolde418 / qe4816vr, may list and read below the root folder.
The server listens on a free loopback port that it picks itself and writes to
the port file once it listens; it ends by itself after the lifetime, should
nobody stop it.
"""
import logging
import os
import signal
import sys

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler
from pyftpdlib.servers import FTPServer


def main():
    root, port_file, first, count, lifetime = sys.argv[1:6]
    first, count, lifetime = int(first), int(count), int(lifetime)
    logging.basicConfig(level=logging.INFO, stream=sys.stderr)

    authorizer = DummyAuthorizer()
    authorizer.add_user("kolde418", "qe4816vr", root, perm="elr")
    handler = FTPHandler
    handler.authorizer = authorizer
    handler.passive_ports = list(range(first, first + count))
    # Refused logins are answered at once; the tests try some on purpose.
    handler.auth_failed_timeout = 0

    server = FTPServer(("127.0.0.1", 0), handler)
    port = server.socket.getsockname()[1]
    # Readers see the whole number or no file at all.
    with open(port_file + ".tmp", "w") as out:
        out.write("%d\n" % port)
    os.replace(port_file + ".tmp", port_file)

    signal.alarm(lifetime)
    server.serve_forever()


if __name__ == "__main__":
    main()
