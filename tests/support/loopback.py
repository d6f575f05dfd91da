"""What the loopback relays and scripted servers of the tests share."""
import os
import socket


def close(*sockets):
    """Both directions of each socket shut, then the socket closed; a socket
    already gone is fine."""
    for s in sockets:
        try:
            s.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        s.close()


def announced_listener(state_file, port=0):
    """A listener on 127.0.0.1:<port> (0: a free one). Once it listens,
    "PID PORT" goes to the state file, written whole or not at all, for the
    starting script to wait on."""
    listener = socket.socket()
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", port))
    listener.listen(8)
    with open(state_file + ".tmp", "w") as out:
        out.write("%d %d\n" % (os.getpid(), listener.getsockname()[1]))
    os.replace(state_file + ".tmp", state_file)
    return listener
