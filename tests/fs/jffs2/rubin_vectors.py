#!/usr/bin/env python3
# The rubin streams of compr_test.cpp, made by an encoder written from the
# stream description alone (not from the kernel's coder): bytes coded from
# the least significant bit, bits stored most significant first, the last
# 32 bits of the room kept for the 16-bit flush.
def encode(data, div, P, room_bytes):
    bits = []
    limit = room_bytes*8 - 32
    p, q = 0x10000, 0
    n = 0
    for byte in data:
        sp, sq, sl = p, q, len(bits)
        ok = True
        for i in range(8):
            A, B = div - P[i], P[i]
            s = (byte >> i) & 1
            while q >= 0x8000 or p + q <= 0x8000:
                if len(bits) >= limit: ok = False; break
                bits.append(1 if q & 0x8000 else 0)
                q = (q & 0x7fff) * 2; p = p * 2
            if not ok: break
            i0 = A * p // (A + B)
            if i0 < 1: i0 = 1
            if i0 >= p: i0 = p - 1
            if s: q += i0; p -= i0
            else: p = i0
        if not ok:
            p, q = sp, sq; del bits[sl:]; break
        n += 1
    for _ in range(16):
        bits.append(1 if q & 0x8000 else 0); q = (q & 0x7fff)*2
    out = bytearray((len(bits)+7)//8)
    for k, b in enumerate(bits):
        if b: out[k//8] |= 1 << (7 - k % 8)
    return n, bytes(out)

def dynrubin(data, room):
    h = [0]*256
    for b in data: h[b] = (h[b]+1) & 0xff
    P = []
    for i in range(8):
        c = sum(h[j] for j in range(256) if j & (1<<i))
        v = c*256//len(data)
        P.append(1 if v == 0 else 255 if v > 255 else v)
    n, s = encode(data, 256, P, room-8)
    return n, bytes(P) + s

text = b''.join(b'line %04d of the page\n' % i for i in range(200))[:300]
n, s = encode(text, 1043, [277, 249, 290, 267, 229, 341, 212, 241], 300)
print('mips', n, len(s), s.hex())
n, s = dynrubin(text, 300)
print('dyn', n, len(s), s.hex())
d = bytes([7])*256 + bytes([9])*44
n, s = dynrubin(d, 300)
print('dyn256', n, len(s), s.hex())
n, s = encode(text, 1043, [277, 249, 290, 267, 229, 341, 212, 241], 400)
print('mips400', n, len(s), s.hex())
