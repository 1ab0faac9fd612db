#include <qarno/ktest.h>
#include <qarno/errno.h>
#include "tests/ktest/log_text.h"
#include "sim_tree.h"
#include "tests/ktest/exported.h"

using namespace pcitree;

KTEST(pci_access, accessors_check_alignment_and_turn_errors_into_einval)
{
	kt_expect_warning("pci_cfg_access_unlock");
	clear();
	add(-1, 2, 0, header(0x1234, 0x0200, 0x078000));
	pci_bus *root = scan_only();
	KT_ASSERT_NOT_NULL(root);
	pci_dev *dev = fn(0, 2, 0);
	KT_ASSERT_NOT_NULL(dev);
	u32 d = 0x11111111;
	u16 w = 0x2222;
	KT_EXPECT_EQ(pci_bus_read_config_dword(root, dev->devfn, 2, &d), PCIBIOS_BAD_REGISTER_NUMBER);
	KT_EXPECT_EQ(d, 0x11111111u);
	KT_EXPECT_EQ(pci_bus_write_config_word(root, dev->devfn, 1, 0), PCIBIOS_BAD_REGISTER_NUMBER);
	KT_EXPECT_EQ(pci_bus_read_config_word(root, dev->devfn, 2, &w), 0);
	KT_EXPECT_EQ(w, 0x0200);
	/* The controller's code is returned as is, and the value still stored. */
	KT_EXPECT_EQ(pci_bus_read_config_dword(root, dev->devfn, 0x100, &d), PCIBIOS_BAD_REGISTER_NUMBER);
	KT_EXPECT_EQ(d, 0u);

	KT_EXPECT_EQ(pci_user_read_config_word(dev, 3, &w), -EINVAL);
	KT_EXPECT_EQ(w, 0x0200);
	KT_EXPECT_EQ(pci_user_read_config_word(dev, 0x100, &w), -EINVAL);
	KT_EXPECT_EQ(w, 0xffff);
	KT_EXPECT_EQ(pci_user_read_config_dword(dev, 0, &d), 0);
	KT_EXPECT_EQ(d, 0x02001234u);
	KT_EXPECT_EQ(pci_user_write_config_byte(dev, PCI_CACHE_LINE_SIZE, 0x10), 0);
	KT_EXPECT_EQ(cfg(0, 2, 0, PCI_CACHE_LINE_SIZE) & 0xff, 0x10u);

	/* Blocking: a second holder is refused; unblocking what is not blocked warns. */
	KT_EXPECT_TRUE(pci_cfg_access_trylock(dev));
	KT_EXPECT_FALSE(pci_cfg_access_trylock(dev));
	pci_cfg_access_unlock(dev);
	u64 mark = ring_mark();
	pci_cfg_access_unlock(dev);
	KT_EXPECT_TRUE(ring_logged_since(mark, "WARNING: at /usr/src/kernel/drivers/pci/access:465"));
	KT_EXPECT_EQ(pci_user_read_config_dword(dev, 0, &d), 0);
}

KTEST(pci_access, root_bus_windows_with_an_offset_translate_addresses)
{
	static resource io = { .start = 0x2000, .end = 0x2fff, .name = "io", .flags = IORESOURCE_IO };
	static resource m = { .start = 0x50000000, .end = 0x5fffffff, .name = "m", .flags = IORESOURCE_MEM };
	static pci_controller other = { .index = 2 };
	LIST_HEAD(windows);
	pci_add_resource_offset(&windows, &io, 0x1000);
	pci_add_resource(&windows, &m);
	pci_add_resource(&windows, &busn_resource);
	u64 mark = ring_mark();
	pci_bus *b = pci_create_root_bus(nullptr, 0, &ops, &other, &windows);
	KT_ASSERT_NOT_NULL(b);
	KT_EXPECT_TRUE(ring_logged_since(mark, "pci_bus 0002:00: root bus resource [io  0x2000-0x2fff] (bus address [0x1000-0x1fff])\n"));
	KT_EXPECT_TRUE(ring_logged_since(mark, "pci_bus 0002:00: root bus resource [mem 0x50000000-0x5fffffff]\n"));
	KT_EXPECT_EQ(b->busn_res.start, 0u);
	KT_EXPECT_EQ(b->busn_res.end, 0xffu);
	/* A second root bus of that number in the domain is refused. */
	LIST_HEAD(again);
	KT_EXPECT_NULL(pci_create_root_bus(nullptr, 0, &ops, &other, &again));

	pci_dev dev = {};
	dev.bus = b;
	resource r = { .start = 0x2100, .end = 0x21ff, .name = "r", .flags = IORESOURCE_IO };
	pci_bus_region region;
	pcibios_resource_to_bus(&dev, &region, &r);
	KT_EXPECT_EQ(region.start, 0x1100u);
	KT_EXPECT_EQ(region.end, 0x11ffu);
	pcibios_bus_to_resource(&dev, &r, &region);
	KT_EXPECT_EQ(r.start, 0x2100u);
	/* No window of the type: offset 0. */
	resource irq = { .start = 5, .end = 5, .name = "i", .flags = IORESOURCE_IRQ };
	pcibios_resource_to_bus(&dev, &region, &irq);
	KT_EXPECT_EQ(region.start, 5u);
	/* The bus's resources: the four pointers (all empty on a root bus), then the extras. */
	KT_EXPECT_EQ(pci_bus_resource_n(b, 4), &io);
	KT_EXPECT_EQ(pci_bus_resource_n(b, 5), &m);
	KT_EXPECT_NULL(pci_bus_resource_n(b, 6));
}

/* Registers a port type does not implement: slot registers of a downstream port without a slot, version-2 ones. */
KTEST(pci_pcie, absent_registers_read_zero_or_presence_and_ignore_writes)
{
	clear();
	const u16 ports[] = { 0x0061 /* downstream port, version 1, no slot */, 0x0001 /* endpoint, version 1 */ };
	for (unsigned i = 0; i < 2; i++) {
		int f = add(-1, 8 + i, 0, header(0x1234, 0x0300 + i, 0x078000));
		u8 *c = sim::pci_function_config(f);
		c[PCI_STATUS] = PCI_STATUS_CAP_LIST;
		c[PCI_CAPABILITY_LIST] = 0x40;
		c[0x40] = PCI_CAP_ID_EXP;
		c[0x42] = ports[i] & 0xff;
		c[0x43] = ports[i] >> 8;
		c[0x40 + PCI_EXP_LNKSTA] = 0x11; /* 2.5 GT/s, one lane */
		c[0x40 + PCI_EXP_SLTCTL] = 0x5a;
		c[0x40 + PCI_EXP_DEVCTL] = 0x10;
		c[0x40 + PCI_EXP_DEVCTL2] = 0x77;
	}
	KT_ASSERT_NOT_NULL(scan_only());
	pci_dev *down = fn(0, 8, 0), *end = fn(0, 9, 0);
	KT_ASSERT_NOT_NULL(down);
	KT_ASSERT_NOT_NULL(end);
	KT_EXPECT_EQ(down->pcie_cap, 0x40);
	KT_EXPECT_EQ(pci_pcie_type(down), PCI_EXP_TYPE_DOWNSTREAM);
	u16 w = 0xffff;
	u32 d = 0xffffffff;
	KT_EXPECT_EQ(pcie_capability_read_word(down, PCI_EXP_SLTSTA, &w), 0);
	KT_EXPECT_EQ(w, PCI_EXP_SLTSTA_PDS);
	KT_EXPECT_EQ(pcie_capability_read_dword(down, PCI_EXP_SLTCTL, &d), 0);
	KT_EXPECT_EQ(d, 0x400000u);
	KT_EXPECT_EQ(pcie_capability_write_word(down, PCI_EXP_SLTCTL, 0), 0);
	KT_EXPECT_EQ(cfg(0, 8, 0, 0x40 + PCI_EXP_SLTCTL) & 0xff, 0x5au);
	KT_EXPECT_EQ(pcie_capability_read_word(down, PCI_EXP_LNKSTA, &w), 0);
	KT_EXPECT_EQ(w, 0);
	/* An endpoint has its link registers; version 1 has no second device control. */
	KT_EXPECT_EQ(pcie_capability_read_word(end, PCI_EXP_LNKSTA, &w), 0);
	KT_EXPECT_EQ(w, 0x11);
	KT_EXPECT_EQ(pcie_capability_read_word(end, PCI_EXP_DEVCTL2, &w), 0);
	KT_EXPECT_EQ(w, 0);
	KT_EXPECT_EQ(pcie_capability_read_word(end, PCI_EXP_SLTSTA, &w), 0);
	KT_EXPECT_EQ(w, 0);
	KT_EXPECT_EQ(pcie_capability_clear_and_set_word(end, PCI_EXP_DEVCTL, 0x10, 0x2000), 0);
	KT_EXPECT_EQ(cfg(0, 9, 0, 0x40 + PCI_EXP_DEVCTL) & 0xffff, 0x2000u);
	KT_EXPECT_EQ(pcie_capability_read_word(end, 3, &w), -EINVAL);
	KT_EXPECT_EQ(w, 0);
	KT_EXPECT_EQ(pcie_capability_read_dword(end, 2, &d), -EINVAL);
	KT_EXPECT_EQ(pcie_capability_clear_and_set_dword(end, 6, 0, 1), -EINVAL);
	/* Not PCI Express at all: everything absent. */
	pci_dev plain = *end;
	plain.is_pcie = 0;
	KT_EXPECT_EQ(pcie_capability_read_word(&plain, PCI_EXP_DEVCTL, &w), 0);
	KT_EXPECT_EQ(w, 0);
}

/* A PCI driver module reaches its configuration space through these (the per-device forms are inline). */
KTEST(pci_access, the_configuration_accessors_are_exported)
{
	static const offered_symbol calls[] = {
		OFFERED(pci_bus_read_config_byte), OFFERED(pci_bus_read_config_word),
		OFFERED(pci_bus_read_config_dword), OFFERED(pci_bus_write_config_byte),
		OFFERED(pci_bus_write_config_word), OFFERED(pci_bus_write_config_dword),
		OFFERED(pci_user_read_config_byte), OFFERED(pci_user_read_config_word),
		OFFERED(pci_user_read_config_dword), OFFERED(pci_user_write_config_byte),
		OFFERED(pci_user_write_config_word), OFFERED(pci_user_write_config_dword),
		OFFERED(pcie_capability_read_word), OFFERED(pcie_capability_read_dword),
		OFFERED(pcie_capability_write_word), OFFERED(pcie_capability_write_dword),
		OFFERED(pcie_capability_clear_and_set_word), OFFERED(pcie_capability_clear_and_set_dword),
	};
	KT_EXPECT_STREQ(not_exported(calls, ARRAY_SIZE(calls)), "");
}

/* A host-bridge driver module makes its root bus from its windows, and drivers translate and place addresses. */
KTEST(pci_access, the_root_bus_and_bus_resource_calls_are_exported)
{
	static const offered_symbol calls[] = {
		OFFERED(pci_add_resource_offset), OFFERED(pci_add_resource), OFFERED(pci_free_resource_list),
		OFFERED(pci_create_root_bus), OFFERED(pci_scan_root_bus), OFFERED(pci_scan_bus_parented),
		OFFERED(pci_scan_bus), OFFERED(pci_set_host_bridge_release), OFFERED(pcibios_resource_to_bus),
		OFFERED(pcibios_bus_to_resource), OFFERED(pci_bus_add_resource), OFFERED(pci_bus_resource_n),
		OFFERED(pci_bus_remove_resources), OFFERED(pci_bus_alloc_resource), OFFERED(pci_find_parent_resource),
	};
	KT_EXPECT_STREQ(not_exported(calls, ARRAY_SIZE(calls)), "");
}

/*
 * A bus's windows for allocation and as parents: a request of one kind
 * goes into a window of its kind, a non-prefetchable one never into a
 * prefetchable window, and a prefetchable one falls back on a plain
 * window. Bus: [0] plain memory, [1] prefetchable memory, [2] ports from 0.
 */
KTEST(pci_access, bus_windows_by_kind_for_allocation_and_as_parents)
{
	constexpr unsigned long MEM = IORESOURCE_MEM, PREF = IORESOURCE_MEM | IORESOURCE_PREFETCH, IO = IORESOURCE_IO;
	resource plain = { .start = 0x80000000, .end = 0x8000ffff, .name = "plain", .flags = MEM };
	resource pref = { .start = 0x90000000, .end = 0x9000ffff, .name = "pref", .flags = PREF };
	resource ports = { .start = 0, .end = 0xffff, .name = "ports", .flags = IO };
	pci_bus bus = {};
	INIT_LIST_HEAD(&bus.resources);
	pci_dev dev = {};
	dev.bus = &bus;

	struct {
		unsigned long flags, type_mask;
		bool with_plain, with_pref;
		resource_size_t size;
		int want;
		resource_size_t start;
	} allocs[] = {
		{ MEM, 0, true, true, 0x1000, 0, 0x80000000 },
		{ MEM, 0, false, true, 0x1000, -ENOMEM, 0 },	/* nothing it may use: nothing tried */
		{ PREF, 0, true, true, 0x1000, 0, 0x80000000 },	/* in order, prefetch not asked for */
		{ PREF, IORESOURCE_PREFETCH, true, true, 0x1000, 0, 0x90000000 },
		{ MEM, 0, true, false, 0x20000, -EBUSY, 0 },	/* tried, too small: its error */
		{ IO, 0, false, false, 0x100, 0, 0x1000 },	/* a window at 0 starts at the minimum */
	};
	for (const auto &a : allocs) {
		bus.resource[0] = a.with_plain ? &plain : nullptr;
		bus.resource[1] = a.with_pref ? &pref : nullptr;
		bus.resource[2] = &ports;
		resource r = { .name = "r", .flags = a.flags };
		KT_EXPECT_EQ(pci_bus_alloc_resource(&bus, &r, a.size, a.size, 0x1000, a.type_mask, nullptr, nullptr), a.want);
		if (!a.want) {
			KT_EXPECT_EQ(r.start, a.start);
			release_resource(&r);
		}
	}

	/* Parents: the same kinds, with a start of 0 taken as inside any window. */
	struct {
		unsigned long flags;
		resource_size_t start;
		bool with_plain;
		resource *want;
	} parents[] = {
		{ MEM, 0x80001000, true, &plain },
		{ PREF, 0x90001000, true, &pref },
		{ PREF, 0x80001000, true, &plain },
		{ PREF, 0, true, &pref },	/* the first window of its own kind wins */
		{ MEM, 0x90001000, true, nullptr },
		{ MEM, 0, false, nullptr },	/* only a prefetchable memory window left */
		{ IO, 0x2000, true, &ports },
	};
	for (const auto &p : parents) {
		bus.resource[0] = p.with_plain ? &plain : nullptr;
		bus.resource[1] = &pref;
		resource r = { .start = p.start, .end = p.start + 0xff, .name = "r", .flags = p.flags };
		KT_EXPECT_EQ(pci_find_parent_resource(&dev, &r), p.want);
	}
}

/* A root bus scanned with a bus-number window keeps [number, its end]; without one it says so and ends where the scan did. */
KTEST(pci_access, root_bus_numbers_with_and_without_a_window)
{
	static pci_controller with = { .index = 3 }, without = { .index = 4 };
	struct {
		pci_controller *hose;
		bool busn;
		const char *line; /* the message, or null for none */
	} cases[] = {
		{ &with, true, nullptr },
		{ &without, false, "pci_bus 0004:20: No busn resource found for root bus, will use [bus 20-ff]\n" },
	};
	for (const auto &c : cases) {
		LIST_HEAD(windows);
		pci_add_resource(&windows, &mem);
		if (c.busn)
			pci_add_resource(&windows, &busn_resource);
		u64 mark = ring_mark();
		pci_bus *b = pci_scan_root_bus(nullptr, 0x20, &ops, c.hose, &windows);
		KT_ASSERT_NOT_NULL(b);
		KT_EXPECT_EQ(b->busn_res.start, 0x20u);
		/* Nothing answers on bus 0x20 of the model: the scan ends at the bus itself. */
		KT_EXPECT_EQ(b->busn_res.end, c.busn ? 0xffu : 0x20u);
		if (c.line)
			KT_EXPECT_TRUE(ring_logged_since(mark, c.line));
		else
			KT_EXPECT_FALSE(ring_logged_since(mark, "No busn resource"));
	}
}
