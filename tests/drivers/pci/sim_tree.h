/*
 * A root bus of its own (domain 1) over the simulated functions, for the
 * core's tests: configuration cycles go straight to the model, the memory
 * window is [0x40000000, 0x4fffffff] and the I/O window [0x1000, 0xffff],
 * both at bus address = processor address. The board's functions are
 * dropped from the model first (the booted kernel keeps its own).
 */
#pragma once

#include <asm/pci.h>
#include <qarno/pci.h>
#include "sim/pci.h"

namespace pcitree {

inline int read(pci_bus *bus, unsigned int devfn, int where, int size, u32 *val)
{
	if (where >= 256)
		return PCIBIOS_BAD_REGISTER_NUMBER;
	*val = sim::pci_config_read(bus->number, devfn, where, size);
	return PCIBIOS_SUCCESSFUL;
}

inline int write(pci_bus *bus, unsigned int devfn, int where, int size, u32 val)
{
	if (where >= 256)
		return PCIBIOS_BAD_REGISTER_NUMBER;
	sim::pci_config_write(bus->number, devfn, where, size, val);
	return PCIBIOS_SUCCESSFUL;
}

inline pci_ops ops = { read, write };
inline resource mem = { .start = 0x40000000, .end = 0x4fffffff, .name = "test mem", .flags = IORESOURCE_MEM };
inline resource io = { .start = 0x1000, .end = 0xffff, .name = "test io", .flags = IORESOURCE_IO };
inline int busno_zero() { return 0; }
/* A second controller, as registering it makes one: its buses are named with their domain in /proc/bus/pci. */
inline pci_controller hose = {
	.pci_ops = &ops, .mem_resource = &mem, .io_resource = &io, .index = 1, .need_domain_info = 1, .get_busno = busno_zero,
};

/* A type-0 or type-1 function's 64-byte header. */
struct header {
	u8 bytes[64];
	header(u16 vendor, u16 device, u32 class_code, u8 type = 0, u8 pin = 0)
	{
		sim::pci_make_header(bytes, vendor, device, class_code, pin);
		bytes[PCI_HEADER_TYPE] = type;
	}
};

inline int add(int parent, unsigned slot, unsigned fn, const header &h, const sim::pci_bar_model *bars = nullptr,
	       u32 rom = 0)
{
	return sim::pci_add_function(parent, PCI_DEVFN(slot, fn), h.bytes, bars, rom);
}

inline void clear() { sim::pci_clear(); }

/* Scans the model as the boot scan does a controller: numbered, sized, placed, bridges enabled. */
inline pci_bus *scan()
{
	pcibios_scanbus(&hose);
	return hose.bus;
}

/* Scans only: the functions with their BARs as sized. */
inline pci_bus *scan_only()
{
	LIST_HEAD(windows);
	pci_add_resource(&windows, &mem);
	pci_add_resource(&windows, &io);
	return pci_scan_root_bus(nullptr, 0, &ops, &hose, &windows);
}

inline pci_dev *fn(unsigned bus, unsigned slot, unsigned f)
{
	pci_dev *dev = pci_get_domain_bus_and_slot(1, bus, PCI_DEVFN(slot, f));
	pci_dev_put(dev);
	return dev;
}

inline u32 cfg(unsigned bus, unsigned slot, unsigned f, unsigned where)
{
	return sim::pci_config_read(bus, PCI_DEVFN(slot, f), where, 4);
}

} // namespace pcitree
