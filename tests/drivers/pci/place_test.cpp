#include <qarno/errno.h>
#include <qarno/ktest.h>
#include "tests/ktest/log_text.h"
#include "sim_tree.h"
#include "tests/drivers/pci/cfg_model.h"

using namespace pcitree;
using sim::pci_bar_model;

namespace {

constexpr u32 MEM = PCI_BASE_ADDRESS_SPACE_MEMORY;
int window_bridge; /* the model's handle of the bridge of the window tests */

} // namespace

/* Placement and enabling around a device whose BAR cannot fit: 512 MB against a 256 MB window. */
KTEST(pci_place, placement_failures_and_enabling)
{
	clear();
	const pci_bar_model bars[6] = { { 0x20000000, MEM, false }, { 0x1000, MEM, false } };
	add(-1, 0, 0, header(0x1234, 0x0100, 0x078000), bars, 0x800);
	u64 mark = ring_mark();
	KT_ASSERT_NOT_NULL(scan());
	pci_dev *dev = fn(0, 0, 0);
	KT_ASSERT_NOT_NULL(dev);
	KT_EXPECT_TRUE(ring_logged_since(mark, "pci 0001:00:00.0: BAR 0: can't assign mem (size 0x20000000)\n"));
	KT_EXPECT_NULL(dev->res[0].parent);
	KT_EXPECT_TRUE(dev->res[0].flags & IORESOURCE_UNSET);
	KT_EXPECT_EQ(pci_assign_resource(dev, 0), 1);
	/* A resource that says nothing of its alignment cannot be placed. */
	resource saved = dev->res[0];
	dev->res[0].flags &= ~IORESOURCE_SIZEALIGN;
	mark = ring_mark();
	KT_EXPECT_EQ(pci_assign_resource(dev, 0), -EINVAL);
	KT_EXPECT_TRUE(ring_logged_since(mark, "BAR 0: can't assign [mem 0x00000000-0x1fffffff] (bogus alignment)\n"));
	dev->res[0] = saved;
	mark = ring_mark();
	KT_EXPECT_EQ(pci_reassign_resource(dev, 0, 0x1000, 0x1000), -EINVAL);
	KT_EXPECT_TRUE(ring_logged_since(mark, "BAR 0: can't reassign an unassigned resource [mem 0x00000000-0x1fffffff] \n"));

	/* The ROM was placed but, not enabled, left out of its register and of decoding. */
	KT_EXPECT_NOT_NULL(dev->res[PCI_ROM_RESOURCE].parent);
	KT_EXPECT_EQ(cfg(0, 0, 0, PCI_ROM_ADDRESS), 0u);
	KT_EXPECT_EQ(pci_enable_resources(dev, 1 << PCI_ROM_RESOURCE), 0);
	KT_EXPECT_EQ(cfg(0, 0, 0, PCI_COMMAND) & 0xffff, 0u);
	/* An unplaced BAR stops enabling before anything is written. */
	mark = ring_mark();
	KT_EXPECT_EQ(pci_enable_resources(dev, 3), -EINVAL);
	KT_EXPECT_TRUE(ring_logged_since(mark, "device not available (can't reserve [mem 0x00000000-0x1fffffff])\n"));
	KT_EXPECT_EQ(cfg(0, 0, 0, PCI_COMMAND) & 0xffff, 0u);
	KT_EXPECT_EQ(pci_enable_resources(dev, 2), 0);
	KT_EXPECT_EQ(cfg(0, 0, 0, PCI_COMMAND) & 0xffff, (u32)PCI_COMMAND_MEMORY);
	/* The platform's enabling: a BAR at address 0 collides. */
	mark = ring_mark();
	KT_EXPECT_EQ(pcibios_enable_device(dev, 1), -EINVAL);
	KT_EXPECT_TRUE(ring_logged_since(mark, "PCI: Device 0001:00:00.0 not available because of resource collisions\n"));

	/* Parent windows: a prefetchable BAR may use a window that is not, never the reverse. */
	resource pref = { .start = 0x40100000, .end = 0x401fffff, .name = "p", .flags = IORESOURCE_MEM | IORESOURCE_PREFETCH };
	KT_EXPECT_EQ(pci_find_parent_resource(dev, &pref), &mem);
	resource plain = { .start = 0x40100000, .end = 0x401fffff, .name = "m", .flags = IORESOURCE_MEM };
	KT_EXPECT_EQ(pci_find_parent_resource(dev, &plain), &mem);
	resource outside = { .start = 0x50000000, .end = 0x500fffff, .name = "o", .flags = IORESOURCE_MEM };
	KT_EXPECT_NULL(pci_find_parent_resource(dev, &outside));

	/* I/O stays in the first 256 bytes of each 1 KB block, above the window's start. */
	const struct {
		resource_size_t proposed, start;
	} aligned[] = { { 0x1100, 0x1400 }, { 0x1080, 0x1080 }, { 0x0400, 0x1000 }, { 0x12ff, 0x1400 } };
	for (const auto &a : aligned) {
		resource r = { .start = a.proposed, .end = a.proposed + 0x1f, .name = "a", .flags = IORESOURCE_IO };
		KT_EXPECT_EQ(pcibios_align_resource(dev, &r, 0x20, 0x20), a.start);
	}
}

/*
 * A 64-bit BAR: the low half with its type bits, then 0 in the high half,
 * memory decoding off around both unless it must stay on; a read-back
 * that differs is reported and the BAR still counts as written.
 */
KTEST(pci_place, a_64_bit_bar_is_written_whole)
{
	const struct {
		bool always_on;
		u8 stuck_low, stuck_high; /* read-only bytes at BAR offsets 2 and 4 (0: writable) */
		unsigned int writes;
		const char *logged;
	} cases[] = {
		{ false, 0, 0, 4, nullptr },
		{ true, 0, 0, 2, nullptr },
		{ false, 0x20, 0, 4, "BAR 0: error updating (0x40100004 != 0x40200004)\n" },
		{ false, 0, 0x01, 4, "BAR 0: error updating (high 0x000000 != 0x000001)\n" },
	};
	for (const auto &c : cases) {
		cfgm::reset();
		cfgm::fn &f = cfgm::make(PCI_DEVFN(2, 0), 0x1234, 0x2000, 0x020000);
		cfgm::bar(f, 0, 0x1000);
		cfgm::put(f, PCI_BASE_ADDRESS_0, 1, PCI_BASE_ADDRESS_MEM_TYPE_64);
		memset(f.ro + PCI_BASE_ADDRESS_1, 0, 4);
		pci_dev *dev = cfgm::scan(PCI_DEVFN(2, 0));
		KT_ASSERT_NOT_NULL(dev);
		KT_ASSERT_TRUE(dev->res[0].flags & IORESOURCE_MEM_64);
		dev->mmio_always_on = c.always_on;
		dev->res[0].start = 0x40100000;
		dev->res[0].end = 0x40100fff;
		dev->res[0].flags |= IORESOURCE_UNSET;
		if (c.stuck_low) {
			f.cfg[PCI_BASE_ADDRESS_0 + 2] = c.stuck_low;
			f.ro[PCI_BASE_ADDRESS_0 + 2] = 0xff;
		}
		if (c.stuck_high) {
			f.cfg[PCI_BASE_ADDRESS_1] = c.stuck_high;
			f.ro[PCI_BASE_ADDRESS_1] = 0xff;
		}
		f.cfg[PCI_COMMAND] = PCI_COMMAND_MEMORY | PCI_COMMAND_IO;
		cfgm::nlog = 0;
		u64 mark = ring_mark();
		pci_update_resource(dev, 0);

		KT_ASSERT_EQ(cfgm::nlog, c.writes);
		unsigned int i = 0;
		if (!c.always_on) {
			KT_EXPECT_EQ(cfgm::log[i].where, PCI_COMMAND);
			KT_EXPECT_EQ(cfgm::log[i++].value, (u32)PCI_COMMAND_IO);
		}
		KT_EXPECT_EQ(cfgm::log[i].where, PCI_BASE_ADDRESS_0);
		KT_EXPECT_EQ(cfgm::log[i++].value, 0x40100004u);
		KT_EXPECT_EQ(cfgm::log[i].where, PCI_BASE_ADDRESS_1);
		KT_EXPECT_EQ(cfgm::log[i++].value, 0u);
		if (!c.always_on) {
			KT_EXPECT_EQ(cfgm::log[i].where, PCI_COMMAND);
			KT_EXPECT_EQ(cfgm::log[i].value, (u32)(PCI_COMMAND_MEMORY | PCI_COMMAND_IO));
		}
		KT_EXPECT_FALSE(dev->res[0].flags & IORESOURCE_UNSET);
		if (c.logged)
			KT_EXPECT_TRUE(ring_logged_since(mark, c.logged));
		else
			KT_EXPECT_FALSE(ring_logged_since(mark, "error updating"));
		if (ktest_current.failed) {
			printk(KERN_ERR "  in case %u\n", (unsigned)(&c - cases));
			return;
		}
	}
}

/*
 * Where a BAR behind a bridge lands: a prefetchable one in the bridge's
 * prefetchable window, else in its plain one; one too large for the
 * bridge's windows in the bus above only when the bridge is transparent.
 */
KTEST(pci_place, the_search_for_a_window)
{
	constexpr u32 PREF = MEM | PCI_BASE_ADDRESS_MEM_PREFETCH;
	constexpr unsigned long WMEM = IORESOURCE_MEM, WPREF = IORESOURCE_MEM | IORESOURCE_PREFETCH;
	enum { PLAIN_WINDOW, PREF_WINDOW, ROOT_WINDOW, NOWHERE };
	const struct {
		const char *what;
		u32 bar_size, bar_flags;
		bool pref_window, transparent;
		int lands;
	} cases[] = {
		{ "prefetchable, with a prefetchable window", 0x1000, PREF, true, false, PREF_WINDOW },
		{ "prefetchable, without one", 0x1000, PREF, false, false, PLAIN_WINDOW },
		{ "plain, never in the prefetchable window", 0x1000, MEM, true, false, PLAIN_WINDOW },
		{ "too large, transparent bridge", 0x400000, MEM, false, true, ROOT_WINDOW },
		{ "too large, plain bridge", 0x400000, MEM, false, false, NOWHERE },
	};
	for (const auto &c : cases) {
		/* Each case scans a tree of its own. */
		if (pci_bus *old = pci_find_bus(1, 0)) {
			pci_stop_root_bus(old);
			pci_remove_root_bus(old);
		}
		clear();
		int b = add(-1, 1, 0, header(0x1b36, 0x0001, 0x060400, PCI_HEADER_TYPE_BRIDGE));
		const pci_bar_model bars[6] = { { c.bar_size, c.bar_flags, false } };
		add(b, 0, 0, header(0x1234, 0x0200, 0x020000), bars);
		KT_ASSERT_NOT_NULL(scan_only());
		pci_dev *bridge = fn(0, 1, 0), *dev = fn(1, 0, 0);
		KT_ASSERT_NOT_NULL(bridge);
		KT_ASSERT_NOT_NULL(dev);
		/* Windows of 1 MB each, neither inside the root's memory. */
		resource *plain = &bridge->res[PCI_BRIDGE_RESOURCES + 1], *pref = &bridge->res[PCI_BRIDGE_RESOURCES + 2];
		release_resource(plain);
		release_resource(pref);
		*plain = { .start = 0x48000000, .end = 0x480fffff, .name = "plain", .flags = WMEM };
		*pref = { .start = 0x48100000, .end = 0x481fffff, .name = "pref", .flags = c.pref_window ? WPREF : 0 };
		bridge->transparent = c.transparent;
		resource *bar = &dev->res[0];
		KT_ASSERT_NULL(bar->parent);
		int ret = pci_assign_resource(dev, 0);
		bridge->transparent = 0;
		const resource *want[] = { plain, pref, &mem, nullptr };
		KT_EXPECT_EQ(ret, c.lands == NOWHERE ? 1 : 0);
		KT_EXPECT_EQ(bar->parent, want[c.lands]);
		if (bar->parent)
			release_resource(bar);
		if (ktest_current.failed) {
			printk(KERN_ERR "  in case %s\n", c.what);
			return;
		}
	}
}

KTEST(pci_windows, bridge_windows_read_from_the_registers)
{
	clear();
	window_bridge = add(-1, 1, 0, header(0x1b36, 0x0001, 0x060400, PCI_HEADER_TYPE_BRIDGE));
	KT_ASSERT_NOT_NULL(scan_only());
	pci_dev *bridge = fn(0, 1, 0);
	KT_ASSERT_NOT_NULL(bridge);
	KT_ASSERT_NOT_NULL(bridge->subordinate);
	pci_write_config_byte(bridge, PCI_IO_BASE, 0x10);
	pci_write_config_byte(bridge, PCI_IO_LIMIT, 0x20);
	pci_write_config_word(bridge, PCI_MEMORY_BASE, 0xfff0);
	pci_write_config_word(bridge, PCI_MEMORY_LIMIT, 0x0000);
	pci_write_config_word(bridge, PCI_PREF_MEMORY_BASE, 0x4010);
	pci_write_config_word(bridge, PCI_PREF_MEMORY_LIMIT, 0x4030);
	for (int i = 7; i < 11; i++)
		bridge->res[i].flags = 0;
	u64 mark = ring_mark();
	pci_read_bridge_bases(bridge->subordinate);
	KT_EXPECT_TRUE(ring_logged_since(mark, "pci 0001:00:01.0: PCI bridge to [bus 01]\n"));
	KT_EXPECT_EQ(bridge->res[7].start, 0x1000u);
	KT_EXPECT_EQ(bridge->res[7].end, 0x2fffu);
	KT_EXPECT_EQ(bridge->res[7].flags, IORESOURCE_IO);
	KT_EXPECT_EQ(bridge->res[8].flags, 0ul);
	KT_EXPECT_EQ(bridge->res[9].start, 0x40100000u);
	KT_EXPECT_EQ(bridge->res[9].end, 0x403fffffu);
	KT_EXPECT_EQ(bridge->res[9].flags, IORESOURCE_MEM | IORESOURCE_PREFETCH);
}

namespace {

struct window_want {
	resource_size_t start, end;
	unsigned long flags; /* 0: left unset */
};

void expect_window(const resource &r, const window_want &w)
{
	KT_EXPECT_EQ(r.flags, w.flags);
	if (w.flags) {
		KT_EXPECT_EQ(r.start, w.start);
		KT_EXPECT_EQ(r.end, w.end);
	}
}

} // namespace

/*
 * On the bridge of the test above: each window's decoding, 16- and 32-bit
 * I/O in 4 KB or 1 KB steps, memory, 32- and 64-bit prefetchable.
 */
KTEST(pci_windows, every_kind_of_bridge_window_is_decoded)
{
	pci_dev *bridge = fn(0, 1, 0);
	KT_ASSERT_NOT_NULL(bridge);
	pci_bus *child = bridge->subordinate;
	KT_ASSERT_NOT_NULL(child);
	/* Straight into the model: its type nibbles read only, as a 16-bit, 32-bit bridge's do. */
	u8 *cfg = sim::pci_function_config(window_bridge);
	auto put = [cfg](unsigned where, unsigned size, u32 v) {
		for (unsigned i = 0; i < size; i++)
			cfg[where + i] = (u8)(v >> (8 * i));
	};
	constexpr unsigned long IO = IORESOURCE_IO, PREF = IORESOURCE_MEM | IORESOURCE_PREFETCH;
	constexpr unsigned long PREF64 = PREF | IORESOURCE_MEM_64 | PCI_PREF_RANGE_TYPE_64;

	const struct {
		const char *what;
		u8 base, limit;
		u16 upper_base, upper_limit;
		bool k1;
		window_want want;
	} io_cases[] = {
		{ "16-bit", 0x10, 0x20, 0, 0, false, { 0x1000, 0x2fff, IO } },
		{ "32-bit, upper words 0", 0x11, 0x21, 0, 0, false, { 0x1000, 0x2fff, IO | PCI_IO_RANGE_TYPE_32 } },
		{ "32-bit above 64 KB", 0x01, 0x11, 1, 1, false, { 0x10000, 0x11fff, IO | PCI_IO_RANGE_TYPE_32 } },
		{ "upper words of a 16-bit window ignored", 0x10, 0x10, 1, 1, false, { 0x1000, 0x1fff, IO } },
		{ "1 KB steps", 0x10, 0x18, 0, 0, true, { 0x1000, 0x1bff, IO } },
		{ "base above limit", 0x30, 0x20, 0, 0, false, { 0, 0, 0 } },
	};
	for (const auto &c : io_cases) {
		bridge->res[PCI_BRIDGE_RESOURCES].flags = 0;
		bridge->io_window_1k = c.k1;
		cfg[PCI_IO_BASE] = c.base;
		cfg[PCI_IO_LIMIT] = c.limit;
		put(PCI_IO_BASE_UPPER16, 2, c.upper_base);
		put(PCI_IO_LIMIT_UPPER16, 2, c.upper_limit);
		pci_read_bridge_bases(child);
		expect_window(bridge->res[PCI_BRIDGE_RESOURCES], c.want);
		if (ktest_current.failed) {
			printk(KERN_ERR "  in I/O case %s\n", c.what);
			break;
		}
	}
	bridge->io_window_1k = 0;

	const struct {
		const char *what;
		u16 base, limit;
		u32 upper_base, upper_limit;
		window_want mem, pref;
		bool too_high;
	} mem_cases[] = {
		{ "one megabyte each", 0x4000, 0x4000, 0, 0, { 0x40000000, 0x400fffff, IORESOURCE_MEM },
		  { 0x40000000, 0x400fffff, PREF }, false },
		{ "base above limit", 0xfff0, 0x0000, 0, 0, { 0, 0, 0 }, { 0, 0, 0 }, false },
		{ "64-bit below 4 GB", 0x4011, 0x4031, 0, 0, { 0x40100000, 0x403fffff, IORESOURCE_MEM | 1 },
		  { 0x40100000, 0x403fffff, PREF64 }, false },
		{ "64-bit above 4 GB", 0x0001, 0x0001, 1, 1, { 0, 0xfffff, IORESOURCE_MEM | 1 }, { 0, 0, 0 }, true },
		{ "64-bit, upper base above upper limit", 0x4011, 0x4031, 2, 1,
		  { 0x40100000, 0x403fffff, IORESOURCE_MEM | 1 }, { 0x40100000, 0x403fffff, PREF64 }, false },
	};
	for (const auto &c : mem_cases) {
		bridge->res[PCI_BRIDGE_RESOURCES + 1].flags = 0;
		bridge->res[PCI_BRIDGE_RESOURCES + 2].flags = 0;
		put(PCI_MEMORY_BASE, 2, c.base);
		put(PCI_MEMORY_LIMIT, 2, c.limit);
		put(PCI_PREF_MEMORY_BASE, 2, c.base);
		put(PCI_PREF_MEMORY_LIMIT, 2, c.limit);
		put(PCI_PREF_BASE_UPPER32, 4, c.upper_base);
		put(PCI_PREF_LIMIT_UPPER32, 4, c.upper_limit);
		u64 mark = ring_mark();
		pci_read_bridge_bases(child);
		expect_window(bridge->res[PCI_BRIDGE_RESOURCES + 1], c.mem);
		expect_window(bridge->res[PCI_BRIDGE_RESOURCES + 2], c.pref);
		KT_EXPECT_EQ(logged_times(mark, "pci 0001:00:01.0: can't handle 64-bit address space for bridge\n"),
			     c.too_high ? 1 : 0);
		if (ktest_current.failed) {
			printk(KERN_ERR "  in memory case %s\n", c.what);
			break;
		}
	}

	/* A transparent bridge forwards everything its bus has besides its own windows. */
	bridge->transparent = 1;
	u64 mark = ring_mark();
	pci_read_bridge_bases(child);
	bridge->transparent = 0;
	KT_EXPECT_TRUE(ring_logged_since(mark, "pci 0001:00:01.0: PCI bridge to [bus 01] (subtractive decode)\n"));
	KT_EXPECT_TRUE(ring_logged_since(mark, "  bridge window [mem 0x40000000-0x4fffffff] (subtractive decode)\n"));
	KT_EXPECT_TRUE(ring_logged_since(mark, "  bridge window [io  0x1000-0xffff] (subtractive decode)\n"));
	int extra = 0;
	pci_bus_resource *br;
	list_for_each_entry(br, &child->resources, list) {
		KT_EXPECT_EQ(br->flags, (unsigned)PCI_SUBTRACTIVE_DECODE);
		KT_EXPECT_TRUE(br->res == &mem || br->res == &io);
		extra++;
	}
	KT_EXPECT_EQ(extra, 2);
	/* Read again without it: the extra resources are dropped. */
	pci_read_bridge_bases(child);
	KT_EXPECT_TRUE(list_empty(&child->resources));
}
