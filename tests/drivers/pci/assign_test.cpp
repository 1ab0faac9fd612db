#include <qarno/ktest.h>

#include "drivers/pci/options.h"
#include "sim_tree.h"
#include "tests/fs/sysfs/sysfs_fixture.h"
#include "tests/ktest/log_text.h"

using namespace pcitree;
using sim::pci_bar_model;

namespace {

constexpr u32 MEM = PCI_BASE_ADDRESS_SPACE_MEMORY;

/* The test's root bus, scanned once; each case empties it and the model, then adds its functions. */
pci_bus *emptied_root()
{
	static pci_bus *root;
	if (!root) {
		clear();
		root = scan();
		return root;
	}
	pci_dev *dev, *tmp;
	list_for_each_entry_safe(dev, tmp, &root->devices, bus_list)
		pci_stop_and_remove_bus_device(dev);
	clear();
	return root;
}

/* Sets a function's BAR 0 and command register as the firmware left them. */
void firmware_left(int handle, u32 bar0, u16 command)
{
	u8 *cfg = sim::pci_function_config(handle);
	cfg[PCI_BASE_ADDRESS_0] = (u8)bar0;
	cfg[PCI_BASE_ADDRESS_0 + 1] = (u8)(bar0 >> 8);
	cfg[PCI_BASE_ADDRESS_0 + 2] = (u8)(bar0 >> 16);
	cfg[PCI_BASE_ADDRESS_0 + 3] = (u8)(bar0 >> 24);
	cfg[PCI_COMMAND] = (u8)command;
}

} // namespace

/*
 * The last (here the only) try of the whole-system assignment sizes
 * CardBus reserves as wishes: placed whole where the window has room, else
 * dropped after what is required (a 128 MB BAR) is placed.
 */
KTEST(pci_assign, cardbus_reserves_are_added_only_where_they_fit)
{
	unsigned long saved = pci_cardbus_mem_size;
	struct {
		unsigned long cardbus_mem;
		resource_size_t win0, win1;
	} cases[] = {
		{ 0x4000000, 0x4000000, 0x4000000 },
		{ 0x8000000, 0x8000000, 0 },
	};
	for (auto &c : cases) {
		pci_bus *root = emptied_root();
		KT_ASSERT_NOT_NULL(root);
		add(-1, 1, 0, header(0x104c, 0xac50, 0x060700, PCI_HEADER_TYPE_CARDBUS));
		const pci_bar_model big[6] = { { 0x8000000, MEM, false } };
		add(-1, 2, 0, header(0x1b36, 0x0010, 0x020000), big);
		pci_scan_child_bus(root);
		pci_cardbus_mem_size = c.cardbus_mem;
		pci_assign_unassigned_resources();
		pci_cardbus_mem_size = saved;
		pci_dev *cb = fn(0, 1, 0), *dev = fn(0, 2, 0);
		KT_ASSERT_NOT_NULL(cb);
		KT_ASSERT_NOT_NULL(dev);
		KT_EXPECT_NOT_NULL(dev->res[0].parent);
		KT_EXPECT_EQ(resource_size(&dev->res[0]), 0x8000000u);
		KT_EXPECT_EQ(pci_resource_len(cb, 7), 256u);
		KT_EXPECT_EQ(pci_resource_len(cb, 8), 256u);
		KT_EXPECT_EQ(pci_resource_len(cb, 9), c.win0);
		KT_EXPECT_EQ(pci_resource_len(cb, 10), c.win1);
		KT_EXPECT_EQ(cfg(0, 1, 0, PCI_CB_MEMORY_BASE_0), (u32)cb->res[9].start);
		KT_EXPECT_EQ(cfg(0, 1, 0, PCI_CB_MEMORY_BASE_0 + 4), (u32)cb->res[9].end);
		/* A dropped window is not programmed. */
		if (!c.win1) {
			KT_EXPECT_EQ(cb->res[10].flags, 0ul);
			KT_EXPECT_EQ(cfg(0, 1, 0, PCI_CB_MEMORY_BASE_1), 0u);
		}
	}
}

/* Classless functions, host bridges and interrupt controllers the firmware enabled keep their addresses. */
KTEST(pci_assign, functions_left_where_the_firmware_put_them)
{
	pci_bus *root = emptied_root();
	KT_ASSERT_NOT_NULL(root);
	struct {
		unsigned slot;
		u32 class_code;
		u16 command;
		bool placed;
	} cases[] = {
		{ 3, 0x000000, 0, false },
		{ 4, 0x060000, 0, false },
		{ 5, 0x080000, PCI_COMMAND_MEMORY, false },
		{ 6, 0x080000, 0, true },
		{ 7, 0x020000, PCI_COMMAND_MEMORY, true },
	};
	const pci_bar_model bar4k[6] = { { 0x1000, MEM, false } };
	int handles[5];
	for (int i = 0; i < 5; i++)
		handles[i] = add(-1, cases[i].slot, 0, header(0x1b36, 0x0020, cases[i].class_code), bar4k);
	/* As found at boot; the board's fix-up clears what it finds, so the firmware's work comes after it. */
	for (int i = 0; i < 5; i++)
		firmware_left(handles[i], 0x4ff00000, cases[i].command);
	pci_scan_child_bus(root);
	for (int i = 0; i < 5; i++)
		firmware_left(handles[i], 0x4ff00000, cases[i].command);
	pci_rescan_bus(root);
	for (auto &c : cases) {
		pci_dev *dev = fn(0, c.slot, 0);
		KT_ASSERT_NOT_NULL(dev);
		KT_EXPECT_EQ(dev->res[0].parent != nullptr, c.placed);
		KT_EXPECT_EQ(dev->res[0].start == 0x4ff00000, !c.placed);
	}
}

/* "pci=realloc": one try per level of bridges and one more, the later ones releasing windows first. */
KTEST(pci_assign, realloc_option_retries_per_bridge_level)
{
	pci_bus *root = emptied_root();
	KT_ASSERT_NOT_NULL(root);
	int outer = add(-1, 2, 0, header(0x1b36, 0x0001, 0x060400, PCI_HEADER_TYPE_BRIDGE));
	int inner = add(outer, 0, 0, header(0x1b36, 0x0001, 0x060400, PCI_HEADER_TYPE_BRIDGE));
	/* Larger than the whole window: it fails every try. */
	const pci_bar_model huge[6] = { { 0x20000000, MEM, false } };
	add(inner, 0, 0, header(0x1b36, 0x0010, 0x020000), huge);
	pci_scan_child_bus(root);

	pci_realloc_get_opt("on");
	KT_EXPECT_EQ(pci_realloc_enable, 2);
	u64 mark = ring_mark();
	pci_assign_unassigned_resources();
	KT_EXPECT_TRUE(ring_logged_since(mark, "PCI: max bus depth: 2 pci_try_num: 3\n"));
	KT_EXPECT_TRUE(ring_logged_since(mark, "PCI: No. 2 try to assign unassigned res\n"));
	KT_EXPECT_TRUE(ring_logged_since(mark, "PCI: No. 3 try to assign unassigned res\n"));
	KT_EXPECT_FALSE(ring_logged_since(mark, "PCI: No. 4 try"));
	KT_EXPECT_FALSE(ring_logged_since(mark, "try booting with pci=realloc"));
	pci_realloc_get_opt("off");
	KT_EXPECT_EQ(pci_realloc_enable, 0);
	pci_realloc_enable = -1;
}

/* The "rescan" file of a bridge's bus that had nothing behind it sizes the bridge's windows for what it finds. */
KTEST(pci_assign, rescan_of_an_empty_bridge_bus_sizes_its_windows)
{
	sysfst::mounted m;
	KT_ASSERT_EQ(m.err, 0l);
	pci_bus *root = emptied_root();
	KT_ASSERT_NOT_NULL(root);
	int h = add(-1, 3, 0, header(0x1b36, 0x0001, 0x060400, PCI_HEADER_TYPE_BRIDGE));
	pci_rescan_bus(root);
	pci_dev *bridge = fn(0, 3, 0);
	KT_ASSERT_NOT_NULL(bridge);
	KT_ASSERT_NOT_NULL(bridge->subordinate);
	resource *mem = &bridge->res[PCI_BRIDGE_RESOURCES + 1];
	KT_EXPECT_NULL(mem->parent);

	const pci_bar_model bars[6] = { { 0x100000, MEM, false } };
	add(h, 0, 0, header(0x1b36, 0x0014, 0x020000), bars);
	char path[64];
	snprintf(path, sizeof(path), "/sys/class/pci_bus/0001:%02x/rescan", bridge->subordinate->number);
	KT_EXPECT_EQ(sysfst::write_file(path, "1"), 1);
	pci_dev *card = fn(bridge->subordinate->number, 0, 0);
	KT_ASSERT_NOT_NULL(card);
	KT_EXPECT_EQ(card->res[0].parent, mem);
	KT_EXPECT_EQ(resource_size(mem), 0x100000u);
	KT_EXPECT_EQ(cfg(0, 3, 0, PCI_MEMORY_BASE), (u32)(((mem->start >> 16) & 0xfff0) | (mem->end & 0xfff00000)));
}

/* A rescan of the root bus offers a function that appeared behind a bridge offered before. */
KTEST(pci_assign, a_root_rescan_offers_what_is_new_behind_an_old_bridge)
{
	pci_bus *root = emptied_root();
	KT_ASSERT_NOT_NULL(root);
	int h = add(-1, 3, 0, header(0x1b36, 0x0001, 0x060400, PCI_HEADER_TYPE_BRIDGE));
	const pci_bar_model bars[6] = { { 0x1000, MEM, false } };
	add(h, 0, 0, header(0x1b36, 0x0014, 0x020000), bars);
	pci_rescan_bus(root);
	pci_dev *bridge = fn(0, 3, 0);
	KT_ASSERT_NOT_NULL(bridge);
	KT_ASSERT_NOT_NULL(bridge->subordinate);
	unsigned sec = bridge->subordinate->number;
	pci_dev *first = fn(sec, 0, 0);
	KT_ASSERT_NOT_NULL(first);
	KT_EXPECT_TRUE(first->is_added);

	add(h, 1, 0, header(0x1b36, 0x0014, 0x020000), bars);
	pci_rescan_bus(root);
	pci_dev *second = fn(sec, 1, 0);
	KT_ASSERT_NOT_NULL(second);
	KT_EXPECT_TRUE(second->is_added);
	KT_EXPECT_TRUE(second->match_driver);
}

/*
 * Hot-plug bridges' reserves are wishes: their windows grow by them where
 * there is room (all at once, or one after the other once what is needed
 * is placed), else keep what is needed. The bridges (of the kind that has
 * no prefetchable window) take twice the memory reserve in their one
 * memory window.
 */
KTEST(pci_assign, hotplug_reserves_added_where_they_fit)
{
	unsigned long saved = pci_hotplug_mem_size;
	struct {
		unsigned long reserve;
		resource_size_t first, second;
		bool failed_to_add;
	} cases[] = {
		{ 0x100000, 0x300000, 0x300000, false },
		{ 0x6400000, 0xc900000, 0x100000, true },
		{ 0x10000000, 0x100000, 0x100000, true },
	};
	for (auto &c : cases) {
		pci_bus *root = emptied_root();
		KT_ASSERT_NOT_NULL(root);
		const pci_bar_model bars[6] = { { 0x100000, MEM, false } };
		for (unsigned slot = 3; slot <= 4; slot++) {
			int h = add(-1, slot, 0, header(PCI_VENDOR_ID_DEC, PCI_DEVICE_ID_DEC_BRD, 0x060400, PCI_HEADER_TYPE_BRIDGE));
			add(h, 0, 0, header(0x1b36, 0x0014, 0x020000), bars);
		}
		pci_scan_child_bus(root);
		pci_dev *bridges[2] = { fn(0, 3, 0), fn(0, 4, 0) };
		for (pci_dev *b : bridges) {
			KT_ASSERT_NOT_NULL(b);
			b->is_hotplug_bridge = 1;
		}
		pci_hotplug_mem_size = c.reserve;
		u64 mark = ring_mark();
		pci_assign_unassigned_resources();
		pci_hotplug_mem_size = saved;
		const resource_size_t want[2] = { c.first, c.second };
		for (int i = 0; i < 2; i++) {
			resource *mem = &bridges[i]->res[PCI_BRIDGE_RESOURCES + 1];
			KT_EXPECT_NOT_NULL(mem->parent);
			KT_EXPECT_EQ(resource_size(mem), want[i]);
			pci_dev *card = fn(bridges[i]->subordinate->number, 0, 0);
			KT_ASSERT_NOT_NULL(card);
			KT_EXPECT_EQ(card->res[0].parent, mem);
		}
		KT_EXPECT_EQ(ring_logged_since(mark, "failed to add "), c.failed_to_add);
		KT_EXPECT_FALSE(ring_logged_since(mark, "Some PCI device resources are unassigned"));
	}
}

/*
 * One bridge's windows sized from what lies behind it, then placed: the I/O
 * granule, the memory window's alignment from the mix of BAR sizes (the
 * largest BAR placed first, equal ones in their order), prefetchable BARs
 * where there is no prefetchable window, and the size a released window
 * keeps as its lower bound.
 */
KTEST(pci_assign, bridge_windows_sized_from_what_lies_behind)
{
	constexpr u32 IO = PCI_BASE_ADDRESS_SPACE_IO, PREF = MEM | PCI_BASE_ADDRESS_MEM_PREFETCH;
	const u16 plain = 0x0001, dec = PCI_DEVICE_ID_DEC_BRD;
	struct {
		u16 vendor, device;
		bool io_1k;
		resource_size_t released;
		pci_bar_model bars[6];
		int win;
		resource_size_t align, size;
		resource_size_t at[3];
	} cases[] = {
		{ 0x1b36, plain, false, 0, { { 0x100, IO, false } }, 7, 0x1000, 0x1000, { 0 } },
		{ 0x1b36, plain, true, 0, { { 0x100, IO, false } }, 7, 0x400, 0x400, { 0 } },
		{ 0x1b36, plain, false, 0,
		  { { 0x100000, MEM, false }, { 0x400000, MEM, false }, { 0x100000, MEM, false } },
		  8, 0x200000, 0x600000, { 0x400000, 0, 0x500000 } },
		{ PCI_VENDOR_ID_DEC, dec, false, 0, { { 0x100000, PREF, false } }, 8, 0x100000, 0x100000, { 0 } },
		{ 0x1b36, plain, false, 0, { { 0x100000, PREF, false } }, 9, 0x100000, 0x100000, { 0 } },
		{ 0x1b36, plain, false, 0x400000, { { 0x100000, MEM, false } }, 8, 0x100000, 0x400000, { 0 } },
	};
	for (auto &c : cases) {
		pci_bus *root = emptied_root();
		KT_ASSERT_NOT_NULL(root);
		int h = add(-1, 3, 0, header(c.vendor, c.device, 0x060400, PCI_HEADER_TYPE_BRIDGE));
		add(h, 0, 0, header(0x1b36, 0x0014, 0x020000), c.bars);
		pci_scan_child_bus(root);
		pci_dev *bridge = fn(0, 3, 0);
		KT_ASSERT_NOT_NULL(bridge);
		KT_ASSERT_NOT_NULL(bridge->subordinate);
		pci_dev *card = fn(bridge->subordinate->number, 0, 0);
		KT_ASSERT_NOT_NULL(card);
		bridge->io_window_1k = c.io_1k;
		resource *w = &bridge->res[c.win];
		if (c.released) {
			/* As a release leaves it: no address, no flags, the size kept. */
			w->start = 0;
			w->end = c.released - 1;
			w->flags = 0;
		}
		pci_bus_size_bridges(root);
		KT_EXPECT_EQ(w->start, c.align);
		KT_EXPECT_EQ(resource_size(w), c.size);

		pci_bus_assign_resources(root);
		KT_ASSERT_NOT_NULL(w->parent);
		KT_EXPECT_EQ(resource_size(w), c.size);
		KT_EXPECT_EQ(w->start % c.align, 0u);
		for (int i = 0; i < 3 && c.bars[i].size; i++) {
			KT_EXPECT_EQ(card->res[i].parent, w);
			KT_EXPECT_EQ(card->res[i].start - w->start, c.at[i]);
		}
	}
}
