#!/usr/bin/python3
"""A scripted FTP server over explicit TLS that misbehaves once.

    tls_scripted_ftp.py <certificate> <key> <file> <fault> <state file> <lifetime s>

It serves <file> under any name (NLST lists the name asked for) to any login,
in TLS where the client asks for it (AUTH TLS, PBSZ, PROT P) and in clear
otherwise. <fault> is one of:
  cut:<bytes>    the first RETR over TLS sends that many bytes and closes the
                 data connection without a TLS close_notify, as a broken line
                 would, and still answers 226; later ones honour REST
  refuse-data    the first data connection over TLS is closed at once, as a
                 server that requires session reuse does with one it cannot
                 resume: "522 SSL connection failed: session reuse required",
                 then the control connection is closed
  refuse-auth:<flag file>
                 while the flag file exists, AUTH TLS is answered with
                 "500 AUTH not understood", as an attacker on the line answers
                 it for a server that speaks TLS
Every command is appended to <state file>.commands. Once it listens on a free
loopback port it writes "PID PORT" to the state file; it ends by itself after
the lifetime.
"""
import os
import socket
import ssl
import sys
import threading

from loopback import announced_listener

certificate, key, path, fault, state_file, lifetime = sys.argv[1:7]
lifetime = int(lifetime)
refuse_data = fault == "refuse-data"
refuse_auth_flag = fault[len("refuse-auth:"):] if fault.startswith("refuse-auth:") else None
cut_after = int(fault.split(":")[1]) if fault.startswith("cut:") else 0
content = open(path, "rb").read()
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(certificate, key)
cuts = [1]
record = open(state_file + ".commands", "w")


def session(control):
    control.settimeout(lifetime)
    reader = [control.makefile("rb")]

    def send(text):
        reader_socket[0].sendall(text.encode() + b"\r\n")

    reader_socket = [control]
    send("220 scripted TLS")
    data_listener = None
    offset = 0
    protected = False
    while True:
        line = reader[0].readline()
        if not line:
            return
        command = line.decode("latin-1").rstrip("\r\n")
        record.write(command + "\n")
        record.flush()
        verb = command.split(" ")[0].upper()
        if verb == "AUTH" and refuse_auth_flag is not None and os.path.exists(refuse_auth_flag):
            send("500 AUTH not understood")
        elif verb == "AUTH":
            send("234 Proceed.")
            reader_socket[0] = context.wrap_socket(control, server_side=True)
            reader[0] = reader_socket[0].makefile("rb")
        elif verb in ("PBSZ", "PROT", "TYPE"):
            protected = protected or command == "PROT P"
            send("200 OK")
        elif verb == "USER":
            send("331 password")
        elif verb == "PASS":
            send("230 in")
        elif verb == "FEAT":
            send("211 no features")
        elif verb == "SYST":
            send("215 UNIX")
        elif verb == "CWD":
            send("250 here")
        elif verb == "SIZE":
            send("213 %d" % len(content))
        elif verb == "REST":
            offset = int(command.split(" ")[1])
            send("350 restarting")
        elif verb == "PASV":
            data_listener = socket.socket()
            data_listener.bind(("127.0.0.1", 0))
            data_listener.listen(1)
            port = data_listener.getsockname()[1]
            send("227 Entering Passive Mode (127,0,0,1,%d,%d)" % (port // 256, port % 256))
        elif verb in ("NLST", "RETR"):
            listing = (command.split(" ", 1)[1] if " " in command else "at.txt").encode("latin-1") + b"\r\n"
            data_listener.settimeout(10)
            raw = data_listener.accept()[0]
            data_listener.close()
            send("150 sending")
            if not protected:
                raw.sendall(listing if verb == "NLST" else content[offset:])
                raw.close()
                offset = 0
                send("226 sent")
                continue
            if refuse_data and cuts[0] > 0:
                cuts[0] -= 1
                raw.close()
                send("522 SSL connection failed: session reuse required")
                return
            data = context.wrap_socket(raw, server_side=True)
            if verb == "NLST":
                data.sendall(listing)
                data.unwrap()
            elif cuts[0] > 0:
                cuts[0] -= 1
                data.sendall(content[offset:cut_after])
                raw.shutdown(socket.SHUT_RDWR)
            else:
                data.sendall(content[offset:])
                data.unwrap()
            data.close()
            offset = 0
            send("226 sent")
        elif verb == "QUIT":
            send("221 bye")
            return
        else:
            send("502 not here")


def main():
    listener = announced_listener(state_file)
    listener.settimeout(lifetime)
    while True:
        try:
            control = listener.accept()[0]
        except OSError:
            return
        threading.Thread(target=lambda c=control: guarded(c), daemon=True).start()


def guarded(control):
    try:
        session(control)
    except (OSError, ssl.SSLError):
        pass
    control.close()


if __name__ == "__main__":
    main()
