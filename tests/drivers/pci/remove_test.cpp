/* Taking a whole root bus away: its functions stopped last to first, then the bus and its host bridge gone. */
#include <qarno/ktest.h>
#include "sim_tree.h"
#include "tests/ktest/exported.h"

namespace {

unsigned int removed[4], nremoved;

int take(pci_dev *, const pci_device_id *) { return 0; }
void note_removal(pci_dev *dev)
{
	if (nremoved < 4)
		removed[nremoved++] = PCI_SLOT(dev->devfn);
}

} // namespace

KTEST(pci_remove, a_root_bus_is_stopped_backwards_then_removed_with_its_host_bridge)
{
	pcitree::clear();
	for (unsigned slot = 1; slot <= 3; slot++)
		pcitree::add(-1, slot, 0, pcitree::header(0x1234, 0x7700, 0x078000));
	pci_bus *bus = pcitree::scan();
	KT_ASSERT_NOT_NULL(bus);
	const pci_device_id ids[] = { { PCI_DEVICE(0x1234, 0x7700), 0, 0, 0 }, {} };
	pci_driver drv = {};
	drv.name = "test-root-removal";
	drv.id_table = ids;
	drv.probe = take;
	drv.remove = note_removal;
	KT_ASSERT_EQ(pci_register_driver(&drv), 0);
	pci_bus_add_devices(bus);

	/* A bus behind a bridge is not a root bus: nothing happens. */
	pci_bus other = {};
	other.parent = bus;
	pci_stop_root_bus(&other);
	pci_remove_root_bus(&other);
	KT_EXPECT_EQ(nremoved, 0u);

	pci_dev *fns[3];
	unsigned n = 0;
	pci_dev *f;
	list_for_each_entry(f, &bus->devices, bus_list)
		if (n < 3)
			fns[n++] = f;
	KT_ASSERT_EQ(n, 3u);
	pci_stop_root_bus(bus);
	KT_EXPECT_EQ(nremoved, 3u);
	const unsigned int backwards[] = { 3, 2, 1 };
	for (unsigned i = 0; i < 3; i++)
		KT_EXPECT_EQ(removed[i], backwards[i]);
	/* Stopped functions are out of the driver model and /proc/bus/pci already, still listed on their bus. */
	for (pci_dev *s : fns) {
		KT_EXPECT_FALSE(s->dev.kobj.state_in_sysfs);
		KT_EXPECT_NULL(s->procent);
		KT_EXPECT_FALSE(s->is_added);
	}
	pci_remove_root_bus(bus);
	KT_EXPECT_NULL(pci_find_bus(1, 0));
	KT_EXPECT_NULL(pci_get_domain_bus_and_slot(1, 0, PCI_DEVFN(1, 0)));
	pci_unregister_driver(&drv);
	KT_EXPECT_EQ(nremoved, 3u);
}

namespace {

unsigned int probes;
int count_probe(pci_dev *, const pci_device_id *)
{
	probes++;
	return 0;
}

struct visit_log {
	unsigned int at[8], n, stop_after;
};

/* Notes bus << 8 | devfn of each function visited; stops the walk after stop_after of them (0: never). */
int visit(pci_dev *dev, void *data)
{
	auto *v = static_cast<visit_log *>(data);
	if (v->n < 8)
		v->at[v->n] = dev->bus->number << 8 | dev->devfn;
	return ++v->n == v->stop_after;
}

} // namespace

/*
 * Bus 0: 00.0, a bridge at 01.0 to bus 1 (00.0, 01.0), 02.0. Offering the
 * tree again binds nothing; a walk takes the bridge, then bus 1, then the
 * rest of bus 0; removing the bridge takes bus 1 with it.
 */
KTEST(pci_walk, a_tree_offered_twice_walked_depth_first_and_cut_at_a_bridge)
{
	using namespace pcitree;
	clear();
	add(-1, 0, 0, header(0x1234, 0x7701, 0x078000));
	int bridge = add(-1, 1, 0, header(0x1b36, 0x0001, 0x060400, PCI_HEADER_TYPE_BRIDGE));
	add(bridge, 0, 0, header(0x1234, 0x7701, 0x078000));
	add(bridge, 1, 0, header(0x1234, 0x7701, 0x078000));
	add(-1, 2, 0, header(0x1234, 0x7701, 0x078000));
	const pci_device_id ids[] = { { PCI_DEVICE(0x1234, 0x7701), 0, 0, 0 }, {} };
	pci_driver drv = {};
	drv.name = "test-walk";
	drv.id_table = ids;
	drv.probe = count_probe;
	KT_ASSERT_EQ(pci_register_driver(&drv), 0);
	pci_bus *root = scan();
	KT_ASSERT_NOT_NULL(root);
	KT_EXPECT_EQ(probes, 4u);
	pci_bus_add_devices(root);
	KT_EXPECT_EQ(probes, 4u);

	const unsigned int order[] = { 0x0000, 0x0008, 0x0100, 0x0108, 0x0010 };
	visit_log all = {};
	pci_walk_bus(root, visit, &all);
	KT_ASSERT_EQ(all.n, 5u);
	for (unsigned int i = 0; i < 5; i++)
		KT_EXPECT_EQ(all.at[i], order[i]);
	visit_log first = { .stop_after = 1 };
	pci_walk_bus(root, visit, &first);
	KT_EXPECT_EQ(first.n, 1u);
	KT_EXPECT_EQ(first.at[0], 0u);

	pci_bus *bus1 = pci_find_bus(1, 1);
	KT_ASSERT_NOT_NULL(bus1);
	KT_EXPECT_EQ(root->busn_res.child, &bus1->busn_res);
	pci_stop_and_remove_bus_device(fn(0, 1, 0));
	KT_EXPECT_NULL(pci_find_bus(1, 1));
	KT_EXPECT_NULL(fn(1, 0, 0));
	/* Bus number 1 is free again: nothing of the domain's range covers it. */
	KT_EXPECT_NULL(root->busn_res.child);
	visit_log rest = {};
	pci_walk_bus(root, visit, &rest);
	KT_EXPECT_EQ(rest.n, 2u);
	pci_unregister_driver(&drv);
}

/* A hot-plug driver module offers what it found, walks the tree, and takes functions and buses away. */
KTEST(pci_remove, the_tree_calls_are_exported)
{
	static const offered_symbol calls[] = {
		OFFERED(pci_bus_add_device), OFFERED(pci_bus_add_devices), OFFERED(pci_enable_bridges),
		OFFERED(pci_walk_bus), OFFERED(pci_stop_and_remove_bus_device), OFFERED(pci_stop_root_bus),
		OFFERED(pci_remove_root_bus), OFFERED(pci_remove_bus), OFFERED(pci_rescan_bus),
		OFFERED(pci_rescan_bus_bridge_resize),
	};
	KT_EXPECT_STREQ(not_exported(calls, ARRAY_SIZE(calls)), "");
}
