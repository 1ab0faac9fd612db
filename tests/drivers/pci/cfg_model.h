/*
 * Functions of a test's own root bus, as models of their configuration
 * space: bytes as stored, bits that read only, bits that a written 1
 * clears, BARs that keep only their address bits, and a hook that plays
 * the hardware's answer to a write. Every write is logged with the jiffy
 * it came at, to check orders and delays.
 */
#pragma once

#include <qarno/jiffies.h>
#include <qarno/pci.h>
#include <qarno/string.h>

namespace cfgm {

/* Configuration bytes modelled: the header and capabilities, then 64 bytes of extended space for extended. */
constexpr unsigned int CFG_END = 256, EXT_END = 320;

struct fn {
	bool present;
	bool extended;
	u8 cfg[EXT_END];
	u8 ro[EXT_END];
	u8 w1c[EXT_END];
	void (*after_write)(fn *f, unsigned int where, unsigned int size);
};

struct write_rec {
	u16 where;
	u8 size;
	u32 value;
	unsigned long at;
};

constexpr unsigned int NFNS = 64; /* slots 0-7 */
constexpr unsigned int ROOT_BUS = 0x40, CHILD_BUS = 0x41;
inline fn fns[NFNS];  /* on the root bus */

/*
 * Jiffies a wait may run over: none in the hosted build, whose clock
 * stands still while code runs; on the emulated board the clock runs on
 * and each sleep ends at a later tick, later still on a loaded host.
 */
#ifdef __mips__
constexpr unsigned long LATE = 25;
#else
constexpr unsigned long LATE = 0;
#endif

/* Whether a wait of took jiffies is the expected one: never shorter, and late only as the clock allows. */
inline bool waited(unsigned long took, unsigned long expected, unsigned long slack = 0)
{
	return took >= expected && took <= expected + slack + LATE;
}
inline fn child[NFNS]; /* behind a bridge the test makes */

inline fn *at(const pci_bus *bus, unsigned int devfn)
{
	fn *table = bus->number == ROOT_BUS ? fns : bus->number == CHILD_BUS ? child : nullptr;
	return table && devfn < NFNS && table[devfn].present ? &table[devfn] : nullptr;
}
inline write_rec log[128];
inline unsigned int nlog;

inline u32 get(const fn &f, unsigned int where, unsigned int size)
{
	u32 v = 0;
	for (unsigned int i = 0; i < size; i++)
		v |= (u32)f.cfg[where + i] << (8 * i);
	return v;
}

inline void put(fn &f, unsigned int where, unsigned int size, u32 v)
{
	for (unsigned int i = 0; i < size; i++)
		f.cfg[where + i] = (u8)(v >> (8 * i));
}

/* Whether the model holds [where, where + size) of f. */
inline bool holds(const fn *f, int where, int size)
{
	return f && where >= 0 && (unsigned)(where + size) <= (f->extended ? EXT_END : CFG_END);
}

inline int read(pci_bus *bus, unsigned int devfn, int where, int size, u32 *val)
{
	fn *f = at(bus, devfn);
	if (!holds(f, where, size)) {
		*val = ~0u;
		return 0;
	}
	*val = get(*f, (unsigned)where, (unsigned)size);
	return 0;
}

inline int write(pci_bus *bus, unsigned int devfn, int where, int size, u32 val)
{
	if (nlog < sizeof(log) / sizeof(log[0]))
		log[nlog++] = { (u16)where, (u8)size, val, jiffies };
	fn *fp = at(bus, devfn);
	if (!holds(fp, where, size))
		return 0;
	fn &f = *fp;
	for (int i = 0; i < size; i++) {
		u8 b = (u8)(val >> (8 * i)), &c = f.cfg[where + i];
		u8 ro = f.ro[where + i], w1c = f.w1c[where + i];
		c = (u8)((c & ro & ~(w1c & b)) | (b & ~ro));
	}
	if (f.after_write)
		f.after_write(&f, (unsigned)where, (unsigned)size);
	return 0;
}

inline pci_ops ops = { read, write };

/* A type-0 function with nothing but its IDs and class (all read only); on the child bus with in_child. */
inline fn &make(unsigned int devfn, u16 vendor, u16 device, u32 class_code, bool in_child = false)
{
	fn &f = (in_child ? child : fns)[devfn];
	f = fn{};
	f.present = true;
	put(f, 0, 4, vendor | (u32)device << 16);
	put(f, PCI_CLASS_REVISION, 4, class_code << 8);
	memset(f.ro, 0xff, 0x10);
	memset(f.ro + 0x10, 0xff, EXT_END - 0x10); /* BARs unimplemented, capabilities set by the test */
	f.ro[PCI_COMMAND] = 0;
	f.ro[PCI_COMMAND + 1] = 0;
	f.ro[PCI_INTERRUPT_LINE] = 0;
	return f;
}

/* BAR i as a size-byte memory BAR, or I/O BAR with io. */
inline void bar(fn &f, int i, u32 size, bool io = false)
{
	unsigned int reg = PCI_BASE_ADDRESS_0 + 4 * i;
	put(f, reg, 4, io ? PCI_BASE_ADDRESS_SPACE_IO : 0);
	u32 ro = size - 1;
	for (int b = 0; b < 4; b++)
		f.ro[reg + b] = (u8)(ro >> (8 * b));
}

/* Links a capability of len bytes at pos into the list (newest first); its bytes become writable except ID and next. */
inline void cap(fn &f, u8 pos, u8 id, unsigned int len)
{
	f.cfg[PCI_STATUS] |= PCI_STATUS_CAP_LIST;
	f.cfg[pos] = id;
	f.cfg[pos + 1] = f.cfg[PCI_CAPABILITY_LIST];
	f.cfg[PCI_CAPABILITY_LIST] = pos;
	for (unsigned int i = 2; i < len; i++)
		f.ro[pos + i] = 0;
}

/* Where express() puts the Express capability. */
constexpr u8 EXP = 0x50;

/*
 * An Express function of port type (flags bits 4-7) and device
 * capabilities devcap, class class_code; device control and control 2
 * writable, capabilities and status not.
 */
inline fn &express(unsigned int devfn, u32 devcap, bool in_child = false, u8 type = PCI_EXP_TYPE_ENDPOINT,
		   u32 class_code = 0x020000)
{
	fn &f = make(devfn, 0x1234, 0x4000, class_code, in_child);
	cap(f, EXP, PCI_CAP_ID_EXP, 0x3c);
	put(f, EXP + PCI_EXP_FLAGS, 2, 0x0002 | type << 4);
	f.ro[EXP + 2] = f.ro[EXP + 3] = 0xff;
	put(f, EXP + PCI_EXP_DEVCAP, 4, devcap);
	memset(f.ro + EXP + PCI_EXP_DEVCAP, 0xff, 4);
	memset(f.ro + EXP + PCI_EXP_DEVSTA, 0xff, 2);
	memset(f.ro + EXP + PCI_EXP_DEVCAP2, 0xff, 4);
	return f;
}

/*
 * An extended capability of len bytes at pos (from 0x100, in the order
 * made), next pointing on; its bytes after the header become writable.
 */
inline void ext_cap(fn &f, u16 pos, u16 id, u16 next, unsigned int len)
{
	f.extended = true;
	put(f, pos, 4, id | 1u << 16 | (u32)next << 20);
	for (unsigned int i = 4; i < len; i++)
		f.ro[pos + i] = 0;
}

/* The root bus 0x40 of domain 0 over the model, made on first use. */
inline pci_bus *root()
{
	static pci_bus *bus;
	if (!bus) {
		LIST_HEAD(resources);
		bus = pci_create_root_bus(nullptr, ROOT_BUS, &ops, nullptr, &resources);
	}
	return bus;
}

/* Bus 0x41 behind a bridge at devfn of the root bus, made on first use. */
inline pci_bus *child_bus(unsigned int devfn)
{
	static pci_bus *bus;
	if (!fns[devfn].present) {
		fn &b = make(devfn, 0x1234, 0x3000, 0x060400);
		b.cfg[PCI_HEADER_TYPE] = PCI_HEADER_TYPE_BRIDGE;
		b.ro[PCI_BRIDGE_CONTROL] = b.ro[PCI_BRIDGE_CONTROL + 1] = 0;
	}
	if (!bus) {
		pci_dev *bridge = pci_scan_single_device(root(), (int)devfn);
		if (bridge)
			bus = pci_add_new_bus(root(), bridge, CHILD_BUS);
	}
	return bus;
}

/* The function at devfn found afresh: one left by an earlier case is removed first. */
inline pci_dev *scan(unsigned int devfn, pci_bus *bus = nullptr)
{
	if (!bus)
		bus = root();
	if (pci_dev *old = pci_get_slot(bus, devfn)) {
		pci_dev_put(old);
		pci_stop_and_remove_bus_device(old);
	}
	return pci_scan_single_device(bus, (int)devfn);
}

inline void reset()
{
	for (fn &f : fns)
		f = fn{};
	for (fn &f : child)
		f = fn{};
	nlog = 0;
}

/* The number of logged writes of where and size. */
inline unsigned int writes_to(unsigned int where, unsigned int size)
{
	unsigned int n = 0;
	for (unsigned int i = 0; i < nlog; i++)
		n += log[i].where == where && log[i].size == size;
	return n;
}

} // namespace cfgm
