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
