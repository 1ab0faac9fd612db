#include <qarno/errno.h>
#include <qarno/ktest.h>
#include "tests/ktest/log_text.h"
#include "sim_tree.h"

using namespace pcitree;
using sim::pci_bar_model;

namespace {

constexpr u32 MEM = PCI_BASE_ADDRESS_SPACE_MEMORY;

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

KTEST(pci_windows, bridge_windows_read_from_the_registers)
{
	clear();
	int b = add(-1, 1, 0, header(0x1b36, 0x0001, 0x060400, PCI_HEADER_TYPE_BRIDGE));
	(void)b;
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
