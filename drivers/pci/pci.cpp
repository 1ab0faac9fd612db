/*
 * The device core: capability lists, enabling a function's decoding and
 * bus mastering, interrupt pin swizzling, and the regions drivers claim.
 */
#include "pci.h"
#include <qarno/errno.h>
#include <qarno/io.h>
#include <qarno/printk.h>

unsigned int pci_flags;
u8 pci_dfl_cache_line_size = 32 >> 2;
u8 pci_cache_line_size;

#define PCI_FIND_CAP_TTL 48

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
	int pos = __pci_bus_find_cap_start(bus, devfn, hdr_type & 0x7f);
	if (pos)
		pos = __pci_find_next_cap(bus, devfn, pos, cap);
	return pos;
}

int pci_find_ext_capability(pci_dev *dev, int cap)
{
	int pos = PCI_CFG_SPACE_SIZE;
	int ttl = (PCI_CFG_SPACE_EXP_SIZE - PCI_CFG_SPACE_SIZE) / 8;
	if (dev->cfg_size <= PCI_CFG_SPACE_SIZE)
		return 0;
	u32 header;
	if (pci_read_config_dword(dev, pos, &header) != PCIBIOS_SUCCESSFUL || header == 0)
		return 0;
	while (ttl-- > 0) {
		if ((int)PCI_EXT_CAP_ID(header) == cap && pos != 0)
			return pos;
		pos = PCI_EXT_CAP_NEXT(header);
		if (pos < PCI_CFG_SPACE_SIZE)
			break;
		if (pci_read_config_dword(dev, pos, &header) != PCIBIOS_SUCCESSFUL)
			break;
	}
	return 0;
}

int pci_resource_bar(pci_dev *dev, int resno, pci_bar_type *type)
{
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

int pci_is_enabled(const pci_dev *dev) { return dev->enable_cnt > 0; }

static int do_pci_enable_device(pci_dev *dev, int bars)
{
	int err = pcibios_enable_device(dev, bars);
	if (err < 0)
		return err;
	if (dev->pin && (dev->class_code >> 8) != PCI_CLASS_BRIDGE_PCI) {
		u16 cmd;
		pci_read_config_word(dev, PCI_COMMAND, &cmd);
		if (cmd & PCI_COMMAND_INTX_DISABLE)
			pci_write_config_word(dev, PCI_COMMAND, cmd & ~PCI_COMMAND_INTX_DISABLE);
	}
	return 0;
}

static int pci_enable_device_flags(pci_dev *dev, unsigned long flags)
{
	if (dev->enable_cnt++ > 0)
		return 0;
	int bars = 0;
	for (int i = 0; i < DEVICE_COUNT_RESOURCE; i++)
		if (dev->res[i].flags & flags)
			bars |= 1 << i;
	int err = do_pci_enable_device(dev, bars);
	if (err < 0)
		dev->enable_cnt--;
	return err;
}

int pci_enable_device_io(pci_dev *dev) { return pci_enable_device_flags(dev, IORESOURCE_IO); }
int pci_enable_device_mem(pci_dev *dev) { return pci_enable_device_flags(dev, IORESOURCE_MEM); }
int pci_enable_device(pci_dev *dev) { return pci_enable_device_flags(dev, IORESOURCE_MEM | IORESOURCE_IO); }

static void __pci_set_master(pci_dev *dev, bool enable)
{
	u16 old_cmd, cmd;
	pci_read_config_word(dev, PCI_COMMAND, &old_cmd);
	cmd = enable ? (old_cmd | PCI_COMMAND_MASTER) : (old_cmd & ~PCI_COMMAND_MASTER);
	if (cmd != old_cmd) {
		dev_printk(KERN_DEBUG, &dev->dev, "%s bus mastering\n", enable ? "enabling" : "disabling");
		pci_write_config_word(dev, PCI_COMMAND, cmd);
	}
	dev->is_busmaster = enable;
}

void pci_disable_device(pci_dev *dev)
{
	if (dev->enable_cnt <= 0 || --dev->enable_cnt != 0)
		return;
	u16 cmd;
	pci_read_config_word(dev, PCI_COMMAND, &cmd);
	if (cmd & PCI_COMMAND_MASTER)
		pci_write_config_word(dev, PCI_COMMAND, cmd & ~PCI_COMMAND_MASTER);
	dev->is_busmaster = 0;
}

void pci_set_master(pci_dev *dev) { __pci_set_master(dev, true); }
void pci_clear_master(pci_dev *dev) { __pci_set_master(dev, false); }

u8 pci_swizzle_interrupt_pin(const pci_dev *dev, u8 pin)
{
	int slot = PCI_SLOT(dev->devfn);
	return (((pin - 1) + slot) % 4) + 1;
}

u8 pci_common_swizzle(pci_dev *dev, u8 *pinp)
{
	u8 pin = *pinp;
	while (!pci_is_root_bus(dev->bus)) {
		pin = pci_swizzle_interrupt_pin(dev, pin);
		dev = dev->bus->self;
	}
	*pinp = pin;
	return PCI_SLOT(dev->devfn);
}

/* Regions. */

int pci_request_region(pci_dev *pdev, int bar, const char *res_name)
{
	if (pci_resource_len(pdev, bar) == 0)
		return 0;
	if (pci_resource_flags(pdev, bar) & IORESOURCE_IO) {
		if (!request_region(pci_resource_start(pdev, bar), pci_resource_len(pdev, bar), res_name))
			goto err_out;
	} else if (pci_resource_flags(pdev, bar) & IORESOURCE_MEM) {
		if (!request_mem_region(pci_resource_start(pdev, bar), pci_resource_len(pdev, bar), res_name))
			goto err_out;
	}
	return 0;
err_out:
	dev_warn(&pdev->dev, "BAR %d: can't reserve %pR\n", bar, &pdev->res[bar]);
	return -EBUSY;
}

void pci_release_region(pci_dev *pdev, int bar)
{
	if (pci_resource_len(pdev, bar) == 0)
		return;
	if (pci_resource_flags(pdev, bar) & IORESOURCE_IO)
		release_region(pci_resource_start(pdev, bar), pci_resource_len(pdev, bar));
	else if (pci_resource_flags(pdev, bar) & IORESOURCE_MEM)
		release_mem_region(pci_resource_start(pdev, bar), pci_resource_len(pdev, bar));
}

int pci_request_regions(pci_dev *pdev, const char *res_name)
{
	for (int i = 0; i < 6; i++)
		if (pci_request_region(pdev, i, res_name)) {
			while (--i >= 0)
				pci_release_region(pdev, i);
			return -EBUSY;
		}
	return 0;
}

void pci_release_regions(pci_dev *pdev)
{
	for (int i = 0; i < 6; i++)
		pci_release_region(pdev, i);
}
