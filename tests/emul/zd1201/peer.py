#!/usr/bin/env python3
"""The ZD1201 adapter model (sim/zd1201.cpp, loaded as a host library) on
the emulator's USB redirection channel: this program speaks the
redirection protocol on the emulator's socket as the host side of a
redirected device would, and turns each control and bulk packet into the
model's transactions. A bulk read the model has nothing for ends at once,
short and empty: the emulator's OHCI runs one transfer at a time, so a
read held here would hold the commands back. The access point's network
is the host's own stack on a TAP device in a network namespace this
program makes for itself, where it also takes one file over TCP and
keeps it.

    peer.py SOCKET MODEL.SO WORKDIR

WORKDIR/peer.log gets a line per event worth checking; WORKDIR/received
the file; the program ends when the emulator closes the channel.
"""
import ctypes
import os
import select
import socket
import struct
import subprocess
import sys
import threading
import time

# Packet types and capabilities of the redirection protocol.
HELLO, DEVICE_CONNECT, DEVICE_DISCONNECT, RESET, INTERFACE_INFO, EP_INFO = 0, 1, 2, 3, 4, 5
SET_CONFIGURATION, GET_CONFIGURATION, CONFIGURATION_STATUS = 6, 7, 8
SET_ALT_SETTING, GET_ALT_SETTING, ALT_SETTING_STATUS = 9, 10, 11
CANCEL_DATA_PACKET = 21
CONTROL_PACKET, BULK_PACKET = 100, 101
CAP_CONNECT_DEVICE_VERSION, CAP_EP_INFO_MAX_PACKET_SIZE = 1, 4
OUR_CAPS = (1 << CAP_CONNECT_DEVICE_VERSION) | (1 << CAP_EP_INFO_MAX_PACKET_SIZE)
ST_SUCCESS, ST_CANCELLED, ST_INVAL, ST_IOERROR, ST_STALL = 0, 1, 2, 3, 4

PID_OUT, PID_IN, PID_SETUP = 0, 1, 2
NAK, STALL = -1000, -1001

AP_BSSID = bytes.fromhex("02a00b5e5501")
AP_IP = "192.168.77.1"
FILE_PORT = 5001


class Model:
    def __init__(self, path):
        self.lib = ctypes.CDLL(path)
        self.lib.zd_new.restype = ctypes.c_void_p
        self.lib.zd_transfer.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_uint, ctypes.c_char_p, ctypes.c_uint]
        self.lib.zd_add_bss.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_char_p] + [ctypes.c_uint] * 4
        self.lib.zd_send.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_uint]
        self.lib.zd_queued.argtypes = [ctypes.c_void_p]
        self.lib.zd_associated.argtypes = [ctypes.c_void_p]
        self.lib.zd_counter.argtypes = [ctypes.c_void_p, ctypes.c_int]
        self.WIRE = ctypes.CFUNCTYPE(None, ctypes.POINTER(ctypes.c_ubyte), ctypes.c_uint)
        self.lib.zd_set_wire.argtypes = [ctypes.c_void_p, self.WIRE]
        self.z = self.lib.zd_new()

    def transfer(self, ep, pid, data, length):
        buf = ctypes.create_string_buffer(bytes(data), max(length, 1))
        r = self.lib.zd_transfer(self.z, ep, pid, buf, length)
        return r, buf.raw[:max(r, 0)]


class Peer:
    def __init__(self, sock, model, work, tap):
        self.sock, self.model, self.work, self.tap = sock, model, work, tap
        self.rx = b""
        self.pending = []  # bulk reads waiting: (id, endpoint, length)
        self.peer_caps = 0
        self.log = open(os.path.join(work, "peer.log"), "a", buffering=1)
        self.config = 0
        self.out_acc = {}
        self.out_frames = []
        if tap is not None:
            self.wire_cb = model.WIRE(self.wire)
            model.lib.zd_set_wire(model.z, self.wire_cb)

    def wire(self, frame, length):
        self.out_frames.append(bytes(frame[:length]))

    def send(self, ptype, pid, payload):
        self.sock.sendall(struct.pack("<III", ptype, len(payload), pid) + payload)

    def hello(self):
        version = b"qarno zd1201 peer".ljust(64, b"\0")
        self.send(HELLO, 0, version + struct.pack("<I", OUR_CAPS))

    def announce(self):
        iface = struct.pack("<I", 1) + bytes([0] + [0] * 31) + bytes([0xFF] + [0] * 31) + bytes(32) + bytes(32)
        self.send(INTERFACE_INFO, 0, iface)
        types = [0xFF] * 32
        maxp = [0] * 32
        for i, t in ((0, 0), (16, 0), (1, 2), (2, 2), (17, 2)):
            types[i] = t
            maxp[i] = 64
        ep = bytes(types) + bytes(32) + bytes([0 if t != 0xFF else 0 for t in types]) + struct.pack("<32H", *maxp)
        self.send(EP_INFO, 0, ep)
        self.send(DEVICE_CONNECT, 0, struct.pack("<BBBBHHH", 1, 0, 0, 0, 0x0ACE, 0x1201, 0x0200))
        self.log.write("connected\n")

    def control(self, pid, body):
        ep, request, rtype, _status, value, index, length = struct.unpack_from("<BBBBHHH", body)
        data = body[10:]
        setup = struct.pack("<BBHHH", rtype, request, value, index, length)
        r, _ = self.model.transfer(0, PID_SETUP, setup, 8)
        status, out = ST_SUCCESS, b""
        if rtype & 0x80:
            r, out = self.model.transfer(0, PID_IN, b"", length)
            if r < 0:
                status, out = ST_STALL, b""
            else:
                self.model.transfer(0, PID_OUT, b"", 0)
            moved = len(out)
        else:
            moved = 0
            if length:
                r, _ = self.model.transfer(0, PID_OUT, data, length)
                moved = max(r, 0)
            r, _ = self.model.transfer(0, PID_IN, b"", 0)
            if r < 0:
                status = ST_STALL
        if rtype == 0x40 and request == 2:
            self.log.write("firmware %d bytes\n" % self.model.lib.zd_counter(self.model.z, 2))
        self.send(CONTROL_PACKET, pid, struct.pack("<BBBBHHH", ep, request, rtype, status, value, index, moved) + out)

    def bulk(self, pid, body):
        ep, _status, length, _stream = struct.unpack_from("<BBHI", body)
        data = body[8:]
        if ep & 0x80:
            self.pending.append((pid, ep, length))
        else:
            # The emulator's OHCI sends what it is given a packet at a time: a
            # short packet ends the transfer, which the model takes whole.
            acc = self.out_acc.setdefault(ep, bytearray())
            acc += data
            r = len(data)
            if len(data) < 64:
                whole = bytes(acc)
                acc.clear()
                r, _ = self.model.transfer(ep & 0x0F, PID_OUT, whole, len(whole))
            status = ST_SUCCESS if r >= 0 else ST_STALL
            self.send(BULK_PACKET, pid, struct.pack("<BBHI", ep, status, len(data) if r >= 0 else 0, 0))
            self.flush_wire()
        self.service()

    def flush_wire(self):
        frames, self.out_frames = self.out_frames, []
        for f in frames:
            try:
                os.write(self.tap, f)
            except OSError:
                pass

    def service(self):
        while self.pending:
            pid, ep, length = self.pending[0]
            r, data = self.model.transfer(ep & 0x0F, PID_IN, b"", length)
            self.pending.pop(0)
            if r == NAK:
                # The emulator's OHCI runs one transfer at a time: a read held
                # here would stall the commands, so an empty read ends at once.
                r, data = 0, bytes()
            status = ST_SUCCESS if r >= 0 else ST_STALL
            self.send(BULK_PACKET, pid, struct.pack("<BBHI", ep, status, len(data), 0) + data)

    def cancel(self, pid):
        for i, (p, ep, _length) in enumerate(self.pending):
            if p == pid:
                del self.pending[i]
                self.send(BULK_PACKET, pid, struct.pack("<BBHI", ep, ST_CANCELLED, 0, 0))
                return

    def packet(self, ptype, pid, body):
        if ptype == HELLO:
            self.peer_caps = struct.unpack_from("<I", body, 64)[0] if len(body) >= 68 else 0
            self.announce()
        elif ptype == CONTROL_PACKET:
            self.control(pid, body)
        elif ptype == BULK_PACKET:
            self.bulk(pid, body)
        elif ptype == CANCEL_DATA_PACKET:
            self.cancel(pid)
        elif ptype == SET_CONFIGURATION:
            self.config = body[0]
            self.send(CONFIGURATION_STATUS, pid, bytes([ST_SUCCESS, self.config]))
        elif ptype == GET_CONFIGURATION:
            self.send(CONFIGURATION_STATUS, pid, bytes([ST_SUCCESS, self.config]))
        elif ptype == SET_ALT_SETTING:
            self.send(ALT_SETTING_STATUS, pid, bytes([ST_SUCCESS, body[0], body[1]]))
        elif ptype == GET_ALT_SETTING:
            self.send(ALT_SETTING_STATUS, pid, bytes([ST_SUCCESS, body[0], 0]))
        elif ptype == RESET:
            pass

    def run(self):
        self.hello()
        fds = [self.sock] + ([self.tap] if self.tap is not None else [])
        while True:
            readable, _, _ = select.select(fds, [], [], 0.5)
            if self.sock in readable:
                chunk = self.sock.recv(65536)
                if not chunk:
                    return
                self.rx += chunk
                while len(self.rx) >= 12:
                    ptype, length, pid = struct.unpack_from("<III", self.rx)
                    if len(self.rx) < 12 + length:
                        break
                    body, self.rx = self.rx[12:12 + length], self.rx[12 + length:]
                    self.packet(ptype, pid, body)
            if self.tap is not None and self.tap in readable:
                frame = os.read(self.tap, 2048)
                self.model.lib.zd_send(self.model.z, frame, len(frame))
                self.service()


def make_tap(work):
    """A TAP in a network namespace of this program's own, the host at AP_IP on it; None when that is refused."""
    libc = ctypes.CDLL(None, use_errno=True)
    if libc.unshare(0x40000000) != 0:
        return None
    import fcntl
    fd = os.open("/dev/net/tun", os.O_RDWR)
    fcntl.ioctl(fd, 0x400454CA, struct.pack("16sH", b"qzd0", 0x0002 | 0x1000))
    for args in (["link", "set", "lo", "up"], ["link", "set", "qzd0", "address", AP_BSSID.hex(":")],
                 ["addr", "add", AP_IP + "/24", "dev", "qzd0"], ["link", "set", "qzd0", "up"]):
        subprocess.run(["ip"] + args, check=True)
    return fd


def take_file(work, listener):
    conn, _ = listener.accept()
    data = b""
    conn.settimeout(120)
    try:
        while True:
            chunk = conn.recv(65536)
            if not chunk:
                break
            data += chunk
    except OSError:
        pass
    conn.close()
    with open(os.path.join(work, "received"), "wb") as f:
        f.write(data)


def main():
    path, lib, work = sys.argv[1:4]
    model = Model(lib)
    model.lib.zd_add_bss(model.z, AP_BSSID, b"qarno-ap", 6, 0x01, 180, 40)
    model.lib.zd_add_bss(model.z, bytes.fromhex("02a00b5e5502"), b"other-net", 11, 0x11, 90, 30)
    tap = make_tap(work)
    if tap is not None:
        listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        listener.bind((AP_IP, FILE_PORT))
        listener.listen(1)
        threading.Thread(target=take_file, args=(work, listener), daemon=True).start()
    sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    for _ in range(600):
        try:
            sock.connect(path)
            break
        except OSError:
            time.sleep(0.1)
    else:
        sys.exit("no emulator socket at " + path)
    peer = Peer(sock, model, work, tap)
    peer.log.write("tap %s\n" % ("on" if tap is not None else "off"))
    try:
        peer.run()
    finally:
        peer.log.write("frames to the station %d, from it %d, refused %d\n" % (
            model.lib.zd_counter(model.z, 0), model.lib.zd_counter(model.z, 1), model.lib.zd_counter(model.z, 3)))


if __name__ == "__main__":
    main()
