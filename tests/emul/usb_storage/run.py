#!/usr/bin/env python3
"""The host's side of the USB storage test and benchmark: plays the
emulator's monitor while the guest runs (the stick unplugged and a stick
plugged back when the console asks), then checks what the guest printed
and, with the host's mtools and fsck.vfat, what it left on the volume.

run.py test|bench CONSOLE QMP WORK
Prints "ok" and "not ok" lines and the count (the test) or the figure
(the benchmark); exits 1 on a failure."""
import json, os, re, socket, subprocess, sys, time

mode, console, qmp_path, work = sys.argv[1:5]
img = os.path.join(work, 'fat.img')

def console_text():
    with open(console, 'rb') as f:
        return f.read().decode('latin-1').replace('\r', '')

def wait_line(pattern, seconds=600):
    end = time.time() + seconds
    while time.time() < end:
        if re.search(pattern, console_text(), re.M):
            return True
        time.sleep(0.2)
    print('not ok the console never showed %r; console:' % pattern)
    print(console_text())
    sys.exit(1)

for _ in range(100):
    if os.path.exists(qmp_path):
        break
    time.sleep(0.1)
sock = socket.socket(socket.AF_UNIX)
sock.connect(qmp_path)
f = sock.makefile('rw')
f.readline()

def command(name, **args):
    f.write(json.dumps({'execute': name, 'arguments': args} if args else {'execute': name}) + '\n')
    f.flush()
    while True:
        r = json.loads(f.readline())
        if 'return' in r or 'error' in r:
            return r

command('qmp_capabilities')

if mode == 'bench':
    wait_line(r'^storage done')
    m = re.search(r'^bytes (\d+) centiseconds (\d+)$', console_text(), re.M)
    if not m or int(m.group(2)) == 0:
        print('not ok bench_usb_storage: no figures; console:')
        print(console_text())
        sys.exit(1)
    mb = int(m.group(1)) / 1e6
    print('bench: usb_storage_vfat_read: %.2f MB per guest second (%.1f MB in %.2f guest s)'
          % (mb / (int(m.group(2)) / 100), mb, int(m.group(2)) / 100))
    sys.exit(0)

wait_line(r'^storage unplug')
r = command('device_del', id='stick')
unplugged = 'error' not in r
wait_line(r'^storage plug')
r = command('device_add', driver='usb-storage', bus='ehci.0', port='1', drive='stick2', id='stick2')
replugged = 'error' not in r
wait_line(r'^storage done')
text = console_text()

def section(name):
    m = re.search(r'^--- %s\n(.*?)^--- ' % re.escape(name), text, re.M | re.S)
    return m.group(1) if m else ''

results = []
def check(name, ok, detail=''):
    results.append(('ok ' if ok else 'not ok ') + name + ('' if ok or not detail else ': ' + detail))

def mtools(*args):
    env = dict(os.environ, MTOOLS_SKIP_CHECK='1')
    return subprocess.run(list(args), env=env, capture_output=True, text=True)

md5 = section('md5')
names = [l.split('  ', 1)[1] for l in open(os.path.join(work, 'manifest')).read().splitlines()]
check('the stick appeared as sda and mounted as vfat', 'sda' in text and 'not ok mount' not in text, section('dmesg'))
for n in names:
    check('the guest reads %r as the host wrote it' % n, re.search(r'^%s: OK$' % re.escape(n), md5, re.M), md5)
check('md5sum found every file equal', 'md5 status 0' in md5, md5)
changes = section('changes')
check('the guest wrote, renamed, removed and unmounted',
      all(w in changes for w in ('wrote', 'renamed', 'removed', 'unmounted')), changes)
t = mtools('mtype', '-i', img, '::Sub dir/Guest new file.txt')
check('mtools reads the file the guest wrote', t.returncode == 0 and t.stdout == 'guest wrote this\n',
      t.stdout + t.stderr)
t = mtools('mtype', '-i', img, '::Renamed long name.txt')
check('mtools finds the renamed file under its new long name', t.returncode == 0 and t.stdout == 'eight.3\n',
      t.stdout + t.stderr)
for gone in ('::short.txt', '::A long file name.txt'):
    t = mtools('mdir', '-b', '-i', img, gone)
    check('mtools no longer finds %s' % gone[2:], t.returncode != 0, t.stdout)
t = mtools('mcopy', '-n', '-i', img, '::big.bin', os.path.join(work, 'big.back'))
check('the untouched file is still the host\'s', t.returncode == 0 and
      open(os.path.join(work, 'big.back'), 'rb').read() == open(os.path.join(work, 'tree', 'big.bin'), 'rb').read(),
      t.stderr)
t = subprocess.run(['fsck.vfat', '-n', img], capture_output=True, text=True)
check('fsck.vfat -n finds the volume clean', t.returncode == 0, t.stdout + t.stderr)
unplug = section('unplug')
check('the monitor unplugged the stick', unplugged)
check('the read before the unplug worked', 'read before' in unplug, unplug)
check('the disk went away', 'sda gone' in unplug, unplug)
check('the open file\'s reader got an error after the unplug', 'read after unplug failed' in unplug, unplug)
check('the monitor plugged a stick back', replugged)
check('the stick plugged back is a new disk on a new SCSI host, with the files',
      re.search(r'^a new disk came: 0:0:0:0 then 1:0:0:0$', unplug, re.M) and 'big.bin' in unplug, unplug)
for bad in ('Oops', 'BUG', 'WARNING', 'Kernel panic', 'not ok'):
    check('no %r on the console' % bad, bad not in text)
print('\n'.join(r for r in results if r.startswith('not ok')))
passed = sum(r.startswith('ok ') for r in results)
failed = sum(r.startswith('not ok') for r in results)
if failed:
    print('console:')
    print(text)
print('%d passed, %d failed' % (passed, failed))
sys.exit(1 if failed else 0)
