#!/usr/bin/python3
"""Prints the first port of <count> consecutive loopback ports that can all be
bound now, below the system's range of outgoing ports; exits 1 when 200 tries
found none.

    free_ports.py <count>
"""
import random, socket, sys
count = int(sys.argv[1])
for _ in range(200):
    first = random.randrange(10000, 32000 - count)
    held = []
    try:
        for port in range(first, first + count):
            s = socket.socket()
            held.append(s)
            s.bind(("127.0.0.1", port))
        print(first)
        sys.exit(0)
    except OSError:
        pass
    finally:
        for s in held:
            s.close()
sys.exit(1)
