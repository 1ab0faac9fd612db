#!/usr/bin/env python3
"""Reads a UBI image out of a flash file, from the header and volume-table
layouts alone, for tests/emul/ubi.test: the erase-counter header of every
PEB, the volume identifier headers, the newest copy of every LEB, and the
volume table. Prints what it found, one fact per line; writes the contents
of each user volume to OUTDIR/vol<ID>.

Usage: ubi_flash.py FLASH OFFSET LENGTH PEB_SIZE OUTDIR
"""
import struct
import sys
import zlib

EC_MAGIC, VID_MAGIC = b"UBI#", b"UBI!"
LAYOUT_ID = 0x7FFFEFFF
RECORD = 172


def crc(data):
    """crc32 seeded with all ones and not inverted at the end."""
    return zlib.crc32(data) ^ 0xFFFFFFFF


def ec_header(peb):
    h = peb[:64]
    if h == b"\xff" * 64:
        return "empty"
    if h[:4] != EC_MAGIC or struct.unpack(">I", h[60:64])[0] != crc(h[:60]):
        return "bad"
    ec, vid_off, data_off, seq = struct.unpack(">QIII", h[8:28])
    return {"version": h[4], "ec": ec, "vid": vid_off, "data": data_off, "seq": seq}


def vid_header(peb, off):
    h = peb[off:off + 64]
    if h == b"\xff" * 64:
        return None
    if h[:4] != VID_MAGIC or struct.unpack(">I", h[60:64])[0] != crc(h[:60]):
        return "bad"
    vol_type, copy_flag, compat = h[5], h[6], h[7]
    vol_id, lnum = struct.unpack(">II", h[8:16])
    data_size, used_ebs, data_pad, data_crc = struct.unpack(">IIII", h[20:36])
    sqnum = struct.unpack(">Q", h[40:48])[0]
    return {"type": vol_type, "copy": copy_flag, "compat": compat, "vol": vol_id, "lnum": lnum,
            "size": data_size, "used_ebs": used_ebs, "pad": data_pad, "crc": data_crc, "sqnum": sqnum}


def records(table):
    out = []
    for i in range(len(table) // RECORD):
        r = table[i * RECORD:(i + 1) * RECORD]
        if struct.unpack(">I", r[168:172])[0] != crc(r[:168]):
            out.append((i, "bad crc"))
            continue
        rsv, align, pad = struct.unpack(">III", r[0:12])
        if rsv == 0:
            continue
        name_len = struct.unpack(">H", r[14:16])[0]
        out.append((i, "reserved %d alignment %d data_pad %d type %s upd_marker %d flags %d name %s" % (
            rsv, align, pad, {1: "dynamic", 2: "static"}.get(r[12], "?"), r[13], r[144],
            r[16:16 + name_len].decode("latin-1"))))
    return out


def main():
    path, offset, length, peb_size, outdir = sys.argv[1], int(sys.argv[2], 0), int(sys.argv[3], 0), \
        int(sys.argv[4], 0), sys.argv[5]
    with open(path, "rb") as f:
        f.seek(offset)
        flash = f.read(length)
    pebs = [flash[i:i + peb_size] for i in range(0, length, peb_size)]
    print("pebs %d" % len(pebs))
    ecs, seqs, lebs, bad = [], set(), {}, []
    for pnum, peb in enumerate(pebs):
        ec = ec_header(peb)
        if not isinstance(ec, dict):
            bad.append("%d %s" % (pnum, ec))
            continue
        ecs.append(ec["ec"])
        seqs.add(ec["seq"])
        vid = vid_header(peb, ec["vid"])
        if vid == "bad":
            bad.append("%d bad vid" % pnum)
        elif vid:
            data = peb[ec["data"]:]
            if vid["type"] == 2 or vid["copy"]:
                data = data[:vid["size"]]
                if crc(data) != vid["crc"]:
                    bad.append("%d bad data crc" % pnum)
                    continue
            key = (vid["vol"], vid["lnum"])
            if key not in lebs or lebs[key][0]["sqnum"] < vid["sqnum"]:
                lebs[key] = (vid, data, ec)
    print("pebs without a good erase counter: %s" % (", ".join(bad) or "none"))
    print("image sequence numbers: %s" % " ".join("%d" % s for s in sorted(seqs)))
    print("offsets: %s" % " ".join(sorted({"%d/%d" % (e["vid"], e["data"]) for _, _, e in lebs.values()})))
    if ecs:
        print("erase counters: %d to %d, sum %d" % (min(ecs), max(ecs), sum(ecs)))
    copies = [lebs.get((LAYOUT_ID, n)) for n in (0, 1)]
    if None in copies:
        print("layout volume: a copy is missing")
        return
    tables = [c[1][:128 * RECORD] for c in copies]
    print("layout copies equal: %s" % ("yes" if tables[0] == tables[1] else "no"))
    for i, text in records(tables[0]):
        print("record %d: %s" % (i, text))
    vols = sorted({v for v, _ in lebs if v != LAYOUT_ID})
    for vol in vols:
        nums = sorted(n for v, n in lebs if v == vol)
        print("volume %d: mapped LEBs %s" % (vol, " ".join(map(str, nums))))
        with open("%s/vol%d" % (outdir, vol), "wb") as out:
            for n in range(nums[-1] + 1):
                leb = lebs.get((vol, n))
                # A dynamic LEB's unwritten tail and an unmapped LEB read as erased bytes.
                out.write(leb[1] if leb else b"\xff" * (peb_size - 128))


if __name__ == "__main__":
    main()
