#!/usr/bin/env python3
"""The host's side of the USB test and benchmark: plays the emulator's
monitor while the guest runs (devices plugged and unplugged when the
console asks, the monitor's views of the bus kept), then, for the test,
checks what the guest printed against what the monitor showed.

run.py test|bench CONSOLE QMP WORK
Prints "ok", "not ok" and "skip" lines (the test) or the figures (the
benchmark); exits 1 when the machine stopped answering."""
import json, os, re, socket, sys, time, zlib

mode, console, qmp_path, work = sys.argv[1:5]

def console_text():
    with open(console, 'rb') as f:
        return f.read().decode('latin-1').replace('\r', '')

def wait_line(pattern, seconds=180):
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

def hmp(line):
    return command('human-monitor-command', **{'command-line': line})['return']

command('qmp_capabilities')

INFO_USB = re.compile(r'Device (\d+)\.(\d+), Port ([\d.]+), Speed ([\d.]+) Mb/s, Product (.*?)(?:, ID: (\S+))?$')
def info_usb():
    """The monitor's devices on the EHCI bus: port -> (address, speed, product, id)."""
    devs = {}
    for line in hmp('info usb').splitlines():
        m = INFO_USB.search(line.strip())
        if m:
            devs[m.group(3)] = (int(m.group(2)), m.group(4), m.group(5), m.group(6))
    return devs

def qtree_props(qid):
    """The properties info qtree lists for the device of that id."""
    props, inside = {}, False
    for line in hmp('info qtree').splitlines():
        s = line.strip()
        if s.startswith('dev: '):
            inside = s.endswith('id "%s"' % qid)
        elif inside and ' = ' in s:
            k, v = s.split(' = ', 1)
            props[k] = v.strip('"')
    return props

if mode == 'bench':
    wait_line(r'^usb ready')
    r = command('device_add', driver='usb-storage', bus='ehci.0', port='1', drive='stick', id='stick')
    if 'error' in r:
        print('not ok bench_usb: device_add: %s' % r['error'])
        sys.exit(1)
    wait_line(r'^usb done', 300)
    text = console_text()
    read = re.search(r'qbot 1-1:1\.0: read (\d+) KB in (\d+) us, crc32 ([0-9a-f]{8})', text)
    connect = re.search(r'^connect_us (\d+)', text, re.M)
    bound = re.search(r'^bound_us (\d+)', text, re.M)
    if not (read and connect and bound):
        print('not ok bench_usb: no figures; console:')
        print(text)
        sys.exit(1)
    kb, us = int(read.group(1)), int(read.group(2))
    with open(os.path.join(work, 'stick.img'), 'rb') as img:
        crc = zlib.crc32(img.read(kb * 1024))
    if int(read.group(3), 16) != crc:
        print('not ok bench_usb: the bytes read are not the stick\'s (crc32 %s, host %08x)' % (read.group(3), crc))
        sys.exit(1)
    print('bench: raw reads of the USB mass-storage device through the PCI EHCI, 64 KB READ(10)s: '
          '%.2f MB per guest second' % (kb * 1024 / us))
    print('bench: enumeration of a high-speed device on the PCI EHCI, port connection to driver bound: '
          '%d guest ms' % ((int(bound.group(1)) - int(connect.group(1))) // 1000))
    sys.exit(0)

# The test.
wait_line(r'^usb ready')
boot = info_usb()
stick = qtree_props('stick')
ehci = next(d for d in command('query-pci')['return'][0]['devices'] if d['qdev_id'] == 'ehci')
ehci_path = '/devices/pci0000:00/0000:00:%02x.%d/usb1' % (ehci['slot'], ehci['function'])
bar0 = next(r for r in ehci['regions'] if r['bar'] == 0)['address']
# HCSPARAMS at capability offset 4: bits 0-3 the number of ports.
def word(addr):
    return int(hmp('xp /1wx 0x%x' % addr).split(':')[1].split()[0], 16)
ports = word(bar0 + 4) & 0xf
op = bar0 + (word(bar0) & 0xff)
hub_portsc = word(op + 0x44 + 4 * 3)
r = command('device_add', driver='usb-mouse', bus='ehci.0', port='3', id='plugged')
plug_error = r.get('error', {}).get('desc', '')
wait_line(r'^usb plugged')
plugged = info_usb()
command('device_del', id='plugged')
# The companion has enumerated the hub and what is behind it: their addresses.
wait_line(r'^usb type')
companion = info_usb()
# The monitor's keys go to the keyboard added last, the one behind the hub.
def type_keys(keys):
    for key in keys:
        hmp('sendkey ' + key)
        time.sleep(0.3)
type_keys(['e', 'c', 'h', 'o', 'spc', 't', 'y', 'p', 'e', 'd', 'minus', 'o', 'k', 'ret'])
wait_line(r'^typed-ok$', 60)
type_keys(['e', 'x', 'i', 't', 'ret'])
wait_line(r'^usb ohci keys')
hmp('sendkey shift-z')
wait_line(r'^usb ohci mouse')
# The mouse takes the monitor's motion once its first poll came.
time.sleep(0.5)
MOVE, HIDDEV_MOVE = (5, -3), (7, -2)
hmp('mouse_move %d %d' % MOVE)
time.sleep(0.5)
hmp('mouse_button 1')
time.sleep(0.5)
hmp('mouse_button 0')
wait_line(r'^usb hiddev move')
time.sleep(0.5)
hmp('mouse_move %d %d' % HIDDEV_MOVE)
wait_line(r'^usb hiddev button')
hmp('mouse_button 2')
time.sleep(0.5)
hmp('mouse_button 0')
wait_line(r'^usb hiddev unplug')
time.sleep(0.5)
command('device_del', id='hubmouse')
wait_line(r'^usb keys')
# The monitor's keys go to one keyboard: the one behind the hub goes first.
command('device_del', id='hubkbd')
time.sleep(1)
hmp('sendkey a')
wait_line(r'^usb int')
hmp('sendkey b')
wait_line(r'^usb done')
time.sleep(0.5)
unplugged = info_usb()
text = console_text()
if os.environ.get('QARNO_KEEP_CONSOLE'):
    with open(os.environ['QARNO_KEEP_CONSOLE'], 'w') as keep:
        keep.write(text)

results = []
def check(name, ok, detail=''):
    results.append(('ok ' if ok else 'not ok ') + name + ('' if ok or not detail else ': ' + detail))
def skip(name, why):
    results.append('skip %s: %s' % (name, why))
def section(name, after=''):
    m = re.search(r'^--- %s\n(.*?)^--- ' % re.escape(name), text[text.find(after):] if after else text, re.M | re.S)
    return m.group(1) if m else ''
def has(name, body, line):
    check(name, re.search(line, body, re.M) is not None, 'no line matching %r in:\n%s' % (line, body))

sysfs = {}
for line in section('sysfs').splitlines():
    name, *fields = line.split('|')
    sysfs[name] = fields
check('the monitor shows the keyboard, the stick, the hub and the keyboard and mouse behind it',
      sorted(boot) == ['1', '2', '4', '4.1', '4.2'], repr(boot))
dmesg = section('dmesg')
high = {p: d for p, d in boot.items() if d[1] == '480'}
for port, (addr, speed, product, qid) in sorted(high.items()):
    dev = '1-' + port
    has('%s (%s): the enumeration message with the address the monitor shows' % (dev, qid), dmesg,
        r'^usb %s: new high-speed USB device number %d using ehci_hcd$' % (re.escape(dev), addr))
    s = sysfs.get(dev)
    check('%s: sysfs has the device' % dev, s is not None, repr(sysfs))
    if not s:
        continue
    busnum, devnum, sspeed, ids, version, product_s, manufacturer_s, serial_s = s
    check('%s: busnum, devnum and speed as the monitor shows them' % dev,
          (busnum, devnum, sspeed) == ('1', str(addr), speed), '%r against %r' % (s, boot[port]))
    check('%s: version 2.00' % dev, version.strip() == '2.00', version)
    if qid == 'kbd':
        check('kbd: the product string is the monitor\'s product', product_s == product, product_s)
    else:
        check('stick: the serial string is the monitor\'s serial property', serial_s == stick.get('serial'),
              '%r against %r' % (serial_s, stick.get('serial')))
    vendor, prod = ids.split(':')
    bcd = {'kbd': '0', 'stick': '0'}[qid]
    iface = {'kbd': '3/1/1', 'stick': '8/6/80'}[qid]
    base = re.escape('%s/%s' % (ehci_path, dev))
    events = section('uevents boot')
    has('%s: the device\'s add uevent' % dev, events,
        r'^add %s usb_device BUSNUM=001 DEVNUM=%03d PRODUCT=%x/%x/%s TYPE=0/0/0 .* DEVNAME=bus/usb/001/%03d$' %
        (base, addr, int(vendor, 16), int(prod, 16), bcd, addr))
    has('%s: the interface\'s add uevent' % dev, events,
        r'^add %s/%s:1\.0 usb_interface .* INTERFACE=%s MODALIAS=usb:v%sp%sd0000dc00dsc00dp00ic%02Xisc%02Xip%02Xin00 DEVNAME=$' %
        (base, re.escape(dev), iface, vendor.upper(), prod.upper(), *[int(x) for x in iface.split('/')]))
    has('%s: its node of major 189, minor (bus - 1) x 128 + address - 1' % dev, section('nodes'),
        r'^crw------- +1 0 +0 +189, +%d .* %03d$' % (addr - 1, addr))
    tree = section('lsusb -t')
    has('lsusb -t: %s on its port with its address, interface driver and speed' % dev, tree,
        r'^    \|__ Port %s: Dev %d, If 0, Class=.*, Driver=%s, %sM$' % (port, addr, 'qbot' if qid == 'stick' else 'usbhid', speed))
has('lsusb -t: the root hub with the controller\'s driver and the %d ports HCSPARAMS gives' % ports, section('lsusb -t'),
    r'^/:  Bus 01\.Port 1: Dev 1, Class=root_hub, Driver=qehci/%dp, 480M$' % ports)
with open(os.path.join(work, 'stick.img'), 'rb') as img:
    crc = zlib.crc32(img.read(1024 * 1024))
has('the raw reader reads the stick\'s first megabyte as the host has it', dmesg,
    r'^qbot 1-2:1\.0: read 1024 KB in \d+ us, crc32 %08x$' % crc)

# lsusb reads sysfs: the descriptors file and the string attributes; -v
# also opens each device's usbfs node for what only control transfers
# give, such as the device status and the root hub's hub descriptor.
lsusb = section('lsusb')
for port, (addr, speed, product, qid) in sorted(high.items()):
    ids, product_s, manufacturer_s = sysfs['1-' + port][3], sysfs['1-' + port][5], sysfs['1-' + port][6]
    has('lsusb: 1-%s with its address, id, maker and product' % port, lsusb,
        r'^Bus 001 Device %03d: ID %s %s %s$' % (addr, ids, re.escape(manufacturer_s), re.escape(product_s)))
verbose = section('lsusb -v')
devices = {}
for block in re.split(r'\n(?=Bus 001 Device )', verbose):
    m = re.match(r'\s*Bus 001 Device (\d+):', block)
    if m:
        devices[int(m.group(1))] = block
for port, (addr, speed, product, qid) in sorted(high.items()):
    block = devices.get(addr, '')
    vendor, prod = sysfs['1-' + port][3].split(':')
    has('lsusb -v: 1-%s is USB 2.00 with its ids' % port, block,
        r'^  bcdUSB +2\.00\n(.*\n){4}  idVendor +0x%s \n  idProduct +0x%s $' % (vendor, prod))
    has('lsusb -v: 1-%s\'s device status, read through usbfs' % port, block, r'^Device Status: +0x000[0-3]$')
    if qid == 'kbd':
        has('lsusb -v: the keyboard\'s product string is the monitor\'s product', block,
            r'^  iProduct +\d+ %s$' % re.escape(product))
        has('lsusb -v: the keyboard\'s boot interface and its interrupt endpoint', block,
            r'^      bInterfaceClass +3 \n      bInterfaceSubClass +1 \n      bInterfaceProtocol +1 \n')
    else:
        has('lsusb -v: the stick\'s serial string is the monitor\'s serial property', block,
            r'^  iSerial +\d+ %s$' % re.escape(stick.get('serial', '?')))
        for ep in (r'0x81  EP 1 IN', r'0x02  EP 2 OUT'):
            has('lsusb -v: the stick\'s high-speed bulk endpoint %s' % ep.split()[0], block,
                r'^        bEndpointAddress +%s\n(.*\n){4}        wMaxPacketSize +0x0200  1x 512 bytes$' % ep)

root = devices.get(1, '')
has('lsusb -v: the root hub\'s hub descriptor through usbfs, with its %d ports' % ports, root,
    r'^Hub Descriptor:\n  bLength +\d+\n  bDescriptorType +41\n  nNbrPorts +%d$' % ports)

# The keyboard through usbhid: "a" typed at the monitor as evtest shows it.
kbd_ids = sysfs.get('1-1', ['', '', '', '0:0'])[3].split(':')
has('evtest: the keyboard\'s device, bound through usbhid', section('evtest keyboard'),
    r'^Input device ID: bus 0x3 vendor 0x%x product 0x%x version 0x' % (int(kbd_ids[0], 16), int(kbd_ids[1], 16)))
has('evtest: the monitor\'s "a" as a press and a release of KEY_A with its scan code', section('evtest keyboard'),
    r'^Event: type 4 \(EV_MSC\), code 4 \(MSC_SCAN\), value 70004\n'
    r'Event: type 1 \(EV_KEY\), code 30 \(KEY_A\), value 1\n'
    r'Event: -------------- SYN_REPORT ------------\n'
    r'(.*\n)*Event: type 1 \(EV_KEY\), code 30 \(KEY_A\), value 0\n')

# The usbfs program's own checks, and the report its interrupt URB read: "b" is usage 5.
body = section('usbfs')
check('usbfs: the program\'s requests on the stick and the keyboard all succeed',
      'not ok' not in body and body.count('\nok ') + body.startswith('ok ') == 22, body)
has('usbfs: the interrupt URB read the keyboard\'s report of "b"', body, r'^report 00 00 05 00 00 00 00 00$')
kbd_product = boot.get('1', (0, '', '', ''))[2]
has('hidraw: the keyboard\'s name holds the monitor\'s product', body, r'^hidraw name .*%s, report descriptor \d+ bytes$' % re.escape(kbd_product))

# Plugged and unplugged while the guest runs.
check('device_add of a mouse on port 3 succeeded', not plug_error, plug_error)
new = plugged.get('3')
check('the monitor shows the plugged mouse on port 3 with an address', new is not None and new[0] > 0, repr(plugged))
if new:
    after = text[text.find('usb ready'):]
    has('1-3: the enumeration message with the monitor\'s address', section('plugged dmesg', 'usb ready'),
        r'^usb 1-3: new high-speed USB device number %d using ehci_hcd$' % new[0])
    check('1-3: its sysfs directories appeared', section('plugged sysfs', 'usb ready').split() ==
          ['/sys/bus/usb/devices/1-3', '/sys/bus/usb/devices/1-3:1.0'], section('plugged sysfs', 'usb ready'))
    events = section('uevents plug', 'usb ready').splitlines()
    base = '%s/1-3' % ehci_path
    check('1-3: add uevents for the device, then its interface',
          [e.split(' ')[:3] for e in events] == [['add', base, 'usb_device'], ['add', base + '/1-3:1.0', 'usb_interface']],
          '\n'.join(events))
    has('lsusb -t: the plugged mouse on port 3', section('plugged lsusb -t', 'usb ready'),
        r'^    \|__ Port 3: Dev %d, If 0, Class=.*, Driver=usbhid, 480M$' % new[0])
    has('1-3: the disconnection message with its address', section('unplugged dmesg', 'usb plugged'),
        r'^usb 1-3: USB disconnect, device number %d$' % new[0])
    check('1-3: its sysfs directories went', 'No such file' in section('unplugged sysfs', 'usb plugged'),
          section('unplugged sysfs', 'usb plugged'))
    check('1-3: its node went', '%03d' % new[0] not in section('unplugged nodes', 'usb plugged').split(),
          section('unplugged nodes', 'usb plugged'))
    events = section('uevents unplug', 'usb plugged').splitlines()
    check('1-3: remove uevents for the interface, then the device',
          [e.split(' ')[:3] for e in events] == [['remove', base + '/1-3:1.0', 'usb_interface'], ['remove', base, 'usb_device']],
          '\n'.join(events))
check('the monitor no longer shows port 3 after device_del', '3' not in unplugged, repr(unplugged))
# The emulator's hub is full speed: after its reset the port stays disabled and goes to the companion,
# which then holds the connection.
check('the full-speed hub\'s port 4 is handed to the companion (PORTSC owner bit)',
      hub_portsc & 0x2000 != 0, 'PORTSC 0x%08x' % hub_portsc)
# (lsusb -v's hub port status lists port 4 itself.)
kernel_lines = '\n'.join(l for l in text.splitlines() if re.match(r'(usb|hub|ehci|qehci) ', l) and not re.search(r' 2-|usb2', l))
check('the hub made no device or error on the EHCI bus', not re.search(r'1-4|[Pp]ort 4|Cannot enable', kernel_lines),
      section('dmesg'))
# The companion's driver, loaded last, enumerates the hub and the devices behind it at full speed.
ohci_dmesg = section('ohci dmesg')
ohci_sysfs = {}
for line in section('ohci sysfs').splitlines():
    name, *fields = line.split('|')
    ohci_sysfs[name] = fields
for port in ('4', '4.1', '4.2'):
    dev = '2-' + port
    addr = companion.get(port, (0,))[0]
    has('%s: the companion\'s enumeration message with the address the monitor shows' % dev, ohci_dmesg,
        r'^usb %s: new full-speed USB device number %d using ohci_hcd$' % (re.escape(dev), addr))
    check('%s: sysfs has it on bus 2 at 12 Mb/s with the monitor\'s address' % dev,
          ohci_sysfs.get(dev, [])[:3] == ['2', str(addr), '12'], repr(ohci_sysfs))
has('the companion\'s root hub finds the hub behind its port 4', ohci_dmesg, r'^hub 2-4:1\.0: 8 ports detected$')
# The companion's keyboard and mouse as evtest shows them: the monitor's
# shift-z, motion and left click, with the usage table's codes.
def evtest_events(name):
    body = section(name)
    return body[body.find('Testing'):].splitlines()[1:]
def key_event(usage, code, name, value):
    return ['Event: type 4 (EV_MSC), code 4 (MSC_SCAN), value %x' % usage,
            'Event: type 1 (EV_KEY), code %d (%s), value %d' % (code, name, value), SYN]
SYN = 'Event: -------------- SYN_REPORT ------------'
hub_kbd, hub_mouse = companion.get('4.1', (0, '', '', '')), companion.get('4.2', (0, '', '', ''))
has('evtest: the companion\'s keyboard, named by its maker and the monitor\'s product', section('evtest companion keyboard'),
    r'^Input device ID: bus 0x3 vendor 0x627 product 0x1 version 0x111\nInput device name: ".+ %s"$' % re.escape(hub_kbd[2]))
check('evtest: the companion\'s keyboard gives shift-z as presses and releases with their scan codes',
      evtest_events('evtest companion keyboard') ==
      key_event(0x700e1, 42, 'KEY_LEFTSHIFT', 1) + key_event(0x7001d, 44, 'KEY_Z', 1) +
      key_event(0x7001d, 44, 'KEY_Z', 0) + key_event(0x700e1, 42, 'KEY_LEFTSHIFT', 0),
      section('evtest companion keyboard'))
has('evtest: the companion\'s mouse, named by its maker and the monitor\'s product', section('evtest companion mouse'),
    r'^Input device ID: bus 0x3 vendor 0x627 product 0x1 version 0x1\nInput device name: ".+ %s"$' % re.escape(hub_mouse[2]))
check('evtest: the companion\'s mouse gives the monitor\'s motion in one report, then the left button',
      evtest_events('evtest companion mouse') ==
      ['Event: type 2 (EV_REL), code 0 (REL_X), value %d' % MOVE[0],
       'Event: type 2 (EV_REL), code 1 (REL_Y), value %d' % MOVE[1], SYN] +
      key_event(0x90001, 272, 'BTN_LEFT', 1) + key_event(0x90001, 272, 'BTN_LEFT', 0),
      section('evtest companion mouse'))

# The keyboard typed into the shown terminal: the shell's output on the
# serial port, and the terminal's echo of the two lines on its screen.
check('the companion\'s keyboard typed a command line that the shell on the virtual terminal ran',
      re.search(r'^usb type\ntyped-ok\n', text, re.M) is not None, text[text.find('usb type'):][:300])
screen = section('typed screen').rstrip('\n')
check('the virtual terminal\'s screen shows the typed lines as its echo', screen == 'echo typed-ok'.ljust(80) + 'exit'.ljust(80),
      repr(screen))

# hiddev on the companion's mouse, against the report descriptor read with
# the HID class's rules, the monitor and the bus's PCI address.
def hid_model(desc):
    """Reports (type, id, fields) in the order they appear, collections (type, usage, level)."""
    g = dict(page=0, lmin=0, lmax=0, pmin=0, pmax=0, exp=0, unit=0, size=0, count=0, id=0)
    stack, usages, umin, open_colls, colls, reports = [], [], 0, [], [], {}
    i = 0
    while i < len(desc):
        b = desc[i]
        n = (0, 1, 2, 4)[b & 3]
        raw = bytes(desc[i + 1:i + 1 + n])
        kind, tag = (b >> 2) & 3, b >> 4
        i += 1 + n
        u, sv = int.from_bytes(raw, 'little'), int.from_bytes(raw, 'little', signed=True) if n else 0
        if kind == 1:
            key = {0: 'page', 1: 'lmin', 3: 'pmin', 6: 'unit', 7: 'size', 8: 'id', 9: 'count'}.get(tag)
            if key:
                g[key] = sv if key in ('lmin', 'pmin') else u
            elif tag == 2:
                g['lmax'] = sv if g['lmin'] < 0 else u
            elif tag == 4:
                g['pmax'] = sv if g['pmin'] < 0 else u
            elif tag == 5:
                g['exp'] = (u - 16 if u & 8 else u) if u < 16 else u
            elif tag == 10:
                stack.append(dict(g))
            elif tag == 11:
                g = stack.pop()
        elif kind == 2:
            full = u if n == 4 else g['page'] << 16 | u
            if tag == 0:
                usages.append(full)
            elif tag == 1:
                umin = full
            elif tag == 2:
                usages.extend(range(umin, full + 1))
        elif kind == 0:
            if tag == 10:
                colls.append((u & 0xff, usages[0] if usages else 0, len(open_colls)))
                open_colls.append(colls[-1])
            elif tag == 12:
                open_colls.pop()
            elif tag in (8, 9, 11) and usages:
                inner = lambda t: next((c[1] for c in reversed(open_colls) if c[0] == t), 0)
                count = max(len(usages), g['count'])
                reports.setdefault(({8: 'input', 9: 'output', 11: 'feature'}[tag], g['id']), []).append(dict(
                    count=g['count'], flags=u, physical=inner(0), logical=inner(2), application=inner(1),
                    lmin=g['lmin'], lmax=g['lmax'], pmin=g['pmin'], pmax=g['pmax'], unit=g['unit'], exp=g['exp'],
                    usages=[usages[min(k, len(usages) - 1)] for k in range(count)]))
            usages = []
    return reports, colls
desc = bytes(int(x, 16) for x in section('hid report descriptor').split())
reports, colls = hid_model(desc)
body = section('hiddev')
check('hiddev: the program\'s requests on the mouse all succeed', 'not ok' not in body and re.search(r'^status 0$', body, re.M),
      body)
expected = []
for (kind, rid), fields in reports.items():
    expected.append('report %s id %d fields %d' % (kind, rid, len(fields)))
    for k, fd in enumerate(fields):
        expected.append('field %d count %d maxusage %d flags 0x%x physical 0x%x logical 0x%x application 0x%x '
                        'logical %d..%d physical %d..%d unit %d exponent %d usages %s' %
                        (k, fd['count'], len(fd['usages']), fd['flags'], fd['physical'], fd['logical'], fd['application'],
                         fd['lmin'], fd['lmax'], fd['pmin'], fd['pmax'], fd['unit'], fd['exp'],
                         ' '.join('0x%x' % x for x in fd['usages'])))
check('hiddev: HIDIOCGREPORTINFO, HIDIOCGFIELDINFO and HIDIOCGUCODE walk the reports and fields of the report descriptor',
      [l for l in body.splitlines() if re.match(r'(report|field) ', l)] == expected,
      'wanted:\n%s\nin:\n%s' % ('\n'.join(expected), body))
apps = [c for c in colls if c[0] == 1]
has('hiddev: HIDIOCGDEVINFO gives the bus, the monitor\'s address and the descriptor\'s applications', body,
    r'^devinfo busnum 2 devnum %d applications %d$' % (hub_mouse[0], len(apps)))
has('hiddev: HIDIOCAPPLICATION gives the application collection\'s usage', body,
    r'^application 0x%x$' % (apps[0][1] if apps else -1))
has('hiddev: HIDIOCGCOLLECTIONINFO gives the first collection', body,
    r'^collection 0 type %d usage 0x%x level %d$' % (colls[0] if colls else (-1, -1, -1)))
has('hiddev: HIDIOCGSTRING gives the monitor\'s product', body, r'^string product %s$' % re.escape(hub_mouse[2]))
maker = re.search(r'^string manufacturer (.*)$', body, re.M)
has('hiddev: HIDIOCGNAME is the maker and the product', body,
    r'^name %s %s$' % (re.escape(maker.group(1) if maker else '?'), re.escape(hub_mouse[2])))
ohci = next((d for d in command('query-pci')['return'][0]['devices'] if d['qdev_id'] == 'ohci'), {'slot': -1, 'function': 0})
phys = 'usb-0000:00:%02x.%d-4.2/input0' % (ohci['slot'], ohci['function'])
has('hiddev: HIDIOCGPHYS is the controller\'s PCI address, the port path and the interface', body, r'^phys %s$' % re.escape(phys))
nodes = section('hiddev nodes')
node = re.search(r'^crw------- +1 0 +0 +180, +(\d+) .* hiddev(\d+)$', nodes, re.M)
check('hiddev: its node has major 180 and minor 96 + its number', node is not None and int(node.group(1)) == 96 + int(node.group(2)),
      nodes)
if node:
    has('hiddev: sysfs gives the node\'s numbers', nodes, r'^180:%s$' % node.group(1))
    has('hiddev: the connect message names the node beside the input device and the raw node', nodes,
        r'^qhiddev 0003:0627:0001\.[0-9A-F]{4}: input,hiddev%s,hidraw\d+: USB HID v\d+\.\d\d Mouse \[.* %s\] on %s$' %
        (node.group(2), re.escape(hub_mouse[2]), re.escape(phys)))

# A report's events: a value of every variable field's every usage, in field order.
def report_refs(values):
    return [(k, j, usage, values.get(usage, 0)) for k, fd in enumerate(reports.get(('input', 0), []))
            for j, usage in enumerate(fd['usages'])]
X, Y, WHEEL, LEFT, RIGHT = 0x10030, 0x10031, 0x10038, 0x90001, 0x90002
moved = report_refs({X: HIDDEV_MOVE[0], Y: HIDDEV_MOVE[1]})
check('hiddev: the move\'s report read as one event of each usage with its value',
      re.findall(r'^event (0x[0-9a-f]+) (-?\d+)$', body, re.M) == [('0x%x' % u, str(v)) for k, j, u, v in moved], body)
for usage in (X, WHEEL):
    at = next(((k, j, v) for k, j, u, v in moved if u == usage), (-1, -1, 0))
    has('hiddev: HIDIOCGUSAGE finds usage 0x%x by its code, with the value the move left' % usage, body,
        r'^usage 0x%x report 0 field %d index %d value %d$' % (usage, *at))
has('hiddev: HIDIOCGUSAGES gives the move\'s two values', body, r'^usages from 0x%x: %d %d$' % (X, *HIDDEV_MOVE))
refs = []
for values in ({RIGHT: 1}, {}):
    refs.append('uref 1 0 -1 0 0x0 0')
    refs += ['uref 1 0 %d %d 0x%x %d' % r for r in report_refs(values)]
gone = section('hiddev unplugged')
has('hiddev: the mouse unplugged under the open node disconnects', gone,
    r'^usb 2-4\.2: USB disconnect, device number %d$' % hub_mouse[0])
check('hiddev: its node went with it', 'hiddev' not in gone, gone)
check('hiddev: usage references with report events for the right button\'s press and release',
      re.findall(r'^uref .*$', body, re.M) == refs, 'wanted:\n%s\nin:\n%s' % ('\n'.join(refs), body))
for bad in ('Oops', 'BUG', 'WARNING', 'Kernel panic'):
    check('no %r on the console' % bad, bad not in text)
print('\n'.join(r for r in results if r.startswith('not ok')))
print('\n'.join(r for r in results if r.startswith('skip')))
passed = sum(r.startswith('ok ') for r in results)
failed = sum(r.startswith('not ok') for r in results)
skipped = sum(r.startswith('skip') for r in results)
if failed:
    print('console:')
    print(text)
print('%d passed, %d failed, %d skipped' % (passed, failed, skipped))
sys.exit(1 if failed else 0)
