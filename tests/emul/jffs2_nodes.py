#!/usr/bin/env python3
"""Reads a JFFS2 partition image from its node layout alone (little-endian
nodes, CRC-32 from 0 without inversion) and prints its tree: one line per
name, "path type size md5" (md5 of a file's bytes, a symlink's target for
links), the newest node of each inode and entry winning. Nodes whose CRCs
fail are counted and the count printed last as "bad N".
jffs2_nodes.py IMAGE ERASESIZE"""
import hashlib, struct, sys, zlib

img = open(sys.argv[1], 'rb').read()
erase = int(sys.argv[2], 0)

def crc(b):
    return zlib.crc32(b, 0xffffffff) ^ 0xffffffff

def pad(n):
    return (n + 3) & ~3

bad = 0
dirents = {}   # (parent, name) -> (version, ino, type)
inodes = {}    # ino -> list of (version, offset, dsize, compr, data, mode, size)
for block in range(0, len(img), erase):
    ofs, end = block, min(block + erase, len(img))
    while ofs + 12 <= end:
        magic, ntype, totlen, hcrc = struct.unpack_from('<HHII', img, ofs)
        if magic != 0x1985 or crc(struct.pack('<HHI', magic, ntype | 0x2000, totlen)) != hcrc \
                or totlen < 12 or ofs + totlen > end:
            ofs += 4
            continue
        node = img[ofs:ofs + totlen]
        if not ntype & 0x2000:
            pass
        elif ntype == 0xe001:
            pino, ver, ino, _, nsize, dtype = struct.unpack_from('<IIIIBB', node, 12)
            ncrc, namecrc = struct.unpack_from('<II', node, 32)
            name = node[40:40 + nsize]
            if crc(node[:32]) != ncrc or crc(name) != namecrc:
                bad += 1
            elif (pino, name) not in dirents or dirents[(pino, name)][0] < ver:
                dirents[(pino, name)] = (ver, ino, dtype)
        elif ntype == 0xe002:
            (ino, ver, mode, _, _, size, _, _, _, offset, csize, dsize, compr, _, _, dcrc,
             ncrc) = struct.unpack_from('<IIIHHIIIIIIIBBHII', node, 12)
            data = node[68:68 + csize]
            if crc(node[:60]) != ncrc or crc(data) != dcrc:
                bad += 1
            else:
                inodes.setdefault(ino, []).append((ver, offset, dsize, compr, data, mode, size))
        ofs += pad(totlen)

def content(ino):
    nodes = sorted(inodes.get(ino, []))
    if not nodes:
        return 0, b''
    mode, size = nodes[-1][5], nodes[-1][6]
    buf = bytearray(size)
    for ver, offset, dsize, compr, data, _, _ in nodes:
        if compr == 0:
            piece = data
        elif compr == 1:
            piece = bytes(dsize)
        elif compr == 6:
            piece = zlib.decompress(data)
        else:
            raise SystemExit(f'compression {compr} not read here')
        piece = piece[:max(0, min(dsize, size - offset))]
        buf[offset:offset + len(piece)] = piece
    return mode, bytes(buf[:size])

def walk(parent, prefix):
    for (pino, name), (ver, ino, dtype) in sorted(dirents.items()):
        if pino != parent or ino == 0:
            continue
        path = prefix + '/' + name.decode()
        mode, data = content(ino)
        kind = {4: 'dir', 8: 'file', 10: 'link'}.get(dtype, f'type{dtype}')
        print(path, kind, len(data), hashlib.md5(data).hexdigest() if dtype in (8, 10) else '-')
        if dtype == 4:
            walk(ino, path)

walk(1, '')
print('bad', bad)
