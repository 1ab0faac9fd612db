/* Placing one resource of a function, writing its BAR, and enabling its decoding. */
#include "pci.h"
#include "options.h"
#include <qarno/errno.h>
#include <qarno/printk.h>

// Finds address space for the resources of a PCI function, programs the matching BARs and turns on
// decoding. An assignment works out the alignment, searches the function's own bus and then,
// through transparent bridges, the buses above it, and last writes the register if the resource is
// a BAR. Claiming instead reserves the range a resource already holds. Decoding comes after either
// of them, since it refuses a selected resource that has no parent. The two minimums are passed to
// the allocator as the lower bound for I/O and for memory.
unsigned long PCIBIOS_MIN_IO, PCIBIOS_MIN_MEM;

void pci_update_resource(pci_dev *dev, int resno)
{
	resource *res = dev->res + resno;
	if (!res->flags || (res->flags & IORESOURCE_PCI_FIXED))
		return;
	pci_bus_region region;
	pcibios_resource_to_bus(dev, &region, res);
	// The low four flag bits are the type bits of the BAR: a bus address of 0xe0000000 with type
	// bits 0xc is written as 0xe000000c.
	u32 new_val = region.start | (res->flags & 0xf);
	u32 mask = (res->flags & IORESOURCE_IO) ? (u32)PCI_BASE_ADDRESS_IO_MASK : (u32)PCI_BASE_ADDRESS_MEM_MASK;
	pci_bar_type type;
	int reg = pci_resource_bar(dev, resno, &type);
	if (!reg)
		return;
	// Any known type is handled as the expansion ROM here. Unless the ROM is marked enabled, the
	// register is left alone and the resource keeps its UNSET flag.
	if (type != pci_bar_unknown) {
		if (!(res->flags & IORESOURCE_ROM_ENABLE))
			return;
		new_val |= PCI_ROM_ADDRESS_ENABLE;
	}
	// A 64-bit BAR takes two writes, and between them the device would decode half of the old
	// address and half of the new one. Memory decoding is therefore off meanwhile, except on
	// devices that must keep it on.
	bool disable = (res->flags & IORESOURCE_MEM_64) && !dev->mmio_always_on;
	u16 cmd = 0;
	if (disable) {
		pci_read_config_word(dev, PCI_COMMAND, &cmd);
		pci_write_config_word(dev, PCI_COMMAND, cmd & ~PCI_COMMAND_MEMORY);
	}
	u32 check;
	pci_write_config_dword(dev, reg, new_val);
	pci_read_config_dword(dev, reg, &check);
	// Only address bits are compared, as the low bits are fixed by the hardware. A mismatch is
	// logged and the update goes on.
	if ((new_val ^ check) & mask)
		dev_err(&dev->dev, "BAR %d: error updating (%#08x != %#08x)\n", resno, new_val, check);
	if (res->flags & IORESOURCE_MEM_64) {
		pci_write_config_dword(dev, reg + 4, 0);
		pci_read_config_dword(dev, reg + 4, &check);
		if (check)
			dev_err(&dev->dev, "BAR %d: error updating (high %#08x != %#08x)\n", resno, 0u, check);
	}
	if (disable)
		pci_write_config_word(dev, PCI_COMMAND, cmd);
	res->flags &= ~IORESOURCE_UNSET;
}

// Reserves the range already in the resource without moving it, so it fails when no window of the
// parent bus contains it or something else occupies it.
int pci_claim_resource(pci_dev *dev, int resource_nr)
{
	resource *res = &dev->res[resource_nr];
	resource *root = pci_find_parent_resource(dev, res);
	if (!root) {
		dev_info(&dev->dev, "no compatible bridge window for %pR\n", res);
		return -EINVAL;
	}
	resource *conflict = request_resource_conflict(root, res);
	if (conflict) {
		dev_info(&dev->dev, "address space collision: %pR conflicts with %s %pR\n", res, conflict->name,
			 conflict);
		return -EBUSY;
	}
	return 0;
}

// A window whose base lies above its limit is closed. Each 0x0000fff0 puts the base at 0xfff00000
// and the limit at 0x000fffff; the upper halves push the prefetchable base further up and its
// limit down.
void pci_disable_bridge_window(pci_dev *dev)
{
	dev_info(&dev->dev, "disabling bridge mem windows\n");
	pci_write_config_dword(dev, PCI_MEMORY_BASE, 0x0000fff0);
	pci_write_config_dword(dev, PCI_PREF_LIMIT_UPPER32, 0);
	pci_write_config_dword(dev, PCI_PREF_MEMORY_BASE, 0x0000fff0);
	pci_write_config_dword(dev, PCI_PREF_BASE_UPPER32, 0xffffffff);
}

// A CardBus bridge resource that is neither I/O nor memory yields 0, which pci_assign_resource()
// rejects as a bogus alignment.
resource_size_t pci_resource_alignment(pci_dev *dev, resource *res)
{
	if ((dev->class_code >> 8) == PCI_CLASS_BRIDGE_CARDBUS) {
		if (res->flags & IORESOURCE_IO)
			return pci_cardbus_io_size;
		if (res->flags & IORESOURCE_MEM)
			return pci_cardbus_mem_size;
		return 0;
	}
	return resource_alignment(res);
}

static int __pci_assign_resource(pci_bus *bus, pci_dev *dev, int resno, resource_size_t size,
				 resource_size_t align)
{
	resource *res = dev->res + resno;
	resource_size_t min = (res->flags & IORESOURCE_IO) ? PCIBIOS_MIN_IO : PCIBIOS_MIN_MEM;
	// The first try insists that the window matches the prefetch attribute of the resource.
	int ret = pci_bus_alloc_resource(bus, res, size, align, min, IORESOURCE_PREFETCH, pcibios_align_resource, dev);
	if (ret < 0 && (res->flags & IORESOURCE_PREFETCH))
		/* A prefetchable BAR may sit in a window that is not. */
		ret = pci_bus_alloc_resource(bus, res, size, align, min, 0, pcibios_align_resource, dev);
	return ret;
}

static int _pci_assign_resource(pci_dev *dev, int resno, resource_size_t size, resource_size_t min_align)
{
	pci_bus *bus = dev->bus;
	int ret;
	// Moving up is allowed only across a transparent bridge, which forwards addresses outside its
	// own windows. The loop ends at the root bus or at the first bridge that is not transparent,
	// with the last error.
	while ((ret = __pci_assign_resource(bus, dev, resno, size, min_align))) {
		if (!bus->parent || !bus->self->transparent)
			break;
		bus = bus->parent;
	}
	return ret;
}

static const char *res_kind(const resource *res)
{
	// Tested first, since a prefetchable resource has the plain memory flag as well.
	if ((res->flags & IORESOURCE_MEM) && (res->flags & IORESOURCE_PREFETCH))
		return "mem pref";
	if (res->flags & IORESOURCE_MEM)
		return "mem";
	if (res->flags & IORESOURCE_IO)
		return "io";
	return "unknown";
}

int pci_assign_resource(pci_dev *dev, int resno)
{
	resource *res = dev->res + resno;
	resource_size_t align = pci_resource_alignment(dev, res);
	if (!align) {
		dev_info(&dev->dev, "BAR %d: can't assign %pR (bogus alignment)\n", resno, res);
		return -EINVAL;
	}
	resource_size_t size = resource_size(res);
	int ret = _pci_assign_resource(dev, resno, size, align);
	if (ret) {
		dev_info(&dev->dev, "BAR %d: can't assign %s (size %#llx)\n", resno, res_kind(res),
			 (unsigned long long)resource_size(res));
		/* The platform gives no firmware address to fall back on (always 0). */
		(void)pcibios_retrieve_fw_addr(dev, resno);
		return 1;
	}
	res->flags &= ~IORESOURCE_STARTALIGN;
	dev_info(&dev->dev, "BAR %d: assigned %pR\n", resno, res);
	// Resources from PCI_BRIDGE_RESOURCES on are bridge windows, which have no BAR to write.
	if (resno < PCI_BRIDGE_RESOURCES)
		pci_update_resource(dev, resno);
	return 0;
}

// Grows a resource that is already placed: 0x1000 bytes with an addsize of 0x1000 are searched for
// as 0x2000. The alignment is the caller's, not one derived from the resource.
int pci_reassign_resource(pci_dev *dev, int resno, resource_size_t addsize, resource_size_t min_align)
{
	resource *res = dev->res + resno;
	if (!res->parent) {
		dev_info(&dev->dev, "BAR %d: can't reassign an unassigned resource %pR \n", resno, res);
		return -EINVAL;
	}
	resource_size_t new_size = resource_size(res) + addsize;
	int ret = _pci_assign_resource(dev, resno, new_size, min_align);
	if (!ret) {
		res->flags &= ~IORESOURCE_STARTALIGN;
		dev_info(&dev->dev, "BAR %d: reassigned %pR\n", resno, res);
		if (resno < PCI_BRIDGE_RESOURCES)
			pci_update_resource(dev, resno);
	}
	return ret;
}

int pci_enable_resources(pci_dev *dev, int mask)
{
	u16 cmd, old_cmd;
	pci_read_config_word(dev, PCI_COMMAND, &cmd);
	old_cmd = cmd;
	for (int i = 0; i < PCI_NUM_RESOURCES; i++) {
		if (!(mask & (1 << i)))
			continue;
		resource *r = &dev->res[i];
		if (!(r->flags & (IORESOURCE_IO | IORESOURCE_MEM)))
			continue;
		if (i == PCI_ROM_RESOURCE && !(r->flags & IORESOURCE_ROM_ENABLE))
			continue;
		// Returning here leaves the command register untouched, even if earlier resources had
		// already added bits to cmd.
		if (!r->parent) {
			dev_err(&dev->dev, "device not available (can't reserve %pR)\n", r);
			return -EINVAL;
		}
		if (r->flags & IORESOURCE_IO)
			cmd |= PCI_COMMAND_IO;
		if (r->flags & IORESOURCE_MEM)
			cmd |= PCI_COMMAND_MEMORY;
	}
	if (cmd != old_cmd) {
		dev_info(&dev->dev, "enabling device (%04x -> %04x)\n", old_cmd, cmd);
		pci_write_config_word(dev, PCI_COMMAND, cmd);
	}
	return 0;
}
