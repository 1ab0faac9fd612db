/*
 * Discovery: the functions of a bus, their headers and BARs, the bridges
 * and the numbers of the buses behind them, and the root buses of host
 * bridges with the windows they forward.
 */
#include "pci.h"
#include "options.h"
#include "pci-sysfs.h"
#include "pcie.h"
#include "pm.h"
#include "proc.h"
#include <qarno/bug.h>
#include <qarno/delay.h>
#include <qarno/init.h>
#include <qarno/errno.h>
#include <qarno/kernel.h>
#include <qarno/pci_vpd.h>
#include <qarno/printk.h>
#include <qarno/string.h>

// Scans PCI buses through configuration space and builds the tree of host bridge, bus and device
// records. pci_scan_child_bus probes the slots of a bus, then calls pci_scan_bridge in two passes;
// that numbers the bus behind a bridge and calls back into pci_scan_child_bus, with the highest
// bus number used so far handed along as argument and return value. Ranges read from BARs and
// bridge windows are converted through the windows of the host bridge at the top of the tree.
// Linking a device or bus into its list takes pci_bus_sem for writing, and release callbacks free
// the records when their last reference goes.
resource busn_resource = {
	.start = 0, .end = 255, .name = "PCI busn", .flags = IORESOURCE_BUS,
};
LIST_HEAD(pci_root_buses);
DECLARE_RWSEM(pci_bus_sem);

namespace {

// The bus-number space 00 to ff of one domain, under which the ranges of its root buses are
// inserted. get_pci_domain_busn_res makes it on first request.
struct pci_domain_busn_res {
	list_head list;
	resource res;
	int domain_nr;
};
LIST_HEAD(pci_domain_busn_res_list);

// Runs when the last reference to a bus goes, and drops the reference to the bridge that was taken
// when the bus was made. A bus made without a bridge has none to drop.
void release_pcibus_dev(device *dev)
{
	pci_bus *bus = to_pci_bus(dev);
	if (bus->bridge)
		put_device(bus->bridge);
	pci_bus_remove_resources(bus);
	kfree(bus);
}

void pci_release_host_bridge_dev(device *dev)
{
	pci_host_bridge *bridge = container_of(dev, pci_host_bridge, dev);
	// Called while the windows and the record still exist, so the callback may use them.
	if (bridge->release_fn)
		bridge->release_fn(bridge);
	pci_free_resource_list(&bridge->windows);
	kfree(bridge);
}

} // namespace

device_class pcibus_class = {
	.name = "pci_bus",
	.dev_attrs = pcibus_dev_attrs,
	.dev_release = release_pcibus_dev,
};

static int pcibus_class_init() { return class_register(&pcibus_class); }
postcore_initcall(pcibus_class_init, 002);

resource *get_pci_domain_busn_res(int domain_nr)
{
	pci_domain_busn_res *r;
	list_for_each_entry(r, &pci_domain_busn_res_list, list)
		if (r->domain_nr == domain_nr)
			return &r->res;
	// First request for this domain. If the allocation fails the result is null, which
	// pci_bus_insert_busn_res checks for.
	r = pci_zalloc<pci_domain_busn_res>();
	if (!r)
		return nullptr;
	r->domain_nr = domain_nr;
	r->res.start = 0;
	r->res.end = 0xff;
	r->res.flags = IORESOURCE_BUS | IORESOURCE_PCI_FIXED;
	list_add_tail(&r->list, &pci_domain_busn_res_list);
	return &r->res;
}

bool no_pci_devices()
{
	// The match accepts the first device offered, so a hit means that there is at least one. The
	// reference that comes with it is dropped again, as only its existence matters.
	device *dev = bus_find_device(&pci_bus_type, nullptr, nullptr,
				      [](device *, void *) { return 1; });
	if (dev)
		put_device(dev);
	return !dev;
}

pci_host_bridge *pci_find_host_bridge(pci_bus *bus)
{
	// Only a root bus has a host bridge behind its bridge pointer; on a child bus the pointer
	// leads to a PCI device, and container_of would give a wrong record. Hence the climb to the
	// top first.
	while (bus->parent)
		bus = bus->parent;
	return container_of(bus->bridge, pci_host_bridge, dev);
}

/* Processor and bus addresses. */

void pcibios_resource_to_bus(pci_dev *dev, pci_bus_region *region, resource *res)
{
	// The bus address is the processor address less the window's offset: with a window at
	// 0x80000000 and the same offset, 0x80001000 becomes 0x1000. A resource that lies in no window
	// of its type is passed on unchanged.
	pci_host_bridge *bridge = pci_find_host_bridge(dev->bus);
	pci_host_bridge_window *window;
	resource_size_t offset = 0;
	list_for_each_entry(window, &bridge->windows, list) {
		if (resource_type(res) != resource_type(window->res))
			continue;
		if (resource_contains(window->res, res)) {
			offset = window->offset;
			break;
		}
	}
	region->start = res->start - offset;
	region->end = res->end - offset;
}

// The reverse conversion. res->flags must already hold the type, because it decides which windows
// are looked at; start and end are then filled in.
void pcibios_bus_to_resource(pci_dev *dev, resource *res, pci_bus_region *region)
{
	pci_host_bridge *bridge = pci_find_host_bridge(dev->bus);
	pci_host_bridge_window *window;
	resource_size_t offset = 0;
	list_for_each_entry(window, &bridge->windows, list) {
		if (resource_type(res) != resource_type(window->res))
			continue;
		// The window as seen from the bus: 0x80000000-0x8fffffff with offset 0x80000000 covers bus
		// addresses 0 to 0x0fffffff. The region has to fit in it entirely.
		resource_size_t bus_start = window->res->start - window->offset;
		resource_size_t bus_end = window->res->end - window->offset;
		if (region->start >= bus_start && region->end <= bus_end) {
			offset = window->offset;
			break;
		}
	}
	res->start = region->start + offset;
	res->end = region->end + offset;
}

/* Allocation of records. */

pci_dev *alloc_pci_dev()
{
	pci_dev *dev = pci_zalloc<pci_dev>();
	if (!dev)
		return nullptr;
	INIT_LIST_HEAD(&dev->bus_list);
	INIT_LIST_HEAD(&dev->saved_cap_space);
	dev->dev.type = &pci_dev_type;
	return dev;
}

pci_bus *pci_alloc_bus()
{
	pci_bus *b = pci_zalloc<pci_bus>();
	if (!b)
		return nullptr;
	INIT_LIST_HEAD(&b->node);
	INIT_LIST_HEAD(&b->children);
	INIT_LIST_HEAD(&b->devices);
	INIT_LIST_HEAD(&b->slots);
	INIT_LIST_HEAD(&b->resources);
	b->max_bus_speed = 0xff;
	b->cur_bus_speed = 0xff;
	return b;
}

// Release callback set by pci_device_add. What hangs off the record goes first, the record itself
// last.
void pci_release_dev(device *dev)
{
	pci_free_cap_save_buffers(to_pci_dev(dev));
	pci_vpd_release(to_pci_dev(dev));
	kfree(to_pci_dev(dev));
}

/* BAR sizing. */

namespace {

// Returns the size less one, or 0 when the register decodes nothing. maxbase is what was read back
// after writing ones, and its lowest set address bit is the size: 0xfffff000 under mask 0xfffffff0
// isolates 0x1000 and returns 0xfff.
u64 pci_size(u64 base, u64 maxbase, u64 mask)
{
	u64 size = mask & maxbase;
	if (!size)
		return 0;
	size = (size & ~(size - 1)) - 1;
	/* A register that reads back as written decodes only when every bit from the size up is set. */
	if (base == maxbase && ((base | size) & mask) != mask)
		return 0;
	return size;
}

// Turns the type bits of a BAR into resource flags and keeps the raw low bits beside them. A value
// of 0xc yields the memory, prefetch and 64-bit flags, with 0xc in the low bits.
unsigned long decode_bar(u32 bar)
{
	if ((bar & PCI_BASE_ADDRESS_SPACE) == PCI_BASE_ADDRESS_SPACE_IO)
		return (bar & 0x3) | IORESOURCE_IO;
	unsigned long flags = (bar & 0xf) | IORESOURCE_MEM;
	if (bar & PCI_BASE_ADDRESS_MEM_PREFETCH)
		flags |= IORESOURCE_PREFETCH;
	if ((bar & PCI_BASE_ADDRESS_MEM_TYPE_MASK) == PCI_BASE_ADDRESS_MEM_TYPE_64)
		flags |= IORESOURCE_MEM_64;
	return flags;
}

} // namespace

// Sizes one BAR or the ROM register: writes ones, reads back which bits stuck and restores the old
// value. Returns 1 for a 64-bit BAR, whose upper half fills the next register, and 0 otherwise. If
// the register is unusable, res->flags ends up 0.
int __pci_read_base(pci_dev *dev, pci_bar_type type, resource *res, unsigned int pos)
{
	// For the ROM, ones go to the address bits alone, so that sizing does not set its enable bit.
	u32 l, sz, mask = type ? (u32)PCI_ROM_ADDRESS_MASK : ~0u;
	u16 orig_cmd = 0;
	bool bar_too_big = false, bar_disabled = false;
	pci_bus_region region;

	// While ones stand in the register the function would answer at a wrong address, so its
	// decoding is switched off for the duration. Functions marked mmio_always_on are left
	// decoding.
	if (!dev->mmio_always_on) {
		pci_read_config_word(dev, PCI_COMMAND, &orig_cmd);
		pci_write_config_word(dev, PCI_COMMAND, orig_cmd & ~(PCI_COMMAND_MEMORY | PCI_COMMAND_IO));
	}
	res->name = pci_name(dev);

	pci_read_config_dword(dev, pos, &l);
	pci_write_config_dword(dev, pos, l | mask);
	pci_read_config_dword(dev, pos, &sz);
	pci_write_config_dword(dev, pos, l);

	// Zero means that no bit is writable, and all ones is what an absent register or function
	// reads as.
	if (!sz || sz == 0xffffffff)
		goto fail;
	if (l == 0xffffffff)
		l = 0;

	if (type == pci_bar_unknown) {
		res->flags = decode_bar(l) | IORESOURCE_SIZEALIGN;
		if (res->flags & IORESOURCE_IO) {
			/* Port addresses have 16 bits here: the register's upper half addresses nothing. */
			mask = PCI_BASE_ADDRESS_IO_MASK & 0xffff;
			l &= mask;
		} else {
			l &= PCI_BASE_ADDRESS_MEM_MASK;
			mask = PCI_BASE_ADDRESS_MEM_MASK;
		}
	} else {
		res->flags |= l & IORESOURCE_ROM_ENABLE;
		l &= PCI_ROM_ADDRESS_MASK;
		mask = PCI_ROM_ADDRESS_MASK;
	}

	if (res->flags & IORESOURCE_MEM_64) {
		u32 u, szhi;
		pci_read_config_dword(dev, pos + 4, &u);
		pci_write_config_dword(dev, pos + 4, ~0u);
		pci_read_config_dword(dev, pos + 4, &szhi);
		pci_write_config_dword(dev, pos + 4, u);
		u64 l64 = (u64)l | ((u64)u << 32);
		u64 sz64 = (u64)sz | ((u64)szhi << 32);
		u64 mask64 = (u64)mask | 0xffffffff00000000ull;
		// From here sz64 is the size less one, so exactly 4 GB (0xffffffff) still passes the test
		// below, while 8 GB (0x1ffffffff) is refused.
		sz64 = pci_size(l64, sz64, mask64);
		if (!sz64)
			goto fail;
		if (sz64 > 0xffffffffull) {
			bar_too_big = true;
			goto fail;
		}
		if (u) {
			/* Above 4 GB: unreachable here, so start again from 0. */
			pci_write_config_dword(dev, pos, 0);
			pci_write_config_dword(dev, pos + 4, 0);
			region.start = 0;
			region.end = (resource_size_t)sz64;
			pcibios_bus_to_resource(dev, res, &region);
			// The flags and the size stay in the resource, but it holds no real address, so the
			// closing message is left out.
			bar_disabled = true;
		} else {
			region.start = l;
			region.end = (resource_size_t)(l + sz64);
			pcibios_bus_to_resource(dev, res, &region);
		}
	} else {
		u64 size = pci_size(l, sz, mask);
		if (!size)
			goto fail;
		region.start = l;
		region.end = l + (resource_size_t)size;
		pcibios_bus_to_resource(dev, res, &region);
	}
	goto out;

fail:
	// Flags of 0 mark the resource as unused. Control then runs on into the common exit, so the
	// command register is restored on failure as well.
	res->flags = 0;
out:
	if (!dev->mmio_always_on)
		pci_write_config_word(dev, PCI_COMMAND, orig_cmd);
	if (bar_too_big)
		dev_err(&dev->dev, "reg %x: can't handle 64-bit BAR\n", pos);
	if (res->flags && !bar_disabled)
		dev_printk(KERN_DEBUG, &dev->dev, "reg %x: %pR\n", pos, res);
	return (res->flags & IORESOURCE_MEM_64) ? 1 : 0;
}

static void pci_read_bases(pci_dev *dev, unsigned int howmany, int rom)
{
	for (unsigned int pos = 0; pos < howmany; pos++) {
		resource *res = &dev->res[pos];
		unsigned int reg = PCI_BASE_ADDRESS_0 + (pos << 2);
		// A 64-bit BAR takes two registers but one resource: if BAR 0 is one, the next read goes
		// to res[2] and res[1] stays empty.
		pos += __pci_read_base(dev, pci_bar_unknown, res, reg);
	}
	if (rom) {
		resource *res = &dev->res[PCI_ROM_RESOURCE];
		dev->rom_base_reg = rom;
		// The ROM register does not encode its own type, so the flags are set beforehand and
		// __pci_read_base adds just the enable bit.
		res->flags = IORESOURCE_MEM | IORESOURCE_PREFETCH | IORESOURCE_READONLY | IORESOURCE_CACHEABLE |
			     IORESOURCE_SIZEALIGN;
		__pci_read_base(dev, pci_bar_mem32, res, rom);
	}
}

static void pci_read_irq(pci_dev *dev)
{
	u8 irq;
	pci_read_config_byte(dev, PCI_INTERRUPT_PIN, &irq);
	dev->pin = irq;
	// Pin 0 means that the function uses no interrupt; irq is then 0 too and the line register is
	// not read.
	if (irq)
		pci_read_config_byte(dev, PCI_INTERRUPT_LINE, &irq);
	dev->irq = irq;
}

// Has to run before pci_cfg_space_size, which asks whether the function is PCI Express. Without
// the capability the record stays as it was.
static void set_pcie_port_type(pci_dev *pdev)
{
	int pos = pci_find_capability(pdev, PCI_CAP_ID_EXP);
	if (!pos)
		return;
	pdev->is_pcie = 1;
	pdev->pcie_cap = pos;
	u16 reg16;
	pci_read_config_word(pdev, pos + PCI_EXP_FLAGS, &reg16);
	pdev->pcie_flags_reg = reg16;
	pci_read_config_word(pdev, pos + PCI_EXP_DEVCAP, &reg16);
	pdev->pcie_mpss = reg16 & PCI_EXP_DEVCAP_PAYLOAD;
}

/* The slot capabilities as the capability accessors give them: absent registers read 0. */
static void set_pcie_hotplug_bridge(pci_dev *pdev)
{
	u32 reg32;
	pcie_capability_read_dword(pdev, PCI_EXP_SLTCAP, &reg32);
	if (reg32 & PCI_EXP_SLTCAP_HPC)
		pdev->is_hotplug_bridge = 1;
}

static int pci_cfg_space_size_ext(pci_dev *dev)
{
	u32 status;
	// The first dword past the conventional space. A failed read or all ones means that the
	// extended space cannot be reached, and the smaller size is used.
	if (pci_read_config_dword(dev, PCI_CFG_SPACE_SIZE, &status) != PCIBIOS_SUCCESSFUL || status == 0xffffffff)
		return PCI_CFG_SPACE_SIZE;
	return PCI_CFG_SPACE_EXP_SIZE;
}

int pci_cfg_space_size(pci_dev *dev)
{
	if ((dev->class_code >> 8) == PCI_CLASS_BRIDGE_HOST || pci_is_pcie(dev))
		return pci_cfg_space_size_ext(dev);
	// PCI-X has an extended space just in its 266 and 533 MHz modes, so other PCI-X functions are
	// not probed for one.
	int pos = pci_find_capability(dev, PCI_CAP_ID_PCIX);
	if (!pos)
		return PCI_CFG_SPACE_SIZE;
	u32 status;
	pci_read_config_dword(dev, pos + PCI_X_STATUS, &status);
	if (status & (PCI_X_STATUS_266MHZ | PCI_X_STATUS_533MHZ))
		return pci_cfg_space_size_ext(dev);
	return PCI_CFG_SPACE_SIZE;
}

/* The fixed ranges of an IDE channel in legacy mode. */
static void pci_legacy_ide(pci_dev *dev, int first, resource_size_t cmd, resource_size_t ctl)
{
	pci_bus_region region;
	region.start = cmd;
	region.end = cmd + 7;
	resource *res = &dev->res[first];
	// A legacy channel answers at these ports whatever its BARs say, so the range is marked as
	// fixed. The first channel gets 0x1f0-0x1f7 in res[0] and 0x3f6 in res[1].
	res->flags = IORESOURCE_IO | IORESOURCE_PCI_FIXED;
	pcibios_bus_to_resource(dev, res, &region);
	region.start = region.end = ctl;
	res = &dev->res[first + 1];
	res->flags = IORESOURCE_IO | IORESOURCE_PCI_FIXED;
	pcibios_bus_to_resource(dev, res, &region);
}

// Fills in a record whose bus, devfn, vendor and device the caller has set. An unreadable or
// unknown header gives -EIO. A header that does not fit the class still returns 0, but the
// function keeps PCI_CLASS_NOT_DEFINED and its BARs are not read.
int pci_setup_device(pci_dev *dev)
{
	u8 hdr_type;
	if (pci_read_config_byte(dev, PCI_HEADER_TYPE, &hdr_type))
		return -EIO;

	dev->sysdata = dev->bus->sysdata;
	dev->dev.parent = dev->bus->bridge;
	dev->dev.bus = &pci_bus_type;
	// Bit 7 says that the device has several functions, the rest is the header layout: 0x81 is a
	// bridge in a multifunction device.
	dev->hdr_type = hdr_type & 0x7f;
	dev->multifunction = !!(hdr_type & 0x80);
	dev->error_state = 1;
	set_pcie_port_type(dev);
	pci_slot *slot;
	list_for_each_entry(slot, &dev->bus->slots, list)
		if (slot->number == PCI_SLOT(dev->devfn)) {
			dev->slot = slot;
			break;
		}
	dev->dma_mask = 0xffffffff;

	dev_set_name(&dev->dev, "%04x:%02x:%02x.%d", pci_domain_nr(dev->bus), dev->bus->number,
		     PCI_SLOT(dev->devfn), PCI_FUNC(dev->devfn));

	u32 cls;
	pci_read_config_dword(dev, PCI_CLASS_REVISION, &cls);
	// The low byte is the revision and the upper three are the class: 0x01018a02 gives revision
	// 0x02 and class 0x01018a. Shifted by 8 once more that is 0x0101, an IDE controller.
	dev->revision = cls & 0xff;
	dev->class_code = cls >> 8;
	dev_printk(KERN_DEBUG, &dev->dev, "[%04x:%04x] type %02x class %#08x\n", dev->vendor, dev->device,
		   dev->hdr_type, dev->class_code);

	dev->cfg_size = pci_cfg_space_size(dev);
	dev->current_state = PCI_UNKNOWN;

	/* An early fix-up may set the class in the record alone: the record is what counts from here. */
	pci_fixup_early(dev);
	unsigned int cls16 = dev->class_code >> 8;

	switch (dev->hdr_type) {
	case PCI_HEADER_TYPE_NORMAL:
		if (cls16 == PCI_CLASS_BRIDGE_PCI)
			goto bad;
		pci_read_irq(dev);
		pci_read_bases(dev, 6, PCI_ROM_ADDRESS);
		pci_read_config_word(dev, PCI_SUBSYSTEM_VENDOR_ID, &dev->subsystem_vendor);
		pci_read_config_word(dev, PCI_SUBSYSTEM_ID, &dev->subsystem_device);
		if (cls16 == PCI_CLASS_STORAGE_IDE) {
			u8 progif;
			// Bits 0 and 2 tell whether the first and second channel run in native mode. For a
			// channel in legacy mode the fixed ports replace what was read from its BARs.
			pci_read_config_byte(dev, PCI_CLASS_PROG, &progif);
			if (!(progif & 1))
				pci_legacy_ide(dev, 0, 0x1f0, 0x3f6);
			if (!(progif & 4))
				pci_legacy_ide(dev, 2, 0x170, 0x376);
		}
		break;
	case PCI_HEADER_TYPE_BRIDGE: {
		if (cls16 != PCI_CLASS_BRIDGE_PCI)
			goto bad;
		pci_read_irq(dev);
		// Programming interface 1 is a bridge with subtractive decode, to which
		// pci_read_bridge_bases later gives the windows of the parent bus.
		dev->transparent = ((dev->class_code & 0xff) == 1);
		pci_read_bases(dev, 2, PCI_ROM_ADDRESS1);
		set_pcie_hotplug_bridge(dev);
		// A bridge header has no subsystem fields of its own; the IDs come from an optional
		// capability.
		int pos = pci_find_capability(dev, PCI_CAP_ID_SSVID);
		if (pos) {
			pci_read_config_word(dev, pos + PCI_SSVID_VENDOR_ID, &dev->subsystem_vendor);
			pci_read_config_word(dev, pos + PCI_SSVID_DEVICE_ID, &dev->subsystem_device);
		}
		break;
	}
	case PCI_HEADER_TYPE_CARDBUS:
		if (cls16 != PCI_CLASS_BRIDGE_CARDBUS)
			goto bad;
		pci_read_irq(dev);
		pci_read_bases(dev, 1, 0);
		pci_read_config_word(dev, PCI_CB_SUBSYSTEM_VENDOR_ID, &dev->subsystem_vendor);
		pci_read_config_word(dev, PCI_CB_SUBSYSTEM_ID, &dev->subsystem_device);
		break;
	default:
		dev_err(&dev->dev, "unknown header type %02x, ignoring device\n", dev->hdr_type);
		return -EIO;
	bad:
		dev_err(&dev->dev, "ignoring class %#08x (doesn't match header type %02x)\n", dev->class_code,
			dev->hdr_type);
		dev->class_code = PCI_CLASS_NOT_DEFINED;
	}
	return 0;
}

// Reads vendor and device ID into *l and returns whether a function is there. crs_timeout, in
// milliseconds, limits the wait for one that is still initialising; with 0 it is reported as
// absent at once.
bool pci_bus_read_dev_vendor_id(pci_bus *bus, int devfn, u32 *l, int crs_timeout)
{
	int delay = 1;
	if (pci_bus_read_config_dword(bus, devfn, PCI_VENDOR_ID, l))
		return false;
	// Patterns that an empty slot may read as.
	if (*l == 0xffffffff || *l == 0x00000000 || *l == 0x0000ffff || *l == 0xffff0000)
		return false;
	/* The function asks for the request again: it is still initialising. */
	while (*l == 0xffff0001) {
		if (!crs_timeout)
			return false;
		msleep(delay);
		delay *= 2;
		if (pci_bus_read_config_dword(bus, devfn, PCI_VENDOR_ID, l))
			return false;
		// The sleep doubles from 1 ms. With a timeout of 60000 the last one is 32768 ms, after
		// which delay is 65536 and the wait ends, about 65.5 seconds in all.
		if (delay > crs_timeout) {
			printk(KERN_WARNING "pci %04x:%02x:%02x.%d: not responding\n", pci_domain_nr(bus),
			       bus->number, PCI_SLOT(devfn), PCI_FUNC(devfn));
			return false;
		}
	}
	return true;
}

// Takes over a record filled by pci_setup_device, completes it and links it into the bus and the
// device model.
void pci_device_add(pci_dev *dev, pci_bus *bus)
{
	// Starts the reference count. From here on the record is freed by pci_release_dev through
	// put_device and no longer by kfree.
	device_initialize(&dev->dev);
	dev->dev.release = pci_release_dev;
	dev->dev.dma_mask = &dev->dma_mask;
	dev->dev.coherent_dma_mask = 0xffffffffull;
	dev->dma_max_seg_size = 65536;
	dev->dma_seg_boundary = 0xffffffff;

	pci_fixup_header(dev);
	pci_reassigndev_resource_alignment(dev);
	dev->state_saved = 0;
	pci_allocate_cap_save_buffers(dev);
	pci_pm_init(dev);
	pci_vpd_pci22_init(dev);
	pci_configure_ari(dev);
	pci_enable_acs(dev);

	// Once linked, the function can be found by others walking the bus, so the record has been
	// filled in before this point.
	down_write(&pci_bus_sem);
	list_add_tail(&dev->bus_list, &bus->devices);
	up_write(&pci_bus_sem);

	if (pcibios_add_device(dev) < 0)
		warn_slowpath_null(WARN_SITE("drivers/pci/probe"), 1343);
	dev->match_driver = false;
	if (device_add(&dev->dev))
		warn_slowpath_null(WARN_SITE("drivers/pci/probe"), 1348);
	pci_proc_attach_device(dev);
}

static pci_dev *pci_scan_device(pci_bus *bus, int devfn)
{
	u32 l;
	if (!pci_bus_read_dev_vendor_id(bus, devfn, &l, 60 * 1000))
		return nullptr;
	pci_dev *dev = alloc_pci_dev();
	if (!dev)
		return nullptr;
	dev->bus = bus;
	dev->devfn = devfn;
	dev->vendor = l & 0xffff;
	dev->device = (l >> 16) & 0xffff;
	if (pci_setup_device(dev)) {
		/* The header may be refused after the function was named. */
		kfree(dev->dev.kobj.name);
		// device_initialize has not run yet, so there is no reference count and the memory is
		// freed directly.
		kfree(dev);
		return nullptr;
	}
	return dev;
}

// Gives back the existing record if the function is already known, which makes a rescan harmless.
// The result carries no reference for the caller.
pci_dev *pci_scan_single_device(pci_bus *bus, int devfn)
{
	pci_dev *dev = pci_get_slot(bus, devfn);
	if (dev) {
		// The reference taken by pci_get_slot is dropped at once; the record lives on through its
		// place on the bus.
		pci_dev_put(dev);
		return dev;
	}
	dev = pci_scan_device(bus, devfn);
	if (!dev)
		return nullptr;
	pci_device_add(dev, bus);
	return dev;
}

// Tells whether the bus is a link that can hold device 0 alone. That holds below a root port, and
// below a switch's downstream port unless PCI_SCAN_ALL_PCIE_DEVS asks for a full scan.
static bool only_one_child(pci_bus *bus)
{
	pci_dev *parent = bus->self;
	if (!parent || !pci_is_pcie(parent))
		return false;
	int type = pci_pcie_type(parent);
	if (type == PCI_EXP_TYPE_ROOT_PORT)
		return true;
	return type == PCI_EXP_TYPE_DOWNSTREAM && !(pci_flags & PCI_SCAN_ALL_PCIE_DEVS);
}

// Gives the function number to probe after fn, or 0 to end the walk. With ARI the functions form a
// chain through their capability, otherwise the numbers 1 to 7 are tried in turn.
static int next_fn(pci_bus *bus, pci_dev *dev, unsigned int fn)
{
	if (bus->self && bus->self->ari_enabled) {
		if (!dev)
			return 0;
		int pos = pci_find_ext_capability(dev, PCI_EXT_CAP_ID_ARI);
		if (!pos)
			return 0;
		u16 cap;
		pci_read_config_word(dev, pos + 4, &cap);
		// The next number sits in bits 8-15: 0x0300 leads to function 3. It must be higher than
		// the current one, or a chain pointing back would loop for ever.
		unsigned int next = (cap >> 8) & 0xff;
		return next <= fn ? 0 : (int)next;
	}
	/* An absent function 0 ends the walk before this is asked. */
	if (!dev || dev->multifunction)
		return (fn + 1) % 8;
	return 0;
}

// Probes the functions of one slot, devfn being that of function 0, and returns how many of them
// are not yet marked as added. Without a function 0 the slot counts as empty.
int pci_scan_slot(pci_bus *bus, int devfn)
{
	if (only_one_child(bus) && (devfn > 0))
		return 0;
	pci_dev *dev = pci_scan_single_device(bus, devfn);
	if (!dev)
		return 0;
	int nr = 0;
	if (!dev->is_added)
		nr++;
	pci_dev *first = dev;
	for (unsigned int fn = next_fn(bus, dev, 0); fn > 0; fn = next_fn(bus, dev, fn)) {
		/* An ARI number comes from the function: it may point past the bus's 256 functions. */
		if (devfn + fn > 0xff)
			break;
		dev = pci_scan_single_device(bus, devfn + fn);
		if (dev) {
			if (!dev->is_added)
				nr++;
			// Finding a function above 0 proves that the device has several, whatever its own
			// header says.
			dev->multifunction = 1;
		} else if (!first->multifunction) {
			break;
		}
	}
	return nr;
}

// Scans the bus and what lies behind its bridges, and returns the highest bus number in use. It
// may be called again on a scanned bus: known functions and buses are found rather than made anew.
unsigned int pci_scan_child_bus(pci_bus *bus)
{
	unsigned int max = bus->busn_res.start;
	// Eight functions to a slot, so the 256 values of devfn make 32 slots.
	for (unsigned int devfn = 0; devfn < 0x100; devfn += 8)
		pci_scan_slot(bus, devfn);

	// The platform's fix-up is skipped once the bus is marked as added. Only root buses are marked
	// here.
	if (!bus->is_added) {
		pcibios_fixup_bus(bus);
		if (pci_is_root_bus(bus))
			bus->is_added = 1;
	}
	// Pass 0 scans behind bridges whose numbers are kept and stops the others from forwarding;
	// pass 1 numbers those others. Kept numbers are thus known before new ones are given out above
	// them.
	for (int pass = 0; pass < 2; pass++) {
		pci_dev *dev;
		list_for_each_entry(dev, &bus->devices, bus_list)
			if (pci_is_bridge(dev))
				max = pci_scan_bridge(bus, dev, max, pass);
	}
	return max;
}

/* Bus numbers. */

int pci_bus_insert_busn_res(pci_bus *b, int bus, int end)
{
	resource *res = &b->busn_res;
	res->start = bus;
	res->end = end;
	res->flags = IORESOURCE_BUS;
	resource *parent_res;
	if (!pci_is_root_bus(b))
		parent_res = &b->parent->busn_res;
	else {
		parent_res = get_pci_domain_busn_res(pci_domain_nr(b));
		res->flags |= IORESOURCE_PCI_FIXED;
	}
	if (!parent_res)
		return 0;
	// A conflict is logged and gives 0, as does a missing parent range; 1 means inserted. A range
	// left without a parent gets another try in pci_bus_update_busn_res_end.
	resource *conflict = insert_resource_conflict(parent_res, res);
	if (conflict)
		dev_printk(KERN_DEBUG, &b->dev, "busn_res: can not insert %pR under %s%pR (conflicts with %s %pR)\n",
			   res, pci_is_root_bus(b) ? "domain " : "", parent_res, conflict->name, conflict);
	return conflict == nullptr;
}

// Moves the end of the bus range to bus_max and keeps the start. An end below the start is refused
// with -EINVAL.
int pci_bus_update_busn_res_end(pci_bus *b, int bus_max)
{
	resource *res = &b->busn_res;
	if ((int)res->start > bus_max)
		return -EINVAL;
	// Both ends count: from 02 to 04 makes a size of 3.
	resource_size_t size = bus_max - res->start + 1;
	resource old = *res;
	int ret = adjust_resource(res, res->start, size);
	dev_printk(KERN_DEBUG, &b->dev, "busn_res: %pR end %s updated to %02x\n", &old,
		   ret ? "can not be" : "is", bus_max);
	if (!ret && !res->parent)
		pci_bus_insert_busn_res(b, res->start, res->end);
	return ret;
}

void pci_bus_release_busn_res(pci_bus *b)
{
	resource *res = &b->busn_res;
	if (!res->flags || !res->parent)
		return;
	int ret = release_resource(res);
	dev_printk(KERN_DEBUG, &b->dev, "busn_res: %pR %s released\n", res, ret ? "can not be" : "is");
}

// The children are asked too, since their ranges may reach past the end of this one.
unsigned char pci_bus_max_busnr(pci_bus *bus)
{
	unsigned char max = bus->busn_res.end;
	pci_bus *child;
	list_for_each_entry(child, &bus->children, node) {
		unsigned char n = pci_bus_max_busnr(child);
		if (n > max)
			max = n;
	}
	return max;
}

void pci_bus_setup_child_resources(pci_bus *child, pci_dev *bridge)
{
	for (int i = 0; i < PCI_BRIDGE_RESOURCE_NUM; i++) {
		// The bus shares the bridge's window records instead of copying them: a change through
		// child->resource is a change to bridge->res. The name points into the child, so it must
		// not outlive it.
		child->resource[i] = &bridge->res[PCI_BRIDGE_RESOURCES + i];
		child->resource[i]->name = child->name;
	}
}

/* Bus speed codes by the 4-bit link speed field, and by a PCI-X bridge's secondary status bits 6-9. */
constexpr unsigned char pcie_link_speed[16] = { 0xff, 0x14, 0x15, 0x16, 0xff, 0xff, 0xff, 0xff,
						0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff };
constexpr unsigned char pcix_bus_speed[16] = { 0xff, 0x02, 0x03, 0x04, 0xff, 0x05, 0x06, 0x07,
					       0xff, 0x09, 0x0a, 0x0b, 0xff, 0x11, 0x12, 0x13 };

// The mask keeps the index within the table's 16 entries. A speed field of 2 gives 0x15.
void pcie_update_link_speed(pci_bus *bus, u16 linksta) { bus->cur_bus_speed = pcie_link_speed[linksta & 0xf]; }

/* An AGP rate field (the highest of bits 0-2) as a speed code; AGP 3.0 rates are four times theirs. */
static unsigned char agp_speed(bool agp3, u32 rates)
{
	constexpr unsigned char agp_speeds[] = { 0x0c, 0x0d, 0x0e, 0x0f, 0x10 };
	int index = rates & 4 ? 3 : rates & 2 ? 2 : rates & 1 ? 1 : 0;
	// Rates of 3 without AGP 3.0 take bit 1 as the highest and give 0x0e. With AGP 3.0 a rate of 1
	// moves to 0x0f and a rate of 2 to 0x10; bit 2 would land past the table and falls back to
	// entry 0.
	if (agp3 && index) {
		index += 2;
		if (index == 5)
			index = 0;
	}
	return agp_speeds[index];
}

/* What the bridge says of the bus behind it: each kind found overrides the last; PCI-X ends the look. */
static void pci_set_bus_speed(pci_bus *bus)
{
	pci_dev *bridge = bus->self;
	int pos = pci_find_capability(bridge, PCI_CAP_ID_AGP);
	if (!pos)
		pos = pci_find_capability(bridge, PCI_CAP_ID_AGP3);
	if (pos) {
		u32 agpstat, agpcmd;
		pci_read_config_dword(bridge, pos + PCI_AGP_STATUS, &agpstat);
		pci_read_config_dword(bridge, pos + PCI_AGP_COMMAND, &agpcmd);
		// The status register tells what the bridge can do, the command register what was chosen.
		bus->max_bus_speed = agp_speed(agpstat & PCI_AGP_STATUS_AGP3, agpstat & 7);
		bus->cur_bus_speed = agp_speed(agpstat & PCI_AGP_STATUS_AGP3, agpcmd & 7);
	}
	pos = pci_find_capability(bridge, PCI_CAP_ID_PCIX);
	if (pos) {
		u16 status;
		pci_read_config_word(bridge, pos + PCI_X_BRIDGE_SSTATUS, &status);
		unsigned char max;
		// Tested from the fastest down, as a faster bridge may set the flags of slower modes too.
		// At 133 MHz the version field decides between two codes.
		if (status & PCI_X_SSTATUS_533MHZ)
			max = 0x13;
		else if (status & PCI_X_SSTATUS_266MHZ)
			max = 0x0b;
		else if (status & PCI_X_SSTATUS_133MHZ)
			max = (status & PCI_X_SSTATUS_VERS) == PCI_X_SSTATUS_V2 ? 0x07 : 0x04;
		else
			max = 0x02;
		bus->max_bus_speed = max;
		bus->cur_bus_speed = pcix_bus_speed[(status & PCI_X_SSTATUS_FREQ) >> 6];
		return;
	}
	if (pci_is_pcie(bridge)) {
		u32 linkcap;
		u16 linksta;
		pcie_capability_read_dword(bridge, PCI_EXP_LNKCAP, &linkcap);
		bus->max_bus_speed = pcie_link_speed[linkcap & 0xf];
		pcie_capability_read_word(bridge, PCI_EXP_LNKSTA, &linksta);
		pcie_update_link_speed(bus, linksta);
	}
}

// Makes and registers a bus below parent, without linking it into the parent's list;
// pci_add_new_bus does that. bridge may be null, and the bus then has no windows and no self.
// Returns null on failure.
static pci_bus *pci_alloc_child_bus(pci_bus *parent, pci_dev *bridge, int busnr)
{
	const char *window_names[PCI_BRIDGE_RESOURCE_NUM] = {};
	pci_bus *child = pci_alloc_bus();
	if (!child)
		return nullptr;
	child->parent = parent;
	child->ops = parent->ops;
	child->sysdata = parent->sysdata;
	child->bus_flags = parent->bus_flags;
	child->dev.cls = &pcibus_class;
	dev_set_name(&child->dev, "%04x:%02x", pci_domain_nr(child), busnr);
	child->number = child->busn_res.start = busnr;
	child->primary = parent->busn_res.start;
	// Provisional: the real end is known after the scan, when pci_bus_update_busn_res_end sets it.
	child->busn_res.end = 0xff;
	if (!bridge) {
		child->dev.parent = parent->bridge;
		goto add_dev;
	}
	child->self = bridge;
	// This reference keeps the bridge alive as long as the bus; release_pcibus_dev gives it back.
	child->bridge = get_device(&bridge->dev);
	child->dev.parent = child->bridge;
	pci_set_bus_speed(child);
	// The next call points these names into the child. They are kept so that they can be put back
	// if the child is freed again.
	for (int i = 0; i < PCI_BRIDGE_RESOURCE_NUM; i++)
		window_names[i] = bridge->res[PCI_BRIDGE_RESOURCES + i].name;
	pci_bus_setup_child_resources(child, bridge);
	bridge->subordinate = child;
add_dev:
	if (WARN_ON_AT(device_register(&child->dev), "drivers/pci/probe", 674)) {
		/* Not kept: removing a bus that never registered would delete it, and put the bridge, twice. */
		if (bridge) {
			bridge->subordinate = nullptr;
			for (int i = 0; i < PCI_BRIDGE_RESOURCE_NUM; i++)
				bridge->res[PCI_BRIDGE_RESOURCES + i].name = window_names[i];
		}
		// Dropping the last reference runs release_pcibus_dev, which also puts the bridge.
		put_device(&child->dev);
		return nullptr;
	}
	return child;
}

pci_bus *pci_add_new_bus(pci_bus *parent, pci_dev *dev, int busnr)
{
	pci_bus *child = pci_alloc_child_bus(parent, dev, busnr);
	if (child) {
		down_write(&pci_bus_sem);
		list_add_tail(&child->node, &parent->children);
		up_write(&pci_bus_sem);
	}
	return child;
}

// Weak, so that the platform can supply its own. With 1 the bridges are numbered afresh, with 0
// valid numbers found in their registers are kept.
int pcibios_assign_all_busses() __attribute__((weak));
int pcibios_assign_all_busses() { return 1; }

static void pci_fixup_parent_subordinate_busnr(pci_bus *child, int max)
{
	pci_bus *parent = child->parent;
	/* Only when the platform renumbers: the firmware's numbers are kept otherwise. */
	if (!pcibios_assign_all_busses())
		return;
	// Widens each bus above, in its record and in its bridge register, until one already reaches
	// max. A bridge that ends lower would not pass configuration cycles on to the new bus. The
	// root bus has no such register and is left out.
	while (parent->parent && (int)parent->busn_res.end < max) {
		parent->busn_res.end = max;
		pci_write_config_byte(parent->self, PCI_SUBORDINATE_BUS, max);
		parent = parent->parent;
	}
}

// Handles one bridge in one pass and returns the highest bus number used, never less than the max
// it was given for a bridge it does not number. Both passes read the registers afresh, so what
// pass 0 writes steers pass 1.
int pci_scan_bridge(pci_bus *bus, pci_dev *dev, int max, int pass)
{
	u32 buses;
	u16 bctl;
	u8 primary, secondary, subordinate;
	bool broken = false;
	pci_bus *child;

	pci_read_config_dword(dev, PCI_PRIMARY_BUS, &buses);
	// One byte each: 0x00030201 is primary 01, secondary 02 and subordinate 03.
	primary = buses & 0xff;
	secondary = (buses >> 8) & 0xff;
	subordinate = (buses >> 16) & 0xff;
	bool is_cardbus = dev->hdr_type == PCI_HEADER_TYPE_CARDBUS;

	// Such a bridge reads 0 although its other numbers are set. Taking the real number here keeps
	// it from being judged invalid just below.
	if (!primary && (primary != bus->number) && secondary && subordinate) {
		dev_warn(&dev->dev, "Primary bus is hard wired to 0\n");
		primary = bus->number;
	}
	// Judged in pass 0 alone. The numbers of an invalid bridge are then cleared, so in pass 1
	// secondary and subordinate read 0 and the bridge goes to the numbering branch without this
	// flag.
	if (!pass && (primary != bus->number || secondary <= bus->number || secondary > subordinate)) {
		dev_info(&dev->dev, "bridge configuration invalid ([bus %02x-%02x]), reconfiguring\n", secondary,
			 subordinate);
		broken = true;
	}

	pci_read_config_word(dev, PCI_BRIDGE_CONTROL, &bctl);
	// Probing empty slots ends in master aborts, which are normal during a scan and must not be
	// reported as errors. The old setting returns at the exit.
	pci_write_config_word(dev, PCI_BRIDGE_CONTROL, bctl & ~PCI_BRIDGE_CTL_MASTER_ABORT);

	// The numbers in the registers are valid and are kept. This work is done in pass 0, so pass 1
	// has nothing left to do.
	if ((secondary || subordinate) && !pcibios_assign_all_busses() && !is_cardbus && !broken) {
		if (pass)
			goto out;
		// A bus found here was made by an earlier scan and is merely scanned again.
		child = pci_find_bus(pci_domain_nr(bus), secondary);
		if (!child) {
			child = pci_add_new_bus(bus, dev, secondary);
			if (!child)
				goto out;
			child->primary = primary;
			pci_bus_insert_busn_res(child, secondary, subordinate);
			child->bridge_ctl = bctl;
		}
		unsigned int cmax = pci_scan_child_bus(child);
		if ((int)cmax > max)
			max = cmax;
		// The whole range of the bridge is taken, even the numbers that no bus uses yet, so that
		// later bridges are numbered above it.
		if ((int)child->busn_res.end > max)
			max = child->busn_res.end;
	} else {
		if (!pass) {
			if (pcibios_assign_all_busses() || broken)
				/* Stop forwarding configuration cycles until the bridge is numbered. */
				pci_write_config_dword(dev, PCI_PRIMARY_BUS, buses & ~0xffffffu);
			goto out;
		}
		// Writing ones clears the error bits that have gathered in the status register.
		pci_write_config_word(dev, PCI_STATUS, 0xffff);
		// On a rescan the bus may already exist under the next number; it is then used again.
		child = pci_find_bus(pci_domain_nr(bus), max + 1);
		bool found_again = child;
		if (!child) {
			/* Taken even when the bus cannot be made: the scan goes on past it. */
			max++;
			child = pci_add_new_bus(bus, dev, max);
			if (!child)
				goto out;
			pci_bus_insert_busn_res(child, max, 0xff);
		}
		// The top byte, a latency timer, is kept. A new bus 01 below bus 00 gives ff0100 in the
		// lower bytes: the end stays at ff so that cycles for buses still to be found pass
		// through.
		buses = (buses & 0xff000000) | ((unsigned int)child->primary << 0) |
			((unsigned int)child->busn_res.start << 8) | ((unsigned int)child->busn_res.end << 16);
		if (is_cardbus)
			buses = (buses & 0x00ffffff) | (0xb0u << 24);
		pci_write_config_dword(dev, PCI_PRIMARY_BUS, buses);

		if (!is_cardbus) {
			child->bridge_ctl = bctl;
			// Done before the scan so that cycles reach the new bus, and again after it with the
			// highest number found there.
			pci_fixup_parent_subordinate_busnr(child, max);
			max = pci_scan_child_bus(child);
			pci_fixup_parent_subordinate_busnr(child, max);
		} else {
			/*
			 * A bus found again by a rescan keeps the spare numbers it had;
			 * from max they would end below its own number and the next
			 * bridge would take it.
			 */
			if (found_again && (int)child->busn_res.end > max)
				max = child->busn_res.end;
			int i;
			// Reserves up to three spare numbers for bridges on a card plugged in later: with max
			// at 05 and 06 to 08 free, max becomes 08. The search stops at a number that is taken.
			for (i = 0; i < 3; i++) {
				if (pci_find_bus(pci_domain_nr(bus), max + i + 1))
					break;
				bool halve = false;
				for (pci_bus *parent = bus; parent->parent; parent = parent->parent)
					if (!pcibios_assign_all_busses() && (int)parent->busn_res.end > max &&
					    (int)parent->busn_res.end <= max + i) {
						halve = true;
						break;
					}
				if (halve) {
					i /= 2;
					break;
				}
			}
			max += i;
			pci_fixup_parent_subordinate_busnr(child, max);
		}
		// Narrows the provisional end to the number really reached, in the record and then in the
		// bridge.
		pci_bus_update_busn_res_end(child, max);
		pci_write_config_byte(dev, PCI_SUBORDINATE_BUS, max);
	}

	snprintf(child->name, sizeof(child->name), is_cardbus ? "PCI CardBus %04x:%02x" : "PCI Bus %04x:%02x",
		 pci_domain_nr(bus), child->number);

	// Compares the new range with that of each bus above it. A bus outside an ancestor's range
	// cannot be reached through it; this is logged and nothing is changed.
	while (bus->parent) {
		if ((child->busn_res.end > bus->busn_res.end) || (child->number > bus->busn_res.end) ||
		    (child->number < bus->number) || (child->busn_res.end < bus->number)) {
			dev_info(&child->dev, "%pR %s hidden behind%s bridge %s %pR\n", &child->busn_res,
				 (bus->number > child->busn_res.end && bus->busn_res.end < child->number) ? "wholly"
													     : "partially",
				 bus->self->transparent ? " transparent" : "", dev_name(&bus->dev), &bus->busn_res);
		}
		bus = bus->parent;
	}
out:
	// Both passes and the early exits come through here, so the bridge control register gets its
	// old value back.
	pci_write_config_word(dev, PCI_BRIDGE_CONTROL, bctl);
	return max;
}

void pci_read_bridge_bases(pci_bus *child)
{
	pci_dev *dev = child->self;
	if (pci_is_root_bus(child))
		return;
	dev_info(&dev->dev, "PCI bridge to %pR%s\n", &child->busn_res, dev->transparent ? " (subtractive decode)" : "");
	// The list is emptied first, so that a second call does not add the parent's windows twice.
	// This also clears the window pointers, which the next call sets again.
	pci_bus_remove_resources(child);
	pci_bus_setup_child_resources(child, dev);

	pci_bus_region region;
	u8 io_base_lo, io_limit_lo;
	pci_read_config_byte(dev, PCI_IO_BASE, &io_base_lo);
	pci_read_config_byte(dev, PCI_IO_LIMIT, &io_limit_lo);
	unsigned long io_mask = dev->io_window_1k ? PCI_IO_1K_RANGE_MASK : PCI_IO_RANGE_MASK;
	unsigned long io_granularity = dev->io_window_1k ? 0x400 : 0x1000;
	// The register holds address bits 12-15, or 10-15 with 1K windows, in its upper bits. A base
	// of 0x10 and a limit of 0x20 give 0x1000 and 0x2000, and with the 4K granularity the window
	// ends at 0x2fff.
	unsigned long base = (io_base_lo & io_mask & 0xff) << 8;
	unsigned long limit = (io_limit_lo & io_mask & 0xff) << 8;
	if ((io_base_lo & PCI_IO_RANGE_TYPE_MASK) == PCI_IO_RANGE_TYPE_32) {
		u16 io_base_hi, io_limit_hi;
		pci_read_config_word(dev, PCI_IO_BASE_UPPER16, &io_base_hi);
		pci_read_config_word(dev, PCI_IO_LIMIT_UPPER16, &io_limit_hi);
		base |= (unsigned long)io_base_hi << 16;
		limit |= (unsigned long)io_limit_hi << 16;
	}
	resource *res = child->resource[0];
	// A base above the limit is how a bridge expresses a closed window; the resource is then left
	// as it was.
	if (base <= limit) {
		res->flags = (io_base_lo & PCI_IO_RANGE_TYPE_MASK) | IORESOURCE_IO;
		region.start = base;
		region.end = limit + io_granularity - 1;
		pcibios_bus_to_resource(dev, res, &region);
		dev_printk(KERN_DEBUG, &dev->dev, "  bridge window %pR\n", res);
	}

	u16 mem_base_lo, mem_limit_lo;
	pci_read_config_word(dev, PCI_MEMORY_BASE, &mem_base_lo);
	pci_read_config_word(dev, PCI_MEMORY_LIMIT, &mem_limit_lo);
	// The upper 12 bits are address bits 20-31, so windows come in steps of 1 MB: base 0xe000 and
	// limit 0xe010 give 0xe0000000 to 0xe01fffff.
	base = ((unsigned long)mem_base_lo & 0xfff0) << 16;
	limit = ((unsigned long)mem_limit_lo & 0xfff0) << 16;
	res = child->resource[1];
	if (base <= limit) {
		res->flags = (mem_base_lo & 0xf) | IORESOURCE_MEM;
		region.start = base;
		region.end = limit + 0xfffff;
		pcibios_bus_to_resource(dev, res, &region);
		dev_printk(KERN_DEBUG, &dev->dev, "  bridge window %pR\n", res);
	}

	pci_read_config_word(dev, PCI_PREF_MEMORY_BASE, &mem_base_lo);
	pci_read_config_word(dev, PCI_PREF_MEMORY_LIMIT, &mem_limit_lo);
	base = ((unsigned long)mem_base_lo & 0xfff0) << 16;
	limit = ((unsigned long)mem_limit_lo & 0xfff0) << 16;
	bool is64 = (mem_base_lo & PCI_PREF_RANGE_TYPE_MASK) == PCI_PREF_RANGE_TYPE_64;
	bool usable = true;
	if (is64) {
		u32 base_hi, limit_hi;
		pci_read_config_dword(dev, PCI_PREF_BASE_UPPER32, &base_hi);
		pci_read_config_dword(dev, PCI_PREF_LIMIT_UPPER32, &limit_hi);
		if (base_hi <= limit_hi && (base_hi || limit_hi)) {
			dev_err(&dev->dev, "can't handle 64-bit address space for bridge\n");
			// A flag instead of a return, because the parent's windows below must still be added
			// for a transparent bridge.
			usable = false;
		}
	}
	res = child->resource[2];
	if (usable && base <= limit) {
		res->flags = (mem_base_lo & 0xf) | IORESOURCE_MEM | IORESOURCE_PREFETCH;
		if (is64)
			res->flags |= IORESOURCE_MEM_64;
		region.start = base;
		region.end = limit + 0xfffff;
		pcibios_bus_to_resource(dev, res, &region);
		dev_printk(KERN_DEBUG, &dev->dev, "  bridge window %pR\n", res);
	}

	// Such a bridge also forwards what no one else claims, so whatever reaches the parent bus can
	// reach this one.
	if (dev->transparent) {
		resource *r;
		int i;
		pci_bus_for_each_resource(child->parent, r, i) {
			if (r && r->flags) {
				pci_bus_add_resource(child, r, PCI_SUBTRACTIVE_DECODE);
				dev_printk(KERN_DEBUG, &dev->dev, "  bridge window %pR (subtractive decode)\n", r);
			}
		}
	}
}

/* Root buses. */

void pci_add_resource_offset(list_head *resources, resource *res, resource_size_t offset)
{
	pci_host_bridge_window *window = pci_zalloc<pci_host_bridge_window>();
	if (!window) {
		printk(KERN_ERR "PCI: can't add host bridge window %pR\n", res);
		return;
	}
	// Kept by pointer, so the resource has to outlive the list entry. The same holds when the
	// entry later moves to a host bridge.
	window->res = res;
	window->offset = offset;
	list_add_tail(&window->list, resources);
}

void pci_add_resource(list_head *resources, resource *res) { pci_add_resource_offset(resources, res, 0); }

// Frees the list entries; the resources they point to belong to others.
void pci_free_resource_list(list_head *resources)
{
	pci_host_bridge_window *window, *tmp;
	list_for_each_entry_safe(window, tmp, resources, list) {
		list_del(&window->list);
		kfree(window);
	}
}

int pcibios_root_bridge_prepare(pci_host_bridge *) __attribute__((weak));
int pcibios_root_bridge_prepare(pci_host_bridge *) { return 0; }

// The callback runs from pci_release_host_bridge_dev when the bridge's last reference goes, and
// can find data in bridge->release_data.
void pci_set_host_bridge_release(pci_host_bridge *bridge, void (*release_fn)(pci_host_bridge *), void *data)
{
	bridge->release_fn = release_fn;
	bridge->release_data = data;
}

// Makes a host bridge and its root bus, registers both and takes over the windows in resources.
// Nothing is scanned yet. On failure it returns null and the list still belongs to the caller,
// since the entries are moved after the last step that can fail.
pci_bus *pci_create_root_bus(device *parent, int bus, pci_ops *ops, void *sysdata, list_head *resources)
{
	pci_bus *b = pci_alloc_bus();
	if (!b)
		return nullptr;
	b->sysdata = sysdata;
	b->ops = ops;
	b->number = b->busn_res.start = bus;
	// The domain is asked of the new bus, so that had to be set up first. A bus already known
	// under this number makes the call fail.
	pci_bus *b2 = pci_find_bus(pci_domain_nr(b), bus);
	if (b2) {
		kfree(b);
		return nullptr;
	}

	pci_host_bridge *bridge = pci_zalloc<pci_host_bridge>();
	if (!bridge) {
		kfree(b);
		return nullptr;
	}
	INIT_LIST_HEAD(&bridge->windows);
	bridge->bus = b;
	bridge->dev.parent = parent;
	bridge->dev.release = pci_release_host_bridge_dev;
	dev_set_name(&bridge->dev, "pci%04x:%02x", pci_domain_nr(b), bus);
	if (pcibios_root_bridge_prepare(bridge)) {
		kfree(bridge);
		kfree(b);
		return nullptr;
	}
	if (device_register(&bridge->dev)) {
		put_device(&bridge->dev);
		kfree(b);
		return nullptr;
	}
	// The bus holds its own reference to the host bridge, as child buses do to theirs.
	b->bridge = get_device(&bridge->dev);
	b->dev.cls = &pcibus_class;
	b->dev.parent = b->bridge;
	dev_set_name(&b->dev, "%04x:%02x", pci_domain_nr(b), bus);
	if (device_register(&b->dev)) {
		put_device(b->bridge);
		device_unregister(&bridge->dev);
		kfree(b);
		return nullptr;
	}

	if (parent)
		dev_info(parent, "PCI host bridge to bus %s\n", dev_name(&b->dev));
	else
		printk(KERN_INFO "PCI host bridge to bus %s\n", dev_name(&b->dev));

	pci_host_bridge_window *window, *n;
	// Moving unlinks the entry from the list being walked, hence the safe form of the loop. The
	// caller's list ends up empty.
	list_for_each_entry_safe(window, n, resources, list) {
		list_move_tail(&window->list, &bridge->windows);
		resource *res = window->res;
		resource_size_t offset = window->offset;
		// The bus range starts at the number of this root bus, whatever the window's own start is.
		// Other windows become resources of the bus.
		if (res->flags & IORESOURCE_BUS)
			pci_bus_insert_busn_res(b, bus, res->end);
		else
			pci_bus_add_resource(b, res, 0);
		char addr[64] = "";
		if (offset) {
			const char *fmt = resource_type(res) == IORESOURCE_IO ? " (bus address [%#06llx-%#06llx])"
									     : " (bus address [%#010llx-%#010llx])";
			snprintf(addr, sizeof(addr), fmt, (unsigned long long)(res->start - offset),
				 (unsigned long long)(res->end - offset));
		}
		dev_info(&b->dev, "root bus resource %pR%s\n", res, addr);
	}

	down_write(&pci_bus_sem);
	list_add_tail(&b->node, &pci_root_buses);
	up_write(&pci_bus_sem);
	return b;
}

// Creates, scans and announces a root bus in one call. On null the list of windows is still the
// caller's to free.
pci_bus *pci_scan_root_bus(device *parent, int bus, pci_ops *ops, void *sysdata, list_head *resources)
{
	bool found = false;
	pci_host_bridge_window *window;
	list_for_each_entry(window, resources, list)
		if (window->res->flags & IORESOURCE_BUS) {
			found = true;
			break;
		}
	pci_bus *b = pci_create_root_bus(parent, bus, ops, sysdata, resources);
	if (!b)
		return nullptr;
	// Looked up before the list was emptied. Without a bus window the range runs up to ff for the
	// scan and is cut to the highest number found afterwards.
	if (!found) {
		dev_info(&b->dev, "No busn resource found for root bus, will use [bus %02x-ff]\n", bus);
		pci_bus_insert_busn_res(b, bus, 255);
	}
	unsigned int max = pci_scan_child_bus(b);
	if (!found)
		pci_bus_update_busn_res_end(b, max);
	pci_bus_add_devices(b);
	return b;
}

// Scans with the whole port, memory and bus-number space as windows, but leaves
// pci_bus_add_devices to the caller, as pci_scan_bus does.
pci_bus *pci_scan_bus_parented(device *parent, int bus, pci_ops *ops, void *sysdata)
{
	LIST_HEAD(resources);
	pci_add_resource(&resources, &ioport_resource);
	pci_add_resource(&resources, &iomem_resource);
	pci_add_resource(&resources, &busn_resource);
	pci_bus *b = pci_create_root_bus(parent, bus, ops, sysdata, &resources);
	if (!b) {
		// The list lives on this stack frame, so its entries have to be freed here when no bridge
		// took them.
		pci_free_resource_list(&resources);
		return nullptr;
	}
	pci_scan_child_bus(b);
	return b;
}

pci_bus *pci_scan_bus(int bus, pci_ops *ops, void *sysdata)
{
	pci_bus *b = pci_scan_bus_parented(nullptr, bus, ops, sysdata);
	if (b)
		pci_bus_add_devices(b);
	return b;
}

unsigned int pci_rescan_bus(pci_bus *bus)
{
	unsigned int max = pci_scan_child_bus(bus);
	// New functions get their addresses and the bridges above them are enabled before the devices
	// are announced, so that a driver finds them reachable.
	pci_assign_unassigned_bus_resources(bus);
	pci_enable_bridges(bus);
	pci_bus_add_devices(bus);
	return max;
}

// Like pci_rescan_bus, but starts at a bridge, whose own windows take part in the assignment. The
// bridge must already have a bus behind it.
unsigned int pci_rescan_bus_bridge_resize(pci_dev *bridge)
{
	pci_bus *bus = bridge->subordinate;
	unsigned int max = pci_scan_child_bus(bus);
	pci_assign_unassigned_bridge_resources(bridge);
	pci_bus_add_devices(bus);
	return max;
}

/* Domain, then bus, then devfn: the order the boot scan would have found them in one pass. */
static int pci_sort_bf_cmp(const device *d_a, const device *d_b)
{
	const pci_dev *a = to_pci_dev(const_cast<device *>(d_a));
	const pci_dev *b = to_pci_dev(const_cast<device *>(d_b));
	int da = pci_domain_nr(a->bus), db = pci_domain_nr(b->bus);
	if (da != db)
		return da < db ? -1 : 1;
	if (a->bus->number != b->bus->number)
		return a->bus->number < b->bus->number ? -1 : 1;
	if (a->devfn != b->devfn)
		return a->devfn < b->devfn ? -1 : 1;
	return 0;
}

// Sorts the devices registered so far, so it belongs after the scan.
void pci_sort_breadthfirst() { bus_sort_breadthfirst(&pci_bus_type, pci_sort_bf_cmp); }
