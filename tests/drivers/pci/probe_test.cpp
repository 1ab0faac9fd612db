#include <qarno/ktest.h>
#include <qarno/irqflags.h>
#include "tests/ktest/log_text.h"
#include "sim_tree.h"
#include "cfg_model.h"

using namespace pcitree;
using sim::pci_bar_model;

namespace {

constexpr u32 IO = PCI_BASE_ADDRESS_SPACE_IO, MEM = PCI_BASE_ADDRESS_SPACE_MEMORY;
constexpr u32 MEM64_PREF = PCI_BASE_ADDRESS_MEM_TYPE_64 | PCI_BASE_ADDRESS_MEM_PREFETCH;

/*
 * Bus 0: a device with a BAR of each kind and a ROM, two bridges (one with
 * a device behind it), a multi-function device without function 1, a
 * single-function device that would answer at function 1 too, an empty
 * slot that answers at function 1, and a type-0 header of bridge class.
 */
void build_tree()
{
	clear();
	const pci_bar_model a_bars[6] = {
		{ 0x100, IO, false }, { 0x1000, MEM, false }, { 0x100000, MEM64_PREF, false }, {}, {},
		{ 0, 0x14000000, true },
	};
	add(-1, 0, 0, header(0x1b36, 0x0005, 0x00ff00), a_bars, 0x10000);
	int b1 = add(-1, 1, 0, header(0x1b36, 0x0001, 0x060400, PCI_HEADER_TYPE_BRIDGE));
	const pci_bar_model c_bars[6] = {
		{ 0x100000, MEM, false }, { 0x20, IO, false }, { 0x200000, PCI_BASE_ADDRESS_MEM_PREFETCH, false },
	};
	add(b1, 0, 0, header(0x10ec, 0x8139, 0x020000, 0, 1), c_bars);
	add(-1, 2, 0, header(0x1b36, 0x0001, 0x060400, PCI_HEADER_TYPE_BRIDGE));
	const pci_bar_model io20[6] = { { 0x20, IO, false } };
	const pci_bar_model mem4k[6] = { { 0x1000, MEM, false } };
	add(-1, 3, 0, header(0x8086, 0x7112, 0x0c0300, 0x80), io20);
	add(-1, 3, 2, header(0x8086, 0x7113, 0x0c0300, 0x80), mem4k);
	add(-1, 4, 0, header(0x1234, 0x0004, 0x078000));
	add(-1, 4, 1, header(0x1234, 0x0041, 0x078000));
	add(-1, 5, 0, header(0xffff, 0x0000, 0));
	add(-1, 5, 1, header(0x1234, 0x0051, 0x078000));
	add(-1, 6, 0, header(0x1234, 0x0006, 0x060400));
}

struct res_case {
	unsigned bus, slot, fn;
	int bar;
	resource_size_t start, end;
	unsigned long flags;
};

} // namespace

KTEST(pci_tree, tree_is_found_numbered_placed_and_bridged)
{
	build_tree();
	u64 mark = ring_mark();
	pci_bus *root = scan();
	KT_ASSERT_NOT_NULL(root);

	/* Who answered, as what. */
	struct {
		unsigned slot, fn;
		u16 vendor, device;
		u32 class_code;
		u8 hdr_type;
	} const found[] = {
		{ 0, 0, 0x1b36, 0x0005, 0x00ff00, 0 }, { 1, 0, 0x1b36, 0x0001, 0x060400, 1 },
		{ 2, 0, 0x1b36, 0x0001, 0x060400, 1 }, { 3, 0, 0x8086, 0x7112, 0x0c0300, 0 },
		{ 3, 2, 0x8086, 0x7113, 0x0c0300, 0 }, { 4, 0, 0x1234, 0x0004, 0x078000, 0 },
		{ 6, 0, 0x1234, 0x0006, 0x000000, 0 },
	};
	for (const auto &f : found) {
		pci_dev *dev = fn(0, f.slot, f.fn);
		KT_ASSERT_NOT_NULL(dev);
		KT_EXPECT_EQ(dev->vendor, f.vendor);
		KT_EXPECT_EQ(dev->device, f.device);
		KT_EXPECT_EQ(dev->class_code, f.class_code);
		KT_EXPECT_EQ(dev->hdr_type, f.hdr_type);
	}
	KT_EXPECT_TRUE(fn(0, 3, 2)->multifunction);
	KT_EXPECT_NULL(fn(0, 4, 1));
	KT_EXPECT_NULL(fn(0, 5, 0));
	KT_EXPECT_NULL(fn(0, 5, 1));
	KT_EXPECT_TRUE(ring_logged_since(mark, "pci 0001:00:06.0: ignoring class 0x060400 (doesn't match header type 00)\n"));

	/* Bus numbers: both bridges renumbered, each with one bus. */
	KT_EXPECT_TRUE(ring_logged_since(mark, "pci 0001:00:01.0: bridge configuration invalid ([bus 00-00]), reconfiguring\n"));
	KT_EXPECT_FALSE(ring_logged_since(mark, "behind bridge, pass"));
	KT_EXPECT_EQ(cfg(0, 1, 0, PCI_PRIMARY_BUS), 0x00010100u);
	KT_EXPECT_EQ(cfg(0, 2, 0, PCI_PRIMARY_BUS), 0x00020200u);
	KT_EXPECT_EQ(root->busn_res.end, 2u);
	pci_dev *behind = fn(1, 0, 0);
	KT_ASSERT_NOT_NULL(behind);
	KT_EXPECT_STREQ(pci_name(behind), "0001:01:00.0");
	KT_EXPECT_EQ(behind->bus->self, fn(0, 1, 0));
	KT_EXPECT_STREQ(behind->bus->name, "PCI Bus 0001:01");

	/* Placement: largest alignment first, each BAR in the window of its kind. */
	constexpr unsigned long IO_F = IORESOURCE_IO | IORESOURCE_SIZEALIGN | 1, MEM_F = IORESOURCE_MEM | IORESOURCE_SIZEALIGN;
	const res_case placed[] = {
		{ 0, 0, 0, 0, 0x2000, 0x20ff, IO_F },
		{ 0, 0, 0, 1, 0x40410000, 0x40410fff, MEM_F },
		{ 0, 0, 0, 2, 0x40200000, 0x402fffff, MEM_F | IORESOURCE_PREFETCH | IORESOURCE_MEM_64 | 0xc },
		{ 0, 0, 0, 5, 0, 0, 0 },
		{ 0, 0, 0, 6, 0x40400000, 0x4040ffff, 0x4e200 },
		{ 0, 1, 0, 7, 0x1000, 0x1fff, IORESOURCE_IO },
		{ 0, 1, 0, 8, 0x40300000, 0x403fffff, IORESOURCE_MEM },
		{ 0, 1, 0, 9, 0x40000000, 0x401fffff, IORESOURCE_MEM | IORESOURCE_PREFETCH },
		{ 0, 2, 0, 7, 0, 0, 0 },
		{ 0, 3, 0, 0, 0x2400, 0x241f, IO_F },
		{ 0, 3, 2, 0, 0x40411000, 0x40411fff, MEM_F },
		{ 1, 0, 0, 0, 0x40300000, 0x403fffff, MEM_F },
		{ 1, 0, 0, 1, 0x1000, 0x101f, IO_F },
		{ 1, 0, 0, 2, 0x40000000, 0x401fffff, MEM_F | IORESOURCE_PREFETCH | 0x8 },
	};
	for (const res_case &c : placed) {
		const resource &r = fn(c.bus, c.slot, c.fn)->res[c.bar];
		KT_EXPECT_EQ(r.start, c.start);
		KT_EXPECT_EQ(r.end, c.end);
		KT_EXPECT_EQ(r.flags, c.flags);
	}
	/* What the registers now hold: BARs (the disabled ROM unwritten) and the bridge windows. */
	const struct {
		unsigned bus, slot, where;
		u32 value;
	} regs[] = {
		{ 0, 0, 0x10, 0x2001 }, { 0, 0, 0x14, 0x40410000 }, { 0, 0, 0x18, 0x4020000c }, { 0, 0, 0x1c, 0 },
		{ 0, 0, 0x24, 0x14000000 }, { 0, 0, 0x30, 0 }, { 1, 0, 0x18, 0x40000008 },
		{ 0, 1, PCI_IO_BASE, 0x1010 }, { 0, 1, PCI_MEMORY_BASE, 0x40304030 },
		{ 0, 1, PCI_PREF_MEMORY_BASE, 0x40104000 }, { 0, 1, PCI_COMMAND, 0x0007 },
		{ 0, 2, PCI_IO_BASE, 0x00f0 }, { 0, 2, PCI_MEMORY_BASE, 0x0000fff0 },
		{ 0, 2, PCI_PREF_MEMORY_BASE, 0x0000fff0 }, { 0, 2, PCI_COMMAND, 0x0004 },
	};
	for (const auto &r : regs)
		KT_EXPECT_EQ(cfg(r.bus, r.slot, 0, r.where), r.value);
	KT_EXPECT_TRUE(ring_logged_since(mark, "pci 0001:00:01.0: PCI bridge to [bus 01]\n"));
	KT_EXPECT_TRUE(ring_logged_since(mark, "PCI: Enabling device 0001:00:01.0 (0000 -> 0003)\n"));
}

/* One BAR a case, each function in a slot of its own, sized at discovery (nothing placed yet). */
KTEST(pci_bars, bars_are_sized_by_their_kind)
{
	struct bar_case {
		const char *what;
		pci_bar_model bars[6];
		u32 low, high; /* what the registers hold before the scan */
		resource_size_t start, end;
		unsigned long flags, flags_next; /* the next resource (a 64-bit BAR takes it: 0) */
		u32 low_after, high_after;
	};
	constexpr unsigned long IO_F = IORESOURCE_IO | IORESOURCE_SIZEALIGN | 1, MEM_F = IORESOURCE_MEM | IORESOURCE_SIZEALIGN;
	constexpr unsigned long PREF64_F = MEM_F | IORESOURCE_PREFETCH | IORESOURCE_MEM_64 | 0xc;
	const bar_case cases[] = {
		{ "io 256", { { 0x100, IO, false } }, 0x1001, 0, 0x1000, 0x10ff, IO_F, 0, 0x1001, 0 },
		/* I/O addresses have 16 bits here: the register's upper half is not part of the address. */
		{ "io above 64K", { { 0x100, IO, false } }, 0x31001, 0, 0x1000, 0x10ff, IO_F, 0, 0x31001, 0 },
		{ "mem32 4K", { { 0x1000, MEM, false }, { 0x100, IO, false } }, 0x40000000, 0x2001, 0x40000000,
		  0x40000fff, MEM_F, IO_F, 0x40000000, 0x2001 },
		{ "mem64 pref 1M", { { 0x100000, MEM64_PREF, false }, {} }, 0x4010000c, 0, 0x40100000, 0x401fffff,
		  PREF64_F, 0, 0x4010000c, 0 },
		{ "mem64 above 4G", { { 0x100000, MEM64_PREF, false }, {} }, 0x0010000c, 1, 0, 0xfffff, PREF64_F, 0,
		  0xc, 0 },
		/* Too big: left empty, and its upper half sized as a 32-bit BAR of its own. */
		{ "mem64 8G", { { 0, MEM64_PREF, false }, { 0, 0xfffffffe, false } }, 0xc, 0, 0, 0, 0, MEM_F, 0xc, 0 },
		{ "does not size", { { 0, 0x14000000, true } }, 0x14000000, 0, 0, 0, 0, 0, 0x14000000, 0 },
	};
	clear();
	unsigned slot = 0;
	for (const bar_case &c : cases) {
		int f = add(-1, slot++, 0, header(0x1234, 0x0010, 0x078000), c.bars);
		u8 *cfgp = sim::pci_function_config(f);
		for (int i = 0; i < 4; i++) {
			cfgp[0x10 + i] = (u8)(c.low >> (8 * i));
			cfgp[0x14 + i] = (u8)(c.high >> (8 * i));
		}
	}
	u64 mark = ring_mark();
	KT_ASSERT_NOT_NULL(scan_only());
	slot = 0;
	for (const bar_case &c : cases) {
		pci_dev *dev = fn(0, slot, 0);
		KT_ASSERT_NOT_NULL(dev);
		const resource &r = dev->res[0];
		if (c.flags) {
			KT_EXPECT_EQ(r.start, c.start);
			KT_EXPECT_EQ(r.end, c.end);
		}
		KT_EXPECT_EQ(r.flags, c.flags);
		KT_EXPECT_EQ(dev->res[1].flags, c.flags_next);
		KT_EXPECT_EQ(cfg(0, slot, 0, 0x10), c.low_after);
		KT_EXPECT_EQ(cfg(0, slot, 0, 0x14), c.high_after);
		if (r.flags != c.flags)
			printk("case %s\n", c.what);
		slot++;
	}
	KT_EXPECT_TRUE(ring_logged_since(mark, "pci 0001:00:05.0: reg 10: can't handle 64-bit BAR\n"));
}

KTEST(pci_probe, a_function_asking_for_retries_is_given_up_after_the_time_out)
{
	clear();
	int f = add(-1, 7, 0, header(0x1234, 0x0007, 0x078000));
	sim::pci_set_retry(f, 1000);
	pci_bus bus = {};
	bus.ops = &ops;
	bus.sysdata = &hose;
	u32 l;
	u64 mark = ring_mark();
	local_irq_enable();
	KT_EXPECT_FALSE(pci_bus_read_dev_vendor_id(&bus, PCI_DEVFN(7, 0), &l, 100));
	KT_EXPECT_TRUE(ring_logged_since(mark, "pci 0001:00:07.0: not responding\n"));
	/* Within a longer time-out the function comes up and answers. */
	KT_EXPECT_TRUE(pci_bus_read_dev_vendor_id(&bus, PCI_DEVFN(7, 0), &l, 60000));
	local_irq_disable();
	KT_EXPECT_EQ(l, 0x00071234u);
	KT_EXPECT_FALSE(pci_bus_read_dev_vendor_id(&bus, PCI_DEVFN(8, 0), &l, 60000));
}

/* After the scan above: removing a bridge takes its bus and what lies behind it, and nothing else. */
KTEST(pci_tree, a_removed_bridge_takes_its_bus_along)
{
	pci_dev *bridge = fn(0, 1, 0);
	KT_ASSERT_NOT_NULL(bridge);
	KT_ASSERT_NOT_NULL(fn(1, 0, 0));
	pci_stop_and_remove_bus_device(bridge);
	KT_EXPECT_NULL(fn(0, 1, 0));
	KT_EXPECT_NULL(fn(1, 0, 0));
	KT_EXPECT_NULL(pci_find_bus(1, 1));
	KT_EXPECT_NULL(pci_get_device(0x10ec, 0x8139, nullptr));
	KT_EXPECT_NOT_NULL(pci_find_bus(1, 2));
	KT_EXPECT_NOT_NULL(fn(0, 2, 0));
	KT_EXPECT_NOT_NULL(fn(0, 0, 0));
}

/* Behind an Express root port only device 0 is looked for; behind a downstream port only without "pcie_scan_all". */
KTEST(pci_probe, express_ports_with_one_link_are_scanned_at_device_0)
{
	struct {
		u16 flags; /* the bridge's Express capabilities register; 0: no capability */
		bool scan_all;
		bool device_1;
	} const cases[] = {
		{ 0x0042, false, false }, { 0x0042, true, false }, { 0x0062, false, false },
		{ 0x0062, true, true },	  { 0x0052, false, true }, { 0, false, true },
	};
	unsigned int flags = pci_flags;
	for (const auto &c : cases) {
		clear();
		int b = add(-1, 1, 0, header(0x1b36, 0x0001, 0x060400, PCI_HEADER_TYPE_BRIDGE));
		if (c.flags) {
			u8 *h = sim::pci_function_config(b);
			h[PCI_STATUS] |= PCI_STATUS_CAP_LIST;
			h[PCI_CAPABILITY_LIST] = 0x40;
			h[0x40] = PCI_CAP_ID_EXP;
			h[0x42] = c.flags & 0xff;
			h[0x43] = c.flags >> 8;
		}
		add(b, 0, 0, header(0x1234, 0x0100, 0x078000));
		add(b, 1, 0, header(0x1234, 0x0101, 0x078000));
		pci_flags = c.scan_all ? flags | PCI_SCAN_ALL_PCIE_DEVS : flags & ~PCI_SCAN_ALL_PCIE_DEVS;
		pci_bus *root = scan_only();
		pci_flags = flags;
		KT_ASSERT_NOT_NULL(root);
		KT_EXPECT_NOT_NULL(fn(1, 0, 0));
		KT_EXPECT_EQ(fn(1, 1, 0) != nullptr, c.device_1);
		pci_stop_root_bus(root);
		pci_remove_root_bus(root);
	}
}

/* An IDE channel in legacy mode (its programming interface bit clear) gets the fixed ranges, whatever its BARs hold. */
KTEST(pci_probe, ide_channels_in_legacy_mode_get_the_fixed_ranges)
{
	clear();
	const pci_bar_model bars[6] = { { 8, IO, false }, { 4, IO, false }, { 8, IO, false }, { 4, IO, false } };
	const u8 progif[] = { 0x80, 0x81, 0x84, 0x85 };
	for (unsigned i = 0; i < 4; i++) {
		int f = add(-1, i, 0, header(0x8086, 0x7111, 0x010100 | progif[i]), bars);
		u8 *h = sim::pci_function_config(f);
		for (int b = 0; b < 4; b++)
			h[0x10 + 4 * b] = (u8)(0x41 + 0x10 * b); /* I/O at 0x40, 0x50, 0x60, 0x70 */
	}
	pci_bus *root = scan_only();
	KT_ASSERT_NOT_NULL(root);
	constexpr unsigned long FIXED = IORESOURCE_IO | IORESOURCE_PCI_FIXED;
	constexpr unsigned long SIZED = IORESOURCE_IO | IORESOURCE_SIZEALIGN | 1;
	const resource_size_t legacy[4][2] = { { 0x1f0, 0x1f7 }, { 0x3f6, 0x3f6 }, { 0x170, 0x177 }, { 0x376, 0x376 } };
	for (unsigned i = 0; i < 4; i++) {
		pci_dev *dev = fn(0, i, 0);
		KT_ASSERT_NOT_NULL(dev);
		for (unsigned b = 0; b < 4; b++) {
			bool native = progif[i] & (b < 2 ? 1 : 4);
			const resource &r = dev->res[b];
			resource_size_t start = native ? 0x40 + 0x10 * b : legacy[b][0];
			resource_size_t end = native ? start + (b & 1 ? 3 : 7) : legacy[b][1];
			KT_EXPECT_EQ(r.start, start);
			KT_EXPECT_EQ(r.end, end);
			KT_EXPECT_EQ(r.flags, native ? SIZED : FIXED);
		}
	}
	pci_stop_root_bus(root);
	pci_remove_root_bus(root);
}

namespace {

/* The values written to where (size bytes) since the log was last cleared, in order. */
int written(unsigned where, unsigned size, u32 *values, int max)
{
	int n = 0;
	for (unsigned i = 0; i < cfgm::nlog && n < max; i++)
		if (cfgm::log[i].where == where && cfgm::log[i].size == size)
			values[n++] = cfgm::log[i].value;
	return n;
}

} // namespace

/*
 * One bridge through both passes, on a test bus of its own (0x40, with
 * 0x48 the highest number taken): its primary number wired to 0, numbers
 * the firmware left, master aborts reported.
 */
KTEST(pci_tree, a_bridge_is_shut_off_in_the_first_pass_and_numbered_in_the_second)
{
	cfgm::reset();
	cfgm::fn &b = cfgm::make(PCI_DEVFN(1, 0), 0x1b36, 0x0001, 0x060400);
	b.cfg[PCI_HEADER_TYPE] = PCI_HEADER_TYPE_BRIDGE;
	b.ro[PCI_SECONDARY_BUS] = b.ro[PCI_SUBORDINATE_BUS] = b.ro[PCI_SEC_LATENCY_TIMER] = 0;
	b.ro[PCI_BRIDGE_CONTROL] = b.ro[PCI_BRIDGE_CONTROL + 1] = 0;
	b.ro[PCI_STATUS] = b.ro[PCI_STATUS + 1] = 0;
	cfgm::put(b, PCI_PRIMARY_BUS, 4, 0x40424100);
	cfgm::put(b, PCI_BRIDGE_CONTROL, 2, PCI_BRIDGE_CTL_MASTER_ABORT | PCI_BRIDGE_CTL_SERR);
	pci_dev *bridge = cfgm::scan(PCI_DEVFN(1, 0));
	KT_ASSERT_NOT_NULL(bridge);
	pci_bus *root = cfgm::root();
	KT_ASSERT_NULL(pci_find_bus(0, 0x49));

	cfgm::nlog = 0;
	u64 mark = ring_mark();
	KT_EXPECT_EQ(pci_scan_bridge(root, bridge, 0x48, 0), 0x48);
	KT_EXPECT_TRUE(ring_logged_since(mark, "pci 0000:40:01.0: Primary bus is hard wired to 0\n"));
	KT_EXPECT_FALSE(ring_logged_since(mark, "bridge configuration invalid"));
	/* Numbers cleared until the second pass gives them; the latency byte kept. */
	KT_EXPECT_EQ(cfgm::get(b, PCI_PRIMARY_BUS, 4), 0x40000000u);
	KT_EXPECT_NULL(bridge->subordinate);
	u32 v[8];
	KT_ASSERT_EQ(written(PCI_BRIDGE_CONTROL, 2, v, 8), 2);
	KT_EXPECT_EQ(v[0], (u32)PCI_BRIDGE_CTL_SERR);
	KT_EXPECT_EQ(v[1], (u32)(PCI_BRIDGE_CTL_MASTER_ABORT | PCI_BRIDGE_CTL_SERR));

	cfgm::nlog = 0;
	KT_EXPECT_EQ(pci_scan_bridge(root, bridge, 0x48, 1), 0x49);
	pci_bus *child = bridge->subordinate;
	KT_ASSERT_NOT_NULL(child);
	KT_EXPECT_EQ(child->number, 0x49);
	KT_EXPECT_EQ(child->primary, 0x40);
	KT_EXPECT_EQ(child->busn_res.end, 0x49u);
	KT_EXPECT_STREQ(child->name, "PCI Bus 0000:49");
	KT_EXPECT_EQ(written(PCI_STATUS, 2, v, 8), 1);
	KT_EXPECT_EQ(v[0], 0xffffu);
	/* All three numbers in one write (the highest not known yet), then the highest found. */
	KT_ASSERT_EQ(written(PCI_PRIMARY_BUS, 4, v, 8), 1);
	KT_EXPECT_EQ(v[0], 0x40ff4940u);
	KT_ASSERT_EQ(written(PCI_SUBORDINATE_BUS, 1, v, 8), 1);
	KT_EXPECT_EQ(v[0], 0x49u);
	KT_EXPECT_EQ(cfgm::get(b, PCI_PRIMARY_BUS, 4), 0x40494900u);
	KT_EXPECT_EQ(cfgm::get(b, PCI_BRIDGE_CONTROL, 2), (u32)(PCI_BRIDGE_CTL_MASTER_ABORT | PCI_BRIDGE_CTL_SERR));

	/* Scanned again: the bus found is the child, no number taken. */
	KT_EXPECT_EQ(pci_scan_bridge(root, bridge, 0x48, 1), 0x49);
	KT_EXPECT_EQ(bridge->subordinate, child);
	KT_EXPECT_NULL(pci_find_bus(0, 0x4a));

	/* A bus behind a bridge numbered below that bridge's bus is told of. */
	pci_bus *parent = cfgm::child_bus(PCI_DEVFN(2, 0));
	KT_ASSERT_NOT_NULL(parent);
	cfgm::fn &inner = cfgm::make(0, 0x1b36, 0x0001, 0x060400, true);
	inner.cfg[PCI_HEADER_TYPE] = PCI_HEADER_TYPE_BRIDGE;
	inner.ro[PCI_PRIMARY_BUS] = inner.ro[PCI_SECONDARY_BUS] = inner.ro[PCI_SUBORDINATE_BUS] = 0;
	pci_dev *low = cfgm::scan(0, parent);
	KT_ASSERT_NOT_NULL(low);
	KT_ASSERT_NULL(pci_find_bus(0, 0x31));
	mark = ring_mark();
	KT_EXPECT_EQ(pci_scan_bridge(parent, low, 0x30, 1), 0x31);
	char line[96];
	snprintf(line, sizeof(line), "pci_bus 0000:31: [bus 31] partially hidden behind bridge 0000:41 %pR\n",
		 &parent->busn_res);
	KT_EXPECT_TRUE(ring_logged_since(mark, line));
	KT_EXPECT_EQ(cfgm::get(inner, PCI_PRIMARY_BUS, 4), 0x00313141u);

	pci_stop_and_remove_bus_device(low);
	pci_stop_and_remove_bus_device(bridge);
	KT_EXPECT_NULL(pci_find_bus(0, 0x31));
	KT_EXPECT_NULL(pci_find_bus(0, 0x49));
}
