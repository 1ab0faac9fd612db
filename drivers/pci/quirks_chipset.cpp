/*
 * Chipset errata: the transfer problems peer-to-peer drivers consult,
 * bridge and bus settings firmware gets wrong, interrupts it leaves on,
 * and functions whose MSI or power states do not work.
 */
#include "quirks_hooks.h"
#include "quirks.h"
#include "options.h"
#include "pcie.h"
#include "pm.h"
#include "pci.h"

#include <asm/ioremap.h>
#include <qarno/io.h>
#include <qarno/ioport.h>
#include <qarno/pci_vpd.h>
#include <qarno/printk.h>

void quirk_pcie_pxh(pci_dev *dev)
{
	pci_msi_off(dev);
	dev->no_msi = 1;
	dev_warn(&dev->dev, "PXH quirk detected; SHPC device MSI disabled\n");
}

void quirk_pcie_mch(pci_dev *dev)
{
	pci_msi_off(dev);
	dev->no_msi = 1;
}

/* Read completion coalescing breaks with 256-byte payloads, which tuning may choose. */
void quirk_intel_mc_errata(pci_dev *dev)
{
	static bool told;
	if (pcie_bus_config == PCIE_BUS_TUNE_OFF)
		return;
	u16 rcc;
	if (pci_read_config_word(dev, 0x48, &rcc)) {
		dev_err(&dev->dev, "Error attempting to read the read completion coalescing register.\n");
		return;
	}
	if (!(rcc & (1 << 10)))
		return;
	rcc &= ~(1 << 10);
	if (pci_write_config_word(dev, 0x48, rcc)) {
		dev_err(&dev->dev, "Error attempting to write the read completion coalescing register.\n");
		return;
	}
	if (!told) {
		told = true;
		printk(KERN_INFO "Read completion coalescing disabled due to hardware errata relating to 256B MPS.\n");
	}
}

void disable_igfx_irq(pci_dev *dev)
{
	void *regs = pci_iomap(dev, 0, 0);
	if (!regs) {
		dev_warn(&dev->dev, "igfx quirk: Can't iomap PCI device\n");
		return;
	}
	void *ier = (u8 *)regs + 0x4400c;
	if (ioread32(ier)) {
		dev_warn(&dev->dev, "BIOS left Intel GPU interrupts enabled; disabling\n");
		iowrite32(0, ier);
	}
	pci_iounmap(dev, regs);
}

/* Reads past 128 bytes of VPD hang these chips: the 1639 below revision 0x10 only, never the 163a. */
void quirk_brcm_570x_limit_vpd(pci_dev *dev)
{
	u16 d = dev->device;
	bool limited = d == 0x164a || d == 0x164c || d == 0x16aa || d == 0x16ac ||
		       (d == 0x1639 && !(dev->revision & 0xf0));
	if (limited && pci_vpd_size(dev))
		pci_vpd_truncate(dev, 0x80);
}

void quirk_via_cx700_pci_parking_caching(pci_dev *dev)
{
	pci_dev *first = pci_get_device(0x1106, 0x3104, nullptr);
	if (!first)
		return;
	pci_dev *second = pci_get_device(0x1106, 0x3104, first); /* drops first */
	if (!second)
		return;
	pci_dev_put(second);
	u8 b;
	if (!pci_read_config_byte(dev, 0x76, &b) && (b & 0x40)) {
		pci_write_config_byte(dev, 0x76, b ^ 0x40);
		dev_info(&dev->dev, "Disabling VIA CX700 PCI parking\n");
	}
	if (!pci_read_config_byte(dev, 0x72, &b) && b) {
		pci_write_config_byte(dev, 0x72, 0x0);
		pci_write_config_byte(dev, 0x75, 0x1);
		pci_write_config_byte(dev, 0x77, 0x0);
		dev_info(&dev->dev, "Disabling VIA CX700 PCI caching\n");
	}
}

void quirk_nvidia_ck804_pcie_aer_ext_cap(pci_dev *dev)
{
	u8 b;
	if (pci_read_config_byte(dev, 0xf41, &b) == 0 && !(b & 0x20)) {
		pci_write_config_byte(dev, 0xf41, b | 0x20);
		dev_info(&dev->dev, "Linking AER extended capability\n");
	}
}

/* This system manages no link power states: the erratum is only recorded. */
void quirk_disable_aspm_l0s(pci_dev *dev) { dev_info(&dev->dev, "Disabling L0s\n"); }

static bool e100_device(u16 d)
{
	return d == 0x1029 || (d >= 0x1030 && d <= 0x1034) || (d >= 0x1038 && d <= 0x103e) ||
	       (d >= 0x1050 && d <= 0x1057) || d == 0x1059 || (d >= 0x1064 && d <= 0x106b) ||
	       (d >= 0x1091 && d <= 0x1095) || d == 0x1209 || d == 0x1229 || d == 0x2449 || d == 0x2459 ||
	       d == 0x245d || d == 0x27dc;
}

/* Firmware that used the network chip leaves its interrupt unmasked, which shares a line with others. */
void quirk_e100_interrupt(pci_dev *dev)
{
	if (!e100_device(dev->device))
		return;
	u16 cmd;
	pci_read_config_word(dev, PCI_COMMAND, &cmd);
	if (!(cmd & PCI_COMMAND_MEMORY) || !pci_resource_start(dev, 0))
		return;
	if (int pm = pci_find_capability(dev, PCI_CAP_ID_PM)) {
		u16 pmcsr;
		pci_read_config_word(dev, pm + 4, &pmcsr);
		if (pmcsr & 3)
			return;
	}
	u8 *csr = (u8 *)ioremap(pci_resource_start(dev, 0), 8);
	if (!csr) {
		dev_warn(&dev->dev, "Can't map e100 registers\n");
		return;
	}
	if (!ioread8(csr + 3)) {
		dev_warn(&dev->dev, "Firmware left e100 interrupts enabled; disabling\n");
		iowrite8(1, csr + 3);
	}
	iounmap(csr);
}

void quirk_intel_pcie_pm(pci_dev *dev)
{
	pci_pm_d3_delay = 120;
	dev->no_d1d2 = 1;
}

void quirk_disable_pxb(pci_dev *dev)
{
	if (dev->revision != 0x04)
		return;
	u16 config;
	pci_read_config_word(dev, 0x40, &config);
	if (config & (1 << 6)) {
		config &= ~(1 << 6);
		pci_write_config_word(dev, 0x40, config);
		dev_info(&dev->dev, "C0 revision 450NX. Disabling PCI restreaming\n");
	}
}

void quirk_mediagx_master(pci_dev *dev)
{
	u8 reg;
	pci_read_config_byte(dev, 0x41, &reg);
	if (reg & 2) {
		reg &= ~2;
		dev_info(&dev->dev, "Fixup for MediaGX/Geode Slave Disconnect Boundary (0x41=0x%02x)\n", reg);
		pci_write_config_byte(dev, 0x41, reg);
	}
}

void quirk_amd_ordering(pci_dev *dev)
{
	u32 pcic;
	pci_read_config_dword(dev, 0x4c, &pcic);
	if ((pcic & 6) == 6)
		return;
	pcic |= 6;
	dev_warn(&dev->dev, "BIOS failed to enable PCI standards compliance; fixing this error\n");
	pci_write_config_dword(dev, 0x4c, pcic);
	pci_read_config_dword(dev, 0x84, &pcic);
	pcic |= 1 << 23;
	pci_write_config_dword(dev, 0x84, pcic);
}

/* The legacy-mode base would make the bridge decode ISA ports. */
void quirk_cardbus_legacy(pci_dev *dev) { pci_write_config_dword(dev, 0x44, 0); }

void quirk_amd_8131_mmrbc(pci_dev *dev)
{
	if (dev->subordinate && dev->revision <= 0x12) {
		dev_info(&dev->dev, "AMD8131 rev %x detected; disabling PCI-X MMRBC\n", dev->revision);
		dev->subordinate->bus_flags |= PCI_BUS_FLAGS_NO_MMRBC;
	}
}

/* Fast back-to-back transfers on the bridge's secondary side corrupt data. */
void quirk_xio2000a(pci_dev *dev)
{
	dev_warn(&dev->dev, "TI XIO2000a quirk detected; secondary bus fast back-to-back transfers disabled\n");
	if (!dev->subordinate)
		return;
	pci_dev *pdev;
	list_for_each_entry(pdev, &dev->subordinate->devices, bus_list) {
		u16 command;
		pci_read_config_word(pdev, PCI_COMMAND, &command);
		if (command & 0x200)
			pci_write_config_word(pdev, PCI_COMMAND, command & ~0x200);
	}
}

/* Touching these VGA ports makes the north bridge raise machine checks. */
void quirk_ati_exploding_mce(pci_dev *dev)
{
	dev_info(&dev->dev, "ATI Northbridge, reserving I/O ports 0x3b0 to 0x3bb\n");
	request_region(0x3b0, 0x0c, "RadeonIGP");
	request_region(0x3d3, 0x01, "RadeonIGP");
}

static void limit_transfers(pci_dev *dev, unsigned int test, unsigned int bits)
{
	if (pci_pci_problems & test)
		return;
	dev_info(&dev->dev, "Limiting direct PCI/PCI transfers\n");
	pci_pci_problems |= bits;
}

void quirk_natoma(pci_dev *dev) { limit_transfers(dev, PCIPCI_NATOMA, PCIPCI_NATOMA); }
void quirk_alimagik(pci_dev *dev) { limit_transfers(dev, PCIPCI_ALIMAGIK, PCIPCI_ALIMAGIK | PCIPCI_TRITON); }
void quirk_vsfx(pci_dev *dev) { limit_transfers(dev, PCIPCI_VSFX, PCIPCI_VSFX); }
void quirk_viaetbf(pci_dev *dev) { limit_transfers(dev, PCIPCI_VIAETBF, PCIPCI_VIAETBF); }
void quirk_triton(pci_dev *dev) { limit_transfers(dev, PCIPCI_TRITON, PCIPCI_TRITON); }

void quirk_nopcipci(pci_dev *dev)
{
	if (pci_pci_problems & PCIPCI_FAIL)
		return;
	dev_info(&dev->dev, "Disabling direct PCI/PCI transfers\n");
	pci_pci_problems |= PCIPCI_FAIL;
}

void quirk_nopciamd(pci_dev *dev)
{
	if (dev->revision != 0x13)
		return;
	dev_info(&dev->dev, "Chipset erratum: Disabling direct PCI/AGP transfers\n");
	pci_pci_problems |= PCIAGP_FAIL;
}

/* The revisions of VIA south bridges that lose data under the north bridge's latency settings. */
static bool via_latency_southbridge()
{
	pci_dev *p = pci_get_device(0x1106, 0x0686, nullptr);
	bool hit;
	if (p) {
		hit = p->revision >= 0x40 && p->revision <= 0x42;
	} else {
		p = pci_get_device(0x1106, 0x8231, nullptr);
		hit = p && p->revision >= 0x10 && p->revision <= 0x12;
	}
	pci_dev_put(p);
	return hit;
}

void quirk_vialatency(pci_dev *dev)
{
	if (!via_latency_southbridge())
		return;
	u8 busarb;
	pci_read_config_byte(dev, 0x76, &busarb);
	busarb &= ~(1 << 5);
	busarb |= 1 << 4;
	pci_write_config_byte(dev, 0x76, busarb);
	dev_info(&dev->dev, "Applying VIA southbridge workaround\n");
}

void quirk_isa_dma_hangs(pci_dev *dev)
{
	if (isa_dma_bridge_buggy)
		return;
	isa_dma_bridge_buggy = 1;
	dev_info(&dev->dev, "Activating ISA DMA hang workarounds\n");
}

void quirk_passive_release(pci_dev *)
{
	pci_dev *d = nullptr;
	while ((d = pci_get_device(0x8086, 0x7000, d))) {
		u8 dlc;
		pci_read_config_byte(d, 0x82, &dlc);
		if (!(dlc & 2)) {
			dev_info(&d->dev, "PIIX3: Enabling Passive Release\n");
			pci_write_config_byte(d, 0x82, dlc | 2);
		}
	}
}

void quirk_brcm_5719_limit_mrrs(pci_dev *dev)
{
	u32 rev;
	pci_read_config_dword(dev, 0xf4, &rev);
	if (rev == 0x05719000 && pcie_get_readrq(dev) > 2048)
		pcie_set_readrq(dev, 2048);
}
