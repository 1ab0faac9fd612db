"""The run-time needs of a little-endian 32-bit ELF program: its interpreter
and the shared libraries it names, found under one or more root directories
(the cross C library's, the distribution's), with the libraries' own needs.
"""
import os
import struct

LIB_DIRS = ("lib/mipsel-linux-gnu", "usr/lib/mipsel-linux-gnu", "lib", "usr/lib")
PT_LOAD, PT_DYNAMIC, PT_INTERP = 1, 2, 3
DT_NEEDED, DT_STRTAB = 1, 5


def _segments(data):
    if data[:4] != b"\x7fELF" or data[4] != 1 or data[5] != 1:
        return None
    phoff, = struct.unpack_from("<I", data, 28)
    phentsize, phnum = struct.unpack_from("<HH", data, 42)
    return [struct.unpack_from("<8I", data, phoff + i * phentsize) for i in range(phnum)]


def _at(segs, vaddr):
    # The file offset of a virtual address, through the loadable segments.
    for typ, off, va, _, filesz, *_ in segs:
        if typ == PT_LOAD and va <= vaddr < va + filesz:
            return off + vaddr - va
    return None


def _cstr(data, off):
    return data[off:data.index(b"\0", off)].decode()


def needs(data):
    """(interpreter or None, [needed library names]) of an ELF image."""
    segs = _segments(data)
    if segs is None:
        return None, []
    interp, dyn = None, None
    for typ, off, _, _, filesz, *_ in segs:
        if typ == PT_INTERP:
            interp = _cstr(data, off)
        elif typ == PT_DYNAMIC:
            dyn = (off, filesz)
    if dyn is None:
        return interp, []
    entries = [struct.unpack_from("<iI", data, dyn[0] + i) for i in range(0, dyn[1], 8)]
    strtab = next((v for t, v in entries if t == DT_STRTAB), None)
    base = _at(segs, strtab) if strtab is not None else None
    if base is None:
        return interp, []
    return interp, [_cstr(data, base + v) for t, v in entries if t == DT_NEEDED]


def resolve(root, path):
    """PATH inside ROOT with its links followed inside ROOT (absolute links too)."""
    parts, seen = path.strip("/").split("/"), 0
    done = []
    while parts:
        part = parts.pop(0)
        if part in ("", "."):
            continue
        if part == "..":
            done = done[:-1]
            continue
        full = os.path.join(root, *done, part)
        if os.path.islink(full):
            seen += 1
            if seen > 40:
                return None
            target = os.readlink(full)
            if target.startswith("/"):
                done = []
            parts = target.strip("/").split("/") + parts
            continue
        done.append(part)
    full = os.path.join(root, *done)
    return full if os.path.isfile(full) else None


def find(roots, name):
    """The file of a library (or interpreter) NAME, the first root holding it."""
    for root in roots:
        for d in LIB_DIRS:
            found = resolve(root, os.path.join(d, os.path.basename(name)))
            if found:
                return found
    return None


def closure(data, roots):
    """[(image path, host file)] of everything a program needs to start: the
    interpreter at its own path, each library at /lib/NAME. None and the
    missing name if a need is nowhere under ROOTS."""
    out, todo, seen = [], [data], set()
    while todo:
        interp, libs = needs(todo.pop())
        for image, name in ([(interp, interp)] if interp else []) + [("/lib/" + n, n) for n in libs]:
            if image in seen:
                continue
            seen.add(image)
            src = find(roots, name)
            if src is None:
                return None, name
            out.append((image, src))
            with open(src, "rb") as f:
                todo.append(f.read())
    return out, None
