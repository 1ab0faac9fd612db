#!/usr/bin/env python3
"""Compares what the guest shows of its PCI functions with the emulator's own account.

Arguments: the monitor's QMP socket, the guest's /proc/bus/pci/devices text,
the guest's listing of /sys/bus/pci/devices. Prints each difference; exit
status 1 when there is one.
"""
import json
import socket
import sys


def qmp_query_pci(path):
    s = socket.socket(socket.AF_UNIX)
    s.connect(path)
    f = s.makefile('rw')
    json.loads(f.readline())
    for command in ('qmp_capabilities', 'query-pci'):
        f.write(json.dumps({'execute': command}) + '\n')
        f.flush()
        while True:
            answer = json.loads(f.readline())
            if 'return' in answer or 'error' in answer:
                break
    return answer['return']


def functions(devices):
    for d in devices:
        yield d
        bridge = d.get('pci_bridge')
        if bridge:
            yield from functions(bridge.get('devices', []))


def main():
    buses = qmp_query_pci(sys.argv[1])
    lines = {}
    for line in open(sys.argv[2]).read().replace('\r', '').splitlines():
        fields = line.split('\t')
        if len(fields) >= 17:
            lines[fields[0]] = fields
    listing = open(sys.argv[3]).read().split()
    faults = []
    seen = 0
    for bus in buses:
        for d in functions(bus['devices']):
            seen += 1
            devfn = d['slot'] << 3 | d['function']
            name = '%02x:%02x.%d' % (d['bus'], d['slot'], d['function'])
            if '0000:' + name not in listing:
                faults.append('%s: not in /sys/bus/pci/devices' % name)
            fields = lines.get('%02x%02x' % (d['bus'], devfn))
            if not fields:
                faults.append('%s: no line in /proc/bus/pci/devices' % name)
                continue
            ids = '%04x%04x' % (d['id']['vendor'], d['id']['device'])
            if fields[1] != ids:
                faults.append('%s: ids %s, the emulator says %s' % (name, fields[1], ids))
            if 'irq' in d and int(fields[2], 16) & 0xff != d['irq']:
                faults.append('%s: irq %s, the emulator says %d' % (name, fields[2], d['irq']))
            for r in d.get('regions', []):
                bar = r['bar']
                start = int(fields[3 + bar], 16) & ~0xf
                size = int(fields[10 + bar], 16)
                want = r['address'] & ~0xf
                if size != r['size']:
                    faults.append('%s: BAR %d of size %#x, the emulator says %#x' % (name, bar, size, r['size']))
                # The emulator shows no address for a BAR whose decoding is off.
                if r['address'] >= 0 and start != want:
                    faults.append('%s: BAR %d at %#x, the emulator says %#x' % (name, bar, start, want))
    decoding = sum(1 for bus in buses for d in functions(bus['devices'])
                   for r in d.get('regions', []) if r['address'] >= 0)
    print('%d BARs decoding' % decoding)
    if seen == 0:
        faults.append('the emulator lists no function')
    for f in faults:
        print(f)
    print('%d functions compared' % seen)
    return 1 if faults else 0


if __name__ == '__main__':
    sys.exit(main())
