/*
 * South bridges: the ACPI, SMBus and GPIO ranges their power-management
 * functions decode (claimed so nothing else is placed there), the SMBus
 * and AC97 functions some boards' firmware hides, and the interrupt lines
 * of VIA's internal functions.
 */
#include "quirks_hooks.h"
#include "pci.h"

#include <asm/io.h>
#include <asm/ioremap.h>
#include <qarno/delay.h>
#include <qarno/io.h>
#include <qarno/printk.h>

// Inclusive range of device numbers that quirk_via_vlink accepts. A low end of -1 means
// quirk_via_bridge has recognised no bridge yet, and the interrupt fix-up then does nothing.
int via_vlink_dev_lo = -1, via_vlink_dev_hi = 18;
// Set by the host bridge hook and read by the LPC hooks, so the host bridge has to be handled
// first.
bool asus_hides_smbus;
// Mapping carried from the ICH6 suspend step to its resume steps; null while nothing is mapped.
void *asus_rcba_base;

// Records the range in dev->res[pos] and claims it. size must be a power of two, because the base
// is rounded down with size - 1 as a mask: port 0x401 with size 128 gives 0x400-0x47f. Each range
// of one device needs its own pos, or the second would overwrite the first one's resource.
void quirk_io_region(pci_dev *dev, int port, unsigned int size, int pos, const char *name)
{
	port &= ~(int)(size - 1);
	// A base of zero after rounding counts as not programmed, and dev->res[pos] stays untouched.
	if (!port)
		return;
	resource *res = &dev->res[pos];
	res->name = pci_name(dev);
	res->start = (resource_size_t)port;
	res->end = (resource_size_t)port + size - 1;
	res->flags = IORESOURCE_IO;
	// The register holds a bus address; the resource has to be converted from it before it is
	// claimed.
	pci_bus_region region = { res->start, res->end };
	pcibios_bus_to_resource(dev, res, &region);
	if (!pci_claim_resource(dev, pos))
		dev_info(&dev->dev, "quirk: %pR claimed by %s\n", res, name);
}

static void io_region_word(pci_dev *dev, int where, u16 mask, unsigned int size, int pos, const char *name)
{
	u16 v;
	pci_read_config_word(dev, where, &v);
	quirk_io_region(dev, v & mask, size, pos, name);
}

// Needs no mask of its own: the rounding in quirk_io_region drops the low bits, which for a size
// of 16 means bits 0 to 3.
static void io_region_dword(pci_dev *dev, int where, unsigned int size, int pos, const char *name)
{
	u32 v;
	pci_read_config_dword(dev, where, &v);
	quirk_io_region(dev, (int)v, size, pos, name);
}

/* A range enabled by a bit of a control byte, at a base the firmware placed away from legacy ports. */
static void enabled_region(pci_dev *dev, int ctl, u8 bit, int where, unsigned int size, int pos, const char *name)
{
	u8 enable;
	u32 base;
	pci_read_config_byte(dev, ctl, &enable);
	if (!(enable & bit))
		return;
	pci_read_config_dword(dev, where, &base);
	base &= ~3u;
	if (base >= PCIBIOS_MIN_IO)
		quirk_io_region(dev, (int)base, size, pos, name);
}

// Bit 4 of 0x77 hides the SMBus function. Only that bit changes: 0x12 is written back as 0x02.
void quirk_sis_96x_smbus(pci_dev *dev)
{
	u8 val;
	pci_read_config_byte(dev, 0x77, &val);
	if (val & 0x10) {
		dev_info(&dev->dev, "Enabling SiS 96x SMBus\n");
		pci_write_config_byte(dev, 0x77, val & ~0x10);
	}
}

/* The LPC bridge shows its real identifier, and hides the SMBus, depending on bit 6 of 0x40. */
void quirk_sis_503(pci_dev *dev)
{
	u8 reg;
	u16 devid;
	pci_read_config_byte(dev, 0x40, &reg);
	// Bit 6 has to be set before the identifier is read again; reg keeps the old byte so the
	// switch can be undone.
	pci_write_config_byte(dev, 0x40, reg | (1 << 6));
	pci_read_config_word(dev, PCI_DEVICE_ID, &devid);
	// Accepts 0x0960 to 0x096f and 0x0018. With another identifier the old byte goes back and the
	// device record is left alone.
	if ((devid & 0xfff0) != 0x0960 && devid != 0x0018) {
		pci_write_config_byte(dev, 0x40, reg);
		return;
	}
	// Bit 6 stays set from here on, so the record must carry the identifier that the chip now
	// reports.
	dev->device = devid;
	quirk_sis_96x_smbus(dev);
}

/* Boards (by the host bridge's subsystem) whose firmware hides the i801 SMBus. */
static const struct {
	// All three have to match; device is the host bridge's own identifier, not that of the LPC
	// bridge.
	u16 subvendor, device, subdevice;
} hidden_smbus_boards[] = {
	{ 0x1043, 0x1a30, 0x1626 }, { 0x1043, 0x1a30, 0x8025 }, { 0x1043, 0x1a30, 0x8070 },
	{ 0x1043, 0x1a30, 0x8088 }, { 0x1043, 0x2530, 0x8030 }, { 0x1043, 0x254c, 0x80c9 },
	{ 0x1043, 0x255d, 0x8070 }, { 0x1043, 0x2560, 0x8093 }, { 0x1043, 0x2560, 0x80b1 },
	{ 0x1043, 0x2560, 0x80b2 }, { 0x1043, 0x2570, 0x80f2 }, { 0x1043, 0x2590, 0x1882 },
	{ 0x1043, 0x2590, 0x1977 }, { 0x1043, 0x3340, 0x184b }, { 0x1043, 0x3340, 0x186a },
	{ 0x1043, 0x3580, 0x1751 }, { 0x1043, 0x3580, 0x1821 }, { 0x1043, 0x3580, 0x1897 },
	{ 0x103c, 0x3340, 0x088c }, { 0x103c, 0x3340, 0x0890 }, { 0x103c, 0x2570, 0x006a },
	{ 0x103c, 0x2570, 0x12bc }, { 0x103c, 0x2570, 0x12bd }, { 0x103c, 0x2578, 0x12bf },
	{ 0x144d, 0x3340, 0xc00c }, { 0x0e11, 0x3340, 0x0058 }, { 0x0e11, 0x7123, 0xb16c },
	{ 0x0e11, 0x24c2, 0x00b8 }, { 0x0e11, 0x24c2, 0x00b9 }, { 0x0e11, 0x24c2, 0x00ba },
	{ 0x0e11, 0x1132, 0x001a },
};

void asus_hides_smbus_hostbridge(pci_dev *dev)
{
	for (auto &b : hidden_smbus_boards)
		if (dev->subsystem_vendor == b.subvendor && dev->device == b.device &&
		    dev->subsystem_device == b.subdevice)
			asus_hides_smbus = true;
}

// Bit 3 of 0xf2 hides the SMBus function. The register is read back after the write because the
// bit may not stay clear, and the message reports what the chip really holds.
void asus_hides_smbus_lpc(pci_dev *dev)
{
	if (!asus_hides_smbus)
		return;
	u16 val;
	pci_read_config_word(dev, 0xf2, &val);
	if (!(val & 0x8))
		return;
	pci_write_config_word(dev, 0xf2, val & ~0x8);
	pci_read_config_word(dev, 0xf2, &val);
	if (val & 0x8)
		dev_info(&dev->dev, "i801 SMBus device continues to play 'hide and seek'! 0x%x\n", val);
	else
		dev_info(&dev->dev, "Enabled i801 SMBus device\n");
}

/* ICH6 keeps the hiding bit in its chipset register block, mapped between the steps. */
void asus_hides_smbus_lpc_ich6_suspend(pci_dev *dev)
{
	if (!asus_hides_smbus)
		return;
	if (asus_rcba_base)
		dev_warn(&dev->dev, "Chipset register block already mapped\n");
	u32 rcba;
	pci_read_config_dword(dev, 0xf0, &rcba);
	// The mask keeps bits 14 and up, the base of a 16 KiB block: 0xfed1c001 maps 0xfed1c000. If
	// the mapping fails the pointer is null and both later steps return early.
	asus_rcba_base = ioremap_nocache(rcba & 0xffffc000, 0x4000);
}

// Clears the hiding bit through the mapping made at suspend, so it needs no configuration access
// and ignores its argument. The offset 0x3418 lies inside the 0x4000 bytes mapped.
void asus_hides_smbus_lpc_ich6_resume_early(pci_dev *)
{
	if (!asus_hides_smbus || !asus_rcba_base)
		return;
	void *reg = (u8 *)asus_rcba_base + 0x3418;
	iowrite32(ioread32(reg) & ~0x8u, reg);
}

void asus_hides_smbus_lpc_ich6_resume(pci_dev *dev)
{
	if (!asus_hides_smbus || !asus_rcba_base)
		return;
	iounmap(asus_rcba_base);
	// Cleared so that a repeated resume does not unmap twice and the next suspend step finds no
	// old mapping.
	asus_rcba_base = nullptr;
	dev_info(&dev->dev, "Enabled ICH6/i801 SMBus device\n");
}

// Runs map, clear and unmap back to back, for when no sleep lies between them. The order matters:
// the second step needs the mapping and the third one ends it.
void asus_hides_smbus_lpc_ich6(pci_dev *dev)
{
	asus_hides_smbus_lpc_ich6_suspend(dev);
	asus_hides_smbus_lpc_ich6_resume_early(dev);
	asus_hides_smbus_lpc_ich6_resume(dev);
}

/* The board maker's own boards, whatever their subsystem device. */
void asus_hides_ac97_lpc(pci_dev *dev)
{
	if (dev->subsystem_vendor != 0x1043 || dev->device != 0x3227)
		return;
	u8 val;
	pci_read_config_byte(dev, 0x50, &val);
	if (!(val & 0xc0))
		return;
	// Bits 6 and 7 are cleared together, so 0xc5 becomes 0x05; the read that follows checks
	// whether both stayed clear.
	pci_write_config_byte(dev, 0x50, val & ~0xc0);
	pci_read_config_byte(dev, 0x50, &val);
	if (val & 0xc0)
		dev_info(&dev->dev, "Onboard AC97/MC97 devices continue to play 'hide and seek'! 0x%x\n", val);
	else
		dev_info(&dev->dev, "Enabled onboard AC97/MC97 devices\n");
}

/* The first device number of the south bridge's internal functions. */
void quirk_via_bridge(pci_dev *dev)
{
	// A device not listed leaves the range as it was.
	switch (dev->device) {
	case 0x0686:
		// This bridge's functions share its own device number, so both ends collapse to that slot;
		// the other cases move only the low end.
		via_vlink_dev_lo = via_vlink_dev_hi = (int)PCI_SLOT(dev->devfn);
		break;
	case 0x3227:
	case 0x3337:
		via_vlink_dev_lo = 15;
		break;
	case 0x3177:
		via_vlink_dev_lo = 16;
		break;
	case 0x3074:
	case 0x3109:
	case 0x3147:
	case 0x8231:
		via_vlink_dev_lo = 17;
		break;
	}
}

// Takes the interrupt from the low four bits of 0x42: 0x1b gives 11. Zero means none is routed,
// and 2 is the cascade input of the PC interrupt controllers, so neither replaces dev->irq.
void quirk_via_acpi(pci_dev *dev)
{
	u8 irq;
	pci_read_config_byte(dev, 0x42, &irq);
	irq &= 0xf;
	if (irq && irq != 2)
		dev->irq = irq;
}

/* Internal functions take their interrupt from the line register: it must hold what was routed. */
void quirk_via_vlink(pci_dev *dev)
{
	// Depends on quirk_via_bridge having run for the south bridge before.
	if (via_vlink_dev_lo == -1)
		return;
	u8 new_irq = (u8)dev->irq, irq;
	if (!new_irq || new_irq > 15)
		return;
	int slot = (int)PCI_SLOT(dev->devfn);
	// The internal functions sit on bus 0; a card elsewhere with the same device number must not
	// be touched.
	if (dev->bus->number != 0 || slot > via_vlink_dev_hi || slot < via_vlink_dev_lo)
		return;
	pci_read_config_byte(dev, PCI_INTERRUPT_LINE, &irq);
	if (new_irq != irq) {
		dev_info(&dev->dev, "VIA VLink IRQ fixup, from %d to %d\n", irq, new_irq);
		udelay(15);
		pci_write_config_byte(dev, PCI_INTERRUPT_LINE, new_irq);
	}
}

void quirk_vt8235_acpi(pci_dev *dev)
{
	io_region_word(dev, 0x88, 0xfffc, 128, PCI_BRIDGE_RESOURCES, "vt8235 PM");
	io_region_word(dev, 0xd0, 0xfffc, 16, PCI_BRIDGE_RESOURCES + 1, "vt8235 SMB");
}

// The ACPI range is claimed only when bit 4 of the revision is set, as in 0x10 but not in 0x0f.
void quirk_vt82c586_acpi(pci_dev *dev)
{
	if (dev->revision & 0x10)
		io_region_dword(dev, 0x48, 256, PCI_BRIDGE_RESOURCES, "vt82c586 ACPI");
}

// The first resource slot is left to the ACPI range of the shared hook, whether or not that hook
// claims it; the other two ranges follow in slots of their own.
void quirk_vt82c686_acpi(pci_dev *dev)
{
	quirk_vt82c586_acpi(dev);
	io_region_word(dev, 0x70, 0xffff, 128, PCI_BRIDGE_RESOURCES + 1, "vt82c686 HW-mon");
	io_region_dword(dev, 0x90, 16, PCI_BRIDGE_RESOURCES + 2, "vt82c686 SMB");
}

// Common to the ICH6 and ICH7 hooks. Each range has its enable bit in the control byte four bytes
// above its base register: 0x44 for 0x40 and 0x4c for 0x48.
static void ich6_lpc_acpi_gpio(pci_dev *dev)
{
	enabled_region(dev, 0x44, 0x80, 0x40, 128, PCI_BRIDGE_RESOURCES, "ICH6 ACPI/GPIO/TCO");
	enabled_region(dev, 0x4c, 0x10, 0x48, 64, PCI_BRIDGE_RESOURCES + 1, "ICH6 GPIO");
}

void quirk_ich7_lpc(pci_dev *dev)
{
	static const char *const names[] = {
		"ICH7 LPC Generic IO decode 1", "ICH7 LPC Generic IO decode 2",
		"ICH7 LPC Generic IO decode 3", "ICH7 LPC Generic IO decode 4",
	};
	ich6_lpc_acpi_gpio(dev);
	for (int i = 0; i < 4; i++) {
		u32 val;
		pci_read_config_dword(dev, 0x84 + 4 * i, &val);
		// Bit 0 enables the decode, which is only reported and not claimed. The upper half holds
		// the address mask for bits 2 to 7, and bits 0 and 1 are added: 0x007c0681 prints port
		// 0680 with mask 007f.
		if (val & 1)
			dev_info(&dev->dev, "%s PIO at %04x (mask %04x)\n", names[i], val & 0xfffc,
				 ((val >> 16) & 0xfc) | 3);
	}
}

void quirk_ich6_lpc(pci_dev *dev)
{
	// These decodes have fixed sizes, whereas the ICH7 ones carry a mask in the register.
	static const struct {
		int where;
		unsigned int size;
		const char *name;
	} decodes[] = {
		{ 0x84, 128, "LPC Generic IO decode 1" },
		{ 0x88, 16, "LPC Generic IO decode 2" },
	};
	ich6_lpc_acpi_gpio(dev);
	for (auto &d : decodes) {
		u32 val;
		pci_read_config_dword(dev, d.where, &val);
		if (!(val & 1))
			continue;
		// Rounding to the size also removes the enable bit: 0x0295 with size 16 is reported as
		// 0290-029f.
		unsigned int base = val & 0xffff & ~(d.size - 1);
		dev_info(&dev->dev, "%s PIO at %04x-%04x\n", d.name, base, base + d.size - 1);
	}
}

// Unlike on ICH6, bit 4 is the enable bit in both control bytes, and the GPIO pair sits at 0x58
// and 0x5c.
void quirk_ich4_lpc_acpi(pci_dev *dev)
{
	enabled_region(dev, 0x44, 0x10, 0x40, 128, PCI_BRIDGE_RESOURCES, "ICH4 ACPI/GPIO/TCO");
	enabled_region(dev, 0x5c, 0x10, 0x58, 64, PCI_BRIDGE_RESOURCES + 1, "ICH4 GPIO");
}

/* A decode's size: halved from size while half of it is not a bit of mask. */
static unsigned int decode_size(unsigned int size, unsigned int mask)
{
	// With size 16 and mask 3, the halves 8 and 4 are not in the mask but 2 is, so the result is
	// 4. A mask of 0 runs down to 1, where the half becomes zero and ends the loop.
	while ((size >> 1) && ((size >> 1) & mask) != (size >> 1))
		size >>= 1;
	return size;
}

static void piix4_io_quirk(pci_dev *dev, const char *name, unsigned int port, unsigned int enable)
{
	u32 devres;
	pci_read_config_dword(dev, (int)port, &devres);
	// Every bit of enable must be set; for 3 << 21 one of the two is not enough.
	if ((devres & enable) != enable)
		return;
	unsigned int size = decode_size(16, (devres >> 16) & 15);
	// For a power of two, the unsigned -size is the alignment mask: size 4 turns 0x0295 into
	// 0x0294.
	unsigned int base = devres & 0xffff & -size;
	dev_info(&dev->dev, "%s PIO at %04x-%04x\n", name, base, base + size - 1);
}

static void piix4_mem_quirk(pci_dev *dev, const char *name, unsigned int port, unsigned int enable)
{
	u32 devres;
	pci_read_config_dword(dev, (int)port, &devres);
	if ((devres & enable) != enable)
		return;
	// The six mask bits stand for address bits 16 to 21, so a field of 0x0f gives 0x100000 bytes,
	// and the largest result is 0x400000.
	unsigned int size = decode_size(128 << 16, (devres & 0x3f) << 16);
	unsigned int base = devres & 0xffff0000 & -size;
	dev_info(&dev->dev, "%s MMIO at %04x-%04x\n", name, base, base + size - 1);
}

/* The PIIX4 power-management function's ACPI and SMBus ranges, and what its device decodes report. */
void quirk_piix4_acpi(pci_dev *dev)
{
	u32 res_a;
	io_region_dword(dev, 0x40, 64, PCI_BRIDGE_RESOURCES, "PIIX4 ACPI");
	io_region_dword(dev, 0x90, 16, PCI_BRIDGE_RESOURCES + 1, "PIIX4 SMB");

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

void quirk_ali7101_acpi(pci_dev *dev)
{
	// The two bases are adjacent 16-bit registers, so each is read as a word; a dword read at 0xe0
	// would mix them.
	io_region_word(dev, 0xe0, 0xffff, 64, PCI_BRIDGE_RESOURCES, "ali7101 ACPI");
	io_region_word(dev, 0xe2, 0xffff, 32, PCI_BRIDGE_RESOURCES + 1, "ali7101 SMB");
}

/* Firmware leaves the bus-master status set, which keeps the processor out of deep sleep. */
void quirk_tigerpoint_bm_sts(pci_dev *dev)
{
	u32 pmbase;
	pci_read_config_dword(dev, 0x40, &pmbase);
	pmbase &= 0xff80;
	u16 pm1a = inw(pmbase);
	if (pm1a & 0x10) {
		dev_info(&dev->dev, "[Firmware Bug]: TigerPoint LPC.BM_STS cleared\n");
		// ACPI status bits are cleared by writing one, so writing just 0x10 leaves the other
		// pending bits alone.
		outw(0x10, pmbase);
	}
}
