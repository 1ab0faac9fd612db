/*
 * Sizing bridge windows bottom-up from what lies behind them, then placing
 * every unplaced resource top-down, largest alignment first, and
 * programming each bridge's window registers before its bus. What a window
 * would like beyond what it needs (hot-plug and CardBus reserves) goes on
 * an additional-size list and is added only where it fits.
 */
#include "pci.h"
#include "options.h"
#include <qarno/bitops.h>
#include <qarno/bug.h>
#include <qarno/errno.h>
#include <qarno/kernel.h>
#include <qarno/printk.h>

namespace {

/* An entry of the sorted, additional-size and failure lists: the resource as it was when listed. */
struct pci_dev_resource {
	list_head list;
	resource *res;
	pci_dev *dev;
	resource_size_t start, end;
	resource_size_t add_size, min_align;
	unsigned long flags;
};

int add_to_list(list_head *head, pci_dev *dev, resource *res, resource_size_t add_size, resource_size_t min_align)
{
	pci_dev_resource *tmp = pci_zalloc<pci_dev_resource>();
	if (!tmp) {
		printk(KERN_WARNING "add_to_list: kmalloc() failed!\n");
		return -ENOMEM;
	}
	tmp->res = res;
	tmp->dev = dev;
	tmp->start = res->start;
	tmp->end = res->end;
	tmp->flags = res->flags;
	tmp->add_size = add_size;
	tmp->min_align = min_align;
	list_add_tail(&tmp->list, head);
	return 0;
}

void free_list(list_head *head)
{
	pci_dev_resource *d, *tmp;
	list_for_each_entry_safe(d, tmp, head, list) {
		list_del(&d->list);
		kfree(d);
	}
}

void remove_from_list(list_head *head, const resource *res)
{
	pci_dev_resource *d, *tmp;
	list_for_each_entry_safe(d, tmp, head, list) {
		if (d->res == res) {
			list_del(&d->list);
			kfree(d);
			break;
		}
	}
}

int res_index(const pci_dev_resource *d) { return (int)(d->res - &d->dev->res[0]); }

resource_size_t get_res_add_size(list_head *realloc_head, resource *res)
{
	pci_dev_resource *d;
	list_for_each_entry(d, realloc_head, list) {
		if (d->res != res)
			continue;
		dev_printk(KERN_DEBUG, &d->dev->dev, "res[%d]=%pR get_res_add_size add_size %llx\n", res_index(d), d->res,
			   (unsigned long long)d->add_size);
		return d->add_size;
	}
	return 0;
}

constexpr resource_size_t align_up(resource_size_t x, resource_size_t a) { return (x + a - 1) & ~(a - 1); }

resource_size_t window_alignment(pci_bus *bus, unsigned long type)
{
	if (type & IORESOURCE_MEM)
		return 0x100000;
	if (type & IORESOURCE_IO)
		return (bus->self && bus->self->io_window_1k) ? 0x400 : 0x1000;
	return 1;
}

resource *find_free_bus_resource(pci_bus *bus, unsigned long type)
{
	resource *r;
	int i;
	unsigned long type_mask = IORESOURCE_IO | IORESOURCE_MEM | IORESOURCE_PREFETCH;
	pci_bus_for_each_resource(bus, r, i) {
		if (r == &ioport_resource || r == &iomem_resource)
			continue;
		if (r && (r->flags & type_mask) == type && !r->parent)
			return r;
	}
	return nullptr;
}

void pci_bridge_check_ranges(pci_bus *bus)
{
	pci_dev *bridge = bus->self;
	resource *b_res = &bridge->res[PCI_BRIDGE_RESOURCES];
	b_res[1].flags |= IORESOURCE_MEM;

	u16 io;
	pci_read_config_word(bridge, PCI_IO_BASE, &io);
	if (!io) {
		pci_write_config_word(bridge, PCI_IO_BASE, 0xf0f0);
		pci_read_config_word(bridge, PCI_IO_BASE, &io);
		pci_write_config_word(bridge, PCI_IO_BASE, 0x0);
	}
	if (io)
		b_res[0].flags |= IORESOURCE_IO;
	if (bridge->vendor == PCI_VENDOR_ID_DEC && bridge->device == PCI_DEVICE_ID_DEC_BRD)
		return;

	u32 pmem;
	pci_read_config_dword(bridge, PCI_PREF_MEMORY_BASE, &pmem);
	if (!pmem) {
		pci_write_config_dword(bridge, PCI_PREF_MEMORY_BASE, 0xfff0fff0);
		pci_read_config_dword(bridge, PCI_PREF_MEMORY_BASE, &pmem);
		pci_write_config_dword(bridge, PCI_PREF_MEMORY_BASE, 0x0);
	}
	if (pmem) {
		b_res[2].flags |= IORESOURCE_MEM | IORESOURCE_PREFETCH;
		if ((pmem & PCI_PREF_RANGE_TYPE_MASK) == PCI_PREF_RANGE_TYPE_64) {
			b_res[2].flags |= IORESOURCE_MEM_64;
			b_res[2].flags |= PCI_PREF_RANGE_TYPE_64;
		}
	}
	if (b_res[2].flags & IORESOURCE_MEM_64) {
		u32 mem_base_hi, tmp;
		pci_read_config_dword(bridge, PCI_PREF_BASE_UPPER32, &mem_base_hi);
		pci_write_config_dword(bridge, PCI_PREF_BASE_UPPER32, 0xffffffff);
		pci_read_config_dword(bridge, PCI_PREF_BASE_UPPER32, &tmp);
		if (!tmp)
			b_res[2].flags &= ~IORESOURCE_MEM_64;
		pci_write_config_dword(bridge, PCI_PREF_BASE_UPPER32, mem_base_hi);
	}
}

resource_size_t window_old_size(const resource *r)
{
	resource_size_t s = resource_size(r);
	return s == 1 ? 0 : s;
}

void disable_unused(pci_bus *bus, resource *b_res)
{
	if (b_res->start || b_res->end)
		dev_info(&bus->self->dev, "disabling bridge window %pR to %pR (unused)\n", b_res, &bus->busn_res);
	b_res->flags = 0;
}

/* A window's size: the small ranges (at least min_size) and the large ones, aligned, never below old. */
resource_size_t calculate_iosize(resource_size_t size, resource_size_t min_size, resource_size_t size1,
				 resource_size_t old_size, resource_size_t align)
{
	resource_size_t s = align_up(max(size, min_size) + size1, align);
	return max(s, old_size);
}

/* More than a window needs goes on realloc_head, when there is one. */
void note_add_size(list_head *realloc_head, pci_bus *bus, resource *b_res, resource_size_t size0,
		   resource_size_t size1, resource_size_t min_align)
{
	if (!realloc_head || size1 <= size0)
		return;
	add_to_list(realloc_head, bus->self, b_res, size1 - size0, min_align);
	dev_printk(KERN_DEBUG, &bus->self->dev, "bridge window %pR to %pR add_size %llx\n", b_res, &bus->busn_res,
		   (unsigned long long)(size1 - size0));
}

void pbus_size_io(pci_bus *bus, resource_size_t min_size, resource_size_t add_size, list_head *realloc_head)
{
	resource *b_res = find_free_bus_resource(bus, IORESOURCE_IO);
	if (!b_res)
		return;
	resource_size_t io_align = window_alignment(bus, IORESOURCE_IO), min_align = io_align;
	resource_size_t size = 0, size1 = 0, children_add_size = 0;
	pci_dev *dev;
	list_for_each_entry(dev, &bus->devices, bus_list) {
		for (int i = 0; i < PCI_NUM_RESOURCES; i++) {
			resource *r = &dev->res[i];
			if (r->parent || !(r->flags & IORESOURCE_IO))
				continue;
			resource_size_t r_size = resource_size(r);
			if (r_size < 0x400)
				size += r_size;
			else
				size1 += r_size;
			resource_size_t align = pci_resource_alignment(dev, r);
			if (align > min_align)
				min_align = align;
			if (realloc_head)
				children_add_size += get_res_add_size(realloc_head, r);
		}
	}
	if (min_align > io_align)
		min_align = io_align;
	resource_size_t old_size = window_old_size(b_res);
	resource_size_t size0 = calculate_iosize(size, min_size, size1, old_size, min_align);
	add_size = max(add_size, children_add_size);
	resource_size_t size_add = (!realloc_head || !add_size)
					   ? size0
					   : calculate_iosize(size, min_size, add_size + size1, old_size, min_align);
	if (!size0 && !size_add) {
		disable_unused(bus, b_res);
		return;
	}
	b_res->start = min_align;
	b_res->end = b_res->start + size0 - 1;
	b_res->flags |= IORESOURCE_STARTALIGN;
	note_add_size(realloc_head, bus, b_res, size0, size_add, min_align);
}

/* 1 when the window exists. */
int pbus_size_mem(pci_bus *bus, unsigned long mask, unsigned long type, resource_size_t min_size,
		  resource_size_t add_size, list_head *realloc_head)
{
	resource *b_res = find_free_bus_resource(bus, type);
	if (!b_res)
		return 0;
	unsigned long mem64_mask = b_res->flags & IORESOURCE_MEM_64;
	b_res->flags &= ~IORESOURCE_MEM_64;
	resource_size_t aligns[12] = {};
	int max_order = 0;
	resource_size_t size = 0, children_add_size = 0;
	pci_dev *dev;
	list_for_each_entry(dev, &bus->devices, bus_list) {
		for (int i = 0; i < PCI_NUM_RESOURCES; i++) {
			resource *r = &dev->res[i];
			if (r->parent || (r->flags & mask) != type)
				continue;
			resource_size_t r_size = resource_size(r);
			resource_size_t align = pci_resource_alignment(dev, r);
			int order = (int)__ffs(align) - 20;
			if (order >= 12) {
				dev_warn(&dev->dev, "disabling BAR %d: %pR (bad alignment %#llx)\n", i, r,
					 (unsigned long long)align);
				r->flags = 0;
				continue;
			}
			size += r_size;
			if (order < 0)
				order = 0;
			/* A bridge's window is sized below: its own alignment holds it. */
			if (r_size == align)
				aligns[order] += align;
			if (order > max_order)
				max_order = order;
			mem64_mask &= r->flags & IORESOURCE_MEM_64;
			if (realloc_head)
				children_add_size += get_res_add_size(realloc_head, r);
		}
	}
	resource_size_t align = 0, min_align = 0;
	for (int order = 0; order <= max_order; order++) {
		resource_size_t align1 = (resource_size_t)1 << (order + 20);
		if (!align)
			min_align = align1;
		else if (align_up(align + min_align, min_align) < align1)
			min_align = align1 >> 1;
		align += aligns[order];
	}
	min_align = max(min_align, window_alignment(bus, b_res->flags));
	resource_size_t base = max(max(size, min_size), window_old_size(b_res));
	resource_size_t size0 = align_up(base, min_align);
	add_size = max(add_size, children_add_size);
	resource_size_t size_add = (!realloc_head || !add_size) ? size0 : align_up(base + add_size, min_align);
	if (!size0 && !size_add) {
		disable_unused(bus, b_res);
		return 1;
	}
	b_res->start = min_align;
	b_res->end = size0 + min_align - 1;
	b_res->flags |= IORESOURCE_STARTALIGN | mem64_mask;
	note_add_size(realloc_head, bus, b_res, size0, size_add, min_align);
	return 1;
}

void pdev_sort_resources(pci_dev *dev, list_head *head)
{
	for (int i = 0; i < PCI_NUM_RESOURCES; i++) {
		resource *r = &dev->res[i];
		if ((r->flags & IORESOURCE_PCI_FIXED) || !(r->flags) || r->parent)
			continue;
		resource_size_t r_align = pci_resource_alignment(dev, r);
		if (!r_align) {
			dev_warn(&dev->dev, "BAR %d: %pR has bogus alignment\n", i, r);
			continue;
		}
		pci_dev_resource *tmp = pci_zalloc<pci_dev_resource>();
		if (!tmp)
			panic("pdev_sort_resources(): kmalloc() failed!\n");
		tmp->res = r;
		tmp->dev = dev;
		/* Largest alignment first; equal ones keep their order. */
		list_head *n = head;
		pci_dev_resource *dev_res;
		list_for_each_entry(dev_res, head, list) {
			if (r_align > pci_resource_alignment(dev_res->dev, dev_res->res)) {
				n = &dev_res->list;
				break;
			}
		}
		list_add_tail(&tmp->list, n);
	}
}

/* Functions left where they are: without a class, host bridges, interrupt controllers the firmware enabled. */
void dev_sort_resources(pci_dev *dev, list_head *head)
{
	unsigned int cls = dev->class_code >> 8;
	if (cls == PCI_CLASS_NOT_DEFINED || cls == PCI_CLASS_BRIDGE_HOST)
		return;
	if (cls == PCI_CLASS_SYSTEM_PIC) {
		u16 command;
		pci_read_config_word(dev, PCI_COMMAND, &command);
		if (command & (PCI_COMMAND_IO | PCI_COMMAND_MEMORY))
			return;
	}
	pdev_sort_resources(dev, head);
}

void add_to_fail_list(list_head *fail_head, pci_dev *dev, resource *res)
{
	int idx = res - &dev->res[0];
	if (idx == PCI_ROM_RESOURCE && !(res->flags & IORESOURCE_ROM_ENABLE))
		return;
	add_to_list(fail_head, dev, res, 0, 0);
}

/* Only what is required; failures are recorded and left without an address. */
void assign_requested_resources_sorted(list_head *head, list_head *fail_head)
{
	pci_dev_resource *dev_res;
	list_for_each_entry(dev_res, head, list) {
		resource *res = dev_res->res;
		int idx = res_index(dev_res);
		if (resource_size(res) && pci_assign_resource(dev_res->dev, idx)) {
			if (fail_head)
				add_to_fail_list(fail_head, dev_res->dev, res);
			/* An unplaced window must not be programmed; an unplaced BAR stays unset. */
			if (idx >= PCI_BRIDGE_RESOURCES) {
				res->start = res->end = 0;
				res->flags = 0;
			} else {
				res->flags |= IORESOURCE_UNSET;
			}
		}
	}
}

bool on_list(list_head *head, const resource *res)
{
	pci_dev_resource *d;
	list_for_each_entry(d, head, list)
		if (d->res == res)
			return true;
	return false;
}

/* The wishes of the resources just placed: each added where it fits, else left as placed. */
void reassign_resources_sorted(list_head *realloc_head, list_head *head)
{
	pci_dev_resource *add_res, *tmp;
	list_for_each_entry_safe(add_res, tmp, realloc_head, list) {
		resource *res = add_res->res;
		if (res->flags) {
			if (!on_list(head, res))
				continue;
			int idx = res_index(add_res);
			resource_size_t add_size = add_res->add_size;
			if (!resource_size(res)) {
				res->start = add_res->start;
				res->end = res->start + add_size - 1;
				if (pci_assign_resource(add_res->dev, idx)) {
					res->start = res->end = 0;
					res->flags = 0;
				}
			} else {
				res->flags |= add_res->flags & (IORESOURCE_STARTALIGN | IORESOURCE_SIZEALIGN);
				if (pci_reassign_resource(add_res->dev, idx, add_size, add_res->min_align))
					dev_printk(KERN_DEBUG, &add_res->dev->dev, "failed to add %llx res[%d]=%pR\n",
						   (unsigned long long)add_size, idx, res);
			}
		}
		list_del(&add_res->list);
		kfree(add_res);
	}
}

/* Places head with every resource's additional size: true when all fit, else all as before. */
bool try_with_additions(list_head *head, list_head *realloc_head)
{
	LIST_HEAD(save_head);
	LIST_HEAD(local_fail_head);
	pci_dev_resource *dev_res;
	list_for_each_entry(dev_res, head, list) {
		if (add_to_list(&save_head, dev_res->dev, dev_res->res, 0, 0)) {
			free_list(&save_head);
			return false;
		}
	}
	list_for_each_entry(dev_res, head, list)
		dev_res->res->end += get_res_add_size(realloc_head, dev_res->res);
	assign_requested_resources_sorted(head, &local_fail_head);
	if (list_empty(&local_fail_head)) {
		list_for_each_entry(dev_res, head, list)
			remove_from_list(realloc_head, dev_res->res);
		free_list(&save_head);
		return true;
	}
	free_list(&local_fail_head);
	list_for_each_entry(dev_res, head, list)
		if (dev_res->res->parent)
			release_resource(dev_res->res);
	list_for_each_entry(dev_res, &save_head, list) {
		dev_res->res->start = dev_res->start;
		dev_res->res->end = dev_res->end;
		dev_res->res->flags = dev_res->flags;
	}
	free_list(&save_head);
	return false;
}

/* First everything with its wishes; when anything fails, what is required, then each wish that fits. */
void assign_resources_sorted(list_head *head, list_head *realloc_head, list_head *fail_head)
{
	if (realloc_head && !list_empty(realloc_head) && try_with_additions(head, realloc_head)) {
		free_list(head);
		return;
	}
	assign_requested_resources_sorted(head, fail_head);
	if (realloc_head)
		reassign_resources_sorted(realloc_head, head);
	free_list(head);
}

void pbus_assign_resources_sorted(const pci_bus *bus, list_head *realloc_head, list_head *fail_head)
{
	LIST_HEAD(head);
	pci_dev *dev;
	list_for_each_entry(dev, &bus->devices, bus_list)
		dev_sort_resources(dev, &head);
	assign_resources_sorted(&head, realloc_head, fail_head);
}

void pci_setup_bridge_io(pci_bus *bus)
{
	pci_dev *bridge = bus->self;
	resource *res = bus->resource[0];
	pci_bus_region region;
	pcibios_resource_to_bus(bridge, &region, res);
	u32 l, io_upper16;
	unsigned long io_mask = bridge->io_window_1k ? PCI_IO_1K_RANGE_MASK : PCI_IO_RANGE_MASK;
	if (res->flags & IORESOURCE_IO) {
		pci_read_config_dword(bridge, PCI_IO_BASE, &l);
		l &= 0xffff0000;
		l |= ((region.start >> 8) & io_mask) & 0xff;
		l |= (region.end & 0xff00) & ((io_mask << 8) & 0xffff);
		io_upper16 = (region.end & 0xffff0000) | (region.start >> 16);
		dev_info(&bridge->dev, "  bridge window %pR\n", res);
	} else {
		/* Base above limit: nothing forwarded. */
		io_upper16 = 0;
		l = 0x00f0;
	}
	/* The upper halves first, so no range is forwarded half-written. */
	pci_write_config_dword(bridge, PCI_IO_BASE_UPPER16, 0x0000ffff);
	pci_write_config_dword(bridge, PCI_IO_BASE, l);
	pci_write_config_dword(bridge, PCI_IO_BASE_UPPER16, io_upper16);
}

void pci_setup_bridge_mmio(pci_bus *bus)
{
	pci_dev *bridge = bus->self;
	resource *res = bus->resource[1];
	pci_bus_region region;
	pcibios_resource_to_bus(bridge, &region, res);
	u32 l;
	if (res->flags & IORESOURCE_MEM) {
		l = (region.start >> 16) & 0xfff0;
		l |= region.end & 0xfff00000;
		dev_info(&bridge->dev, "  bridge window %pR\n", res);
	} else {
		l = 0x0000fff0;
	}
	pci_write_config_dword(bridge, PCI_MEMORY_BASE, l);
}

void pci_setup_bridge_mmio_pref(pci_bus *bus)
{
	pci_dev *bridge = bus->self;
	resource *res = bus->resource[2];
	pci_bus_region region;
	pcibios_resource_to_bus(bridge, &region, res);
	u32 l;
	pci_write_config_dword(bridge, PCI_PREF_LIMIT_UPPER32, 0);
	if (res->flags & IORESOURCE_PREFETCH) {
		l = (region.start >> 16) & 0xfff0;
		l |= region.end & 0xfff00000;
		dev_info(&bridge->dev, "  bridge window %pR\n", res);
	} else {
		l = 0x0000fff0;
	}
	pci_write_config_dword(bridge, PCI_PREF_MEMORY_BASE, l);
	/* The upper halves of base and limit: 0 with 32-bit addresses. */
	pci_write_config_dword(bridge, PCI_PREF_BASE_UPPER32, 0);
	pci_write_config_dword(bridge, PCI_PREF_LIMIT_UPPER32, 0);
}

/* A CardBus window of size at start = size; with a realloc list empty, all of it wished for. */
void cardbus_window(pci_dev *bridge, resource *r, resource_size_t size, resource_size_t align, unsigned long flags,
		    list_head *realloc_head)
{
	r->start = align;
	r->end = r->start + size - 1;
	r->flags |= flags | IORESOURCE_STARTALIGN;
	if (realloc_head) {
		r->end -= size;
		add_to_list(realloc_head, bridge, r, size, align);
	}
}

/* Cards come and go behind a CardBus bridge: its windows are fixed reservations. */
void pci_bus_size_cardbus(pci_bus *bus, list_head *realloc_head)
{
	pci_dev *bridge = bus->self;
	resource *b_res = &bridge->res[PCI_BRIDGE_RESOURCES];
	for (int i = 0; i < 2; i++)
		if (!b_res[i].parent)
			cardbus_window(bridge, &b_res[i], pci_cardbus_io_size, pci_cardbus_io_size, IORESOURCE_IO,
				       realloc_head);
	/* Window 0 prefetchable, window 1 not, where the bridge lets us choose. */
	u16 ctrl;
	pci_read_config_word(bridge, PCI_BRIDGE_CONTROL, &ctrl);
	if (ctrl & PCI_CB_BRIDGE_CTL_PREFETCH_MEM1) {
		ctrl &= ~PCI_CB_BRIDGE_CTL_PREFETCH_MEM1;
		pci_write_config_word(bridge, PCI_BRIDGE_CONTROL, ctrl);
		pci_read_config_word(bridge, PCI_BRIDGE_CONTROL, &ctrl);
	}
	if (!(ctrl & PCI_CB_BRIDGE_CTL_PREFETCH_MEM0)) {
		ctrl |= PCI_CB_BRIDGE_CTL_PREFETCH_MEM0;
		pci_write_config_word(bridge, PCI_BRIDGE_CONTROL, ctrl);
		pci_read_config_word(bridge, PCI_BRIDGE_CONTROL, &ctrl);
	}
	resource_size_t mem1 = 2 * pci_cardbus_mem_size;
	if ((ctrl & PCI_CB_BRIDGE_CTL_PREFETCH_MEM0) && !b_res[2].parent) {
		cardbus_window(bridge, &b_res[2], pci_cardbus_mem_size, pci_cardbus_mem_size,
			       IORESOURCE_MEM | IORESOURCE_PREFETCH, realloc_head);
		mem1 = pci_cardbus_mem_size;
	}
	if (!b_res[3].parent)
		cardbus_window(bridge, &b_res[3], mem1, pci_cardbus_mem_size, IORESOURCE_MEM, realloc_head);
}

void __pci_bus_size_bridges(pci_bus *bus, list_head *realloc_head)
{
	pci_dev *dev;
	list_for_each_entry(dev, &bus->devices, bus_list) {
		pci_bus *b = dev->subordinate;
		if (!b)
			continue;
		if ((dev->class_code >> 8) == PCI_CLASS_BRIDGE_CARDBUS)
			pci_bus_size_cardbus(b, realloc_head);
		else
			__pci_bus_size_bridges(b, realloc_head);
	}
	if (pci_is_root_bus(bus) || (bus->self->class_code >> 8) == PCI_CLASS_BRIDGE_CARDBUS)
		return;
	resource_size_t additional_io_size = 0, additional_mem_size = 0;
	if ((bus->self->class_code >> 8) == PCI_CLASS_BRIDGE_PCI) {
		pci_bridge_check_ranges(bus);
		if (bus->self->is_hotplug_bridge) {
			additional_io_size = pci_hotplug_io_size;
			additional_mem_size = pci_hotplug_mem_size;
		}
	}
	/* With a list the reserves are wishes; without one they are needs. */
	pbus_size_io(bus, realloc_head ? 0 : additional_io_size, additional_io_size, realloc_head);
	unsigned long mask = IORESOURCE_MEM;
	unsigned long prefmask = IORESOURCE_MEM | IORESOURCE_PREFETCH;
	if (pbus_size_mem(bus, prefmask, prefmask, realloc_head ? 0 : additional_mem_size, additional_mem_size,
			  realloc_head))
		mask = prefmask;
	else
		additional_mem_size += additional_mem_size;
	pbus_size_mem(bus, mask, IORESOURCE_MEM, realloc_head ? 0 : additional_mem_size, additional_mem_size,
		      realloc_head);
}

/* Assignment of a whole tree has used every wish: one left over is a fault here. */
void check_realloc_used(list_head *realloc_head)
{
	if (realloc_head && WARN_ON(!list_empty(realloc_head)))
		free_list(realloc_head);
}

} // namespace

bool pci_dev_is_cardbus(const pci_dev *dev) { return (dev->class_code >> 8) == PCI_CLASS_BRIDGE_CARDBUS; }

static void __pci_setup_bridge(pci_bus *bus, unsigned long type)
{
	pci_dev *bridge = bus->self;
	dev_info(&bridge->dev, "PCI bridge to %pR\n", &bus->busn_res);
	if (type & IORESOURCE_IO)
		pci_setup_bridge_io(bus);
	if (type & IORESOURCE_MEM)
		pci_setup_bridge_mmio(bus);
	if (type & IORESOURCE_PREFETCH)
		pci_setup_bridge_mmio_pref(bus);
	pci_write_config_word(bridge, PCI_BRIDGE_CONTROL, bus->bridge_ctl);
}

void pci_setup_bridge(pci_bus *bus) { __pci_setup_bridge(bus, IORESOURCE_IO | IORESOURCE_MEM | IORESOURCE_PREFETCH); }

void pci_setup_cardbus(pci_bus *bus)
{
	pci_dev *bridge = bus->self;
	static const u8 regs[4] = { PCI_CB_IO_BASE_0, PCI_CB_IO_BASE_1, PCI_CB_MEMORY_BASE_0, PCI_CB_MEMORY_BASE_1 };
	static const unsigned long types[4] = { IORESOURCE_IO, IORESOURCE_IO, IORESOURCE_MEM, IORESOURCE_MEM };
	dev_info(&bridge->dev, "CardBus bridge to %pR\n", &bus->busn_res);
	for (int i = 0; i < 4; i++) {
		resource *res = bus->resource[i];
		if (!(res->flags & types[i]))
			continue;
		pci_bus_region region;
		pcibios_resource_to_bus(bridge, &region, res);
		dev_info(&bridge->dev, "  bridge window %pR\n", res);
		pci_write_config_dword(bridge, regs[i], region.start);
		pci_write_config_dword(bridge, regs[i] + 4, region.end);
	}
}

void pci_bus_size_bridges(pci_bus *bus) { __pci_bus_size_bridges(bus, nullptr); }

static void pci_program_bridge(pci_dev *dev)
{
	pci_bus *b = dev->subordinate;
	switch (dev->class_code >> 8) {
	case PCI_CLASS_BRIDGE_PCI:
		pci_setup_bridge(b);
		break;
	case PCI_CLASS_BRIDGE_CARDBUS:
		pci_setup_cardbus(b);
		break;
	default:
		dev_info(&dev->dev, "not setting up bridge for bus %04x:%02x\n", pci_domain_nr(b), b->number);
		break;
	}
}

static void __pci_bus_assign_resources(const pci_bus *bus, list_head *realloc_head, list_head *fail_head)
{
	pbus_assign_resources_sorted(bus, realloc_head, fail_head);
	pci_dev *dev;
	list_for_each_entry(dev, &bus->devices, bus_list) {
		if (!dev->subordinate)
			continue;
		__pci_bus_assign_resources(dev->subordinate, realloc_head, fail_head);
		/* A bridge a driver already enabled keeps its windows as programmed. */
		if ((dev->class_code >> 8) != PCI_CLASS_BRIDGE_PCI || !pci_is_enabled(dev))
			pci_program_bridge(dev);
	}
}

void pci_bus_assign_resources(const pci_bus *bus) { __pci_bus_assign_resources(bus, nullptr, nullptr); }

/* A bridge's own resources, then the tree behind it; programmed even when enabled. */
static void __pci_bridge_assign_resources(pci_dev *bridge, list_head *realloc_head, list_head *fail_head)
{
	LIST_HEAD(head);
	dev_sort_resources(bridge, &head);
	assign_resources_sorted(&head, realloc_head, fail_head);
	__pci_bus_assign_resources(bridge->subordinate, realloc_head, fail_head);
	pci_program_bridge(bridge);
}

static void pci_bridge_release_resources(pci_bus *bus, unsigned long type)
{
	pci_dev *dev = bus->self;
	constexpr unsigned long type_mask = IORESOURCE_IO | IORESOURCE_MEM | IORESOURCE_PREFETCH;
	bool changed = false;
	for (int idx = PCI_BRIDGE_RESOURCES; idx <= PCI_BRIDGE_RESOURCE_END; idx++) {
		resource *r = &dev->res[idx];
		if ((r->flags & type_mask) != type || !r->parent)
			continue;
		release_child_resources(r);
		if (release_resource(r))
			continue;
		dev_printk(KERN_DEBUG, &dev->dev, "resource %d %pR released\n", idx, r);
		/* The size stays as the lower bound of the next sizing. */
		r->end = resource_size(r) - 1;
		r->start = 0;
		r->flags = 0;
		changed = true;
	}
	if (!changed)
		return;
	if (type & IORESOURCE_PREFETCH)
		type = IORESOURCE_PREFETCH;
	__pci_setup_bridge(bus, type);
}

void pci_bus_release_bridge_resources(pci_bus *bus, unsigned long type, pci_release_kind rel_type)
{
	bool is_leaf_bridge = true;
	pci_dev *dev;
	list_for_each_entry(dev, &bus->devices, bus_list) {
		pci_bus *b = dev->subordinate;
		if (!b)
			continue;
		is_leaf_bridge = false;
		if ((dev->class_code >> 8) != PCI_CLASS_BRIDGE_PCI)
			continue;
		if (rel_type == whole_subtree)
			pci_bus_release_bridge_resources(b, type, whole_subtree);
	}
	if (pci_is_root_bus(bus) || (bus->self->class_code >> 8) != PCI_CLASS_BRIDGE_PCI)
		return;
	if (rel_type == whole_subtree || is_leaf_bridge)
		pci_bridge_release_resources(bus, type);
}

/* Gives back the windows above each failed resource and brings the resources back for another try. */
static void pci_release_failed(list_head *fail_head, pci_release_kind rel_type)
{
	constexpr unsigned long type_mask = IORESOURCE_IO | IORESOURCE_MEM | IORESOURCE_PREFETCH;
	pci_dev_resource *f;
	list_for_each_entry(f, fail_head, list)
		pci_bus_release_bridge_resources(f->dev->bus, f->flags & type_mask, rel_type);
	list_for_each_entry(f, fail_head, list) {
		f->res->start = f->start;
		f->res->end = f->end;
		f->res->flags = f->flags;
		if (f->dev->subordinate)
			f->res->flags = 0;
	}
	free_list(fail_head);
}

void pci_assign_unassigned_resources()
{
	int tried_times = 0, pci_try_num = 1;
	pci_bus *bus;
	if (pci_realloc_enable == 2) {
		int max_depth = 0;
		list_for_each_entry(bus, &pci_root_buses, node) {
			int depth = pci_bus_get_depth(bus);
			if (depth > max_depth)
				max_depth = depth;
		}
		pci_try_num = max_depth + 1;
		printk(KERN_DEBUG "PCI: max bus depth: %d pci_try_num: %d\n", max_depth, pci_try_num);
	}
	for (;;) {
		LIST_HEAD(fail_head);
		LIST_HEAD(realloc_head);
		/* Only the last try keeps wishes apart; earlier ones ask for everything, so windows can grow. */
		list_head *add_list = tried_times + 1 == pci_try_num ? &realloc_head : nullptr;
		list_for_each_entry(bus, &pci_root_buses, node)
			__pci_bus_size_bridges(bus, add_list);
		list_for_each_entry(bus, &pci_root_buses, node)
			__pci_bus_assign_resources(bus, add_list, &fail_head);
		check_realloc_used(add_list);
		tried_times++;
		if (list_empty(&fail_head))
			break;
		if (tried_times >= pci_try_num) {
			if (pci_realloc_enable == -1)
				printk(KERN_INFO "Some PCI device resources are unassigned, try booting with pci=realloc\n");
			free_list(&fail_head);
			break;
		}
		printk(KERN_DEBUG "PCI: No. %d try to assign unassigned res\n", tried_times + 1);
		pci_release_failed(&fail_head, tried_times + 1 > 2 ? whole_subtree : leaf_only);
	}
	list_for_each_entry(bus, &pci_root_buses, node)
		pci_enable_bridges(bus);
	list_for_each_entry(bus, &pci_root_buses, node)
		pci_bus_dump_resources(bus);
}

void pci_assign_unassigned_bridge_resources(pci_dev *bridge)
{
	pci_bus *parent = bridge->subordinate;
	for (int tried_times = 1;; tried_times++) {
		LIST_HEAD(fail_head);
		LIST_HEAD(realloc_head);
		__pci_bus_size_bridges(parent, &realloc_head);
		__pci_bridge_assign_resources(bridge, &realloc_head, &fail_head);
		check_realloc_used(&realloc_head);
		if (list_empty(&fail_head))
			break;
		if (tried_times >= 2) {
			free_list(&fail_head);
			break;
		}
		printk(KERN_DEBUG "PCI: No. %d try to assign unassigned res\n", tried_times + 1);
		pci_release_failed(&fail_head, whole_subtree);
	}
	pci_reenable_device(bridge);
	pci_set_master(bridge);
	pci_enable_bridges(parent);
}

unsigned int pci_bus_get_depth(pci_bus *bus)
{
	unsigned int depth = 0;
	pci_dev *dev;
	list_for_each_entry(dev, &bus->devices, bus_list) {
		if (!dev->subordinate)
			continue;
		unsigned int ret = pci_bus_get_depth(dev->subordinate);
		if (ret + 1 > depth)
			depth = ret + 1;
	}
	return depth;
}

void pci_bus_dump_resources(pci_bus *bus)
{
	resource *res;
	int i;
	pci_bus_for_each_resource(bus, res, i) {
		if (!res || !res->end || !res->flags)
			continue;
		dev_printk(KERN_DEBUG, &bus->dev, "resource %d %pR\n", i, res);
	}
	pci_dev *dev;
	list_for_each_entry(dev, &bus->devices, bus_list)
		if (dev->subordinate)
			pci_bus_dump_resources(dev->subordinate);
}

void pci_assign_unassigned_bus_resources(pci_bus *bus)
{
	LIST_HEAD(realloc_head);
	down_read(&pci_bus_sem);
	pci_dev *dev;
	list_for_each_entry(dev, &bus->devices, bus_list)
		if (pci_is_bridge(dev) && dev->subordinate)
			__pci_bus_size_bridges(dev->subordinate, &realloc_head);
	up_read(&pci_bus_sem);
	__pci_bus_assign_resources(bus, &realloc_head, nullptr);
	check_realloc_used(&realloc_head);
}
