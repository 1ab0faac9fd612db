/*
 * Fix-ups of PCI chips that report wrong identifiers, classes or
 * ranges, or need a register set before they work; the resets some
 * chips do their own way; the final-phase start-up step that settles the
 * cache line size.
 */
#include "quirks.h"

#include "pci.h"
#include "pcie.h"

#include <qarno/delay.h>
#include <qarno/errno.h>
#include <qarno/init.h>
#include <qarno/printk.h>

bool pci_apply_fixup_final_quirks;
unsigned int pci_pci_problems;
int isa_dma_bridge_buggy;

/* Host bridges keep memory decoding while BARs are rewritten. */
static void quirk_mmio_always_on(pci_dev *dev) { dev->mmio_always_on = 1; }

/* IDE controllers that do not come back from D3. */
static void quirk_no_ata_d3(pci_dev *dev) { dev->dev_flags |= PCI_DEV_FLAGS_NO_D3; }

static void quirk_broken_intx_masking(pci_dev *dev) { dev->broken_intx_masking = 1; }

static void fixup_rev1_53c810(pci_dev *dev)
{
	if (!dev->class_code) {
		dev_info(&dev->dev, "NCR 53c810 rev 1 detected; setting PCI class\n");
		dev->class_code = PCI_CLASS_STORAGE_SCSI;
	}
}

/* Serial and parallel combination cards: the parallel ports need another driver. */
static void quirk_netmos(pci_dev *dev)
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

void quirk_io_region(pci_dev *dev, int port, unsigned int size, int pos, const char *name)
{
	port &= ~(int)(size - 1);
	if (!port)
		return;
	resource *res = &dev->res[pos];
	res->name = pci_name(dev);
	res->start = (resource_size_t)port;
	res->end = (resource_size_t)port + size - 1;
	res->flags = IORESOURCE_IO;
	pci_bus_region region = { res->start, res->end };
	pcibios_bus_to_resource(dev, res, &region);
	if (!pci_claim_resource(dev, pos))
		dev_info(&dev->dev, "quirk: %pR claimed by %s\n", res, name);
}

/* A decode's size: halved from size while half of it is not a bit of mask. */
static unsigned int decode_size(unsigned int size, unsigned int mask)
{
	while ((size >> 1) && ((size >> 1) & mask) != (size >> 1))
		size >>= 1;
	return size;
}

static void piix4_io_quirk(pci_dev *dev, const char *name, unsigned int port, unsigned int enable)
{
	u32 devres;
	pci_read_config_dword(dev, (int)port, &devres);
	if ((devres & enable) != enable)
		return;
	unsigned int size = decode_size(16, (devres >> 16) & 15);
	unsigned int base = devres & 0xffff & -size;
	dev_info(&dev->dev, "%s PIO at %04x-%04x\n", name, base, base + size - 1);
}

static void piix4_mem_quirk(pci_dev *dev, const char *name, unsigned int port, unsigned int enable)
{
	u32 devres;
	pci_read_config_dword(dev, (int)port, &devres);
	if ((devres & enable) != enable)
		return;
	unsigned int size = decode_size(128 << 16, (devres & 0x3f) << 16);
	unsigned int base = devres & 0xffff0000 & -size;
	dev_info(&dev->dev, "%s MMIO at %04x-%04x\n", name, base, base + size - 1);
}

/* The PIIX4 power-management function's ACPI and SMBus ranges, and what its device decodes report. */
static void quirk_piix4_acpi(pci_dev *dev)
{
	u32 res_a, region;
	pci_read_config_dword(dev, 0x40, &region);
	quirk_io_region(dev, (int)region, 64, PCI_BRIDGE_RESOURCES, "PIIX4 ACPI");
	pci_read_config_dword(dev, 0x90, &region);
	quirk_io_region(dev, (int)region, 16, PCI_BRIDGE_RESOURCES + 1, "PIIX4 SMB");

	pci_read_config_dword(dev, 0x5c, &res_a);
	piix4_io_quirk(dev, "PIIX4 devres B", 0x60, 3 << 21);
	piix4_io_quirk(dev, "PIIX4 devres C", 0x64, 3 << 21);
	if (res_a & (1 << 29)) {
		piix4_io_quirk(dev, "PIIX4 devres E", 0x68, 1 << 20);
		piix4_mem_quirk(dev, "PIIX4 devres F", 0x6c, 1 << 7);
	}
	if (res_a & (1 << 30)) {
		piix4_io_quirk(dev, "PIIX4 devres G", 0x70, 1 << 20);
		piix4_mem_quirk(dev, "PIIX4 devres H", 0x74, 1 << 7);
	}
	piix4_io_quirk(dev, "PIIX4 devres I", 0x78, 1 << 20);
	piix4_io_quirk(dev, "PIIX4 devres J", 0x7c, 1 << 20);
}

static const pci_fixup fixups_early[] = {
	{ 0x1106, FIXUP_ANY, PCI_CLASS_STORAGE_IDE, 8, quirk_no_ata_d3 },
	{ 0x10b9, FIXUP_ANY, PCI_CLASS_STORAGE_IDE, 8, quirk_no_ata_d3 },
	{ 0x1002, FIXUP_ANY, PCI_CLASS_STORAGE_IDE, 8, quirk_no_ata_d3 },
	{ 0x1166, FIXUP_ANY, PCI_CLASS_STORAGE_IDE, 8, quirk_no_ata_d3 },
	{ FIXUP_ANY, FIXUP_ANY, PCI_CLASS_BRIDGE_HOST, 8, quirk_mmio_always_on },
};

static const pci_fixup fixups_header[] = {
	{ 0x1814, 0x0601, FIXUP_ANY_CLASS, 0, quirk_broken_intx_masking },
	{ 0x1425, 0x0030, FIXUP_ANY_CLASS, 0, quirk_broken_intx_masking },
	{ 0x1000, 0x0001, FIXUP_ANY_CLASS, 0, fixup_rev1_53c810 },
	{ 0x9710, FIXUP_ANY, PCI_CLASS_COMMUNICATION_SERIAL, 8, quirk_netmos },
	{ 0x8086, 0x719b, FIXUP_ANY_CLASS, 0, quirk_piix4_acpi },
	{ 0x8086, 0x7113, FIXUP_ANY_CLASS, 0, quirk_piix4_acpi },
};

struct fixup_range {
	const pci_fixup *start;
	size_t n;
};

template <size_t N> constexpr fixup_range range(const pci_fixup (&t)[N]) { return { t, N }; }

static const fixup_range phases[] = {
	[pci_fixup_early_pass] = range(fixups_early),
	[pci_fixup_header_pass] = range(fixups_header),
	[pci_fixup_final_pass] = {},
	[pci_fixup_enable_pass] = {},
	[pci_fixup_resume_pass] = {},
	[pci_fixup_suspend_pass] = {},
	[pci_fixup_resume_early_pass] = {},
};

static bool fixup_matches(const pci_fixup *f, const pci_dev *dev)
{
	return (f->class_code == FIXUP_ANY_CLASS || f->class_code == dev->class_code >> f->class_shift) &&
	       (f->vendor == FIXUP_ANY || f->vendor == dev->vendor) &&
	       (f->device == FIXUP_ANY || f->device == dev->device);
}

void pci_fixup_device(pci_fixup_pass pass, pci_dev *dev)
{
	if ((unsigned int)pass > pci_fixup_resume_early_pass)
		return;
	if (pass == pci_fixup_final_pass && !pci_apply_fixup_final_quirks)
		return;
	const fixup_range &r = phases[pass];
	for (size_t i = 0; i < r.n; i++)
		if (fixup_matches(&r.start[i], dev))
			r.start[i].hook(dev);
}

void pci_fixup_early(pci_dev *dev) { pci_fixup_device(pci_fixup_early_pass, dev); }
void pci_fixup_header(pci_dev *dev) { pci_fixup_device(pci_fixup_header_pass, dev); }
void pci_fixup_final(pci_dev *dev) { pci_fixup_device(pci_fixup_final_pass, dev); }

static int __init pci_apply_final_quirks()
{
	u8 cls = 0;
	if (pci_cache_line_size)
		printk(KERN_DEBUG "PCI: CLS %u bytes\n", pci_cache_line_size << 2);
	pci_apply_fixup_final_quirks = true;
	pci_dev *dev = nullptr;
	while ((dev = pci_get_device(PCI_ANY_ID, PCI_ANY_ID, dev))) {
		pci_fixup_device(pci_fixup_final_pass, dev);
		if (pci_cache_line_size)
			continue;
		u8 tmp;
		pci_read_config_byte(dev, PCI_CACHE_LINE_SIZE, &tmp);
		if (!tmp || cls == tmp)
			continue;
		if (!cls) {
			cls = tmp;
		} else {
			printk(KERN_DEBUG "PCI: CLS mismatch (%u != %u), using %u bytes\n", cls << 2, tmp << 2,
			       pci_dfl_cache_line_size << 2);
			pci_cache_line_size = pci_dfl_cache_line_size;
		}
	}
	if (!pci_cache_line_size) {
		printk(KERN_DEBUG "PCI: CLS %u bytes, default %u\n", cls << 2, pci_dfl_cache_line_size << 2);
		pci_cache_line_size = cls ? cls : pci_dfl_cache_line_size;
	}
	return 0;
}
fs_initcall(pci_apply_final_quirks, 009);

static int reset_intel_generic_dev(pci_dev *dev, int probe)
{
	if (dev->class_code != PCI_CLASS_SERIAL_USB << 8)
		return -ENOTTY;
	int pos = pci_find_capability(dev, PCI_CAP_ID_VNDR);
	if (!pos)
		return -ENOTTY;
	if (probe)
		return 0;
	pci_write_config_byte(dev, pos + 0x4, 1);
	msleep(100);
	return 0;
}

static int reset_intel_82599_sfp_virtfn(pci_dev *dev, int probe)
{
	if (probe)
		return 0;
	pcie_wait_pending_transaction(dev);
	pcie_capability_clear_and_set_word(dev, PCI_EXP_DEVCTL, 0, PCI_EXP_DEVCTL_BCR_FLR);
	msleep(100);
	return 0;
}

static const struct {
	u16 vendor, device;
	int (*reset)(pci_dev *dev, int probe);
} pci_dev_reset_methods[] = {
	{ 0x8086, 0x10ed, reset_intel_82599_sfp_virtfn },
	{ 0x8086, FIXUP_ANY, reset_intel_generic_dev },
};

int pci_dev_specific_reset(pci_dev *dev, int probe)
{
	for (auto &m : pci_dev_reset_methods)
		if ((m.vendor == dev->vendor || m.vendor == FIXUP_ANY) && (m.device == dev->device || m.device == FIXUP_ANY))
			return m.reset(dev, probe);
	return -ENOTTY;
}

/* Functions of these chips do DMA as function 0 of their slot. */
static pci_dev *pci_func_0_dma_source(pci_dev *dev)
{
	if (!PCI_FUNC(dev->devfn))
		return pci_dev_get(dev);
	return pci_get_slot(dev->bus, PCI_DEVFN(PCI_SLOT(dev->devfn), 0));
}

pci_dev *pci_get_dma_source(pci_dev *dev)
{
	static const u16 ricoh[] = { 0xe822, 0xe230, 0xe832, 0xe476 };
	if (dev->vendor == 0x1180)
		for (u16 d : ricoh)
			if (dev->device == d)
				return pci_func_0_dma_source(dev);
	return pci_dev_get(dev);
}

int pci_dev_specific_acs_enabled(pci_dev *, u16) { return -ENOTTY; }
