/*
 * Bus numbers and child buses when things fail: a range left out of the
 * tree, and a child bus whose registration runs out of memory. Hosted
 * only (the allocators are wrapped).
 */
#include <qarno/errno.h>
#include <qarno/ktest.h>
#include "tests/kernel/alloc_fault.h"
#include "tests/ktest/log_text.h"
#include "sim_tree.h"

using namespace pcitree;

namespace {

/* Bus 0 with one bridge and nothing behind it: bus 1. */
pci_bus *one_bridge()
{
	clear();
	add(-1, 1, 0, header(0x1b36, 0x0001, 0x060400, PCI_HEADER_TYPE_BRIDGE));
	return scan();
}

} // namespace

KTEST(pci_busn, an_end_update_puts_a_range_left_out_back_into_the_tree)
{
	pci_bus *root = one_bridge();
	KT_ASSERT_NOT_NULL(root);
	pci_bus *child = fn(0, 1, 0)->subordinate;
	KT_ASSERT_NOT_NULL(child);
	KT_EXPECT_TRUE(child->busn_res.parent == &root->busn_res);
	/* Out of the tree, as a range that conflicted at insertion is. */
	pci_bus_release_busn_res(child);
	KT_ASSERT_NULL(child->busn_res.parent);
	/* Room for it to grow: the root bus's own range, in the tree, grows in place. */
	KT_ASSERT_EQ(pci_bus_update_busn_res_end(root, 4), 0);
	KT_EXPECT_EQ(root->busn_res.end, 4u);
	u64 mark = ring_mark();
	KT_EXPECT_EQ(pci_bus_update_busn_res_end(child, 4), 0);
	KT_EXPECT_EQ(child->busn_res.start, 1u);
	KT_EXPECT_EQ(child->busn_res.end, 4u);
	KT_EXPECT_TRUE(child->busn_res.parent == &root->busn_res);
	KT_EXPECT_TRUE(ring_logged_since(mark, "pci_bus 0001:01: busn_res: [bus 01] end is updated to 04\n"));
	/* Below the start: refused, nothing changed. */
	KT_EXPECT_EQ(pci_bus_update_busn_res_end(child, 0), -EINVAL);
	KT_EXPECT_EQ(child->busn_res.end, 4u);
	pci_stop_root_bus(root);
	pci_remove_root_bus(root);
}

/*
 * The bus behind the bridge made again by the scan's second pass, each
 * time with the next of its allocations failing: the bus number is used
 * up either way; when the bus record was had but its registration
 * failed, the warning is given and the bridge is left without a bus,
 * holding nothing more than before; a bus made in spite of the failure is
 * registered and listed; the bridge is removed cleanly after all of it.
 */
KTEST(pci_busn, a_child_bus_whose_registration_fails_is_not_kept)
{
	kt_expect_warning("drivers/pci/probe");
	kt_expect_warning("kobject_add_internal");
	pci_bus *root = one_bridge();
	KT_ASSERT_NOT_NULL(root);
	pci_dev *bridge = fn(0, 1, 0);
	KT_ASSERT_NOT_NULL(bridge);
	int registration_failures = 0;
	for (int n = 1; n < 100; n++) {
		KT_ASSERT_NOT_NULL(bridge->subordinate);
		pci_remove_bus(bridge->subordinate);
		bridge->subordinate = nullptr;
		int before = allocfault::settled_objects();
		u64 mark = ring_mark();
		allocfault::allocations = 0;
		allocfault::fail_at = n;
		int max = pci_scan_bridge(root, bridge, 0, 1);
		allocfault::fail_at = 0;
		pci_bus *child = bridge->subordinate;
		/* The number is taken whether or not its bus could be made. */
		KT_EXPECT_EQ(max, 1);
		bool last = allocfault::allocations < n;
		if (child || last) {
			/* Nothing failed, or what failed is not needed: the bus is registered and listed. */
			KT_EXPECT_NOT_NULL(child);
			KT_EXPECT_TRUE(bridge->subordinate == child);
			KT_EXPECT_TRUE(pci_find_bus(1, 1) == child);
			if (last)
				break;
			continue;
		}
		KT_EXPECT_TRUE(list_empty(&root->children));
		KT_EXPECT_NULL(pci_find_bus(1, 1));
		KT_EXPECT_EQ(allocfault::settled_objects(), before);
		if (n > 1) {
			registration_failures++;
			KT_EXPECT_TRUE(ring_logged_since(mark, "WARNING: at /usr/src/kernel/drivers/pci/probe:674"));
		}
		KT_ASSERT_EQ(pci_scan_bridge(root, bridge, 0, 1), 1);
	}
	KT_EXPECT_GE(registration_failures, 2);
	KT_EXPECT_TRUE(pci_find_bus(1, 1) == bridge->subordinate);
	pci_stop_and_remove_bus_device(bridge);
	KT_EXPECT_NULL(pci_find_bus(1, 1));
	KT_EXPECT_NULL(fn(0, 1, 0));
	pci_stop_root_bus(root);
	pci_remove_root_bus(root);
}

/* A header of a type no function has is refused, and everything the attempt took is given back. */
KTEST(pci_probe, a_function_of_unknown_header_type_is_skipped_without_a_leak)
{
	clear();
	pci_bus *root = scan_only();
	KT_ASSERT_NOT_NULL(root);
	add(-1, 9, 0, header(0x1234, 0x0009, 0x078000, 0x7f));
	int before = allocfault::settled_objects();
	u64 mark = ring_mark();
	for (int i = 0; i < 3; i++)
		KT_EXPECT_EQ(pci_scan_slot(root, PCI_DEVFN(9, 0)), 0);
	KT_EXPECT_TRUE(ring_logged_since(mark, "pci 0001:00:09.0: unknown header type 7f, ignoring device\n"));
	KT_EXPECT_NULL(fn(0, 9, 0));
	KT_EXPECT_EQ(allocfault::settled_objects(), before);
	pci_stop_root_bus(root);
	pci_remove_root_bus(root);
}
