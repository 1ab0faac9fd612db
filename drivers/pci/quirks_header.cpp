/*
 * Chips that report a wrong class, identifier or BAR size, and the flags
 * of the device record that tell the core how a chip must be treated.
 */
#include "quirks_hooks.h"
#include "pci.h"

#include <qarno/printk.h>

void fixup_ti816x_class(pci_dev *dev)
{
	if (dev->class_code)
		return;
	dev_info(&dev->dev, "Setting PCI class for 816x PCIe device\n");
	dev->class_code = 0x000400;
}

/* The memory controller hides its overflow device behind a configuration bit. */
void quirk_unhide_mch_dev6(pci_dev *dev)
{
	u8 reg;
	if (pci_read_config_byte(dev, 0xf4, &reg) || (reg & 0x02))
		return;
	dev_info(&dev->dev, "Enabling MCH 'Overflow' Device\n");
	pci_write_config_byte(dev, 0xf4, reg | 0x02);
}

/* Host bridges keep memory decoding while BARs are rewritten. */
void quirk_mmio_always_on(pci_dev *dev) { dev->mmio_always_on = 1; }

void quirk_broken_intx_masking(pci_dev *dev) { dev->broken_intx_masking = 1; }

void fixup_mpss_256(pci_dev *dev) { dev->pcie_mpss = 1; }

void quirk_hotplug_bridge(pci_dev *dev) { dev->is_hotplug_bridge = 1; }

void quirk_p64h2_1k_io(pci_dev *dev)
{
	u16 en1k;
	pci_read_config_word(dev, 0x40, &en1k);
	if (en1k & 0x200) {
		dev_info(&dev->dev, "Enable I/O Space to 1KB granularity\n");
		dev->io_window_1k = 1;
	}
}

void fixup_rev1_53c810(pci_dev *dev)
{
	if (!dev->class_code) {
		dev_info(&dev->dev, "NCR 53c810 rev 1 detected; setting PCI class\n");
		dev->class_code = PCI_CLASS_STORAGE_SCSI;
	}
}

/* Serial and parallel combination cards: the parallel ports need another driver. */
void quirk_netmos(pci_dev *dev)
{
	unsigned int num_parallel = (dev->subsystem_device & 0xf0) >> 4;
	unsigned int num_serial = dev->subsystem_device & 0xf;
	switch (dev->device) {
	case 0x9835:
		if (dev->subsystem_vendor == 0x1014 && dev->subsystem_device == 0x0299)
			return;
		[[fallthrough]];
	case 0x9735:
	case 0x9745:
	case 0x9845:
	case 0x9855:
		if (num_parallel) {
			dev_info(&dev->dev,
				 "Netmos %04x (%u parallel, %u serial); changing class SERIAL to OTHER (use parport_serial)\n",
				 dev->device, num_parallel, num_serial);
			dev->class_code = (PCI_CLASS_COMMUNICATION_OTHER << 8) | (dev->class_code & 0xff);
		}
		break;
	}
}

/* Early revisions mis-decode a 128-byte BAR whose address has bit 7 set. */
void quirk_plx_pci9050(pci_dev *dev)
{
	if (dev->revision >= 2)
		return;
	for (unsigned int bar = 0; bar <= 1; bar++) {
		resource *r = &dev->res[bar];
		if (r->start && pci_resource_len(dev, (int)bar) == 0x80 && (r->start & 0x80)) {
			dev_info(&dev->dev, "Re-allocating PLX PCI 9050 BAR %u to length 256 to avoid bit 7 bug\n", bar);
			r->start = 0;
			r->end = 0xff;
		}
	}
}

void quirk_eisa_bridge(pci_dev *dev) { dev->class_code = PCI_CLASS_BRIDGE_EISA << 8; }

void quirk_transparent_bridge(pci_dev *dev) { dev->transparent = 1; }

void quirk_dunord(pci_dev *dev)
{
	dev->res[1].start = 0;
	dev->res[1].end = 0xffffff;
}

/* Shows its real identifier once byte 0xfc is cleared. */
void quirk_vt82c598_id(pci_dev *dev)
{
	pci_write_config_byte(dev, 0xfc, 0);
	pci_read_config_word(dev, PCI_DEVICE_ID, &dev->device);
}

void quirk_cs5536_vsa(pci_dev *dev)
{
	resource *r = &dev->res[0];
	if (pci_resource_len(dev, 0) != 8) {
		r->end = r->start + 7;
		dev_info(&dev->dev, "CS5536 ISA bridge bug detected (incorrect header); workaround applied.\n");
	}
}

void quirk_s3_64M(pci_dev *dev)
{
	resource *r = &dev->res[0];
	if ((r->start & 0x3ffffff) || r->end != r->start + 0x3ffffff) {
		r->start = 0;
		r->end = 0x3ffffff;
	}
}

void quirk_citrine(pci_dev *dev) { dev->cfg_size = 0xa0; }

void quirk_mellanox_tavor(pci_dev *dev) { dev->broken_parity_status = 1; }
