/*
 * Scans a simulated PCI tree and checks that bridge windows are sized, placed, written to the
 * bridge registers and released. The first test builds the tree and scans it into domain 1. The
 * later ones look the same root bus up with pci_find_bus(1, 0), so they rely on it having run, and
 * the last adds one more bridge and a card. Register values are compared with the resource
 * structures, so the two must agree.
 */
#include <qarno/ktest.h>
#include <qarno/errno.h>
#include <qarno/printk.h>
#include "tests/ktest/log_text.h"
#include "sim_tree.h"

using namespace pcitree;
using sim::pci_bar_model;

namespace {

constexpr u32 MEM = PCI_BASE_ADDRESS_SPACE_MEMORY;

/*
 * Bus 0: a CardBus bridge in slot 1 (buses 1-4 kept for cards); in slot 2
 * a bridge with a second bridge behind it, and behind that a device with a
 * 4 KB BAR (buses 5-6).
 */
void build_tree()
{
	clear();
	add(-1, 1, 0, header(0x104c, 0xac50, 0x060700, PCI_HEADER_TYPE_CARDBUS));
	// The handle add() returns is the parent for functions behind that bridge; -1 puts a function
	// on the root bus.
	int outer = add(-1, 2, 0, header(0x1b36, 0x0001, 0x060400, PCI_HEADER_TYPE_BRIDGE));
	int inner = add(outer, 0, 0, header(0x1b36, 0x0001, 0x060400, PCI_HEADER_TYPE_BRIDGE));
	const pci_bar_model mem4k[6] = { { 0x1000, MEM, false } };
	add(inner, 0, 0, header(0x1b36, 0x0010, 0x020000), mem4k);
}

} // namespace

KTEST(pci_setup_bus, cardbus_windows_are_reserved_and_programmed)
{
	build_tree();
	u64 mark = ring_mark();
	pci_bus *root = scan();
	KT_ASSERT_NOT_NULL(root);
	pci_dev *cb = fn(0, 1, 0);
	KT_ASSERT_NOT_NULL(cb);
	KT_ASSERT_NOT_NULL(cb->subordinate);
	/* Window 0 turned prefetchable by the sizing, window 1 left plain. */
	KT_EXPECT_EQ((cfg(0, 1, 0, 0x3c) >> 16) & 0x300, 0x100u);
	// Each window is a pair of dwords, first address then last: resource 9 is at 0x1c and 0x20.
	// The start must also be a multiple of the size.
	struct {
		int res;
		resource_size_t size;
		unsigned long type;
		unsigned reg;
	} windows[] = {
		{ 7, 256, IORESOURCE_IO, 0x2c },
		{ 8, 256, IORESOURCE_IO, 0x34 },
		{ 9, 0x4000000, IORESOURCE_MEM | IORESOURCE_PREFETCH, 0x1c },
		{ 10, 0x4000000, IORESOURCE_MEM, 0x24 },
	};
	for (auto &w : windows) {
		resource *r = &cb->res[w.res];
		KT_EXPECT_NOT_NULL(r->parent);
		KT_EXPECT_EQ(resource_size(r), w.size);
		KT_EXPECT_EQ(r->start % w.size, 0u);
		KT_EXPECT_EQ(r->flags & (IORESOURCE_IO | IORESOURCE_MEM | IORESOURCE_PREFETCH), w.type);
		KT_EXPECT_EQ(cfg(0, 1, 0, w.reg), (u32)r->start);
		KT_EXPECT_EQ(cfg(0, 1, 0, w.reg + 4), (u32)r->end);
	}
	KT_EXPECT_TRUE(ring_logged_since(mark, "pci 0001:00:01.0: CardBus bridge to [bus 01"));
	KT_EXPECT_FALSE(ring_logged_since(mark, "not setting up bridge"));
}

KTEST(pci_setup_bus, depth_and_dump_walk_the_tree)
{
	pci_bus *root = pci_find_bus(1, 0);
	KT_ASSERT_NOT_NULL(root);
	// The longest chain counts: root to bus 5 to bus 6 is 2, while the CardBus bus has no bus
	// below it.
	KT_EXPECT_EQ(pci_bus_get_depth(root), 2u);
	KT_EXPECT_EQ(pci_bus_get_depth(fn(0, 2, 0)->subordinate), 1u);
	KT_EXPECT_EQ(pci_bus_get_depth(fn(0, 1, 0)->subordinate), 0u);

	/* In device order, down the CardBus bus and the bridges; windows without flags are skipped. */
	u64 mark = ring_mark();
	pci_bus_dump_resources(root);
	size_t n;
	// The two 64 MB CardBus windows end at 0x47ffffff, so the next one starts at 0x48000000. The 4
	// KB BAR on bus 6 still costs 1 MB on both bridges, the smallest step of a bridge memory
	// window.
	KT_EXPECT_STREQ(ring_text_since(mark, &n), "pci_bus 0001:00: resource 4 [mem 0x40000000-0x4fffffff]\n"
						    "pci_bus 0001:00: resource 5 [io  0x1000-0xffff]\n"
						    "pci_bus 0001:01: resource 0 [io  0x1000-0x10ff]\n"
						    "pci_bus 0001:01: resource 1 [io  0x1400-0x14ff]\n"
						    "pci_bus 0001:01: resource 2 [mem 0x40000000-0x43ffffff pref]\n"
						    "pci_bus 0001:01: resource 3 [mem 0x44000000-0x47ffffff]\n"
						    "pci_bus 0001:05: resource 1 [mem 0x48000000-0x480fffff]\n"
						    "pci_bus 0001:06: resource 1 [mem 0x48000000-0x480fffff]\n");
}

/* A rescan finds every bus where it was: the CardBus bridge keeps its spare numbers, the next bridge its own bus. */
KTEST(pci_setup_bus, a_rescan_keeps_every_bridge_on_its_buses)
{
	pci_bus *root = pci_find_bus(1, 0);
	KT_ASSERT_NOT_NULL(root);
	// From the low byte up: primary, secondary, subordinate bus, then the latency timer.
	// 0xb0040100 is thus primary 0, secondary 1, subordinate 4.
	KT_ASSERT_EQ(cfg(0, 1, 0, PCI_PRIMARY_BUS), 0xb0040100u);
	KT_ASSERT_EQ(cfg(0, 2, 0, PCI_PRIMARY_BUS), 0x00060500u);
	pci_bus *cardbus = fn(0, 1, 0)->subordinate, *outer = fn(0, 2, 0)->subordinate;
	pci_rescan_bus(root);
	KT_EXPECT_EQ(cfg(0, 1, 0, PCI_PRIMARY_BUS), 0xb0040100u);
	KT_EXPECT_EQ(cfg(0, 2, 0, PCI_PRIMARY_BUS), 0x00060500u);
	KT_EXPECT_EQ(cfg(5, 0, 0, PCI_PRIMARY_BUS), 0x00060605u);
	KT_EXPECT_EQ(fn(0, 1, 0)->subordinate, cardbus);
	KT_EXPECT_EQ(fn(0, 2, 0)->subordinate, outer);
	KT_EXPECT_EQ(cardbus->busn_res.end, 4u);
	KT_EXPECT_EQ(outer->number, 5);
	KT_EXPECT_EQ(root->busn_res.end, 6u);
}

namespace {

// Reads through the kernel's own accessor, so the caller need not know the bus number as with
// cfg().
u32 reg(pci_dev *dev, int where)
{
	u32 v;
	pci_read_config_dword(dev, where, &v);
	return v;
}

// Base in the low half, limit in the high half, each holding address bits 31-20: [0x48100000,
// 0x481fffff] gives 0x48104810.
u32 mem_window_reg(const resource *r) { return ((r->start >> 16) & 0xfff0) | (r->end & 0xfff00000); }

} // namespace

/* After the tests above: a bridge found empty, then a card behind it, then its memory window given back. */
KTEST(pci_setup_bus, an_empty_bridge_gets_windows_for_a_new_card_and_gives_them_back)
{
	pci_bus *root = pci_find_bus(1, 0);
	KT_ASSERT_NOT_NULL(root);
	int h = add(-1, 3, 0, header(0x1b36, 0x0001, 0x060400, PCI_HEADER_TYPE_BRIDGE));
	pci_rescan_bus(root);
	pci_dev *bridge = fn(0, 3, 0);
	KT_ASSERT_NOT_NULL(bridge);
	KT_ASSERT_NOT_NULL(bridge->subordinate);
	KT_EXPECT_NULL(bridge->res[PCI_BRIDGE_RESOURCES + 1].parent);

	const pci_bar_model bars[6] = { { 0x100000, MEM, false }, { 0x100, PCI_BASE_ADDRESS_SPACE_IO, false } };
	add(h, 0, 0, header(0x1b36, 0x0014, 0x020000), bars);
	// This only finds the card; its BARs get their places when the bridge's windows are sized and
	// assigned below.
	pci_scan_child_bus(bridge->subordinate);
	pci_dev *card = fn(bridge->subordinate->number, 0, 0);
	KT_ASSERT_NOT_NULL(card);
	pci_assign_unassigned_bridge_resources(bridge);

	resource *mem = &bridge->res[PCI_BRIDGE_RESOURCES + 1], *io = &bridge->res[PCI_BRIDGE_RESOURCES];
	KT_EXPECT_EQ(card->res[0].parent, mem);
	KT_EXPECT_EQ(card->res[1].parent, io);
	KT_EXPECT_EQ(resource_size(mem), 0x100000u);
	KT_EXPECT_EQ(resource_size(io), 0x1000u);
	KT_EXPECT_EQ(reg(bridge, PCI_MEMORY_BASE), mem_window_reg(mem));
	// I/O base and limit are one byte each, in 4 KB steps: [0x2000, 0x2fff] would read 0x2020. The
	// mask drops the secondary status in the upper half.
	KT_EXPECT_EQ(reg(bridge, PCI_IO_BASE) & 0xffff, (u32)(((io->start >> 8) & 0xf0) | (io->end & 0xf000)));
	KT_EXPECT_EQ(reg(bridge, PCI_COMMAND) & PCI_COMMAND_MASTER, (u32)PCI_COMMAND_MASTER);

	u64 mark = ring_mark();
	char line[96];
	// Formatted before the release, which resets the range that %pR prints.
	snprintf(line, sizeof(line), "resource 8 %pR released\n", mem);
	pci_bus_release_bridge_resources(bridge->subordinate, IORESOURCE_MEM, whole_subtree);
	KT_EXPECT_TRUE(ring_logged_since(mark, line));
	KT_EXPECT_NULL(mem->parent);
	KT_EXPECT_NULL(card->res[0].parent);
	// The released window keeps its 1 MB size but moves to 0 and loses its flags. Its register
	// gets base 0xfff0 above limit 0x0000, which closes the window.
	KT_EXPECT_EQ(mem->start, 0u);
	KT_EXPECT_EQ(mem->end, 0xfffffu);
	KT_EXPECT_EQ(mem->flags, 0ul);
	KT_EXPECT_EQ(reg(bridge, PCI_MEMORY_BASE), 0x0000fff0u);
	/* The I/O window was not asked for. */
	KT_EXPECT_EQ(card->res[1].parent, io);
	KT_EXPECT_EQ(reg(bridge, PCI_IO_BASE) & 0xffff, (u32)(((io->start >> 8) & 0xf0) | (io->end & 0xf000)));
}
