#!/usr/bin/python3
"""A scripted MOUNT version 3 server over UDP (RFC 1813, appendix I) for
answers the host's server never gives: "mountd.py PORT SECONDS" answers
NULL, MNT of "/bad" with a 65-byte handle, MNT of "/krb" with a good
handle and only the flavour 390003, and prints "UMNT PATH" for each UMNT;
"ready" first."""
import socket
import struct
import sys
import time


def xdr_string(data):
    return struct.pack(">I", len(data)) + data + b"\0" * ((4 - len(data) % 4) % 4)


def main():
    port, seconds = int(sys.argv[1]), float(sys.argv[2])
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.bind(("10.9.0.1", port))
    s.settimeout(0.2)
    print("ready", flush=True)
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        try:
            msg, peer = s.recvfrom(65536)
        except socket.timeout:
            continue
        if len(msg) < 40:
            continue
        xid, mtype, rpcvers, prog, vers, proc = struct.unpack(">6I", msg[:24])
        if mtype != 0 or prog != 100005:
            continue
        # credential and verifier: flavour, length, body each
        off = 24
        for _ in range(2):
            flav, length = struct.unpack(">II", msg[off:off + 8])
            off += 8 + (length + 3) // 4 * 4
        reply = struct.pack(">IIIIII", xid, 1, 0, 0, 0, 0)  # accepted, AUTH_NULL verifier, SUCCESS
        if proc == 0:
            pass
        elif proc in (1, 3):
            n, = struct.unpack(">I", msg[off:off + 4])
            path = msg[off + 4:off + 4 + n].decode(errors="replace")
            if proc == 3:
                print("UMNT " + path, flush=True)
            elif path == "/bad":
                reply += struct.pack(">I", 0) + xdr_string(b"\x01" * 65) + struct.pack(">II", 1, 1)
            elif path == "/krb":
                reply += struct.pack(">I", 0) + xdr_string(b"\x02" * 8) + struct.pack(">II", 1, 390003)
            else:
                reply += struct.pack(">I", 2)  # no such export
        else:
            reply = struct.pack(">IIIIII", xid, 1, 0, 0, 0, 3)  # PROC_UNAVAIL
        s.sendto(reply, peer)


if __name__ == "__main__":
    main()
