/* Finding buses and functions. Every pci_get_* result holds a reference. */
#include "pci.h"
#include <qarno/bug.h>
#include <qarno/hardirq.h>

/* Searches may sleep: from interrupt context they warn, then search all the same. */
#define SEARCH_MAY_SLEEP() WARN_ON(in_interrupt())

// Searches depth first, the bus itself before its children, and returns null if the number is not
// in this subtree. No reference is taken.
static pci_bus *pci_do_find_bus(pci_bus *bus, unsigned char busnr)
{
	if (bus->number == busnr)
		return bus;
	pci_bus *child;
	list_for_each_entry(child, &bus->children, node) {
		pci_bus *tmp = pci_do_find_bus(child, busnr);
		if (tmp)
			return tmp;
	}
	return nullptr;
}

pci_bus *pci_find_bus(int domain, int busnr)
{
	SEARCH_MAY_SLEEP();
	pci_bus *bus;
	list_for_each_entry(bus, &pci_root_buses, node) {
		// Bus numbers repeat between domains, so only trees of the wanted domain are searched.
		if (pci_domain_nr(bus) != domain)
			continue;
		pci_bus *tmp = pci_do_find_bus(bus, busnr);
		if (tmp)
			return tmp;
	}
	return nullptr;
}

// Steps through the root buses, starting at the first when from is null. from must itself be a
// root bus, because the end is recognised by the head of that list. The result carries no
// reference.
pci_bus *pci_find_next_bus(const pci_bus *from)
{
	SEARCH_MAY_SLEEP();
	down_read(&pci_bus_sem);
	list_head *n = from ? from->node.next : pci_root_buses.next;
	pci_bus *b = n != &pci_root_buses ? list_entry(n, pci_bus, node) : nullptr;
	up_read(&pci_bus_sem);
	return b;
}

pci_dev *pci_get_slot(pci_bus *bus, unsigned int devfn)
{
	SEARCH_MAY_SLEEP();
	pci_dev *dev, *found = nullptr;
	down_read(&pci_bus_sem);
	list_for_each_entry(dev, &bus->devices, bus_list)
		if (dev->devfn == devfn) {
			// The reference is taken while the lock is held, so the function cannot be freed
			// between being found and being returned.
			found = pci_dev_get(dev);
			break;
		}
	up_read(&pci_bus_sem);
	return found;
}


namespace {

// Carries the table through the untyped data pointer of bus_find_device.
struct search {
	const pci_device_id *id;
};

int match_pci_dev_by_id(device *dev, void *data)
{
	return pci_match_id(static_cast<search *>(data)->id, to_pci_dev(dev)) != nullptr;
}

/* The next function after from (whose reference is dropped) that matches the table. */
pci_dev *pci_get_dev_by_id(const pci_device_id *id, pci_dev *from)
{
	search s = { id };
	device *dev_start = from ? &from->dev : nullptr;
	device *dev = bus_find_device(&pci_bus_type, dev_start, &s, match_pci_dev_by_id);
	// Dropped only after the search, which needs from as its starting point. A caller looping with
	// the previous result therefore must not put it itself, but has to put the one it stops at.
	pci_dev_put(from);
	return dev ? to_pci_dev(dev) : nullptr;
}

} // namespace

pci_dev *pci_get_subsys(unsigned int vendor, unsigned int device, unsigned int ss_vendor, unsigned int ss_device,
			pci_dev *from)
{
	SEARCH_MAY_SLEEP();
	// The empty second entry ends the table for pci_match_id.
	pci_device_id id[2] = { { vendor, device, ss_vendor, ss_device, 0, 0, 0 }, {} };
	return pci_get_dev_by_id(id, from);
}

pci_dev *pci_get_device(unsigned int vendor, unsigned int device, pci_dev *from)
{
	return pci_get_subsys(vendor, device, PCI_ANY_ID, PCI_ANY_ID, from);
}

pci_dev *pci_get_class(unsigned int class_code, pci_dev *from)
{
	SEARCH_MAY_SLEEP();
	// The class mask has all bits set, so the programming interface counts too: pass 0x010601, not
	// 0x0106.
	pci_device_id id[2] = { { PCI_ANY_ID, PCI_ANY_ID, PCI_ANY_ID, PCI_ANY_ID, class_code, PCI_ANY_ID, 0 }, {} };
	return pci_get_dev_by_id(id, from);
}

pci_dev *pci_get_domain_bus_and_slot(int domain, unsigned int bus, unsigned int devfn)
{
	SEARCH_MAY_SLEEP();
	const pci_device_id any[2] = { { PCI_ANY_ID, PCI_ANY_ID, PCI_ANY_ID, PCI_ANY_ID, 0, 0, 0 }, {} };
	pci_dev *dev = nullptr;
	// Each pass hands the previous function back as from, which drops its reference; only the
	// returned one remains held.
	while ((dev = pci_get_dev_by_id(any, dev)))
		if (pci_domain_nr(dev->bus) == domain && dev->bus->number == bus && dev->devfn == devfn)
			return dev;
	return nullptr;
}

// Tries the entries one at a time, each in a terminated table of its own. The found reference is
// dropped at once, so the answer gives the caller nothing to hold on to.
int pci_dev_present(const pci_device_id *ids)
{
	SEARCH_MAY_SLEEP();
	for (; ids->vendor || ids->subvendor || ids->class_mask; ids++) {
		pci_device_id one[2] = { *ids, {} };
		pci_dev *found = pci_get_dev_by_id(one, nullptr);
		if (found) {
			pci_dev_put(found);
			return 1;
		}
	}
	return 0;
}

// Climbs from a conventional function to the PCIe-to-PCI bridge above it. If the root bus comes
// first, the result is the topmost conventional bridge passed, or null for a function directly on
// the root bus. A PCIe function gets null. No reference is taken.
pci_dev *pci_find_upstream_pcie_bridge(pci_dev *pdev)
{
	SEARCH_MAY_SLEEP();
	if (pci_is_pcie(pdev))
		return nullptr;
	pci_dev *conventional = nullptr;
	while (!pci_is_root_bus(pdev->bus)) {
		pdev = pdev->bus->self;
		if (!pci_is_pcie(pdev)) {
			conventional = pdev;
			continue;
		}
		// A conventional bus should hang only below a PCIe-to-PCI bridge; another port type gives
		// a warning and null.
		if (WARN_ON_ONCE(pci_pcie_type(pdev) != PCI_EXP_TYPE_PCI_BRIDGE))
			return nullptr;
		return pdev;
	}
	return conventional;
}
