#!/usr/bin/env python3
"""The UBIFS emulator test's trees, made and changed on the host (as root):

  tree.py make DIR BUSYBOX           a busybox root and /data: files of every
      size class, modes, owners, hard links, symbolic links, device nodes, a
      FIFO, long and non-ASCII names (no extended attributes: the host's
      mkfs.ubifs is built without them, so the guest adds them)
  tree.py change DIR                 what writes.sh does in the guest, done
      here with the host's own calls: the expected tree after it
  tree.py list DIR                   the host's listing of a tree
  tree.py guest CONSOLE LABEL        list.sh's listing LABEL from a console
      file, in the same form

A listing has a line per entry: path, type, permission bits, owner, group,
size (not for directories, whose sizes are the filesystem's own), link count,
then the MD5 of a file, the target of a symbolic link or the numbers of a
device, and for a name of a file with other names the first (sorted) of
them; then a line per extended attribute, its value in hexadecimal.
"""
import hashlib, os, random, re, shutil, stat, sys


HERE = os.path.dirname(os.path.abspath(__file__))
APPLETS = ('sh cat ls mkdir mv ln rm sync md5sum sleep stat find sort readlink truncate chmod chown grep dd seq '
           'mount umount echo head printf').split()
LONG = 'n' * 255
UTF8 = 'gr\u00fc\u00dfe'


def text(n, seed):
    r = random.Random(seed)
    lines, size = [], 0
    while size < n:
        line = f'channel.{r.randrange(1000)}.name=programme {r.randrange(10007)}\n'
        lines.append(line)
        size += len(line)
    return ''.join(lines)[:n].encode()


def put(path, data, mode, uid=0, gid=0):
    with open(path, 'wb') as f:
        f.write(data)
    os.chown(path, uid, gid)
    os.chmod(path, mode)


def make(top, busybox):
    for d, mode in (('bin', 0o755), ('sbin', 0o755), ('dev', 0o755), ('proc', 0o555), ('tmp', 0o1777), ('data', 0o755)):
        os.mkdir(os.path.join(top, d))
        os.chmod(os.path.join(top, d), mode)
    os.chmod(top, 0o755)
    shutil.copyfile(busybox, f'{top}/bin/busybox')
    os.chmod(f'{top}/bin/busybox', 0o755)
    for a in APPLETS:
        os.symlink('busybox', f'{top}/bin/{a}')
    for name, src in (('sbin/init', 'root_init'), ('sbin/list.sh', 'list.sh')):
        shutil.copyfile(os.path.join(HERE, src), f'{top}/{name}')
        os.chmod(f'{top}/{name}', 0o755)
    os.mknod(f'{top}/dev/console', 0o600 | stat.S_IFCHR, os.makedev(5, 1))

    d = f'{top}/data'
    put(f'{d}/text', text(20000, 'text'), 0o644, 1000, 1000)
    put(f'{d}/random', random.Random('random').randbytes(70000), 0o600)
    put(f'{d}/empty', b'', 0o444, 65534, 65534)
    put(f'{d}/page', text(4096, 'page'), 0o640, 0, 100)
    with open(f'{d}/sparse', 'wb') as f:
        f.seek(200000)
        f.write(b'end of a hole')
    put(f'{d}/setuid', b'#!/bin/sh\necho setuid\n', 0o4755)
    put(f'{d}/{LONG}', b'long name\n', 0o644)
    put(f'{d}/{UTF8}', b'non-ASCII name\n', 0o644, 7, 8)
    for sub, mode, uid, gid in (('sub', 0o755, 0, 0), ('sub/deeper', 0o700, 1000, 1000),
                                ('sub/deeper/deepest', 0o755, 0, 0), ('sgid', 0o2775, 0, 100),
                                ('sticky', 0o1777, 0, 0), ('many', 0o755, 0, 0)):
        os.mkdir(f'{d}/{sub}')
        os.chown(f'{d}/{sub}', uid, gid)
        os.chmod(f'{d}/{sub}', mode)
    put(f'{d}/sub/deeper/deepest/file', b'deep\n', 0o644)
    put(f'{d}/sgid/inherits', b'group\n', 0o664, 0, 100)
    put(f'{d}/hard1', text(6000, 'hard'), 0o644, 1000, 100)
    os.link(f'{d}/hard1', f'{d}/sub/hard2')
    os.link(f'{d}/hard1', f'{d}/hard3')
    os.symlink('text', f'{d}/sym')
    os.symlink('/nowhere/at/all', f'{d}/dangling')
    os.symlink('sub/' + 'x' * 200, f'{d}/longsym')
    os.symlink('sub', f'{d}/dirsym')
    os.mkfifo(f'{d}/fifo', 0o640)
    os.mknod(f'{d}/chardev', 0o666 | stat.S_IFCHR, os.makedev(1, 3))
    os.mknod(f'{d}/blockdev', 0o660 | stat.S_IFBLK, os.makedev(31, 0))
    for i in range(100):
        put(f'{d}/many/f{i:03d}', f'file {i}\n'.encode() * (i + 1), 0o644)

def change(top):
    """writes.sh's operations, in its order."""
    d = f'{top}/data'
    os.mkdir(f'{d}/new')
    put(f'{d}/new/numbers', ''.join(f'{i}\n' for i in range(1, 5001)).encode(), 0o644)
    with open(f'{d}/text', 'ab') as f:
        f.write(b'appended\n')
    with open(f'{d}/random', 'ab') as f:
        f.write(open(f'{d}/page', 'rb').read())
    with open(f'{d}/text', 'r+b') as f:
        f.seek(100)
        f.write(b'\0' * 50)
    put(f'{d}/new/tmp', b'replacement\n', 0o644)
    os.rename(f'{d}/new/tmp', f'{d}/hard1')
    os.rename(f'{d}/many/f000', f'{d}/many/f002')
    os.rename(f'{d}/sub/deeper', f'{d}/deeper')
    os.link(f'{d}/new/numbers', f'{d}/many/numbers')
    os.symlink('../text', f'{d}/new/sym')
    os.truncate(f'{d}/random', 1000)
    os.truncate(f'{d}/page', 300000)
    os.setxattr(f'{d}/new/numbers', 'user.added', b'\x00\xff\x10')
    os.setxattr(f'{d}/text', 'user.comment', b'settings of the receiver')
    os.setxattr(f'{d}/random', 'user.bin', bytes(range(256)))
    os.setxattr(f'{d}/empty', 'user.big', open(f'{d}/text', 'rb').read()[:1000])
    os.setxattr(f'{d}/hard3', 'user.shared', b'one inode')
    os.setxattr(f'{d}/page', 'trusted.level', b'7')
    os.setxattr(f'{d}/sub', 'user.a', b'first')
    os.setxattr(f'{d}/sub', 'user.b', b'second')
    os.setxattr(f'{d}/sub', 'user.a', b'changed')
    os.removexattr(f'{d}/sub', 'user.b')
    os.unlink(f'{d}/many/f001')
    os.unlink(f'{d}/deeper/deepest/file')
    os.rmdir(f'{d}/deeper/deepest')
    os.chmod(f'{d}/new', 0o700)
    os.chown(f'{d}/new/numbers', 123, 456)
    os.chmod(f'{d}/new/numbers', 0o600)


TYPES = {stat.S_IFREG: 'file', stat.S_IFDIR: 'dir', stat.S_IFLNK: 'link', stat.S_IFCHR: 'char',
         stat.S_IFBLK: 'block', stat.S_IFIFO: 'fifo', stat.S_IFSOCK: 'socket'}


def render(entries, xattrs):
    """entries: path -> (mode, uid, gid, size, nlink, ino, extra); xattrs: path -> {name: hex}."""
    first = {}
    for p in sorted(entries):
        mode, _, _, _, nlink, ino, _ = entries[p]
        if not stat.S_ISDIR(mode) and nlink > 1:
            first.setdefault(ino, p)
    out = []
    for p in sorted(entries):
        mode, uid, gid, size, nlink, ino, extra = entries[p]
        kind = TYPES.get(stat.S_IFMT(mode), 'type%o' % stat.S_IFMT(mode))
        fields = [p, kind, '%04o' % stat.S_IMODE(mode), str(uid), str(gid),
                  '-' if kind == 'dir' else str(size), str(nlink), extra]
        if ino in first and first[ino] != p:
            fields.append('same as ' + first[ino])
        out.append(' '.join(fields).rstrip())
        for name in sorted(xattrs.get(p, {})):
            out.append(f'  xattr {name}={xattrs[p][name]}')
    return '\n'.join(out) + '\n'


def md5(path):
    return hashlib.md5(open(path, 'rb').read()).hexdigest()


def list_host(top):
    entries, xattrs = {}, {}
    for base, dirs, files in os.walk(top):
        for name in dirs + files + (['.'] if base == top else []):
            full = os.path.normpath(os.path.join(base, name))
            rel = './' + os.path.relpath(full, top) if full != top else '.'
            st = os.lstat(full)
            extra = ''
            if stat.S_ISREG(st.st_mode):
                extra = md5(full)
            elif stat.S_ISLNK(st.st_mode):
                extra = '-> ' + os.readlink(full)
            elif stat.S_ISCHR(st.st_mode) or stat.S_ISBLK(st.st_mode):
                extra = '%d,%d' % (os.major(st.st_rdev), os.minor(st.st_rdev))
            entries[rel] = (st.st_mode, st.st_uid, st.st_gid, st.st_size, st.st_nlink, st.st_ino, extra)
            if not stat.S_ISLNK(st.st_mode):
                got = {n: '0x' + os.getxattr(full, n, follow_symlinks=False).hex()
                       for n in os.listxattr(full, follow_symlinks=False)}
                if got:
                    xattrs[rel] = got
    return render(entries, xattrs)


def list_guest(console, label):
    """list.sh's sections: stat lines, md5sum lines, link targets, getfattr's dump."""
    lines = [l.rstrip('\r\n') for l in open(console, encoding='utf-8', errors='surrogateescape')]
    try:
        start = lines.index(f'=== list {label}')
        end = lines.index(f'=== end {label}', start)
    except ValueError:
        sys.exit(f'tree.py: no listing {label} on the console')
    entries, sums, targets, xattrs = {}, {}, {}, {}
    part, current = None, None
    for l in lines[start + 1:end]:
        if l.startswith('--- '):
            part = l[4:]
            continue
        if part == 'entries':
            m = re.fullmatch(r'(\.(?:/.*)?)\|([0-9a-f]+)\|(\d+)\|(\d+)\|(\d+)\|(\d+)\|(\d+)\|([0-9a-f]+):([0-9a-f]+)', l)
            if m:
                p = m.group(1)
                entries[p] = [int(m.group(2), 16), int(m.group(3)), int(m.group(4)), int(m.group(5)),
                              int(m.group(6)), int(m.group(7)), (int(m.group(8), 16), int(m.group(9), 16))]
        elif part == 'md5':
            m = re.fullmatch(r'([0-9a-f]{32})  (\..*)', l)
            if m:
                sums[m.group(2)] = m.group(1)
        elif part == 'links':
            m = re.fullmatch(r'(\./.*?)\|(.*)', l)
            if m:
                targets[m.group(1)] = m.group(2)
        elif part == 'xattrs':
            m = re.fullmatch(r'# file: (.*)', l)
            if m:
                current = m.group(1)
                current = '.' if current in ('.', './') else './' + current.removeprefix('./')
                continue
            m = re.fullmatch(r'([a-z]+\.[^=]+)=(0x[0-9a-f]*)', l)
            if m and current:
                xattrs.setdefault(current, {})[m.group(1)] = m.group(2)
    for p, e in entries.items():
        mode, rdev = e[0], e[6]
        if stat.S_ISREG(mode):
            e[6] = sums.get(p, 'no-md5')
        elif stat.S_ISLNK(mode):
            e[6] = '-> ' + targets.get(p, '?')
        elif stat.S_ISCHR(mode) or stat.S_ISBLK(mode):
            e[6] = '%d,%d' % rdev
        else:
            e[6] = ''
    return render({p: tuple(e) for p, e in entries.items()}, xattrs)


def main():
    cmd = sys.argv[1]
    if cmd == 'make':
        make(sys.argv[2], sys.argv[3])
    elif cmd == 'change':
        change(sys.argv[2])
    elif cmd == 'list':
        sys.stdout.buffer.write(list_host(sys.argv[2]).encode('utf-8', 'surrogateescape'))
    elif cmd == 'guest':
        sys.stdout.buffer.write(list_guest(sys.argv[2], sys.argv[3]).encode('utf-8', 'surrogateescape'))
    else:
        sys.exit(f'tree.py: unknown command {cmd}')


main()
