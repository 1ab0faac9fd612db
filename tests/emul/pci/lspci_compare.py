#!/usr/bin/env python3
"""Compares the guest's "lspci -D -n -vv" with the emulator's own account.

Arguments: the monitor's QMP socket, the guest's lspci output. Prints each
difference; exit status 1 when there is one.
"""
import re
import sys

from compare import functions, qmp_query_pci

HEADER = re.compile(r'^([0-9a-f]{4}):([0-9a-f]{2}):([0-9a-f]{2})\.([0-7]) ([0-9a-f]{4}): ([0-9a-f]{4}):([0-9a-f]{4})')
REGION = re.compile(r'^\t(?:Region (\d+): (Memory|I/O ports) at|(Expansion ROM) at) ([0-9a-f]+|<\w+>)(.*)$')
WINDOW = re.compile(r'^\t(I/O|Memory|Prefetchable memory) behind bridge: (.*)$')
UNITS = {'': 1, 'K': 1 << 10, 'M': 1 << 20, 'G': 1 << 30}


def size_of(rest):
    m = re.search(r'\[size=(\d+)([KMG]?)\]', rest)
    return int(m.group(1)) * UNITS[m.group(2)] if m else None


def parse(text):
    """Each function of the listing: ids, class, irq, regions, bridge numbers and windows."""
    found = {}
    current = None
    for line in text.splitlines():
        m = HEADER.match(line)
        if m:
            name = '%s:%s.%s' % (m.group(2), m.group(3), m.group(4))
            current = found[name] = {'class': int(m.group(5), 16), 'vendor': int(m.group(6), 16),
                                     'device': int(m.group(7), 16), 'regions': {}, 'windows': {}}
            continue
        if current is None:
            continue
        m = re.match(r'^\tSubsystem: ([0-9a-f]{4}):([0-9a-f]{4})', line)
        if m:
            current['subsystem'] = (int(m.group(1), 16), int(m.group(2), 16))
        m = re.match(r'^\tInterrupt: pin [A-D] routed to IRQ (\d+)', line)
        if m:
            current['irq'] = int(m.group(1))
        m = REGION.match(line)
        if m:
            bar = 6 if m.group(3) else int(m.group(1))
            kind = 'memory' if m.group(3) or m.group(2) == 'Memory' else 'io'
            address = None if m.group(4).startswith('<') else int(m.group(4), 16)
            current['regions'][bar] = (kind, address, size_of(m.group(5)))
        m = re.match(r'^\tBus: primary=([0-9a-f]+), secondary=([0-9a-f]+), subordinate=([0-9a-f]+)', line)
        if m:
            current['buses'] = tuple(int(g, 16) for g in m.groups())
        m = WINDOW.match(line)
        if m:
            r = re.match(r'([0-9a-f]+)-([0-9a-f]+)', m.group(2))
            current['windows'][m.group(1)] = (int(r.group(1), 16), int(r.group(2), 16)) if r else None
    return found


def unknown_to_the_emulator(f):
    """Ranges the kernel shows that the emulator's account leaves out.

    The host bridge's BARs exist only in its configuration space (the
    emulator maps none of them); an IDE controller in legacy mode decodes
    the fixed ranges of its two channels in place of BARs 0-3.
    """
    if f['class'] == 0x0600:
        return set(f['regions'])
    if f['class'] == 0x0101:
        return {0, 1, 2, 3}
    return set()


def window(r):
    """A window of the monitor's bridge record as (base, limit), or None when it forwards nothing."""
    return None if r['base'] > r['limit'] else (r['base'], r['limit'])


def compare(monitor, listed):
    faults = []
    for name in sorted(set(listed) - set(monitor)):
        faults.append('%s: listed, but the emulator has no such function' % name)
    for name, d in sorted(monitor.items()):
        mine = listed.get(name)
        if not mine:
            faults.append('%s: not listed' % name)
            continue

        def differ(what, got, want):
            if got != want:
                faults.append('%s %s: lspci %s, the emulator %s' % (name, what, got, want))
        ids = d['id']
        differ('ids', '%04x:%04x' % (mine['vendor'], mine['device']), '%04x:%04x' % (ids['vendor'], ids['device']))
        differ('class', '%04x' % mine['class'], '%04x' % d['class_info']['class'])
        if 'subsystem' in mine:
            want = (ids.get('subsystem-vendor', ids.get('subsystem_vendor')), ids.get('subsystem'))
            differ('subsystem', '%04x:%04x' % mine['subsystem'], '%04x:%04x' % want)
        if 'irq' in mine:
            differ('irq', mine['irq'], d.get('irq'))
        regions = {r['bar']: r for r in d.get('regions', [])}
        differ('BARs', sorted(set(mine['regions']) - unknown_to_the_emulator(mine)), sorted(regions))
        for bar, r in regions.items():
            if bar not in mine['regions']:
                continue
            kind, address, size = mine['regions'][bar]
            differ('BAR %d kind' % bar, kind, r['type'])
            if size is not None:
                differ('BAR %d size' % bar, size, r['size'])
            # The emulator shows no address for a BAR whose decoding is off.
            if r['address'] >= 0:
                differ('BAR %d address' % bar, address, r['address'])
        bridge = d.get('pci_bridge')
        if bridge:
            b = bridge['bus']
            differ('buses', mine.get('buses'), (b['number'], b['secondary'], b['subordinate']))
            for label, key in (('I/O', 'io_range'), ('Memory', 'memory_range'),
                               ('Prefetchable memory', 'prefetchable_range')):
                differ('%s window' % label, mine['windows'].get(label), window(b[key]))
    return faults


def main():
    monitor = {}
    for bus in qmp_query_pci(sys.argv[1]):
        for d in functions(bus['devices']):
            monitor['%02x:%02x.%d' % (d['bus'], d['slot'], d['function'])] = d
    text = open(sys.argv[2]).read()
    listed = parse(text)
    faults = compare(monitor, listed)
    if not re.search(r'^lspci status 0$', text, re.M):
        faults.append('lspci did not exit with status 0')
    if not monitor:
        faults.append('the emulator lists no function')
    for f in faults:
        print(f)
    print('%d functions compared' % len(monitor))
    return 1 if faults else 0


if __name__ == '__main__':
    sys.exit(main())
