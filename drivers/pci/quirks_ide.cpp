/* IDE and SATA controllers: the modes firmware leaves them in, and those that cannot sleep. */
#include "quirks_hooks.h"
#include "pci.h"

#include <qarno/printk.h>

/* JMicron controllers: both functions' AHCI and IDE parts as the chip's variant wants them. */
void quirk_jmicron_ata(pci_dev *dev)
{
	if (PCI_FUNC(dev->devfn))
		return;
	u32 conf1, conf5;
	pci_read_config_dword(dev, 0x40, &conf1);
	pci_read_config_dword(dev, 0x80, &conf5);
	conf1 &= ~0x00cff302u;
	conf5 &= ~(1u << 24);
	switch (dev->device) {
	case 0x2360:
	case 0x2362:
	case 0x2364:
		conf1 |= 0x0002a100;
		break;
	case 0x2365:
	case 0x2366:
		conf5 |= 1u << 24;
		[[fallthrough]];
	case 0x2361:
	case 0x2363:
	case 0x2369:
		conf1 |= 0x00c2a1b3;
		break;
	case 0x2368:
		conf1 |= 0x00c00000;
		break;
	}
	pci_write_config_dword(dev, 0x40, conf1);
	pci_write_config_dword(dev, 0x80, conf5);

	/* The function may now be another one: read what it says it is. */
	u8 hdr;
	u32 cls;
	pci_read_config_byte(dev, PCI_HEADER_TYPE, &hdr);
	dev->hdr_type = hdr & 0x7f;
	pci_read_config_dword(dev, PCI_CLASS_REVISION, &cls);
	dev->class_code = cls >> 8;
}

void quirk_no_ata_d3(pci_dev *dev) { dev->dev_flags |= PCI_DEV_FLAGS_NO_D3; }

/* Channels in different modes: both legacy. */
static void ide_legacy_mode(pci_dev *dev, u8 prog)
{
	prog &= (u8)~5;
	dev->class_code &= ~5u;
	pci_write_config_byte(dev, PCI_CLASS_PROG, prog);
}

void quirk_ide_samemode(pci_dev *dev)
{
	u8 prog;
	pci_read_config_byte(dev, PCI_CLASS_PROG, &prog);
	if (((prog & 1) != 0) != ((prog & 4) != 0)) {
		dev_info(&dev->dev, "IDE mode mismatch; forcing legacy mode\n");
		ide_legacy_mode(dev, prog);
	}
}

void quirk_svwks_csb5ide(pci_dev *dev)
{
	u8 prog;
	pci_read_config_byte(dev, PCI_CLASS_PROG, &prog);
	if (prog & 5)
		ide_legacy_mode(dev, prog);
}

/* SATA left in IDE mode: switched to AHCI while the class register is writable. */
void quirk_amd_ide_mode(pci_dev *dev)
{
	u8 subclass, unlock;
	pci_read_config_byte(dev, PCI_CLASS_DEVICE, &subclass);
	if (subclass != 0x01)
		return;
	pci_read_config_byte(dev, 0x40, &unlock);
	pci_write_config_byte(dev, 0x40, unlock | 1);
	pci_write_config_byte(dev, PCI_CLASS_PROG, 0x01);
	pci_write_config_byte(dev, PCI_CLASS_DEVICE, 0x06);
	pci_write_config_byte(dev, 0x40, unlock);
	dev->class_code = 0x010601;
	dev_info(&dev->dev, "set SATA to AHCI mode\n");
}

/* Its first BAR claims 16 bytes whatever it decodes. */
void quirk_tc86c001_ide(pci_dev *dev)
{
	resource *r = &dev->res[0];
	if (r->start & 0x8) {
		r->start = 0;
		r->end = 0xf;
	}
}
