/*
 * Bus resources and allocation in them, and offering the functions of a
 * scanned tree to drivers.
 */
#include "pci.h"
#include "pci-sysfs.h"
#include <qarno/errno.h>
#include <qarno/bug.h>
#include <qarno/printk.h>

void pci_bus_add_resource(pci_bus *bus, resource *res, unsigned int flags)
{
	pci_bus_resource *bus_res = pci_zalloc<pci_bus_resource>();
	if (!bus_res) {
		dev_err(&bus->dev, "can't add %pR resource\n", res);
		return;
	}
	bus_res->res = res;
	bus_res->flags = flags;
	list_add_tail(&bus_res->list, &bus->resources);
}

resource *pci_bus_resource_n(const pci_bus *bus, int n)
{
	if (n < PCI_BRIDGE_RESOURCE_NUM)
		return bus->resource[n];
	n -= PCI_BRIDGE_RESOURCE_NUM;
	pci_bus_resource *bus_res;
	list_for_each_entry(bus_res, &bus->resources, list)
		if (n-- == 0)
			return bus_res->res;
	return nullptr;
}

void pci_bus_remove_resources(pci_bus *bus)
{
	for (int i = 0; i < PCI_BRIDGE_RESOURCE_NUM; i++)
		bus->resource[i] = nullptr;
	pci_bus_resource *bus_res, *tmp;
	list_for_each_entry_safe(bus_res, tmp, &bus->resources, list) {
		list_del(&bus_res->list);
		kfree(bus_res);
	}
}

int pci_bus_alloc_resource(pci_bus *bus, resource *res, resource_size_t size, resource_size_t align,
			   resource_size_t min, unsigned int type_mask, resource_alignf alignf, void *alignf_data)
{
	int ret = -ENOMEM;
	resource *r;
	int i;
	type_mask |= IORESOURCE_IO | IORESOURCE_MEM;
	pci_bus_for_each_resource(bus, r, i) {
		if (!r)
			continue;
		if ((res->flags ^ r->flags) & type_mask)
			continue;
		/* A non-prefetchable request never goes into a prefetchable window. */
		if ((r->flags & IORESOURCE_PREFETCH) && !(res->flags & IORESOURCE_PREFETCH))
			continue;
		ret = allocate_resource(r, res, size, r->start ? r->start : min, 0xffffffff, align, alignf,
					alignf_data);
		if (ret == 0)
			break;
	}
	return ret;
}

resource *pci_find_parent_resource(const pci_dev *dev, resource *res)
{
	const pci_bus *bus = dev->bus;
	resource *best = nullptr, *r;
	int i;
	pci_bus_for_each_resource(bus, r, i) {
		if (!r)
			continue;
		if (res->start && !(res->start >= r->start && res->end <= r->end))
			continue;
		if ((res->flags ^ r->flags) & (IORESOURCE_IO | IORESOURCE_MEM))
			continue;
		if (!((res->flags ^ r->flags) & IORESOURCE_PREFETCH))
			return r;
		if ((res->flags & IORESOURCE_PREFETCH) && !(r->flags & IORESOURCE_PREFETCH) && !best)
			best = r;
	}
	return best;
}

int pcibios_add_device(pci_dev *) __attribute__((weak));
int pcibios_add_device(pci_dev *) { return 0; }

int pci_bus_add_device(pci_dev *dev)
{
	pci_fixup_final(dev);
	dev->match_driver = true;
	pci_create_sysfs_dev_files(dev);
	int ret = device_attach(&dev->dev);
	WARN_ON_AT(ret < 0, "drivers/pci/bus", 182);
	dev->is_added = 1;
	return 0;
}

void pci_bus_add_devices(const pci_bus *bus)
{
	pci_dev *dev;
	list_for_each_entry(dev, &bus->devices, bus_list) {
		if (dev->is_added)
			continue;
		pci_bus_add_device(dev);
	}
	/* Every child bus again: a rescan may have found functions behind a bridge offered before. */
	list_for_each_entry(dev, &bus->devices, bus_list) {
		pci_bus *child = dev->subordinate;
		if (child) {
			pci_bus_add_devices(child);
			child->is_added = 1;
		}
	}
}

void pci_enable_bridges(pci_bus *bus)
{
	pci_dev *dev;
	list_for_each_entry(dev, &bus->devices, bus_list) {
		if (dev->subordinate) {
			if (!pci_is_enabled(dev)) {
				if (int rc = pci_enable_device(dev))
					dev_err(&dev->dev, "Error enabling bridge (%d), continuing\n", rc);
				pci_set_master(dev);
			}
			pci_enable_bridges(dev->subordinate);
		}
	}
}

void pci_walk_bus(pci_bus *top, int (*cb)(pci_dev *, void *), void *userdata)
{
	down_read(&pci_bus_sem);
	pci_bus *bus = top;
	list_head *next = bus->devices.next;
	for (;;) {
		if (next == &bus->devices) {
			if (bus == top)
				break;
			next = bus->self->bus_list.next;
			bus = bus->self->bus;
			continue;
		}
		pci_dev *dev = list_entry(next, pci_dev, bus_list);
		if (dev->subordinate) {
			next = dev->subordinate->devices.next;
			bus = dev->subordinate;
		} else {
			next = dev->bus_list.next;
		}
		if (cb(dev, userdata))
			break;
	}
	up_read(&pci_bus_sem);
}
