/* Stopping and removing functions and buses: discovery backwards. */
#include "pci.h"
#include "pm.h"
#include "proc.h"
#include "pci-sysfs.h"

// is_added guards the teardown, so a second stop, or a stop of a function that was never added,
// does nothing.
static void pci_stop_dev(pci_dev *dev)
{
	if (dev->is_added) {
		pci_proc_detach_device(dev);
		pci_remove_sysfs_dev_files(dev);
		device_del(&dev->dev);
		dev->is_added = 0;
	}
}

static void pci_destroy_dev(pci_dev *dev)
{
	pci_cleanup_rom(dev);
	/* A function never offered was registered all the same: it leaves the driver model here. */
	pci_proc_detach_device(dev);
	device_del(&dev->dev);
	// The write lock keeps searches that walk the bus's device list from meeting a half-removed
	// entry.
	down_write(&pci_bus_sem);
	list_del(&dev->bus_list);
	up_write(&pci_bus_sem);
	for (int i = 0; i < PCI_NUM_RESOURCES; i++)
		if (dev->res[i].parent)
			release_resource(&dev->res[i]);
	// Comes last because dropping this reference may free dev.
	put_device(&dev->dev);
}

// Expects the bus to be empty. Unregistering stands last since it may release the bus structure.
void pci_remove_bus(pci_bus *bus)
{
	pci_proc_detach_bus(bus);
	pci_bus_release_busn_res(bus);
	down_write(&pci_bus_sem);
	list_del(&bus->node);
	up_write(&pci_bus_sem);
	device_unregister(&bus->dev);
}

// Stops depth first, children in reverse list order and before their bridge, which they need in
// order to be reached. Nothing is taken off the lists yet.
static void pci_stop_bus_device(pci_dev *dev)
{
	pci_bus *bus = dev->subordinate;
	if (bus) {
		pci_dev *child;
		list_for_each_entry_reverse(child, &bus->devices, bus_list)
			pci_stop_bus_device(child);
	}
	/* Nothing may poll or signal for a function about to go. */
	pci_pme_active(dev, false);
	pci_stop_dev(dev);
}

static void pci_remove_bus_device(pci_dev *dev)
{
	pci_bus *bus = dev->subordinate;
	if (bus) {
		pci_dev *child, *tmp;
		// The safe form is needed because each child unlinks itself and may be freed during the
		// walk.
		list_for_each_entry_safe(child, tmp, &bus->devices, bus_list)
			pci_remove_bus_device(child);
		pci_remove_bus(bus);
		dev->subordinate = nullptr;
	}
	pci_destroy_dev(dev);
}

// The whole subtree is stopped before any part of it is dismantled.
void pci_stop_and_remove_bus_device(pci_dev *dev)
{
	pci_stop_bus_device(dev);
	pci_remove_bus_device(dev);
}

void pci_stop_root_bus(pci_bus *bus)
{
	if (!pci_is_root_bus(bus))
		return;
	pci_dev *child;
	list_for_each_entry_reverse(child, &bus->devices, bus_list)
		pci_stop_bus_device(child);
	device_del(bus->bridge);
}

void pci_remove_root_bus(pci_bus *bus)
{
	if (!pci_is_root_bus(bus))
		return;
	// Looked up first, as the bus may be gone after pci_remove_bus.
	pci_host_bridge *host_bridge = pci_find_host_bridge(bus);
	pci_dev *child, *tmp;
	list_for_each_entry_safe(child, tmp, &bus->devices, bus_list)
		pci_remove_bus_device(child);
	pci_remove_bus(bus);
	host_bridge->bus = nullptr;
	put_device(&host_bridge->dev);
}
