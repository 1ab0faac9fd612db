/*
 * The device core: capability lists, enabling a function's decoding and
 * bus mastering, interrupt pin swizzling, and the regions drivers claim.
 */
#include "pci.h"
#include "pm.h"
#include "quirks.h"
#include <qarno/bug.h>
#include <qarno/delay.h>
#include <qarno/errno.h>
#include <qarno/io.h>
#include <qarno/irqflags.h>
#include <qarno/printk.h>
#include <qarno/string.h>
#include <asm/ioremap.h>

// Drives functions through their configuration registers: it finds capabilities, switches bus
// mastering and interrupts, saves and restores state, and claims BARs. Enabling is counted in
// enable_cnt: the first enable does the work and the last disable turns bus mastering off. For a
// function enabled through pcim_enable_device, a pci_devres record notes what pcim_release must
// undo at detach; pci_intx, pci_disable_device and the region calls keep it current. Saved state
// lives in saved_config_space and in the buffers on saved_cap_space, which must be allocated
// before pci_save_state.
unsigned int pci_flags;
// In units of 4 bytes: 32 bytes give 8. pci_cache_line_size uses the same unit, and
// pci_set_cacheline_size shifts it back by 2 to print bytes.
u8 pci_dfl_cache_line_size = 32 >> 2;
// While this is 0, pci_set_cacheline_size refuses with -EINVAL, and so does pci_set_mwi.
u8 pci_cache_line_size;

// Bounds the steps of a list walk, so that a list whose links form a loop still ends.
#define PCI_FIND_CAP_TTL 48

// pos is the place of a link byte, not of a capability. If the byte at 0x34 holds 0x50, the id at
// 0x50 is compared; without a match the walk goes on from the link at 0x51. A link below 0x40
// points into the header and ends the list, the low two bits of a link are dropped, and id 0xff is
// what an absent function reads as. The caller owns ttl, so several calls can share one budget.
static int __pci_find_next_cap_ttl(pci_bus *bus, unsigned int devfn, u8 pos, int cap, int *ttl)
{
	u8 id;
	while ((*ttl)--) {
		pci_bus_read_config_byte(bus, devfn, pos, &pos);
		if (pos < 0x40)
			break;
		pos &= ~3;
		pci_bus_read_config_byte(bus, devfn, pos + PCI_CAP_LIST_ID, &id);
		if (id == 0xff)
			break;
		if (id == cap)
			return pos;
		pos += PCI_CAP_LIST_NEXT;
	}
	return 0;
}

static int __pci_find_next_cap(pci_bus *bus, unsigned int devfn, u8 pos, int cap)
{
	int ttl = PCI_FIND_CAP_TTL;
	return __pci_find_next_cap_ttl(bus, devfn, pos, cap, &ttl);
}

int pci_find_next_capability(pci_dev *dev, u8 pos, int cap)
{
	// Starting at this capability's own link byte leaves it out of the search, so repeated calls
	// move forward.
	return __pci_find_next_cap(dev->bus, dev->devfn, pos + PCI_CAP_LIST_NEXT, cap);
}

static int __pci_bus_find_cap_start(pci_bus *bus, unsigned int devfn, u8 hdr_type)
{
	u16 status;
	pci_bus_read_config_word(bus, devfn, PCI_STATUS, &status);
	if (!(status & PCI_STATUS_CAP_LIST))
		return 0;
	switch (hdr_type) {
	case PCI_HEADER_TYPE_NORMAL:
	case PCI_HEADER_TYPE_BRIDGE: return PCI_CAPABILITY_LIST;
	case PCI_HEADER_TYPE_CARDBUS: return PCI_CB_CAPABILITY_LIST;
	default: return 0;
	}
}

int pci_find_capability(pci_dev *dev, int cap)
{
	int pos = __pci_bus_find_cap_start(dev->bus, dev->devfn, dev->hdr_type);
	if (pos)
		pos = __pci_find_next_cap(dev->bus, dev->devfn, pos, cap);
	return pos;
}

int pci_bus_find_capability(pci_bus *bus, unsigned int devfn, int cap)
{
	u8 hdr_type;
	pci_bus_read_config_byte(bus, devfn, PCI_HEADER_TYPE, &hdr_type);
	// Bit 7 of the header type marks a multi-function device and is cut off before the types are
	// compared. The register is read here because this call works without a pci_dev.
	int pos = __pci_bus_find_cap_start(bus, devfn, hdr_type & 0x7f);
	if (pos)
		pos = __pci_find_next_cap(bus, devfn, pos, cap);
	return pos;
}

// Extended capabilities start at 256, and each header holds both id and link. With start 0 the
// search begins there; otherwise it begins at start, whose own entry is passed over by pos !=
// start. A zero first header means an empty list, a link below 256 ends it, and ttl, (4096 - 256)
// / 8 = 480 steps, stops a loop.
int pci_find_next_ext_capability(pci_dev *dev, int start, int cap)
{
	int pos = PCI_CFG_SPACE_SIZE;
	int ttl = (PCI_CFG_SPACE_EXP_SIZE - PCI_CFG_SPACE_SIZE) / 8;
	if (dev->cfg_size <= PCI_CFG_SPACE_SIZE)
		return 0;
	if (start)
		pos = start;
	u32 header;
	if (pci_read_config_dword(dev, pos, &header) != PCIBIOS_SUCCESSFUL || header == 0)
		return 0;
	while (ttl-- > 0) {
		if ((int)PCI_EXT_CAP_ID(header) == cap && pos != start)
			return pos;
		pos = PCI_EXT_CAP_NEXT(header);
		if (pos < PCI_CFG_SPACE_SIZE)
			break;
		if (pci_read_config_dword(dev, pos, &header) != PCIBIOS_SUCCESSFUL)
			break;
	}
	return 0;
}

int pci_find_ext_capability(pci_dev *dev, int cap) { return pci_find_next_ext_capability(dev, 0, cap); }

bool pci_ext_cfg_avail() { return true; }

/* HyperTransport capabilities are told apart by their type, 3 bits for the two link kinds, 5 for the rest. */
constexpr int HT_CAPTYPE_SLAVE = 0x00, HT_CAPTYPE_HOST = 0x20;
static int __pci_find_next_ht_cap(pci_dev *dev, int pos, int ht_cap)
{
	// One budget serves the whole search: the calls below go on counting it down, so a looped list
	// ends here as well.
	int ttl = PCI_FIND_CAP_TTL;
	u8 mask = (ht_cap == HT_CAPTYPE_SLAVE || ht_cap == HT_CAPTYPE_HOST) ? 0xe0 : 0xf8;
	pos = __pci_find_next_cap_ttl(dev->bus, dev->devfn, (u8)pos, PCI_CAP_ID_HT, &ttl);
	while (pos) {
		u8 cap;
		if (pci_read_config_byte(dev, pos + 3, &cap) != PCIBIOS_SUCCESSFUL)
			break;
		if ((cap & mask) == ht_cap)
			return pos;
		pos = __pci_find_next_cap_ttl(dev->bus, dev->devfn, (u8)(pos + PCI_CAP_LIST_NEXT), PCI_CAP_ID_HT, &ttl);
	}
	return 0;
}

int pci_find_next_ht_capability(pci_dev *dev, int pos, int ht_cap)
{
	return __pci_find_next_ht_cap(dev, pos + PCI_CAP_LIST_NEXT, ht_cap);
}

int pci_find_ht_capability(pci_dev *dev, int ht_cap)
{
	int pos = __pci_bus_find_cap_start(dev->bus, dev->devfn, dev->hdr_type);
	return pos ? __pci_find_next_ht_cap(dev, pos, ht_cap) : 0;
}

void pci_msi_off(pci_dev *dev)
{
	u16 ctl;
	if (int pos = pci_find_capability(dev, PCI_CAP_ID_MSI)) {
		pci_read_config_word(dev, pos + PCI_MSI_FLAGS, &ctl);
		pci_write_config_word(dev, pos + PCI_MSI_FLAGS, ctl & ~PCI_MSI_FLAGS_ENABLE);
	}
	if (int pos = pci_find_capability(dev, PCI_CAP_ID_MSIX)) {
		pci_read_config_word(dev, pos + PCI_MSIX_FLAGS, &ctl);
		pci_write_config_word(dev, pos + PCI_MSIX_FLAGS, ctl & ~PCI_MSIX_FLAGS_ENABLE);
	}
}

// Bit i stands for resource i: with memory BARs 0 and 2 and a port BAR 1, IORESOURCE_MEM gives
// 0x5. The ROM and bridge windows can set higher bits, which the selected-regions calls ignore.
int pci_select_bars(pci_dev *dev, unsigned long flags)
{
	int bars = 0;
	for (int i = 0; i < PCI_NUM_RESOURCES; i++)
		if (pci_resource_flags(dev, i) & flags)
			bars |= 1 << i;
	return bars;
}

void *pci_ioremap_bar(pci_dev *pdev, int bar)
{
	if (WARN_ON_AT(!(pci_resource_flags(pdev, bar) & IORESOURCE_MEM), "drivers/pci/pci", 130))
		return nullptr;
	return ioremap_nocache(pci_resource_start(pdev, bar), pci_resource_len(pdev, bar));
}

int pci_get_interrupt_pin(pci_dev *dev, pci_dev **bridge)
{
	u8 pin = dev->pin;
	// A function without an interrupt pin gives -1 and leaves *bridge unwritten. Otherwise *bridge
	// becomes the ancestor on the root bus, or the function itself if it sits there.
	if (!pin)
		return -1;
	while (!pci_is_root_bus(dev->bus)) {
		pin = pci_swizzle_interrupt_pin(dev, pin);
		dev = dev->bus->self;
	}
	*bridge = dev;
	return pin;
}

int pci_resource_bar(pci_dev *dev, int resno, pci_bar_type *type)
{
	// BAR registers are 4 bytes apart: BAR 2 is at 0x10 + 8 = 0x18. Their type is left unknown
	// here, while the ROM's is fixed. The result 0 marks an invalid number, as no BAR lives at
	// offset 0.
	if (resno < PCI_ROM_RESOURCE) {
		*type = pci_bar_unknown;
		return PCI_BASE_ADDRESS_0 + 4 * resno;
	}
	if (resno == PCI_ROM_RESOURCE) {
		*type = pci_bar_mem32;
		return dev->rom_base_reg;
	}
	dev_err(&dev->dev, "BAR %d: invalid resource\n", resno);
	return 0;
}

int pci_is_enabled(const pci_dev *dev) { return __atomic_load_n(&dev->enable_cnt, __ATOMIC_RELAXED) > 0; }

/* Platform hooks: nothing to undo at a disable, nothing for a CardBus bus on this board. */
void pcibios_disable_device(pci_dev *) __attribute__((weak));
void pcibios_disable_device(pci_dev *) {}
void pci_fixup_cardbus(pci_bus *) __attribute__((weak));
void pci_fixup_cardbus(pci_bus *) {}

/* What a managed function's driver changed, undone when it detaches. */
struct pci_devres {
	// enabled is set while pcim_enable_device's count is still held; pinned keeps the function
	// enabled after detach; orig_intx has a meaning once restore_intx is set.
	unsigned int enabled : 1, pinned : 1, orig_intx : 1, restore_intx : 1;
	// Bit i is set while region i is claimed, which needs DEVICE_COUNT_RESOURCE to be at most 32.
	u32 region_mask;
};

static void pcim_release(device *gendev, void *res)
{
	pci_dev *dev = to_pci_dev(gendev);
	auto *this_dr = static_cast<pci_devres *>(res);
	// Regions are released first, then INTx is put back. The function is disabled last, unless the
	// driver already did so or pinned it.
	for (int i = 0; i < DEVICE_COUNT_RESOURCE; i++)
		if (this_dr->region_mask & (1u << i))
			pci_release_region(dev, i);
	if (this_dr->restore_intx)
		pci_intx(dev, this_dr->orig_intx);
	if (pci_is_enabled(dev) && this_dr->enabled && !this_dr->pinned)
		pci_disable_device(dev);
}

static pci_devres *find_pci_dr(pci_dev *pdev)
{
	// Until pcim_enable_device has succeeded is_managed is clear, so claims and INTx changes made
	// before it are not recorded for undoing.
	if (!pdev->is_managed)
		return nullptr;
	return static_cast<pci_devres *>(devres_find(&pdev->dev, pcim_release, nullptr, nullptr));
}

static pci_devres *get_pci_dr(pci_dev *pdev)
{
	auto *dr = static_cast<pci_devres *>(devres_find(&pdev->dev, pcim_release, nullptr, nullptr));
	if (dr)
		return dr;
	void *fresh = devres_alloc(pcim_release, sizeof(pci_devres), GFP_KERNEL);
	if (!fresh)
		return nullptr;
	return static_cast<pci_devres *>(devres_get(&pdev->dev, fresh, nullptr, nullptr));
}

static int do_pci_enable_device(pci_dev *dev, int bars)
{
	/* A function without power management answers -EIO: it is in D0 already. */
	int err = pci_set_power_state(dev, PCI_D0);
	if (err < 0 && err != -EIO)
		return err;
	// Decoding is switched on after the move to D0, because a function in a lower power state does
	// not answer memory or port accesses. The enable fixups come last and see the function set up.
	err = pcibios_enable_device(dev, bars);
	if (err < 0)
		return err;
	pci_fixup_device(pci_fixup_enable_pass, dev);
	return 0;
}

static int pci_enable_device_flags(pci_dev *dev, unsigned long flags)
{
	/* Firmware may have left the function in any state: D0 is set from what it reports. */
	if (dev->pm_cap) {
		u16 pmcsr;
		pci_read_config_word(dev, dev->pm_cap + PCI_PM_CTRL, &pmcsr);
		dev->current_state = (pci_power_t)(pmcsr & PCI_PM_CTRL_STATE_MASK);
	}
	/* The sysfs "enable" file and a driver may count at once. */
	if (__atomic_add_fetch(&dev->enable_cnt, 1, __ATOMIC_SEQ_CST) > 1)
		return 0;
	// The call that takes the count from 0 to 1 gets here, and its flags choose the resources.
	// Later calls just count, whatever flags they pass.
	int bars = 0;
	for (int i = 0; i < DEVICE_COUNT_RESOURCE; i++)
		if (dev->res[i].flags & flags)
			bars |= 1 << i;
	int err = do_pci_enable_device(dev, bars);
	if (err < 0)
		__atomic_sub_fetch(&dev->enable_cnt, 1, __ATOMIC_SEQ_CST);
	return err;
}

int pci_reenable_device(pci_dev *dev)
{
	// Repeats the hardware steps for all resources without touching the count; a function that is
	// not enabled is left alone.
	if (pci_is_enabled(dev))
		return do_pci_enable_device(dev, (1 << PCI_NUM_RESOURCES) - 1);
	return 0;
}

int pci_enable_device_io(pci_dev *dev) { return pci_enable_device_flags(dev, IORESOURCE_IO); }
int pci_enable_device_mem(pci_dev *dev) { return pci_enable_device_flags(dev, IORESOURCE_MEM); }
int pci_enable_device(pci_dev *dev) { return pci_enable_device_flags(dev, IORESOURCE_MEM | IORESOURCE_IO); }

static void __pci_set_master(pci_dev *dev, bool enable)
{
	u16 old_cmd, cmd;
	pci_read_config_word(dev, PCI_COMMAND, &old_cmd);
	cmd = enable ? (old_cmd | PCI_COMMAND_MASTER) : (old_cmd & ~PCI_COMMAND_MASTER);
	if (cmd != old_cmd)
		pci_write_config_word(dev, PCI_COMMAND, cmd);
	dev->is_busmaster = enable;
}

static void do_pci_disable_device(pci_dev *dev)
{
	// Bus mastering alone goes off; the memory and port decoding bits stay as they are.
	u16 cmd;
	pci_read_config_word(dev, PCI_COMMAND, &cmd);
	if (cmd & PCI_COMMAND_MASTER)
		pci_write_config_word(dev, PCI_COMMAND, cmd & ~PCI_COMMAND_MASTER);
	dev->is_busmaster = 0;
}

void pci_disable_device(pci_dev *dev)
{
	// The managed record gives up its count here, so that pcim_release does not disable the
	// function a second time.
	pci_devres *dr = find_pci_dr(dev);
	if (dr)
		dr->enabled = 0;
	WARN_ONCE_AT(!pci_is_enabled(dev), "drivers/pci/pci", 1392, "Device %s\ndisabling already-disabled device",
		     dev_driver_string(&dev->dev));
	/* Unbalanced, the count goes below zero and a later enable starts from there. */
	if (__atomic_sub_fetch(&dev->enable_cnt, 1, __ATOMIC_SEQ_CST) != 0)
		return;
	// Reached when the last user leaves: from a count of 2, the first call returns at 1 and the
	// second comes here.
	do_pci_disable_device(dev);
	pcibios_disable_device(dev);
}

void pci_disable_enabled_device(pci_dev *dev)
{
	// enable_cnt is left alone, so disables still owed by the users keep their balance.
	if (pci_is_enabled(dev))
		do_pci_disable_device(dev);
}

constinit unsigned int pcibios_max_latency = 255;

/* A master's latency timer: at least 16 clocks (64 when below), at most the platform's limit. */
void pcibios_set_master(pci_dev *dev)
{
	if (pci_is_pcie(dev))
		return;
	u8 lat;
	pci_read_config_byte(dev, PCI_LATENCY_TIMER, &lat);
	// With the limit at 255, 8 becomes 64 and 100 is left alone; with a limit of 32, both become
	// 32.
	if (lat < 16)
		lat = 64 <= pcibios_max_latency ? 64 : (u8)pcibios_max_latency;
	else if (lat > pcibios_max_latency)
		lat = (u8)pcibios_max_latency;
	else
		return;
	dev_printk(KERN_DEBUG, &dev->dev, "setting latency timer to %d\n", lat);
	pci_write_config_byte(dev, PCI_LATENCY_TIMER, lat);
}

void pci_set_master(pci_dev *dev)
{
	__pci_set_master(dev, true);
	pcibios_set_master(dev);
}
void pci_clear_master(pci_dev *dev) { __pci_set_master(dev, false); }

int pcim_enable_device(pci_dev *pdev)
{
	pci_devres *dr = get_pci_dr(pdev);
	if (!dr)
		return -ENOMEM;
	// A repeated call adds no count, since pcim_release gives back just one.
	if (dr->enabled)
		return 0;
	int rc = pci_enable_device(pdev);
	if (!rc) {
		pdev->is_managed = 1;
		dr->enabled = 1;
	}
	return rc;
}

void pcim_pin_device(pci_dev *pdev)
{
	pci_devres *dr = find_pci_dr(pdev);
	// Pinning needs an earlier pcim_enable_device that is still in force; otherwise this warns and
	// changes nothing.
	if (WARN_ON_AT(!dr || !dr->enabled, "drivers/pci/pci", 1319))
		return;
	dr->pinned = 1;
}

/* Memory-write-and-invalidate needs the function's cache line to be the system's (or a multiple). */
static int pci_set_cacheline_size(pci_dev *dev)
{
	if (!pci_cache_line_size)
		return -EINVAL;
	u8 cacheline_size;
	pci_read_config_byte(dev, PCI_CACHE_LINE_SIZE, &cacheline_size);
	// The present value may already do: with a system line of 8 units, 16 is a multiple and stays,
	// while 4 is replaced.
	if (cacheline_size >= pci_cache_line_size && cacheline_size % pci_cache_line_size == 0)
		return 0;
	pci_write_config_byte(dev, PCI_CACHE_LINE_SIZE, pci_cache_line_size);
	// Read back because a function may not take a size it does not support; the caller then leaves
	// memory-write-and-invalidate off.
	pci_read_config_byte(dev, PCI_CACHE_LINE_SIZE, &cacheline_size);
	if (cacheline_size == pci_cache_line_size)
		return 0;
	dev_printk(KERN_DEBUG, &dev->dev, "cache line size of %d is not supported\n", pci_cache_line_size << 2);
	return -EINVAL;
}

int pci_set_mwi(pci_dev *dev)
{
	int rc = pci_set_cacheline_size(dev);
	if (rc)
		return rc;
	u16 cmd;
	pci_read_config_word(dev, PCI_COMMAND, &cmd);
	if (!(cmd & PCI_COMMAND_INVALIDATE))
		pci_write_config_word(dev, PCI_COMMAND, cmd | PCI_COMMAND_INVALIDATE);
	return 0;
}

int pci_try_set_mwi(pci_dev *dev) { return pci_set_mwi(dev); }

void pci_clear_mwi(pci_dev *dev)
{
	u16 cmd;
	pci_read_config_word(dev, PCI_COMMAND, &cmd);
	if (cmd & PCI_COMMAND_INVALIDATE)
		pci_write_config_word(dev, PCI_COMMAND, cmd & ~PCI_COMMAND_INVALIDATE);
}

/* INTx. */

void pci_intx(pci_dev *pdev, int enable)
{
	u16 pci_command, new_cmd;
	pci_read_config_word(pdev, PCI_COMMAND, &pci_command);
	if (enable)
		new_cmd = pci_command & ~PCI_COMMAND_INTX_DISABLE;
	else
		new_cmd = pci_command | PCI_COMMAND_INTX_DISABLE;
	if (new_cmd == pci_command)
		return;
	pci_write_config_word(pdev, PCI_COMMAND, new_cmd);
	pci_devres *dr = find_pci_dr(pdev);
	// The first change alone is recorded, so later ones do not overwrite the original state. As
	// the bit has just changed, that state was the opposite of enable: a first call with 0 stores
	// 1, and pcim_release turns INTx on again.
	if (dr && !dr->restore_intx) {
		dr->restore_intx = 1;
		dr->orig_intx = !enable;
	}
}

bool pci_intx_mask_supported(pci_dev *dev)
{
	if (dev->broken_intx_masking)
		return false;
	bool mask_supported = false;
	pci_cfg_access_lock(dev);
	u16 orig, newval;
	pci_read_config_word(dev, PCI_COMMAND, &orig);
	pci_write_config_word(dev, PCI_COMMAND, orig ^ PCI_COMMAND_INTX_DISABLE);
	pci_read_config_word(dev, PCI_COMMAND, &newval);
	// From 0x0007 the trial writes 0x0407. Reading back 0x0407 proves that the bit can change, and
	// the old value is restored; reading 0x0007 means that masking is not supported. A difference
	// in other bits is reported and also answers false.
	if ((newval ^ orig) & ~PCI_COMMAND_INTX_DISABLE) {
		dev_err(&dev->dev, "Command register changed from 0x%x to 0x%x: driver or hardware bug?\n", orig, newval);
	} else if ((newval ^ orig) & PCI_COMMAND_INTX_DISABLE) {
		mask_supported = true;
		pci_write_config_word(dev, PCI_COMMAND, orig);
	}
	pci_cfg_access_unlock(dev);
	return mask_supported;
}

/* Command and status in one read, so that a pending interrupt and the mask are seen together. */
static bool pci_check_and_set_intx_mask(pci_dev *dev, bool mask)
{
	pci_bus *bus = dev->bus;
	bool mask_updated = true;
	unsigned long flags = local_irq_save();
	u32 cmd_status_dword;
	bus->ops->read(bus, dev->devfn, PCI_COMMAND, 4, &cmd_status_dword);
	bool irq_pending = (cmd_status_dword >> 16) & PCI_STATUS_INTERRUPT;
	// Masking requires a pending interrupt and unmasking requires none; otherwise nothing is
	// written. On a shared line, false from pci_check_and_mask_intx thus tells a handler that this
	// function did not interrupt.
	if (mask != irq_pending) {
		mask_updated = false;
	} else {
		u16 origcmd = cmd_status_dword & 0xffff;
		u16 newcmd = origcmd & ~PCI_COMMAND_INTX_DISABLE;
		if (mask)
			newcmd |= PCI_COMMAND_INTX_DISABLE;
		// Written as 2 bytes: the status half of the dword has bits that are cleared by writing 1,
		// and a 4-byte write would clear those found set.
		if (newcmd != origcmd)
			bus->ops->write(bus, dev->devfn, PCI_COMMAND, 2, newcmd);
	}
	local_irq_restore(flags);
	return mask_updated;
}

bool pci_check_and_mask_intx(pci_dev *dev) { return pci_check_and_set_intx_mask(dev, true); }
bool pci_check_and_unmask_intx(pci_dev *dev) { return pci_check_and_set_intx_mask(dev, false); }

int pci_set_dma_max_seg_size(pci_dev *dev, unsigned int size)
{
	dev->dma_max_seg_size = size;
	return 0;
}

int pci_set_dma_seg_boundary(pci_dev *dev, unsigned long mask)
{
	dev->dma_seg_boundary = mask;
	return 0;
}

/* Saved state. */

struct pci_cap_saved_data {
	u8 cap_nr;
	// Length of data in bytes. In a pci_saved_state block it also gives the step to the next
	// entry, and 0 marks the end.
	u32 size;
	u32 data[];
};

// One capability's buffer on dev->saved_cap_space, allocated in advance so that saving needs no
// memory.
struct pci_cap_saved_state {
	list_head next;
	pci_cap_saved_data cap;
};

/* The block a caller keeps: the header dwords, then entries ended by one of size 0. */
struct pci_saved_state {
	u32 config_space[16];
	pci_cap_saved_data cap[];
};

static pci_cap_saved_state *pci_find_saved_cap(pci_dev *dev, u8 cap)
{
	pci_cap_saved_state *tmp;
	list_for_each_entry (tmp, &dev->saved_cap_space, next)
		if (tmp->cap.cap_nr == cap)
			return tmp;
	return nullptr;
}

/* The Express registers kept: device, link, slot, root control and the three second ones. */
static const int pcie_saved_regs[] = {
	PCI_EXP_DEVCTL, PCI_EXP_LNKCTL, PCI_EXP_SLTCTL, PCI_EXP_RTCTL, PCI_EXP_DEVCTL2, PCI_EXP_LNKCTL2, 0x38,
};
// 7 registers of 2 bytes make a 14-byte buffer; save and restore index it in the table's order.
constexpr int PCIE_SAVED_REGS = sizeof(pcie_saved_regs) / sizeof(pcie_saved_regs[0]);

static int pci_save_pcie_state(pci_dev *dev)
{
	if (!pci_is_pcie(dev))
		return 0;
	pci_cap_saved_state *save_state = pci_find_saved_cap(dev, PCI_CAP_ID_EXP);
	if (!save_state) {
		dev_err(&dev->dev, "buffer not found in %s\n", "pci_save_pcie_state");
		return -ENOMEM;
	}
	auto *cap = reinterpret_cast<u16 *>(save_state->cap.data);
	for (int i = 0; i < PCIE_SAVED_REGS; i++)
		pcie_capability_read_word(dev, pcie_saved_regs[i], &cap[i]);
	return 0;
}

static void pci_restore_pcie_state(pci_dev *dev)
{
	pci_cap_saved_state *save_state = pci_find_saved_cap(dev, PCI_CAP_ID_EXP);
	if (!save_state)
		return;
	auto *cap = reinterpret_cast<u16 *>(save_state->cap.data);
	for (int i = 0; i < PCIE_SAVED_REGS; i++)
		pcie_capability_write_word(dev, pcie_saved_regs[i], cap[i]);
}

constexpr int PCIX_CMD = 2; /* the PCI-X capability's command word */

static int pci_save_pcix_state(pci_dev *dev)
{
	int pos = pci_find_capability(dev, PCI_CAP_ID_PCIX);
	if (!pos)
		return 0;
	pci_cap_saved_state *save_state = pci_find_saved_cap(dev, PCI_CAP_ID_PCIX);
	if (!save_state) {
		dev_err(&dev->dev, "buffer not found in %s\n", "pci_save_pcix_state");
		return -ENOMEM;
	}
	pci_read_config_word(dev, pos + PCIX_CMD, reinterpret_cast<u16 *>(save_state->cap.data));
	return 0;
}

static void pci_restore_pcix_state(pci_dev *dev)
{
	pci_cap_saved_state *save_state = pci_find_saved_cap(dev, PCI_CAP_ID_PCIX);
	int pos = pci_find_capability(dev, PCI_CAP_ID_PCIX);
	if (!save_state || !pos)
		return;
	pci_write_config_word(dev, pos + PCIX_CMD, *reinterpret_cast<u16 *>(save_state->cap.data));
}

int pci_save_state(pci_dev *dev)
{
	for (int i = 0; i < 16; i++)
		pci_read_config_dword(dev, i * 4, &dev->saved_config_space[i]);
	dev->state_saved = 1;
	int i = pci_save_pcie_state(dev);
	if (i)
		return i;
	return pci_save_pcix_state(dev);
}

/* Writes a saved dword where it differs; a BAR that does not take it at once gets retries 1 ms apart. */
static void pci_restore_config_dword(pci_dev *pdev, int offset, u32 saved_val, int retry)
{
	u32 val;
	pci_read_config_dword(pdev, offset, &val);
	if (val == saved_val)
		return;
	for (;;) {
		pci_write_config_dword(pdev, offset, saved_val);
		// With retry 0 a single write goes out unchecked. With 10 there are at most 11 writes and
		// 10 read-backs, each failed one followed by a wait of 1 ms.
		if (retry-- <= 0)
			return;
		pci_read_config_dword(pdev, offset, &val);
		if (val == saved_val)
			return;
		mdelay(1);
	}
}

static void pci_restore_config_space_range(pci_dev *pdev, int start, int end, int retry)
{
	for (int index = end; index >= start; index--)
		pci_restore_config_dword(pdev, 4 * index, pdev->saved_config_space[index], retry);
}

static void pci_restore_config_space(pci_dev *pdev)
{
	if (pdev->hdr_type == PCI_HEADER_TYPE_NORMAL) {
		// Addresses come before decoding: dwords 4-9 hold the BARs and get retries, while dword 1,
		// with the command register, waits for the last range. Each range is written from its top
		// down.
		pci_restore_config_space_range(pdev, 10, 15, 0);
		pci_restore_config_space_range(pdev, 4, 9, 10);
		pci_restore_config_space_range(pdev, 0, 3, 0);
	} else {
		// Other header types use dwords 4-9 differently. One pass without retries runs from 15
		// down to 0 and so still reaches the command register after the addresses.
		pci_restore_config_space_range(pdev, 0, 15, 0);
	}
}

void pci_restore_state(pci_dev *dev)
{
	// One save serves one restore: the flag is cleared at the end, and further calls do nothing
	// until a new save or load.
	if (!dev->state_saved)
		return;
	pci_restore_pcie_state(dev);
	pci_restore_config_space(dev);
	pci_restore_pcix_state(dev);
	dev->state_saved = 0;
}

static pci_cap_saved_data *next_saved_entry(pci_cap_saved_data *cap)
{
	// Entries are packed without gaps: after an 8-byte header and 14 bytes of Express data, the
	// next entry starts 22 bytes on.
	return reinterpret_cast<pci_cap_saved_data *>(reinterpret_cast<u8 *>(cap) + sizeof(*cap) + cap->size);
}

pci_saved_state *pci_store_saved_state(pci_dev *dev)
{
	if (!dev->state_saved)
		return nullptr;
	// The extra entry header is the end mark, which stays zero from the allocation. The block
	// belongs to the caller.
	size_t size = sizeof(pci_saved_state) + sizeof(pci_cap_saved_data);
	pci_cap_saved_state *tmp;
	list_for_each_entry (tmp, &dev->saved_cap_space, next)
		size += sizeof(pci_cap_saved_data) + tmp->cap.size;
	auto *state = static_cast<pci_saved_state *>(kmalloc(size, GFP_KERNEL | __GFP_ZERO));
	if (!state)
		return nullptr;
	memcpy(state->config_space, dev->saved_config_space, sizeof(state->config_space));
	pci_cap_saved_data *cap = state->cap;
	list_for_each_entry (tmp, &dev->saved_cap_space, next) {
		memcpy(cap, &tmp->cap, sizeof(pci_cap_saved_data) + tmp->cap.size);
		cap = next_saved_entry(cap);
	}
	/* The zeroed block already ends with the empty entry. */
	return state;
}

int pci_load_saved_state(pci_dev *dev, pci_saved_state *state)
{
	// Cleared first, so that a failed load leaves nothing for pci_restore_state to write. A null
	// state stops here with 0 and has the same effect.
	dev->state_saved = 0;
	if (!state)
		return 0;
	memcpy(dev->saved_config_space, state->config_space, sizeof(state->config_space));
	for (pci_cap_saved_data *cap = state->cap; cap->size; cap = next_saved_entry(cap)) {
		pci_cap_saved_state *tmp = pci_find_saved_cap(dev, cap->cap_nr);
		// Each entry needs a buffer the function already has, and the equal size keeps the copy
		// below within it.
		if (!tmp || tmp->cap.size != cap->size)
			return -EINVAL;
		memcpy(tmp->cap.data, cap->data, tmp->cap.size);
	}
	dev->state_saved = 1;
	return 0;
}

int pci_load_and_free_saved_state(pci_dev *dev, pci_saved_state **state)
{
	int ret = pci_load_saved_state(dev, *state);
	// Freed and set to null even when the load failed, so the caller has nothing left to release.
	kfree(*state);
	*state = nullptr;
	return ret;
}

static int pci_add_cap_save_buffer(pci_dev *dev, u8 cap, unsigned int size)
{
	if (!pci_find_capability(dev, cap))
		return 0;
	auto *save_state =
		static_cast<pci_cap_saved_state *>(kmalloc(sizeof(pci_cap_saved_state) + size, GFP_KERNEL | __GFP_ZERO));
	if (!save_state)
		return -ENOMEM;
	save_state->cap.cap_nr = cap;
	save_state->cap.size = size;
	list_add(&save_state->next, &dev->saved_cap_space);
	return 0;
}

void pci_allocate_cap_save_buffers(pci_dev *dev)
{
	// A failed allocation is logged and not returned; it shows again when pci_save_state finds no
	// buffer and answers -ENOMEM.
	if (pci_add_cap_save_buffer(dev, PCI_CAP_ID_EXP, PCIE_SAVED_REGS * sizeof(u16)))
		dev_err(&dev->dev, "unable to preallocate PCI Express save buffer\n");
	if (pci_add_cap_save_buffer(dev, PCI_CAP_ID_PCIX, sizeof(u16)))
		dev_err(&dev->dev, "unable to preallocate PCI-X save buffer\n");
}

void pci_free_cap_save_buffers(pci_dev *dev)
{
	pci_cap_saved_state *tmp, *n;
	list_for_each_entry_safe (tmp, n, &dev->saved_cap_space, next) {
		list_del(&tmp->next);
		kfree(tmp);
	}
}

/* VGA routing. */

static arch_set_vga_state_t arch_set_vga_state;

static void pci_set_or_clear_word(pci_dev *dev, int where, u16 bits, bool set)
{
	u16 v;
	pci_read_config_word(dev, where, &v);
	pci_write_config_word(dev, where, set ? (v | bits) : (v & ~bits));
}

void pci_register_set_vga_state(arch_set_vga_state_t func) { arch_set_vga_state = func; }

int pci_set_vga_state(pci_dev *dev, bool decode, unsigned int command_bits, u32 flags)
{
	if (arch_set_vga_state) {
		// The platform's hook goes first, and a nonzero result ends the call before this function
		// changes a register.
		int rc = arch_set_vga_state(dev, decode, command_bits, flags);
		if (rc)
			return rc;
	}
	if (flags & PCI_VGA_STATE_CHANGE_DECODES)
		pci_set_or_clear_word(dev, PCI_COMMAND, command_bits, decode);
	if (!(flags & PCI_VGA_STATE_CHANGE_BRIDGE))
		return 0;
	// VGA cycles reach the function only if each bridge above it forwards them, so the bit is set
	// or cleared all the way up. A bus without a bridge in self is passed over.
	for (pci_bus *bus = dev->bus; bus; bus = bus->parent)
		if (bus->self)
			pci_set_or_clear_word(bus->self, PCI_BRIDGE_CONTROL, PCI_BRIDGE_CTL_VGA, decode);
	return 0;
}

u8 pci_swizzle_interrupt_pin(const pci_dev *dev, u8 pin)
{
	/* Behind a bridge forwarding ARI the device number is part of the function number. */
	pci_dev *bridge = dev->bus->self;
	int slot = bridge && bridge->ari_enabled ? 0 : PCI_SLOT(dev->devfn);
	// Pins run from 1 to 4 and turn by the slot number: pin 1 in slot 5 gives (0 + 5) % 4 + 1 = 2,
	// so INTA becomes INTB; pin 4 in slot 1 wraps to 1.
	return (((pin - 1) + slot) % 4) + 1;
}

u8 pci_common_swizzle(pci_dev *dev, u8 *pinp)
{
	u8 pin = *pinp;
	// Climbs like pci_get_interrupt_pin but without its test for pin 0, so *pinp has to be 1-4.
	// The slot returned is that of the ancestor on the root bus.
	while (!pci_is_root_bus(dev->bus)) {
		pin = pci_swizzle_interrupt_pin(dev, pin);
		dev = dev->bus->self;
	}
	*pinp = pin;
	return PCI_SLOT(dev->devfn);
}

/* Regions. */

static int __pci_request_region(pci_dev *pdev, int bar, const char *res_name, bool exclusive)
{
	// An empty BAR counts as success, so callers may ask for all six without knowing which exist.
	if (pci_resource_len(pdev, bar) == 0)
		return 0;
	if (pci_resource_flags(pdev, bar) & IORESOURCE_IO) {
		if (!request_region(pci_resource_start(pdev, bar), pci_resource_len(pdev, bar), res_name))
			goto err_out;
	} else if (pci_resource_flags(pdev, bar) & IORESOURCE_MEM) {
		// The exclusive flag has an effect on memory BARs alone; port BARs are claimed the same
		// way with or without it.
		if (!__request_region(&iomem_resource, pci_resource_start(pdev, bar), pci_resource_len(pdev, bar),
				      res_name, exclusive ? (int)IORESOURCE_EXCLUSIVE : 0))
			goto err_out;
	}
	// Noted so that pcim_release gives the region back at detach; pci_release_region clears the
	// bit when the driver does so earlier.
	if (pci_devres *dr = find_pci_dr(pdev))
		dr->region_mask |= 1u << bar;
	return 0;
err_out:
	dev_warn(&pdev->dev, "BAR %d: can't reserve %pR\n", bar, &pdev->res[bar]);
	return -EBUSY;
}

int pci_request_region(pci_dev *pdev, int bar, const char *res_name)
{
	return __pci_request_region(pdev, bar, res_name, false);
}

int pci_request_region_exclusive(pci_dev *pdev, int bar, const char *res_name)
{
	return __pci_request_region(pdev, bar, res_name, true);
}

void pci_release_region(pci_dev *pdev, int bar)
{
	if (pci_resource_len(pdev, bar) == 0)
		return;
	if (pci_resource_flags(pdev, bar) & IORESOURCE_IO)
		release_region(pci_resource_start(pdev, bar), pci_resource_len(pdev, bar));
	else if (pci_resource_flags(pdev, bar) & IORESOURCE_MEM)
		release_mem_region(pci_resource_start(pdev, bar), pci_resource_len(pdev, bar));
	if (pci_devres *dr = find_pci_dr(pdev))
		dr->region_mask &= ~(1u << bar);
}

static int __pci_request_selected_regions(pci_dev *pdev, int mask, const char *res_name, bool exclusive)
{
	for (int i = 0; i < 6; i++) {
		if (!(mask & (1 << i)))
			continue;
		if (__pci_request_region(pdev, i, res_name, exclusive)) {
			// All or nothing: with mask 0x7 and BAR 2 already taken, BARs 1 and 0 are released
			// again, and the caller gets -EBUSY.
			while (--i >= 0)
				if (mask & (1 << i))
					pci_release_region(pdev, i);
			return -EBUSY;
		}
	}
	return 0;
}

int pci_request_selected_regions(pci_dev *pdev, int mask, const char *res_name)
{
	return __pci_request_selected_regions(pdev, mask, res_name, false);
}

int pci_request_selected_regions_exclusive(pci_dev *pdev, int mask, const char *res_name)
{
	return __pci_request_selected_regions(pdev, mask, res_name, true);
}

void pci_release_selected_regions(pci_dev *pdev, int mask)
{
	for (int i = 0; i < 6; i++)
		if (mask & (1 << i))
			pci_release_region(pdev, i);
}

int pci_request_regions(pci_dev *pdev, const char *res_name)
{
	// The mask is 0x3f, BARs 0-5; a driver that wants the ROM claims it with pci_request_region.
	return pci_request_selected_regions(pdev, (1 << 6) - 1, res_name);
}

int pci_request_regions_exclusive(pci_dev *pdev, const char *res_name)
{
	return pci_request_selected_regions_exclusive(pdev, (1 << 6) - 1, res_name);
}

void pci_release_regions(pci_dev *pdev) { pci_release_selected_regions(pdev, (1 << 6) - 1); }
